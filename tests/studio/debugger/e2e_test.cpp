// End to end: ksdb debugging the test program on a running orvsim, on
// shared memory and on a serial line, with the texts the user sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>

#include "core/KSDebugProject.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSVariables.h"
#include "debug_fixture.h"
#include "fake_target.h"

namespace {

// Holds the result of one ksdb run: its exit status, or -1 when the shell did not exit normally,
// and everything it wrote to standard output.
struct Session {
    int status = -1;
    std::string out;
};

// The fixture is parameterized on the transport: true runs the simulator and ksdb over a serial
// line, false over shared memory. SetUp compiles dbgprog and writes a project whose entry point is
// Main.
class E2E : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        program = CompileTestProgram();
        ASSERT_TRUE(program.ok);
        Project("Main");
    }
    // Kills the simulator even when a test returned early through a failed ASSERT.
    void TearDown() override { sim.Kill(); }
    bool Serial() const { return GetParam(); }

    // Rewrites t.ksp from scratch. ksdb reads it each time it starts, so a call placed between two
    // Ksdb runs changes only the later runs. numWVars and space become NumWVars and WVarSpace, and
    // an empty `sys` selects the compiled system debug file.
    void Project(const std::string& entry, int numWVars = 4, int space = 256, const std::string& sys = "")
    {
        WriteFile(program.dir + "/t.ksp",
                  "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
                  "MainSrcFile=dbgprog.kss\nSourceDirectory=" + program.dir + "\nDebugInfo=True\n"
                  "SysFunFileName=" + (sys.empty() ? program.sys : sys) + "\nDebugEntryPoint=" + entry +
                  "\nDebugPort=ORVSim\nDebugBaudRate=0\nCatchErrors=False\nNumWVars=" + std::to_string(numWVars) +
                  "\nWVarSpace=" + std::to_string(space) + "\n");
    }

    // Starts orvsim with the program directory as its applications, adding --serial for the serial
    // variant and placing `extra` ahead of --apps. It then waits, with 10000 as the limit, for the
    // simulator and has WaitForSimulator fill `port`.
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

    // Runs ksdb once through the shell, with `input` as its standard input. --timeout 15 is ksdb's
    // own option, while the outer timeout 120 ends a ksdb that hangs. Standard output goes to
    // out.txt and error output to err.txt in the program directory.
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

    // Searches the whole output for a substring, so the order between two separately checked texts
    // is not verified.
    static bool Has(const Session& s, const std::string& text) { return s.out.find(text) != std::string::npos; }

    // Declared first, so it is constructed before the simulator and the program and destroyed
    // after them.
    IpcNamespace ipc;
    CompiledProgram program;
    ChildProcess sim;
    // "ORVSim" is the port Ksdb passes until StartSim fills in the simulator's own, as in the
    // first run of LoadResults.
    std::string port = "ORVSim";
};

// On failure it prints the missing text and the whole output. Both arguments are evaluated more
// than once.
#define EXPECT_OUT(session, text) EXPECT_TRUE(Has(session, text)) << "missing: " << (text) << "\n--- output:\n" << (session).out

TEST_P(E2E, BreakpointsSteppingAndVariables)
{
    ASSERT_TRUE(StartSim());
    // The whole session runs as one script. Each EXPECT_OUT below checks a stretch of consecutive
    // output from this single run.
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
    // the breakpoints by number, each at the line it moved to
    EXPECT_OUT(s, "1  dbgprog.kss:34  hits 0\n2  dbgprog.kss:28  hits 0\n");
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
    // Allows three watch slots. gCount, nothing and k fill them, so gPair.dVal is refused with the
    // "Maximum number" text. The project is rewritten after StartSim, which is fine because only
    // ksdb reads it.
    Project("Main", 3, 256);
    Session s = Ksdb("watch gCount\nwatch nothing\nload\nwatches\nwatch k\nwatch gPair.dVal\n"
                     "break dbgprog.kss:17\ncontinue\nwatches\nstep\nstep\nstep\nwatches\n"
                     "set gCount = 40\nwatches\nunwatch nothing\nunwatch nothing\nwatch gName\nwatches\nstop\n");
    EXPECT_OUT(s, "INFO - \"gCount\" will be registered when the session halts.\n\n"
                  "INFO - \"nothing\" will be registered when the session halts.\n\n");
    // the watches given before the session, registered at its first halt
    EXPECT_OUT(s, "halted at dbgprog.kss:28\n28\t  gCount = 0\nwatch gCount = 0\nwatch nothing = <illegal/unknown identifier>\n"
                  "gCount\t0\nnothing\t<illegal/unknown identifier>\nINFO - \"k\" is registered: 0\n\n");
    EXPECT_OUT(s, "Could not add Watch.\nMaximum number of Watches exceeded.\nRemove or rename another Watch.\n");
    // in Twice, k of Main is out of scope
    EXPECT_OUT(s, "halted at dbgprog.kss:17\n17\t  t = x * 2\nwatch k = <out of scope>\n"
                  "gCount\t0\nnothing\t<illegal/unknown identifier>\nk\t<out of scope>\n");
    // back in Main, k is shown again although it did not change meanwhile
    EXPECT_OUT(s, "halted at dbgprog.kss:34\n34\t    gCount = gCount + s\nwatch k = 1\n"
                  "gCount\t0\nnothing\t<illegal/unknown identifier>\nk\t1\n");
    // The value set by hand shows in the next watch listing without any halt in between.
    EXPECT_OUT(s, "QUICKWATCH: gCount = 40\n\ngCount\t40\n");
    // The first unwatch removed "nothing", so the second finds no watch of that name.
    EXPECT_OUT(s, "ksdb: no watch nothing\n");
    EXPECT_OUT(s, "INFO - Debug session terminated.\n");
}

TEST_P(E2E, TheWatchTableOfTheTargetRunsFull)
{
    ASSERT_TRUE(StartSim());
    // WVarSpace 8 holds gCount and gZero at 4 bytes each. gRatio is an 8-byte Double, so it does
    // not fit even though the list has room for four watches.
    Project("Main", 4, 8);  // room for two Integers
    Session s = Ksdb("load\nwatch gCount\nwatch gZero\nwatch gRatio\nwatches\n");
    EXPECT_OUT(s, "#ERROR - \"gRatio\" cannot be registered, because the WVar table is full.\r\n\n"
                  "INFO - Either, delete first another watch variable or\r\n\tincrease the table size in the project "
                  "preferences dialog.\n\n");
    // The refused watch stays in the list, marked as unregistered, instead of being dropped.
    EXPECT_OUT(s, "gCount\t0\ngZero\t0\ngRatio\t<unable to register watch variable>\n");
}

