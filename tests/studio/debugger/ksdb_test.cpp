// The ksdb program as a user runs it: its command line, its errors, and a
// session through the simulator link against a target that answers from a
// script in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

#include "link/KSDcal.h"
#include "debug_fixture.h"

namespace {

// status is the exit code, or -1 when the shell did not exit normally.
struct KsdbRun {
    int status = -1;
    std::string out, err;
};

// Runs ksdb in `dir` with `input` on its standard input.
KsdbRun Ksdb(const std::string& dir, const std::string& args, const std::string& input)
{
    // Runs from `dir` so relative project paths resolve. input.txt, out.txt and err.txt are
    // overwritten on each call, and `timeout 120` limits a run that hangs.
    WriteFile(dir + "/input.txt", input);
    const std::string cmd = "cd '" + dir + "' && timeout 120 '" + std::string(KSDB_BINARY) + "' " + args +
                            " < input.txt > out.txt 2> err.txt";
    KsdbRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(dir + "/out.txt");
    r.err = ReadFile(dir + "/err.txt");
    return r;
}

void WriteProject(const std::string& path, const CompiledProgram& p, const std::string& extra = "")
{
    // `extra` is appended after the fixed keys. NumWVars=2 leaves room for two watches.
    WriteFile(path, "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
                    "MainSrcFile=dbgprog.kss\nSourceDirectory=" + p.dir + "\nDebugInfo=True\n"
                    "SysFunFileName=" + p.sys + "\nDebugEntryPoint=Main\nDebugPort=ORVSim\nDebugBaudRate=0\n"
                    "CatchErrors=False\nNumWVars=2\nWVarSpace=256\n" + extra);
}

// The program is compiled once per suite and shared. Each test rewrites t.ksp and sets
// KESTREL_IPC_NAMESPACE to a value containing this process id.
class KsdbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { program = new CompiledProgram(CompileTestProgram()); }
    static void TearDownTestSuite() { delete program; }
    void SetUp() override
    {
        ASSERT_TRUE(program->ok);
        WriteProject(program->dir + "/t.ksp", *program);
    }
    static CompiledProgram* program;
    ScopedEnv ipc{"KESTREL_IPC_NAMESPACE", ("ksdbtest" + std::to_string(::getpid()) + "_").c_str()};
};
CompiledProgram* KsdbTest::program = nullptr;

TEST_F(KsdbTest, CommandLine)
{
    KsdbRun help = Ksdb(program->dir, "--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ksdb [OPTIONS] PROJECT.ksp"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);

    const std::pair<const char*, const char*> bad[] = {
        {"", "ksdb: no project given"},
        {"--speed", "ksdb: --speed needs a value"},
        {"--speed 9 t.ksp", "ksdb: bad value for --speed: 9"},
        {"--timeout x t.ksp", "ksdb: bad value for --timeout: x"},
        {"--reply-timeout 0 t.ksp", "ksdb: bad value for --reply-timeout: 0"},
        {"--frobnicate t.ksp", "ksdb: unknown option --frobnicate"},
        {"t.ksp t.ksp", "ksdb: one project only"},
        {"missing.ksp", "ksdb: cannot read project missing.ksp"},
    };
    // Each bad command line must exit with status 2. The first line of stderr must equal the
    // message; when there is no newline, the whole of stderr is compared.
    for (const auto& [args, message] : bad) {
        KsdbRun r = Ksdb(program->dir, args, "");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), message) << args;
    }
}

TEST_F(KsdbTest, CommandsWithoutATarget)
{
    // These commands run with no simulator: breakpoints and watches work offline. load then fails
    // to connect, and the run exits with 1. "break nowhere" has no colon, and "step now" carries
    // an argument, so both are refused.
    KsdbRun r = Ksdb(program->dir, "t.ksp",
                 "info breakpoints\nbreak dbgprog.kss:35\nbreak nowhere\ninfo breakpoints\nwatch gCount\n"
                 "watch gName\nwatch GCOUNT\nwatch gFlag\nwatches\nfrob\nstep now\nload\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "no breakpoints\n"
                     "Breakpoint 1 at dbgprog.kss:35\n"
                     "ksdb: break needs FILE:LINE\n"
                     "1  dbgprog.kss:35  hits 0  (not set on the target)\n"
                     "INFO - \"gCount\" will be registered when the session halts.\n\n"
                     "INFO - \"gName\" will be registered when the session halts.\n\n"
                     "#ERROR - \"GCOUNT\" is registered already.\n\n"  // not added: the list stays as it was
                     "Could not add Watch.\nMaximum number of Watches exceeded.\nRemove or rename another Watch.\n"
                     "gCount\t\n"
                     "gName\t\n"
                     "ksdb: unknown command: frob (help lists the commands)\n"
                     "ksdb: step takes no argument\n"
                     "Loading debug info file \"" + program->dir + "/dbgprog.ksd\"\n"
                     "Connecting to ORVSim\n"
                     "#ERROR - Wasn't able to connect to the debugging platform, \r\n"
                     "\tcheck if platform is up and running and try again.\n"
                     "\n");

    // A copy of the project whose SysFunFileName names a file that does not exist. The lowercase
    // --port value is echoed in the connect line.
    WriteProject(program->dir + "/nosys.ksp", *program, "");
    std::string text = ReadFile(program->dir + "/nosys.ksp");
    text.replace(text.find(program->sys), program->sys.size(), program->dir + "/none.ksd");
    WriteFile(program->dir + "/nosys.ksp", text);
    r = Ksdb(program->dir, "--port orvsim nosys.ksp", "load\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Connecting to orvsim\n#ERROR - Cannot find system function debug info file.\r\n\n"
                         "INFO - Check existence and the path setting in the Project Preferences.\n\n"),
              std::string::npos)
        << r.out;
}

