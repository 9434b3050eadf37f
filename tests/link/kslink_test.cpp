// The kslink program against fake targets on both transports.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace {

struct KslinkRun {
    int status;
    std::string out, err;
};

// Runs the kslink binary at KSLINK_BINARY with `args` behind it as its arguments. A process that
// cannot be started gives status -2 with empty texts, which no expected status in these tests
// matches. Otherwise it waits with Wait's limit of 20000 and collects stdout and stderr.
KslinkRun Kslink(std::vector<std::string> args)
{
    args.insert(args.begin(), KSLINK_BINARY);
    ChildProcess p;
    if (!p.Start(args))
        return {-2, "", ""};
    const int status = p.Wait(20000);
    return {status, p.Output(), p.Errors()};
}

// SetUp creates the shared memory end before the fake server starts on it, and the failed ASSERT
// returns before Start. TearDown stops the server before closing the link, then expects no IPC
// objects left in the namespace.
class KslinkShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.CreateShm());
        server.Start();
    }
    void TearDown() override
    {
        server.Stop();
        link.Close();
        EXPECT_TRUE(ns.Leftovers().empty());
    }
    // Members are built in this order and destroyed in reverse, so the namespace outlives the
    // link, and the server is built on a link that already exists.
    IpcNamespace ns;
    TargetLink link;
    // The serial tests pass true here for a link attached to a pty.
    FakeServer server{link, false};
};

TEST_F(KslinkShm, Ping)
{
    const KslinkRun r = Kslink({"ping"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 checks only the prefix, because the round-trip time that follows
    // varies from run to run.
    EXPECT_EQ(r.out.rfind("ORVSim answered (shared memory), round trip ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(KslinkShm, Info)
{
    const KslinkRun r = Kslink({"--port", "orvsim", "info", "MEASURE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Interpreter version:  1.2.3\n"
              "Application version:  2.5.0\n"
              "Compiler versions:    1.0.0 to 1.9.9\n"
              "Signature:            A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n");
}

TEST_F(KslinkShm, EchoWithTraceAndStatistics)
{
    // The mixed-case argument comes back in upper case: ten digits and a newline are the 11
    // characters checked. The statistics go to stdout and the trace lines go to stderr.
    const KslinkRun r = Kslink({"--trace", "--stats", "echo", "0d0ADDff00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 11), "0D0ADDFF00\n");
    EXPECT_NE(r.out.find("NrRPCs             : 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", mean "), std::string::npos);
    EXPECT_NE(r.err.find("OpenConnection ( ORVSim, 0 )\n"), std::string::npos) << r.err;
    // The mirror mode request, in binary form.
    EXPECT_NE(r.err.find("SendRequest: \"$0101FFFF\"\n"), std::string::npos) << r.err;
}

// Nothing creates the shared memory here, so ping exits with status 1, prints nothing on stdout
// and writes one error line on stderr.
TEST(Kslink, NoTarget)
{
    IpcNamespace ns;
    const KslinkRun r = Kslink({"ping"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kslink: KSD_BAS_COM_NOCONN_ERR: Connection not established.\n");
    EXPECT_TRUE(ns.Leftovers().empty());
}

TEST(Kslink, SerialPingNegotiatesTheSpeed)
{
    IpcNamespace ns;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    TargetLink link;
    link.AttachSerial(pty.master);
    FakeServer server(link, true);
    // kslink is given no --speed, and its output names speed index 2 for the 9600 baud set here.
    server.baud = 9600;
    server.Start();
    const KslinkRun r = Kslink({"--port", pty.slavePath, "--timeout", "300", "ping"});
    // The server is stopped before the checks, so its thread ends even when an expectation fails.
    server.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(pty.slavePath + " answered at speed index 2 (9600 baud), round trip ", 0), 0u) << r.out;
}

TEST(Kslink, CommandLine)
{
    // --help exits 0. Status 2 covers the usage errors: no command, an unknown command, an extra
    // argument, info without its argument, echo with an odd number of digits or with non-hex text,
    // speed 5 out of range, --speed with no value, a zero timeout and an unknown option.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"jump"}, 2},
        {{"ping", "extra"}, 2},
        {{"info"}, 2},
        {{"echo", "ABC"}, 2},
        {{"echo", "XY"}, 2},
        {{"--speed", "5", "ping"}, 2},
        {{"--speed"}, 2},
        {{"--timeout", "0", "ping"}, 2},
        {{"--colour", "ping"}, 2},
    };
    for (const auto& [args, status] : cases) {
        const KslinkRun r = Kslink(args);
        // The first argument labels a failing case; it is empty for the case with no arguments.
        EXPECT_EQ(r.status, status) << (args.empty() ? "" : args[0]);
        if (status == 2) {
            EXPECT_EQ(r.err.rfind("kslink: ", 0), 0u) << r.err;
        }
    }
    EXPECT_NE(Kslink({"--help"}).out.find("usage: kslink"), std::string::npos);
}

TEST(Kslink, SerialDeviceThatIsNoTerminal)
{
    IpcNamespace ns;
    // /dev/null opens but is not a terminal. The result matches the no-target case: status 1 and
    // the same message.
    const KslinkRun r = Kslink({"--port", "/dev/null", "ping"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kslink: KSD_BAS_COM_NOCONN_ERR: Connection not established.\n");
}

}  // namespace