TEST_P(E2E, ErrorCatching)
{
    ASSERT_TRUE(StartSim());
    Project("Crash");
    Session on = Ksdb("catch on\nload\ncontinue\nprint gZero\nbt\nstop\n");
    EXPECT_OUT(on, "Enable error catching.\n");
    // which error, where, in the output and in the halt line
    EXPECT_OUT(on, "#ERROR - Run-time error BAS_DIV_BY_ZERO (9985: Division by zero.) at dbgprog.kss:22 in Fault.\n"
                   "halted by BAS_DIV_BY_ZERO (9985: Division by zero.) at dbgprog.kss:22\n"
                   "22\t  gCount = gCount mod gZero\n");
    // The backtrace marks the selected frame with '>' and lists the callers below it.
    EXPECT_OUT(on, ">#0  Fault at dbgprog.kss:22\n #1  Crash at dbgprog.kss:44\n");
    EXPECT_OUT(on, "QUICKWATCH: gZero = 0\n");
    // The same program with catching switched off runs through the error to its exit, with no
    // halt.
    Session off = Ksdb("catch off\nload\ncontinue\n");
    EXPECT_OUT(off, "INFO - Application exited on the target.\nINFO - Debug session terminated.\n");
    EXPECT_FALSE(Has(off, "halted by"));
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
    // Each simulator option produces exactly one load error. The simulator is killed before the
    // next one starts, so every run meets a fresh simulator.
    for (const Case& c : cases) {
        ASSERT_TRUE(StartSim(c.simArgs));
        EXPECT_OUT(Ksdb("load\n"), c.text);
        sim.Kill();
    }
    ASSERT_TRUE(StartSim());
    // This entry point names no subroutine of the program.
    Project("Nope");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Invalid entry point specified, check debug settings.\n");
    Project("Main");
    const std::string include = ReadFile(program.include);
    // Appending to the include file makes it differ from what was compiled, and load reports the
    // application as out of synchronisation.
    WriteFile(program.include, include + "' changed\n");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl.\n");
    // With the include file removed the error changes; the original text is written back right
    // after.
    std::remove(program.include.c_str());
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Include file not found, check directory settings.\n");
    WriteFile(program.include, include);
    // The source gains a trailing newline and again no longer matches the compiled application.
    WriteFile(program.source, ReadFile(program.source) + "\n");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl.\n");
    // SysFunFileName now names a file that does not exist.
    Project("Main", 4, 256, program.dir + "/none.ksd");
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - Cannot find system function debug info file.\r\n\n"
                               "INFO - Check existence and the path setting in the Project Preferences.\n\n");
    sim.Kill();
    // an application the simulator does not hold
    std::remove((program.dir + "/dbgprog.ksa").c_str());
    ASSERT_TRUE(StartSim());
    Project("Main");
    // Drops the last character, which is the newline appended above. The source matches again, so
    // only the missing application is reported.
    WriteFile(program.source, ReadFile(program.source).substr(0, ReadFile(program.source).size() - 1));
    EXPECT_OUT(Ksdb("load\n"), "#ERROR - KS appl. not loaded, \r\n\tload KS appl. onto target first.\n");
}

TEST_P(E2E, ASimulatorThatStopsAnswering)
{
    ASSERT_TRUE(StartSim());
    // Stopped before the link is opened: nobody answers the handshake. The
    // messages do not depend on how long each wait for a reply is, so the
    // waits are short here.
    ::kill(sim.Pid(), SIGSTOP);
    // --reply-timeout 100 keeps each wait short. The SIGCONT that follows lets the simulator serve
    // the second half of the test.
    EXPECT_OUT(Ksdb("load\n", "--reply-timeout 100"), "#ERROR - Wasn't able to connect to the debugging platform, \r\n\tcheck if platform is up "
                               "and running and try again.\n");
    ::kill(sim.Pid(), SIGCONT);

    // stopped during a session
    const std::string cmd = "cd '" + program.dir + "' && timeout 120 '" + std::string(KSDB_BINARY) +
                            "' --timeout 15 --reply-timeout 600 --port '" + port + "' t.ksp > out.txt 2> err.txt";
    // popen gives a pipe to ksdb's standard input, so commands can be sent while the session runs,
    // unlike Ksdb, which feeds a whole file at once.
    std::FILE* in = ::popen(cmd.c_str(), "w");
    ASSERT_NE(in, nullptr);
    std::fputs("load\n", in);
    std::fflush(in);
    std::string out;
    // Polls out.txt every 10 ms for up to ten seconds until the first halt is reported. Only then
    // is the simulator stopped, so the session is already open.
    for (int i = 0; i < 1000 && out.find("halted at") == std::string::npos; ++i) {
        ::usleep(10000);
        out = ReadFile(program.dir + "/out.txt");
    }
    ::kill(sim.Pid(), SIGSTOP);
    // With the simulator stopped, step gets no reply within the 600 given as --reply-timeout.
    // pclose closes the input and waits for ksdb to end.
    std::fputs("step\nquit\n", in);
    ::pclose(in);
    ::kill(sim.Pid(), SIGCONT);
    // Only the output of this run is checked; the status is not taken from ksdb.
    Session s{0, ReadFile(program.dir + "/out.txt")};
    EXPECT_OUT(s, "halted at dbgprog.kss:28\n28\t  gCount = 0\n#ERROR - Action timed out.\r\n\tCheck if the plattform "
                  "is up and running.\n\n");
}

TEST_P(E2E, ContinuingAfterTheEndSaysThatNoSessionIsActive)
{
    ASSERT_TRUE(StartSim());
    // The second continue and the step arrive after the session has ended.
    Session s = Ksdb("load\ncontinue\ncontinue\nstep\n");
    EXPECT_OUT(s, "INFO - Application exited on the target.\nINFO - Debug session terminated.\n\n"
                  "INFO - No debug session active.\n\nINFO - No debug session active.\n\n");
    // Neither late command may produce a text about an unexpected state.
    EXPECT_FALSE(Has(s, "Unexpected")) << s.out;
}

