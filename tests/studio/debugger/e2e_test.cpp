// End to end: ksdb debugging the test program on a running orvsim, on
// shared memory and on a serial line, with the texts the user sees.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "debug_fixture.h"
#include "fake_target.h"

namespace {

struct Session {
    int status = -1;
    std::string out;
};

class E2E : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        program = CompileTestProgram();
        ASSERT_TRUE(program.ok);
        Project("Main");
    }
    void TearDown() override { sim.Kill(); }
    bool Serial() const { return GetParam(); }

    void Project(const std::string& entry, int numWVars = 4, int space = 256, const std::string& sys = "")
    {
        WriteFile(program.dir + "/t.ksp",
                  "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
                  "MainSrcFile=dbgprog.kss\nSourceDirectory=" + program.dir + "\nDebugInfo=True\n"
                  "SysFunFileName=" + (sys.empty() ? program.sys : sys) + "\nDebugEntryPoint=" + entry +
                  "\nDebugPort=ORVSim\nDebugBaudRate=0\nCatchErrors=False\nNumWVars=" + std::to_string(numWVars) +
                  "\nWVarSpace=" + std::to_string(space) + "\n");
    }

    bool StartSim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {ORVSIM_BINARY};
        if (Serial())
            argv.push_back("--serial");
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("--apps");
        argv.push_back(program.dir);
        if (!sim.Start(argv))
            return false;
        return sim.WaitForSimulator(port, 10000);
    }

    Session Ksdb(const std::string& input, const std::string& extra = "")
    {
        WriteFile(program.dir + "/input.txt", input);
        const std::string cmd = "cd '" + program.dir + "' && timeout 120 '" + std::string(KSDB_BINARY) +
                                "' --timeout 15 --port '" + port + "' " + extra + " t.ksp < input.txt > out.txt 2> err.txt";
        Session s;
        int rc = std::system(cmd.c_str());
        s.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        s.out = ReadFile(program.dir + "/out.txt");
        return s;
    }

    static bool Has(const Session& s, const std::string& text) { return s.out.find(text) != std::string::npos; }

    IpcNamespace ipc;
    CompiledProgram program;
    ChildProcess sim;
    std::string port = "ORVSim";
};

#define EXPECT_OUT(session, text) EXPECT_TRUE(Has(session, text)) << "missing: " << (text) << "\n--- output:\n" << (session).out