// The script of a debug server that halts at the entry point and steps from
// line to line of Main.
class SteppingServer {
public:
    SteppingServer(ScriptedTarget& target, const CompiledProgram& p) : m_target(target)
    {
        // The marker "DbgProg:P" is 9 characters long, so the 32 hex digits after it are read and
        // become 16 bytes.
        std::string digest = ReadFile(p.ksd);
        std::size_t at = digest.find("DbgProg:P");
        m_signature = DigestBytes(digest.substr(at + 9, 32));
    }
    // Clears the script so the target no longer calls Answer on a destroyed server.
    ~SteppingServer() { m_target.SetScript({}); }
    // The script reads the server from now on.
    void Serve() { m_target.SetScript([this](const TargetCall& c) { return Answer(c); }); }
    // Code addresses of the lines of Main, read from the debug information.
    std::map<long, std::int32_t> pcOfLine;
    std::int32_t gCount = 5;

private:
    static std::vector<std::uint8_t> DigestBytes(const std::string& hex)
    {
        std::vector<std::uint8_t> out;
        // Reads two hex digits at a time; a trailing odd digit is ignored. For example, "0aff"
        // gives {10, 255}.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    TargetAnswer Answer(const TargetCall& c)
    {
        // Answers one call by procedure. Any other procedure gets a default TargetAnswer.
        switch (c.procedure) {
        case DCAL_GET_INFORMATION: {
            // A first byte of 3 gets the one-byte answer. Any other value gets the fixed block
            // followed by the signature bytes read in the constructor.
            if (c.data.at(0) == 3)
                return TargetAnswer{0, {0}};
            TargetAnswer a{0, {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 99, 99, 1, 0, 0}};
            a.data.insert(a.data.end(), m_signature.begin(), m_signature.end());
            return a;
        }
        case DCAL_START_SESSION:
            m_line = 28;
            m_target.Notify('H', pcOfLine[m_line]);
            return TargetAnswer{0, {1}};
        case DCAL_RUN_CONTROL:
            // Step and step over both advance exactly one line: 28 to 29 to 30 in the test.
            // DCAL_RUN sends an 'X' notice instead.
            if (c.data.at(0) == DCAL_STEP || c.data.at(0) == DCAL_STEP_OVER) {
                ++m_line;
                m_target.Notify('H', pcOfLine[m_line]);
            } else if (c.data.at(0) == DCAL_RUN) {
                m_target.Notify('X', 0);
            }
            return TargetAnswer{};
        // Every variable read returns gCount, whichever variable was asked for.
        case DCAL_GET_VAR_VALUE: return TargetAnswer{0, Bytes(gCount)};
        case DCAL_SET_VAR_VALUE:
            // The new value is the 4 raw bytes at offset 10 of the request data, copied in host
            // byte order.
            std::memcpy(&gCount, c.data.data() + 10, 4);
            return TargetAnswer{};
        default: return TargetAnswer{};
        }
    }
    ScriptedTarget& m_target;
    std::vector<std::uint8_t> m_signature;
    long m_line = 28;
};

TEST_F(KsdbTest, ASessionThroughTheSimulatorLink)
{
    ScriptedTarget target;
    ASSERT_TRUE(target.Ok());
    SteppingServer server(target, *program);
    // Main's lines 28 to 31 and their code addresses, from the records
    const std::string ksd = ReadFile(program->ksd);
    // For each line, this finds ", <line>\n" after "Main:S". The number between the last
    // "ST_LINENO, " before that match and the match itself is the address. For example,
    // "ST_LINENO, 1234, 28\n" gives pcOfLine[28] = 1234.
    for (long line : {28, 29, 30, 31}) {
        std::string key = "ST_LINENO, ";
        std::size_t at = ksd.find(", " + std::to_string(line) + "\n", ksd.find("Main:S"));
        ASSERT_NE(at, std::string::npos);
        std::size_t start = ksd.rfind(key, at) + key.size();
        server.pcOfLine[line] = std::stoi(ksd.substr(start, at - start));
    }
    server.Serve();
    // "set gCount = x" is refused, which makes the exit status 1. run brings the 'X' notice, so
    // the continue after it reports no active session.
    KsdbRun r = Ksdb(program->dir, "--timeout 20 t.ksp",
                 "load\nprint gCount\nset gCount = 9\nprint gCount\nset gCount = x\nstep\nnext\nrun\ncontinue\nquit\n");
    EXPECT_EQ(r.status, 1);  // the refused value
    EXPECT_EQ(r.out, "Loading debug info file \"" + program->dir + "/dbgprog.ksd\"\n"
                     "Connecting to ORVSim\n"
                     "Starting debug session ...\n"
                     "INFO - Start the application on the target now.\n"
                     "\n"
                     "halted at dbgprog.kss:28\n"
                     "28\t  gCount = 0\n"
                     "QUICKWATCH: gCount = 5\n"
                     "\n"
                     "QUICKWATCH: gCount = 9\n"
                     "\n"
                     "QUICKWATCH: gCount = 9\n"
                     "\n"
                     "#ERROR - Invalid value entry: x\n"
                     "\n"
                     "halted at dbgprog.kss:29\n"
                     "29\t  gRatio = 1.5\n"
                     "halted at dbgprog.kss:30\n"
                     "30\t  gName = \"start\"\n"
                     "INFO - Application exited on the target.\n"
                     "INFO - Debug session terminated.\n"
                     "\n"
                     "INFO - No debug session active.\n"
                     "\n");
}

}  // namespace