TEST_P(E2E, AVariableWatchedTwiceIsOneWatch)
{
    ASSERT_TRUE(StartSim());
    // The repeated watch and the dotted form name the same variable, so both are refused. After
    // unwatch the list is empty, so print is the next output.
    Session s = Ksdb("load\nwatch gCount\nwatch gCount\nwatch .gCount\nwatches\nunwatch gCount\nwatches\n"
                     "print gCount\n");
    EXPECT_OUT(s, "INFO - \"gCount\" is registered: 0\n\n#ERROR - \"gCount\" is registered already.\n\n"
                  "#ERROR - \".gCount\" is registered already.\n\n");
    // one entry listed, none after it is removed
    EXPECT_OUT(s, "registered already.\n\ngCount\t0\nQUICKWATCH: gCount = 0\n");
}

// A restart, or a start after a debugger that was killed while halted, is a
// new session: the end of the one it replaces is never reported for it.
// A ksdb that takes its commands one at a time while the test goes on.
class InteractiveKsdb {
public:
    // Spawns ksdb with a pipe on its standard input, its output truncated into outPath and its
    // error output discarded. The child closes the pipe's write end and the parent its read end,
    // so ksdb sees end of input only when m_input is closed. If pipe fails, m_pid and m_input both
    // stay -1 and every later call does nothing.
    InteractiveKsdb(const std::string& outPath, const std::string& port, const std::string& project)
        : m_outPath(outPath)
    {
        int input[2];
        if (::pipe(input) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, input[0], 0);
        posix_spawn_file_actions_addclose(&fa, input[1]);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {KSDB_BINARY, "--timeout", "15", "--port", port, project};
        std::vector<char*> argv;
        // argv points into the strings of `args`, which live until the constructor returns, past
        // the posix_spawn call.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn leaves m_pid at -1, but the write end is still kept and is closed later
        // by Kill or the destructor.
        if (::posix_spawn(&m_pid, KSDB_BINARY, &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(input[0]);
        m_input = input[1];
    }
    ~InteractiveKsdb() { Kill(); }
    bool Started() const { return m_pid > 0; }
    // A short or failed write counts as a test failure. Once the input is closed nothing is
    // written.
    void Send(const std::string& text)
    {
        if (m_input >= 0 && ::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "ksdb does not take its input";
    }
    std::string Output() const { return ReadFile(m_outPath); }
    // Waits up to ten seconds for `text` in the output.
    bool WaitFor(const std::string& text) const
    {
        // Makes 1000 tries, 10 ms apart, and rereads the whole output file on each try.
        for (int i = 0; i < 1000; ++i) {
            if (Output().find(text) != std::string::npos)
                return true;
            ::usleep(10000);
        }
        return false;
    }
    // Ends the input and waits up to ten seconds for ksdb to leave; its exit status, or -1.
    int Finish()
    {
        // Closing the input gives ksdb end of file. ksdb is then polled without blocking every 10
        // ms and killed if it is still running after ten seconds.
        CloseInput();
        for (int i = 0; i < 1000 && m_pid > 0; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        Kill();
        return -1;
    }
    void Kill()
    {
        // SIGKILL is followed by a blocking waitpid that reaps the child. m_pid is reset, so a
        // second call, as from the destructor, sends no signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        CloseInput();
    }

private:
    void CloseInput()
    {
        // The descriptor is reset after closing, so it is never closed twice.
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }
    std::string m_outPath;
    pid_t m_pid = -1;
    int m_input = -1;
};

TEST_P(E2E, ARestartOrAKilledDebuggerIsNotTakenForTheEnd)
{
    ASSERT_TRUE(StartSim());
    Session restarted = Ksdb("load\nnext\nrestart\nnext\ncontinue\n");
    EXPECT_OUT(restarted, "INFO - Debug session restarted.\n\nhalted at dbgprog.kss:28\n28\t  gCount = 0\n"
                          "halted at dbgprog.kss:29\n");
    EXPECT_OUT(restarted, "halted at dbgprog.kss:29\n29\t  gRatio = 1.5\nINFO - Application exited on the target.\n");
    // find and rfind agree only when "exited" appears once; the check above already requires it to
    // appear.
    EXPECT_EQ(restarted.out.find("exited"), restarted.out.rfind("exited")) << restarted.out;  // once, at the end
    EXPECT_EQ(restarted.status, 0) << restarted.out;

    // A ksdb killed while the application is halted.
    {
        // ksdb is killed while the application is halted, so it never ends its session itself.
        InteractiveKsdb killed(program.dir + "/killed.txt", port, program.dir + "/t.ksp");
        ASSERT_TRUE(killed.Started());
        killed.Send("load\n");
        ASSERT_TRUE(killed.WaitFor("halted at dbgprog.kss:28")) << killed.Output();
        killed.Kill();
    }

    for (int round = 0; round < 2; ++round) {
        Session next = Ksdb("load\nnext\n");
        EXPECT_OUT(next, "INFO - Start the application on the target now.\n\nhalted at dbgprog.kss:28\n"
                         "28\t  gCount = 0\nhalted at dbgprog.kss:29\n");
        EXPECT_FALSE(Has(next, "exited")) << next.out;
    }
}

// The simulator has room for one conversation: a second debugger is refused
// before it writes anything, and the first one's session goes on unharmed.
TEST_P(E2E, ASecondDebuggerIsRefusedAndTheFirstGoesOn)
{
    ASSERT_TRUE(StartSim());
    InteractiveKsdb first(program.dir + "/first.txt", port, program.dir + "/t.ksp");
    ASSERT_TRUE(first.Started());
    first.Send("load\n");
    ASSERT_TRUE(first.WaitFor("halted at dbgprog.kss:28")) << first.Output();

    Session second = Ksdb("load\nquit\n");
    // Over the serial line only the start of the message is checked.
    if (Serial())
        EXPECT_OUT(second, "#ERROR - Wasn't able to connect to the debugging platform");
    else
        EXPECT_OUT(second, "#ERROR - Wasn't able to connect to the debugging platform: \r\n\tORVSim is in use by "
                           "another debugger, end that debug session and try again.\n");
    // The refused ksdb never got as far as starting a session.
    EXPECT_FALSE(Has(second, "Starting debug session")) << second.out;

    // The first debugger carries on after the refusal, and Finish returns its exit status.
    first.Send("next\nprint gCount\nquit\n");
    EXPECT_EQ(first.Finish(), 0) << first.Output();
    const std::string out = first.Output();
    EXPECT_NE(out.find("halted at dbgprog.kss:29\n"), std::string::npos) << out;
    EXPECT_NE(out.find("QUICKWATCH: gCount = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO - Debug session terminated."), std::string::npos) << out;
    EXPECT_EQ(out.find("#ERROR"), std::string::npos) << out;

    // Once the first has left, the simulator takes the next debugger.
    Session after = Ksdb("load\nquit\n");
    EXPECT_OUT(after, "halted at dbgprog.kss:28\n");
}

// What the session service posts, for a test to wait on.
class ResultInbox : public DebugSessionReceiver {
public:
    // Results may be posted from the worker's thread, so every member is accessed under m_lock.
    // Only PostResult wakes a waiting WaitFor.
    void PostResult(int command, std::uint16_t code) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_results.emplace_back(command, code);
        m_cv.notify_all();
    }
    void OutputLine(const std::string&) override {}
    void ShowPosition(const std::string& file, long line, char) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_positions.push_back(file + ":" + std::to_string(line));
    }
    // The code of the next result of `command` after the last one waited
    // for; -1 after `ms`.
    int WaitFor(int command, int ms = 15000)
    {
        // Searches from m_seen onward and moves m_seen past the match, so earlier results of other
        // commands are never seen again. For example, after LOAD, START and NOTIFY have been
        // posted, waiting for NOTIFY sets m_seen to 3, and a later WaitFor(DC_START) times out
        // with -1. Codes are unsigned 16-bit, so -1 cannot be mistaken for a posted code.
        std::unique_lock<std::mutex> lock(m_lock);
        int code = -1;
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (std::size_t i = m_seen; i < m_results.size(); ++i)
                if (m_results[i].first == command) {
                    code = m_results[i].second;
                    m_seen = i + 1;
                    return true;
                }
            return false;
        });
        return code;
    }
    // Counts every result of `command` ever posted, regardless of how far WaitFor has consumed.
    int Count(int command)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count_if(m_results.begin(), m_results.end(),
                                              [&](const auto& r) { return r.first == command; }));
    }
    std::string LastPosition()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Returns an empty string until the first position has been shown.
        return m_positions.empty() ? "" : m_positions.back();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::pair<int, std::uint16_t>> m_results;
    std::vector<std::string> m_positions;
    std::size_t m_seen = 0;
};