TEST_P(E2E, BreakpointsSteppingAndVariables)
{
    ASSERT_TRUE(StartSim());
    Session s = Ksdb("break dbgprog.kss:35\n"   // no code: back to 34
                     "break dbgprog.kss:26\n"   // a declaration: forward to 28
                     "load\n"
                     "info breakpoints\n"
                     "until dbgprog.kss:28\n"   // the current line: nothing runs
                     "step\nnext\n"
                     "print gRatio\nset gRatio = 2.5\nprint gRatio\nset gRatio = many\n"
                     "continue\n"               // to the breakpoint on 34
                     "print s\nprint k\nset k = 2\nprint k\n"
                     "print gGrid(2,3)\nset gGrid(2,3) = 11\nprint gGrid(2,3)\nprint gGrid(3,1)\nprint gGrid(1)\n"
                     "print gPair.nKey\nset gPair.sTag = \"hello\"\nprint gPair.sTag\nprint gPair.nope\n"
                     "print gName\nprint gFlag\nset gFlag = f\nprint gFlag\nprint LIMIT\nprint err\n"
                     "clear dbgprog.kss:34\n"
                     "until dbgprog.kss:33\n"
                     "step\n"                   // into Twice
                     "print x\nprint t\nprint k\n"
                     "jump dbgprog.kss:36\n"    // another procedure: refused
                     "finish\n"
                     "delete\ncontinue\n");
    EXPECT_OUT(s, "#WARNING - Couldn't set breakpoint at dbgprog.kss::35 - moved to line 34.\n");
    EXPECT_OUT(s, "#WARNING - Couldn't set breakpoint at dbgprog.kss::26 - moved to line 28.\n");
    EXPECT_OUT(s, "INFO - Start the application on the target now.\n\nhalted at dbgprog.kss:28\n28\t  gCount = 0\n");
    EXPECT_OUT(s, "dbgprog.kss:34\ndbgprog.kss:28\n");
    EXPECT_OUT(s, "halted at dbgprog.kss:29\n29\t  gRatio = 1.5\nhalted at dbgprog.kss:30\n");
    EXPECT_OUT(s, "QUICKWATCH: gRatio = 1.50000\n\nQUICKWATCH: gRatio = 2.50000\n\nQUICKWATCH: gRatio = 2.50000\n\n"
                  "#ERROR - Invalid value entry: many\n\n");
    EXPECT_OUT(s, "halted at dbgprog.kss:34\n34\t    gCount = gCount + s\nQUICKWATCH: s = 2\n\nQUICKWATCH: k = 1\n\n"
                  "QUICKWATCH: k = 2\n\n");
    EXPECT_OUT(s, "QUICKWATCH: gGrid(2,3) = 0\n\nQUICKWATCH: gGrid(2,3) = 11\n\nQUICKWATCH: gGrid(2,3) = 11\n\n"
                  "#ERROR - Value of identifier \"gGrid(3,1)\" is unretrievable.\n\n"
                  "#ERROR - Value of identifier \"gGrid(1)\" is unretrievable.\n\n");
    EXPECT_OUT(s, "QUICKWATCH: gPair.nKey = 0\n\nQUICKWATCH: gPair.sTag = \"hello\"\n\nQUICKWATCH: gPair.sTag = \"hello\"\n\n"
                  "#ERROR - Value of identifier \"gPair.nope\" is unretrievable.\n\n");
    EXPECT_OUT(s, "QUICKWATCH: gName = \"start\"\n\nQUICKWATCH: gFlag = TRUE\n\nQUICKWATCH: gFlag = FALSE\n\n"
                  "QUICKWATCH: gFlag = FALSE\n\n#ERROR - Value of identifier \"LIMIT\" is unretrievable.\n\n"
                  "QUICKWATCH: err = 0\n\n");
    // k was set to 2: one more round, with 3
    EXPECT_OUT(s, "halted at dbgprog.kss:33\n33\t    s = Twice(k)\nhalted at dbgprog.kss:17\n17\t  t = x * 2\n"
                  "QUICKWATCH: x = 3\n\nQUICKWATCH: t = 0\n\n#ERROR - Value of identifier \"k\" is unretrievable.\n\n"
                  "#ERROR - Invalid position to set next statement.\n\n");
    EXPECT_OUT(s, "halted at dbgprog.kss:34\n");
    EXPECT_OUT(s, "INFO - Application exited on the target.\nINFO - Debug session terminated.\n\n");
    EXPECT_EQ(s.status, 1);  // the refused value, the refused jump, the unreadable names
}

TEST_P(E2E, Watches)
{
    ASSERT_TRUE(StartSim());
    Project("Main", 3, 256);
    Session s = Ksdb("watch gCount\nwatch nothing\nload\nwatches\nwatch k\nwatch gPair.dVal\n"
                     "break dbgprog.kss:17\ncontinue\nwatches\nstep\nstep\nstep\nwatches\n"
                     "set gCount = 40\nwatches\nunwatch nothing\nunwatch nothing\nwatch gName\nwatches\nstop\n");
    EXPECT_OUT(s, "halted at dbgprog.kss:28\n28\t  gCount = 0\ngCount\t0\nnothing\t<illegal/unknown identifier>\n");
    EXPECT_OUT(s, "Could not add Watch.\nMaximum number of Watches exceeded.\nRemove or rename another Watch.\n");
    // in Twice, k of Main is out of scope
    EXPECT_OUT(s, "halted at dbgprog.kss:17\n17\t  t = x * 2\ngCount\t0\nnothing\t<illegal/unknown identifier>\nk\t<out of scope>\n");
    // back in Main, k is shown again although it did not change meanwhile
    EXPECT_OUT(s, "halted at dbgprog.kss:34\n34\t    gCount = gCount + s\ngCount\t0\nnothing\t<illegal/unknown identifier>\nk\t1\n");
    EXPECT_OUT(s, "QUICKWATCH: gCount = 40\n\ngCount\t40\n");
    EXPECT_OUT(s, "ksdb: no watch nothing\n");
    EXPECT_OUT(s, "INFO - Debug session terminated.\n");
}

TEST_P(E2E, TheWatchTableOfTheTargetRunsFull)
{
    ASSERT_TRUE(StartSim());
    Project("Main", 4, 8);  // room for two Integers
    Session s = Ksdb("load\nwatch gCount\nwatch gZero\nwatch gRatio\nwatches\n");
    EXPECT_OUT(s, "#ERROR - \"gRatio\" cannot be registered, because the WVar table is full.\r\n\n"
                  "INFO - Either, delete first another watch variable or\r\n\tincrease the table size in the project "
                  "preferences dialog.\n\n");
    EXPECT_OUT(s, "gCount\t0\ngZero\t0\ngRatio\t<unable to register watch variable>\n");
}