TEST_P(E2E, TheSessionServiceRestartsIntoANewSession)
{
    ASSERT_TRUE(StartSim());
    CKSProjectDoc project;
    ASSERT_TRUE(project.Load(program.dir + "/t.ksp"));
    project.SetDebugPort(port);
    CKSWatchDoc watches;
    CKSBreakPointDoc breakpoints;
    ResultInbox inbox;
    DexWrapper wrapper(&DEX::Instance());
    DebugWorker worker(wrapper, watches, breakpoints, inbox);
    worker.SetPollInterval(5);
    worker.Start();
    // Load, start and the first halt each post their own result, and the test waits for them in
    // that order.
    worker.Raise(DC_LOAD, KSDebugSettingsOf(project));
    ASSERT_EQ(inbox.WaitFor(DC_LOAD), 0);
    worker.Raise(DC_START);
    ASSERT_EQ(inbox.WaitFor(DC_START), 0);
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    worker.Raise(DC_STEP_OVER);
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_EQ(inbox.LastPosition(), "dbgprog.kss:29");
    for (int restart = 0; restart < 2; ++restart) {
        worker.Raise(DC_RESTART);
        ASSERT_EQ(inbox.WaitFor(DC_RESTART), 0);
        ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
        EXPECT_EQ(inbox.LastPosition(), "dbgprog.kss:28");
        // a few polls: the replaced session's end must not come
        EXPECT_EQ(inbox.WaitFor(DC_EXITED, 200), -1);
        EXPECT_TRUE(worker.SessionActive());
        worker.Raise(DC_STEP_OVER);
        ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
        EXPECT_EQ(inbox.LastPosition(), "dbgprog.kss:29");
    }
    // Over all the rounds, not one exit was posted for a replaced session.
    EXPECT_EQ(inbox.Count(DC_EXITED), 0);
    worker.Raise(DC_STOP);
    EXPECT_EQ(inbox.WaitFor(DC_STOP), 0);
    EXPECT_TRUE(worker.Stop());
}

// Runs every E2E test twice, and the name generator gives each run the suffix SharedMemory or
// Serial.
INSTANTIATE_TEST_SUITE_P(Transports, E2E, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "SharedMemory"; });

// Every type in every place, through every path of the debugger: quick
// watch, the watch list's registration and its refresh at a halt, and
// writing then reading.  One program, one session for all.
class E2EValues : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { sim.Kill(); }

    IpcNamespace ipc;
    ChildProcess sim;
};

// Uses the dbgtypes program with its own simulator. NumWVars 40 and WVarSpace 1024 let all 35
// cases be registered as watches at once.
TEST_P(E2EValues, EveryTypeInEveryPlaceReadsAndWritesItsWholeValue)
{
    CompiledProgram program = CompileTestProgram("dbgtypes");
    ASSERT_TRUE(program.ok);
    WriteFile(program.dir + "/t.ksp",
              "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
              "MainSrcFile=dbgtypes.kss\nSourceDirectory=" + program.dir + "\nDebugInfo=True\n"
              "SysFunFileName=" + program.sys + "\nDebugEntryPoint=Main\nDebugPort=ORVSim\nDebugBaudRate=0\n"
              "CatchErrors=False\nNumWVars=40\nWVarSpace=1024\n");
    std::vector<std::string> argv = {ORVSIM_BINARY, "--apps", program.dir};
    if (GetParam())
        argv.insert(argv.begin() + 1, "--serial");
    ASSERT_TRUE(sim.Start(argv));
    std::string port;
    ASSERT_TRUE(sim.WaitForSimulator(port, 10000));

    // The program sets every variable before line 43 (`first`), changes
    // each of them before line 79 (`changed`); there the debugger writes
    // `typed`, and the target holds `after`.  Strings are String * N of
    // several lengths and the named String10.
    struct Case {
        const char* expr;
        const char* first;
        const char* changed;
        const char* typed;
        const char* after;
    } cases[] = {
        // globals
        {"gI", "-5", "-6", "-2147483648", "-2147483648"},
        {"gD", "-1.50000E+300", "0.500000", "1.7976931348623157e308", "1.79769E+308"},
        {"gL", "TRUE", "FALSE", "t", "TRUE"},
        {"gS", "\"hello\"", "\"\"", "abcdefghijkl", "\"abcdefgh\""},  // * 8: cut
        {"gT", "\"abcdefghij\"", "\"x\"", "\"\"", "\"\""},
        // fields of a record
        {"gR.n", "42", "43", "-1", "-1"},
        {"gR.d", "2.50000", "-3.50000", "-0.5", "-0.500000"},
        {"gR.f", "FALSE", "TRUE", "FALSE", "FALSE"},
        {"gR.s", "\"\"", "\"r\"", "123456", "\"123456\""},  // * 6: exactly
        {"gR.t", "\"rec\"", "\"ten chars!\"", "a\\tb\\x01c\\\\", "\"a\\tb\\x01c\\\\\""},
        // array elements
        {"eI(2)", "-1", "2147483647", "0", "0"},
        {"eD(2)", "1.00000E+300", "-1.25000", "-1e-300", "-1.00000E-300"},
        {"eL(2)", "TRUE", "FALSE", "true", "TRUE"},
        {"eS(2)", "\"five5\"", "\"\"", "toolong", "\"toolo\""},  // * 5
        {"eT(2)", "\"\"", "\"t\"", "abcdefghijk", "\"abcdefghij\""},
        // fields of an array element
        {"eR(2).n", "-9", "0", "7", "7"},
        {"eR(2).d", "-0.250000", "1.00000E+300", "3", "3.00000"},
        {"eR(2).f", "TRUE", "FALSE", "T", "TRUE"},
        {"eR(2).s", "\"sixsix\"", "\"\"", "seven77", "\"seven7\""},
        {"eR(2).t", "\"elem\"", "\"e\"", "\"\"", "\"\""},
        // locals
        {"lI", "-7", "-8", "2147483647", "2147483647"},
        {"lD", "1.23457E+08", "-0.00100000", "-123.25", "-123.250"},
        {"lL", "FALSE", "TRUE", "F", "FALSE"},
        {"lS", "\"abcdefg\"", "\"\"", "12345678", "\"1234567\""},  // * 7
        {"lT", "\"local\"", "\"abcdefghij\"", "x y", "\"x y\""},
        // parameters by value
        {"pI", "-3", "4", "-44", "-44"},
        {"pD", "-2.75000", "1.00000E-300", "2.5e10", "2.50000E+10"},
        {"pL", "TRUE", "FALSE", "TRUE", "TRUE"},
        {"pS", "\"ninechars\"", "\"p\"", "0123456789", "\"012345678\""},  // * 9
        {"pT", "\"\"", "\"abcdefghij\"", "short", "\"short\""},
        // parameters by reference
        {"rI", "11", "-12", "99", "99"},
        {"rD", "-2.00000E-300", "0.00000", "-1.5E+300", "-1.50000E+300"},
        {"rL", "FALSE", "TRUE", "false", "FALSE"},
        {"rS", "\"four\"", "\"\"", "fourteen", "\"four\""},  // * 4
        {"rT", "\"ref\"", "\"rr\"", "a\\rb", "\"a\\rb\""},
    };
    // The script sets two breakpoints, and load halts at the entry. The first continue reaches 43,
    // where each case is printed and then watched. The next continue reaches 79, where each case
    // is set and printed. Then the watch list is shown and the run goes to its end.
    std::string input = "break dbgtypes.kss:43\nbreak dbgtypes.kss:79\nload\ncontinue\n";
    for (const Case& c : cases)
        input += std::string("print ") + c.expr + "\n";
    for (const Case& c : cases)
        input += std::string("watch ") + c.expr + "\n";
    input += "continue\n";
    for (const Case& c : cases)
        input += std::string("set ") + c.expr + " = " + c.typed + "\nprint " + c.expr + "\n";
    input += "watches\ncontinue\n";
    WriteFile(program.dir + "/input.txt", input);
    const std::string cmd = "cd '" + program.dir + "' && timeout 120 '" + std::string(KSDB_BINARY) +
                            "' --timeout 15 --port '" + port + "' t.ksp < input.txt > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    const std::string out = ReadFile(program.dir + "/out.txt");
    // A zero status means no command in the script failed.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out << ReadFile(program.dir + "/err.txt");

    // Each part of the output in its order, found from where the last one ended.
    std::size_t at = 0;
    // Each search starts where the previous match ended, so the output must hold the texts in this
    // order. A missing text leaves `at` unchanged, so the later texts are still searched.
    auto expect = [&](const std::string& text) {
        const std::size_t found = out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text;
        if (found != std::string::npos)
            at = found + text.size();
    };
    expect("halted at dbgtypes.kss:43\n");
    for (const Case& c : cases)
        expect(std::string("QUICKWATCH: ") + c.expr + " = " + c.first + "\n\n");
    for (const Case& c : cases)
        expect(std::string("INFO - \"") + c.expr + "\" is registered: " + c.first + "\n\n");
    expect("halted at dbgtypes.kss:79\n79\t  gI = gI\n");
    for (const Case& c : cases)
        expect(std::string("watch ") + c.expr + " = " + c.changed + "\n");
    // Each set echoes the stored value, and the print after it must repeat that value. For
    // example, gS is typed as "abcdefghijkl" and is cut to its 8 characters, "abcdefgh".
    for (const Case& c : cases)
        expect(std::string("QUICKWATCH: ") + c.expr + " = " + c.after + "\n\nQUICKWATCH: " + c.expr + " = " +
               c.after + "\n\n");
    for (const Case& c : cases)
        expect(std::string(c.expr) + "\t" + c.after + "\n");
    expect("INFO - Application exited on the target.\n");
    EXPECT_EQ(out.find("#ERROR"), std::string::npos) << out;

    // The application itself goes on with what was written: Main prints gS
    // and eR(2).s with their lengths.
    sim.Kill();
    // The simulator's own output shows that the written values reached the running program: gS
    // holds 8 characters and eR(2).s holds 6.
    EXPECT_EQ(sim.Output(), "abcdefgh\n8\nseven7\n6\n");
}

INSTANTIATE_TEST_SUITE_P(Transports, E2EValues, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "SharedMemory"; });

// The stake-out example debugged on a simulator that runs its scenario and
// key script: halted where the point is recorded, the design point and the
// offsets are those of the prism's last position, and the job is written.
class E2EExample : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { sim.Kill(); }

    IpcNamespace ipc;
    ChildProcess sim;
};