TEST_P(E2E, ErrorCatching)
{
    ASSERT_TRUE(StartSim());
    Project("Crash");
    Session on = Ksdb("catch on\nload\ncontinue\nprint gZero\nstop\n");
    EXPECT_OUT(on, "Enable error catching.\n");
    EXPECT_OUT(on, "halted by an error at dbgprog.kss:22\n22\t  gCount = gCount mod gZero\n");
    EXPECT_OUT(on, "QUICKWATCH: gZero = 0\n");
    Session off = Ksdb("catch off\nload\ncontinue\n");
    EXPECT_OUT(off, "INFO - Application exited on the target.\nINFO - Debug session terminated.\n");
    EXPECT_FALSE(Has(off, "halted by an error"));
}

TEST_P(E2E, LoadResults)
{
    // no simulator at all
    Session none = Ksdb("load\n");
    if (!Serial()) {
        EXPECT_OUT(none, "#ERROR - Wasn't able to connect to the debugging platform, \r\n\tcheck if platform is up and "
                         "running and try again.\n\n");
    }
    struct Case {
        std::vector<std::string> simArgs;
        const char* text;
    } cases[] = {
        {{"--no-ksi"}, "#ERROR - KS interpreter not found, \r\n\tload KSI onto target first.\n"},
        {{"--accept", "1.0.0-1.2.2"}, "#ERROR - KS appl. has an illegal version, \r\n\trecompile and reload the KS appl.\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StartSim(c.simArgs));
        EXPECT_OUT(Ksdb("load\n"), c.text);
        sim.Kill();
    }
    ASSERT_TRUE(StartSim());
    Project("Nope");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Invalid entry point specified, check debug settings.\n");
    Project("Main");
    const std::string include = ReadFile(program.include);
    WriteFile(program.include, include + "' changed\n");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl.\n");
    std::remove(program.include.c_str());
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Include file not found, check directory settings.\n");
    WriteFile(program.include, include);
    WriteFile(program.source, ReadFile(program.source) + "\n");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl.\n");
    Project("Main", 4, 256, program.dir + "/none.ksd");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Cannot find system function debug info file.\r\n\n"
                               "INFO - Check existence and the path setting in the Project Preferences.\n\n");
    sim.Kill();
    // an application the simulator does not hold
    std::remove((program.dir + "/dbgprog.ksa").c_str());
    ASSERT_TRUE(StartSim());
    Project("Main");
    WriteFile(program.source, ReadFile(program.source).substr(0, ReadFile(program.source).size() - 1));
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. not loaded, \r\n\tload KS appl. onto target first.\n");
}

TEST_P(E2E, ASimulatorThatStopsAnswering)
{
    ASSERT_TRUE(StartSim());
    // stopped before the link is opened: nobody answers the handshake
    ::kill(sim.Pid(), SIGSTOP);
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Wasn't able to connect to the debugging platform, \r\n\tcheck if platform is up "
                               "and running and try again.\n");
    ::kill(sim.Pid(), SIGCONT);

    // stopped during a session
    const std::string cmd = "cd '" + program.dir + "' && timeout 120 '" + std::string(KSDB_BINARY) +
                            "' --timeout 15 --port '" + port + "' t.ksp > out.txt 2> err.txt";
    std::FILE* in = ::popen(cmd.c_str(), "w");
    ASSERT_NE(in, nullptr);
    std::fputs("load\n", in);
    std::fflush(in);
    std::string out;
    for (int i = 0; i < 1000 && out.find("halted at") == std::string::npos; ++i) {
        ::usleep(10000);
        out = ReadFile(program.dir + "/out.txt");
    }
    ::kill(sim.Pid(), SIGSTOP);
    std::fputs("step\nquit\n", in);
    ::pclose(in);
    ::kill(sim.Pid(), SIGCONT);
    Session s{0, ReadFile(program.dir + "/out.txt")};
    EXPECT_OUT(s, "halted at dbgprog.kss:28\n28\t  gCount = 0\n#ERROR - Action timed out.\r\n\tCheck if the plattform "
                  "is up and running.\n\n");
}

INSTANTIATE_TEST_SUITE_P(Transports, E2E, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "SharedMemory"; });

}  // namespace