TEST_P(E2EExample, StakeOutHaltsWhereItRecordsAndRecords)
{
    // Copies the example source into a temporary directory and compiles it twice with ksc. The
    // second run writes into sys/, and the project names sys/stake_record.ksd as its system debug
    // file.
    const std::string ex = EXAMPLES_DIR;
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/stake_record.kss", ReadFile(ex + "/stake_record.kss"));
    std::filesystem::create_directories(dir + "/sys");
    const std::string ksc = KSC_BINARY;
    ASSERT_EQ(std::system(("cd '" + dir + "' && '" + ksc + "' /g stake_record.kss > ksc.out 2>&1 && '" + ksc +
                           "' /e /p'" + dir + "/sys/' stake_record.kss > kscsys.out 2>&1").c_str()),
              0);
    WriteFile(dir + "/t.ksp",
              "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
              "MainSrcFile=stake_record.kss\nSourceDirectory=" + dir + "\nDebugInfo=True\n"
              "SysFunFileName=" + dir + "/sys/stake_record.ksd\nDebugEntryPoint=StakeOutAndRecord\n"
              "DebugPort=ORVSim\nDebugBaudRate=0\nCatchErrors=False\nNumWVars=4\nWVarSpace=256\n");
    // The temporary directory serves both as the applications and as the root, where the job file
    // is written. The scenario and key script drive the run.
    std::vector<std::string> argv = {ORVSIM_BINARY, "--apps", dir, "--root", dir, "--scenario",
                                     ex + "/stake_record.scenario", "--keys", ex + "/stake_record.keys"};
    if (GetParam())
        argv.insert(argv.begin() + 1, "--serial");
    ASSERT_TRUE(sim.Start(argv));
    std::string port;
    ASSERT_TRUE(sim.WaitForSimulator(port, 10000));
    WriteFile(dir + "/input.txt", "break stake_record.kss:99\nload\ncontinue\nprint gId\nprint gEast\nprint ahead\n"
                                  "print right\ncontinue\n");
    const std::string cmd = "cd '" + dir + "' && timeout 120 '" + std::string(KSDB_BINARY) +
                            "' --timeout 15 --port '" + port + "' t.ksp < input.txt > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    const std::string out = ReadFile(dir + "/out.txt");
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out << ReadFile(dir + "/err.txt");
    for (const char* text : {"halted at stake_record.kss:99\n", "QUICKWATCH: gId = \"P7\"\n",
                             "QUICKWATCH: gEast = 1030.00\n", "INFO - Application exited on the target.\n"})
        EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n--- output:\n" << out;
    // ahead 0.002 and right -0.014 as ksrun shows them
    EXPECT_NE(out.find("QUICKWATCH: ahead = 0.00"), std::string::npos) << out;
    EXPECT_NE(out.find("QUICKWATCH: right = -0.01"), std::string::npos) << out;
    sim.Kill();
    // The program's printed lines, ending with the recorded point.
    EXPECT_EQ(sim.Output(), "-2.902 0.284\n-0.340 -0.119\n0.002 -0.014\nrecorded P7\n");
    // The job file in the root must hold the recorded measurement of P7.
    EXPECT_NE(ReadFile(dir + "/STAKE.job").find("MEAS;P7;STAKE;EASTING=1030.0100;NORTHING=2039.9900;"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transports, E2EExample, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "SharedMemory"; });

// ---- beyond plain breakpoints: conditions, hit counts, logpoints, the
// variables and frames of a halt, on the program with a loop of 1200 passes
// and three routines deep (fixtures/dbgdeep.kss).
class E2EDeep : public E2E {
protected:
    // Replaces E2E::SetUp instead of extending it. It compiles dbgdeep, writes the project and
    // swaps its first "dbgprog.kss", the main source file, for "dbgdeep.kss" (11 characters each).
    // The simulator is started here, so the tests do not start it.
    void SetUp() override
    {
        program = CompileTestProgram("dbgdeep");
        ASSERT_TRUE(program.ok);
        Project("Main");
        std::string text = ReadFile(program.dir + "/t.ksp");
        text.replace(text.find("dbgprog.kss"), 11, "dbgdeep.kss");
        WriteFile(program.dir + "/t.ksp", text);
        ASSERT_TRUE(StartSim());
    }
    static std::size_t Occurrences(const std::string& text, const std::string& what)
    {
        // Resumes one character after each match, so overlapping occurrences are counted too.
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_P(E2EDeep, AConditionHaltsOnTheIterationItNamesAndPrintsNothingBefore)
{
    // The condition is evaluated on 999 passes before it holds, hence the long --reply-timeout.
    Session s = Ksdb("break dbgdeep.kss:39 if K = 1000\nload\ncontinue\nprint k\nprint gTotal\ninfo breakpoints\n",
                     "--reply-timeout 5000");
    EXPECT_OUT(s, "Breakpoint 1 at dbgdeep.kss:39\n");
    // the 999 passes before are passed over without a line
    EXPECT_OUT(s, "halted at dbgdeep.kss:37\n37\t  gTotal = 0\nhalted at dbgdeep.kss:39\n39\t    gTotal = gTotal + k\n"
                  "QUICKWATCH: k = 1000\n\nQUICKWATCH: gTotal = 499500\n\n"
                  "1  dbgdeep.kss:39  if K = 1000  hits 1\n");
    // Only two halts occur: the start and the one pass the condition names.
    EXPECT_EQ(Occurrences(s.out, "halted at"), 2u) << s.out;
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_P(E2EDeep, AHitCountOfMultiplesOfThreeHaltsOnTheThirdAndSixthPass)
{
    // "%3" halts on every third hit. "reset" sets the count back to 0, and "=2" halts on the
    // second hit after it, which is pass 8 because k was 6 at the reset. After "disable", only the
    // new breakpoint on 41 halts.
    Session s = Ksdb("break dbgdeep.kss:39\nhits 1 %3\nload\ncontinue\nprint k\ncontinue\nprint k\n"
                     "info breakpoints\nhits 1 reset\ninfo breakpoints\nhits 1 =2\ncontinue\nprint k\n"
                     "disable 1\ninfo breakpoints\nbreak dbgdeep.kss:41\ncontinue\nprint k\n");
    EXPECT_OUT(s, "halted at dbgdeep.kss:39\n39\t    gTotal = gTotal + k\nQUICKWATCH: k = 3\n\n"
                  "halted at dbgdeep.kss:39\n39\t    gTotal = gTotal + k\nQUICKWATCH: k = 6\n\n"
                  "1  dbgdeep.kss:39  hits 6, halts at multiple of 3\n"
                  "1  dbgdeep.kss:39  hits 0, halts at multiple of 3\n");
    // counted from the reset: the second pass after it
    EXPECT_OUT(s, "QUICKWATCH: k = 8\n\n1  dbgdeep.kss:39  hits 2, halts at = 2  disabled\n");
    // disabled, it lets the loop run to its end
    EXPECT_OUT(s, "Breakpoint 2 at dbgdeep.kss:41\nhalted at dbgdeep.kss:41\n41\t  gLast.nX = 7\nQUICKWATCH: k = 1201\n");
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_P(E2EDeep, ALogpointPrintsEveryPassAndNeverHalts)
{
    // 1200 passes of a few calls each: a generous reply time-out, so that a
    // machine under load does not end the run early
    Session s = Ksdb("logpoint dbgdeep.kss:39 k={k} total={gTotal} {{gLast}}={gLast.sName}\n"
                     "break dbgdeep.kss:41\nload\ncontinue\n",
                     "--reply-timeout 5000");
    EXPECT_OUT(s, "Logpoint 1 at dbgdeep.kss:39\n");
    EXPECT_OUT(s, "halted at dbgdeep.kss:37\n37\t  gTotal = 0\n"
                  "INFO - k=1 total=0 {gLast}=\"\"\nINFO - k=2 total=1 {gLast}=\"\"\nINFO - k=3 total=3 {gLast}=\"\"\n");
    // total=719400 = 1 + ... + 1199, printed before the 1200th pass adds its k. "{{gLast}}" prints
    // as the literal "{gLast}".
    EXPECT_OUT(s, "INFO - k=1200 total=719400 {gLast}=\"\"\nhalted at dbgdeep.kss:41\n");
    // Exactly one log line per pass, all 1200 of them.
    EXPECT_EQ(Occurrences(s.out, "INFO - k="), 1200u);
    EXPECT_FALSE(Has(s, "halted at dbgdeep.kss:39"));
    EXPECT_EQ(s.status, 0) << s.out;
}

TEST_P(E2EDeep, AConditionWithATypoIsRefusedWhenItIsSet)
{
    // The first condition is refused when it is set, and the second makes breakpoint 1. Each
    // refused `condition` command leaves "k = 2" in force.
    Session s = Ksdb("break dbgdeep.kss:39 if k = \nbreak dbgdeep.kss:39 if k = 2\nload\n"
                     "condition 1 kk = 3\ncondition 1 k = \"x\"\ncondition 1 gLast = 1\ninfo breakpoints\n"
                     "continue\nprint k\n");
    EXPECT_OUT(s, "#ERROR - Condition \"k =\" refused: the condition ends too early at column 4.\n"
                  "Breakpoint 1 at dbgdeep.kss:39\n");
    EXPECT_OUT(s, "#ERROR - Condition \"kk = 3\" of breakpoint 1 at dbgdeep.kss:39 refused: unknown name in \"kk\".\n"
                  "#ERROR - Condition \"k = \"x\"\" of breakpoint 1 at dbgdeep.kss:39 refused: cannot compare \"k\" "
                  "(a number) with \"x\" (a String).\n"
                  "#ERROR - Condition \"gLast = 1\" of breakpoint 1 at dbgdeep.kss:39 refused: \"gLast\" has no "
                  "value to compare.\n");
    // the condition given before stays in force
    EXPECT_OUT(s, "1  dbgdeep.kss:39  if k = 2  hits 0\nhalted at dbgdeep.kss:39\n39\t    gTotal = gTotal + k\n"
                  "QUICKWATCH: k = 2\n");
    EXPECT_EQ(s.status, 1);
}

TEST_P(E2EDeep, LocalsRecordsArraysAndTheFramesOfTheCallStack)
{
    Session s = Ksdb("break dbgdeep.kss:23\nload\ncontinue\nbt\ninfo locals\nprint nums\nprint here\n"
                     "up\ninfo locals\nprint q\nprint k\ndown\nprint depth\nframe 2\nprint k\nbt\n"
                     "info globals\nprint gBig\nhex on\nprint gTotal\nframe 3\n");
    EXPECT_OUT(s, "halted at dbgdeep.kss:23\n23\t  Leaf = nums(2) + here.nX\n"
                  ">#0  Leaf at dbgdeep.kss:23\n #1  Middle at dbgdeep.kss:31\n #2  Main at dbgdeep.kss:44\n"
                  // parameters first, then the locals (the function's result among them)
                  "depth: Integer = 2\np: Point = {...}\nLeaf: Integer = 0\nnums: Integer(4) = {...}\n"
                  "here: Point = {...}\n"
                  "nums = {\n  (1): Integer = 0\n  (2): Integer = 20\n  (3): Integer = 0\n  (4): Integer = 0\n}\n"
                  "here = {\n  nX: Integer = 3\n  dY: Double = 0.00000\n  sName: String18 = \"leaf\"\n}\n");
    EXPECT_OUT(s, ">#1  Middle at dbgdeep.kss:31\n31\t  r = Leaf(n, q)\n"
                  "n: Integer = 2\nq: Point = {...}\nr: Integer = 0\n"
                  "q = {\n  nX: Integer = 2\n  dY: Double = 0.500000\n  sName: String18 = \"\"\n}\n"
                  "#ERROR - Value of identifier \"k\" is unretrievable.\n\n"
                  ">#0  Leaf at dbgdeep.kss:23\n23\t  Leaf = nums(2) + here.nX\nQUICKWATCH: depth = 2\n\n"
                  ">#2  Main at dbgdeep.kss:44\n44\t  Middle(2)\nQUICKWATCH: k = 1201\n\n"
                  " #0  Leaf at dbgdeep.kss:23\n #1  Middle at dbgdeep.kss:31\n>#2  Main at dbgdeep.kss:44\n"
                  "gTotal: Integer = 720600\ngLast: Point = {...}\ngRow: Integer(3) = {...}\n"
                  "gBig: Integer(150) = {...}\nErr: Integer = 0\n"
                  "gBig = {\n  (1): Integer = 0\n");
    // an array in pages of 100
    EXPECT_OUT(s, "  (100): Integer = 0\n  ... (print one element to see the others)\n}\n");
    EXPECT_FALSE(Has(s, "(101)"));
    // hex on adds the hexadecimal form: 720600, the sum 1 + ... + 1200, is 0x000AFED8. "frame 3"
    // is refused because the stack has three frames.
    EXPECT_OUT(s, "QUICKWATCH: gTotal = 720600 (0x000AFED8)\n\nksdb: no frame 3 (frames 0 to 2)\n");
    EXPECT_EQ(s.status, 1);  // k is no variable of Middle; there is no frame 3
}

// The session service itself, as KSStudio and the debug adapter use it.
TEST_P(E2EDeep, TheServiceHaltsOnTheConditionAndReadsFramesAndPages)
{
    // Drives DebugWorker directly, with no ksdb process in between.
    CKSProjectDoc project;
    ASSERT_TRUE(project.Load(program.dir + "/t.ksp"));
    project.SetDebugPort(port);
    CKSWatchDoc watches;
    CKSBreakPointDoc breakpoints;
    ResultInbox inbox;
    DexWrapper wrapper(&DEX::Instance());
    // 600 passes of a few calls each: a generous reply time-out for a
    // machine under load, given back at the end
    DEX::Instance().SetReplyTimeout(5000);
    // Restore's destructor runs on every exit from the test, ASSERT failures included, so later
    // tests get the default reply time-out back.
    struct Restore {
        ~Restore() { DEX::Instance().SetReplyTimeout(SclConnection::kDefaultTimeOut); }
    } restore;
    DebugWorker worker(wrapper, watches, breakpoints, inbox);
    worker.Start();
    breakpoints.Set("dbgdeep.kss", 39, true);
    std::string why;
    ASSERT_TRUE(breakpoints.SetCondition(breakpoints.NumberAt("dbgdeep.kss", 39), "k >= 600 And k < 601", why));
    breakpoints.Set("dbgdeep.kss", 23, true);
    worker.Raise(DC_LOAD, KSDebugSettingsOf(project));
    ASSERT_EQ(inbox.WaitFor(DC_LOAD), 0);
    worker.Raise(DC_START);
    ASSERT_EQ(inbox.WaitFor(DC_START), 0);
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    worker.Raise(DC_RUN);
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_EQ(inbox.LastPosition(), "dbgdeep.kss:39");
    // The count covers all notifications so far and must still be 2.
    EXPECT_EQ(inbox.Count(DC_NOTIFY), 2);  // the start and the 600th pass, nothing between
    // A watch added while halted is registered by DC_WATCH_CHANGE, which reads k as 600.
    watches.Add("k", "k", 4);
    worker.Raise(DC_WATCH_CHANGE);
    ASSERT_EQ(inbox.WaitFor(DC_WATCH_CHANGE), 0);
    EXPECT_EQ(watches.Rows().at(0).value, "600");
    CKSVariablesDoc& vars = worker.Variables();
    KSVariablesRequest globalsHere;
    globalsHere.scope = KSVariableScope::Globals;
    // Ask returns a ticket, and the answer under that ticket is filled when the worker handles
    // DC_VARIABLES.
    const std::uint32_t before = vars.Ask(globalsHere);
    worker.Raise(DC_VARIABLES);
    ASSERT_EQ(inbox.WaitFor(DC_VARIABLES), 0);
    ASSERT_TRUE(vars.Answer(before).done);
    EXPECT_EQ(vars.Answer(before).rows.at(0).value, "179700");  // 1 + ... + 599
    // This is the session's first read of the globals, so nothing is marked as changed.
    EXPECT_FALSE(vars.Answer(before).rows.at(0).changed);

    worker.Raise(DC_RUN);
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_EQ(inbox.LastPosition(), "dbgdeep.kss:23");
    // what changed since the last halt is marked, what did not is not
    const std::uint32_t after = vars.Ask(globalsHere);
    worker.Raise(DC_VARIABLES);
    ASSERT_EQ(inbox.WaitFor(DC_VARIABLES), 0);
    const KSVariablesAnswer globalsNow = vars.Answer(after);
    // Five globals are listed, gTotal first and Err last. The loop changed gTotal; nothing changed
    // Err.
    ASSERT_EQ(globalsNow.rows.size(), 5u);
    EXPECT_EQ(globalsNow.rows[0].name, "gTotal");
    EXPECT_TRUE(globalsNow.rows[0].changed);
    EXPECT_EQ(globalsNow.rows[4].name, "Err");
    EXPECT_FALSE(globalsNow.rows[4].changed);
    ASSERT_EQ(vars.Frames().size(), 3u);
    EXPECT_TRUE(vars.FramesSelectable());
    // Main's k is out of scope in Leaf, and in scope once Main's frame is selected
    EXPECT_EQ(watches.Rows().at(0).value, kWatchOutOfScope);
    // Frame 2 is Main. Selecting it puts Main's k back in scope for the watch.
    worker.SetFrame(2);
    worker.Raise(DC_SELECT_FRAME);
    ASSERT_EQ(inbox.WaitFor(DC_SELECT_FRAME), 0);
    EXPECT_EQ(vars.SelectedFrame(), 2);
    EXPECT_EQ(watches.Rows().at(0).value, "1201");

    KSVariablesRequest page;
    page.scope = KSVariableScope::Children;
    page.expression = "gBig";
    // first = 100 skips the first hundred elements. gBig has 150, so the page runs from (101) to
    // (150), 50 rows.
    page.first = 100;
    const std::uint32_t ticket = vars.Ask(page);
    KSVariablesRequest locals;
    // A default request is answered with the locals of the selected frame, which is Main, whose
    // only local is k.
    const std::uint32_t localsTicket = vars.Ask(locals);
    worker.Raise(DC_VARIABLES);
    ASSERT_EQ(inbox.WaitFor(DC_VARIABLES), 0);
    KSVariablesAnswer answer = vars.Answer(ticket);
    ASSERT_TRUE(answer.done);
    ASSERT_EQ(answer.rows.size(), 50u);
    EXPECT_EQ(answer.rows[0].name, "(101)");
    EXPECT_EQ(answer.rows[0].expression, "gBig(101)");
    EXPECT_EQ(answer.rows[0].value, "42");
    EXPECT_EQ(answer.rows[49].name, "(150)");
    KSVariablesAnswer main = vars.Answer(localsTicket);
    ASSERT_EQ(main.rows.size(), 1u);
    EXPECT_EQ(main.rows[0].name, "k");
    EXPECT_EQ(main.rows[0].value, "1201");

    // a value edited in the selected frame reaches that frame
    watches.SetQuickWatchEdit("k", "7");
    worker.Raise(DC_QUICK_WATCH);
    ASSERT_EQ(inbox.WaitFor(DC_QUICK_WATCH), 0);
    worker.Raise(DC_REFRESH_WATCHES);
    ASSERT_EQ(inbox.WaitFor(DC_REFRESH_WATCHES), 0);
    EXPECT_EQ(watches.Rows().at(0).value, "7");
    worker.Raise(DC_STOP);
    ASSERT_EQ(inbox.WaitFor(DC_STOP), 0);
    // Stopping the session leaves no frames behind.
    EXPECT_TRUE(vars.Frames().empty());
}

// Runs each E2EDeep test over both transports.
INSTANTIATE_TEST_SUITE_P(Transports, E2EDeep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "SharedMemory"; });

}  // namespace
