// The transports: opening with the handshake, sending and reading frames on
// shared memory and on a serial line, the receive queues and the receive
// mutex, and what a hostile peer can put on either.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"
#include "link_fixture.h"

namespace {

using TransportTest = ShmLinkTest;

TEST_F(TransportTest, OpenHandshakesAndSetsTheIndicators)
{
    std::vector<bool> sending, receiving, connected;
    // The three callbacks record the sending, receiving and connected states in the order they are
    // switched.
    conn.SetIndicators({[&](bool on) { sending.push_back(on); }, [&](bool on) { receiving.push_back(on); },
                        [&](bool on) { connected.push_back(on); }});
    // The mixed-case port name still opens the simulator.
    ASSERT_EQ(Open("orvSIM"), 0);
    EXPECT_EQ(sending, (std::vector<bool>{true, false}));
    ASSERT_FALSE(receiving.empty());
    // Receiving switches on and off in turn, starting with on; only that pattern is checked, not
    // the number of switches.
    for (std::size_t i = 0; i < receiving.size(); ++i)
        EXPECT_EQ(receiving[i], i % 2 == 0);
    EXPECT_TRUE(conn.IsConnected());
    EXPECT_TRUE(conn.IsSimulator());
    EXPECT_EQ(conn.HeaderByte(), 1);
    EXPECT_TRUE(conn.BinaryRequests());
    EXPECT_EQ(conn.CloseConnection(), 0);
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(connected, (std::vector<bool>{true, false}));
    // The callbacks are cleared before the vectors they capture go out of scope.
    conn.SetIndicators({});
}

TEST_F(TransportTest, OpeningASerialPortLeavesTheSimulator)
{
    ASSERT_EQ(Open(), 0);
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    TargetLink instrument;
    instrument.AttachSerial(pty.master);
    FakeServer server(instrument, true);
    server.Start();
    int speed = 1;
    // Opening a serial port on a connection that already holds the simulator switches it over. The
    // call below then goes over the pty.
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    EXPECT_FALSE(conn.IsSimulator());
    std::uint8_t result[600];
    std::int16_t length = 0;
    EXPECT_EQ(conn.CallProcedure(0x00, nullptr, length, result), 0);
    EXPECT_EQ(target.Block()->outCount, 0);  // nothing went to the simulator
    server.Stop();
}

TEST_F(TransportTest, OpenWithoutAnAnswerFails)
{
    // No handshake thread runs, so open waits 50 and fails.
    conn.SetReplyTimeout(50);  // no answer comes
    int speed = 0;
    EXPECT_EQ(conn.OpenConnection("ORVSim", speed), BAS_COM_NOCONN_ERR);
    EXPECT_FALSE(conn.IsConnected());
    // The environment's own objects are gone again, the target's are left.
    EXPECT_EQ(ns.Leftovers().size(), 5u);
}

TEST(TransportNoTarget, OpenWithoutASimulatorFailsAndLeavesNothing)
{
    IpcNamespace ns;
    SclConnection conn;
    int speed = 0;
    // Without CreateShm the open fails and leaves no objects. Calls and notify reads on the
    // unopened connection report no connection instead of waiting.
    EXPECT_EQ(conn.OpenConnection("ORVSim", speed), BAS_COM_NOCONN_ERR);
    EXPECT_TRUE(ns.Leftovers().empty());
    std::uint8_t result[600];
    std::int16_t length = 0;
    EXPECT_EQ(conn.CallProcedure(0, nullptr, length, result), BAS_COM_NOCONN_ERR);
    std::uint8_t kind;
    EXPECT_EQ(conn.GetNotify(kind, length, result), BAS_COM_NOCONN_ERR);
}

TEST_F(TransportTest, SendCutsAFrameThatOverrunsTheOutgoingHalf)
{
    ASSERT_EQ(Open(), 0);
    KSD_ShMemConn* block = target.Block();
    // With 540 already used, the send writes 9 characters: 7 of the frame, then "\r\n". The count
    // becomes 549 and the call reports an overrun.
    block->outCount = 540;
    EXPECT_EQ(conn.SendRequest("ABCDEFGHIJ", 10), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(block->outCount, 549);
    EXPECT_EQ(std::string(block->out + 540, 9), "ABCDEFG\r\n");
    // Nothing at all fits any more: nothing is written.
    block->outCount = 548;
    EXPECT_EQ(conn.SendRequest("A", 1), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(block->outCount, 548);
    // A count that no simulator writes empties the half.
    for (std::int16_t bad : {std::int16_t(-3), std::int16_t(1025), std::int16_t(30000)}) {
        block->outCount = bad;
        EXPECT_EQ(conn.SendRequest("A", 1), BAS_COM_SEND_ERR);
        EXPECT_EQ(block->outCount, 0);
    }
    // An empty request succeeds and writes nothing.
    EXPECT_EQ(conn.SendRequest("", 0), 0);
    EXPECT_EQ(block->outCount, 0);
}

TEST_F(TransportTest, FramesArrivingTogetherAreReadWithoutWaiting)
{
    ASSERT_EQ(Open(), 0);
    int aborts = 0;
    // The callback would end any wait at once, so an `aborts` count of 0 proves that both frames
    // were read without waiting.
    conn.SetReplyTimeout(SclConnection::kForever, [&](std::uint32_t) { return ++aborts, false; });
    // The leading "\r\n" is skipped. Both frames come from one write; the second is kept for the
    // next ReceiveReply, and inCount 0 shows the half was drained.
    Incoming("\r\n>0100\r\n>0200\r\n");
    char buf[64];
    int len = 0;
    ASSERT_EQ(conn.ReceiveReply(buf, sizeof buf, len), 0);
    EXPECT_EQ(std::string(buf, len), ">0100");
    ASSERT_EQ(conn.ReceiveReply(buf, sizeof buf, len), 0);
    EXPECT_EQ(std::string(buf, len), ">0200");
    EXPECT_EQ(aborts, 0);
    EXPECT_EQ(target.Block()->inCount, 0);
}

TEST_F(TransportTest, HostileIncomingHalf)
{
    ASSERT_EQ(Open(), 0);
    char buf[16];
    int len = 0;
    // A frame longer than the buffer: its head now, the rest next time.
    Incoming(">" + std::string(20, 'A') + "\r\n");
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 50), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(len, 15);
    EXPECT_EQ(std::strlen(buf), 15u);
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 50), 0);
    EXPECT_EQ(std::string(buf, len), "AAAAAA");
    // Counts outside the half.
    for (std::int16_t bad : {std::int16_t(-1), std::int16_t(1025), std::int16_t(32767)}) {
        // A count outside the half is a receive error; the read returns no data and empties the
        // half.
        target.Block()->inCount = bad;
        EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 50), BAS_COM_RCV_ERR);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(target.Block()->inCount, 0);
    }
    // A frame whose terminator never comes (the target died writing it).
    Incoming(">01");
    // An unterminated frame times out, and the half is emptied so the partial frame does not
    // prefix the next one.
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 30), BAS_COM_TIME_OUT_ERR);
    EXPECT_EQ(target.Block()->inCount, 0);
    // A half full of line ends only.
    Incoming(std::string(1000, '\n'));
    // Line ends alone never make a frame: the read times out with length 0 instead of returning an
    // empty frame.
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 30), BAS_COM_TIME_OUT_ERR);
    EXPECT_EQ(len, 0);
}

TEST_F(TransportTest, RequestsReadWhileWaitingForAReplyAreParked)
{
    ASSERT_EQ(Open(), 0);
    // The notify event is opened by its name, so this test can see whether the connection
    // signalled it.
    kshost::NamedEvent notify;
    ASSERT_TRUE(notify.Open(kNotifyEventName));
    Incoming("~014F11\r\n~024F22\r\n~034F33\r\n~044F44\r\n>0100\r\n");
    char buf[64];
    int len = 0;
    // While waiting for the reply, the four requests are parked in a queue of three. The fourth
    // pushes out the oldest, "~014F11", and counts one overflow. The notify event is left
    // signalled, so Wait(0) succeeds at once.
    ASSERT_EQ(conn.ReceiveReply(buf, sizeof buf, len), 0);
    EXPECT_EQ(std::string(buf, len), ">0100");
    EXPECT_EQ(notify.Wait(0), kshost::WaitResult::Ok);
    // The fourth replaced the oldest.
    EXPECT_EQ(conn.Statistics().NrRcvRequeQueOvflow, 1u);
    for (const char* expected : {"~024F22", "~034F33", "~044F44"}) {
        // Parked requests come back oldest first; once the queue is empty, ReceiveRequest times
        // out.
        ASSERT_EQ(conn.ReceiveRequest(buf, sizeof buf, len), 0);
        EXPECT_EQ(std::string(buf, len), expected);
    }
    EXPECT_EQ(conn.ReceiveRequest(buf, sizeof buf, len), BAS_COM_TIME_OUT_ERR);
}

TEST_F(TransportTest, RepliesReadWhileLookingForRequestsAreParked)
{
    ASSERT_EQ(Open(), 0);
    Incoming(">0100\r\n>0200\r\n>0300\r\n>0400\r\n~054F\r\n");
    char buf[64];
    int len = 0;
    // Here the roles are reversed: replies are parked while a request is sought, and ">0100" is
    // the one pushed out.
    ASSERT_EQ(conn.ReceiveRequest(buf, sizeof buf, len), 0);
    EXPECT_EQ(std::string(buf, len), "~054F");
    EXPECT_EQ(conn.Statistics().NrRcvReplyQueOvFlow, 1u);
    for (const char* expected : {">0200", ">0300", ">0400"}) {
        ASSERT_EQ(conn.ReceiveReply(buf, sizeof buf, len), 0);
        EXPECT_EQ(std::string(buf, len), expected);
    }
}

TEST(FrameQueue, RingOfThree)
{
    SclFrameQueue q;
    // An empty frame is not queued.
    q.Push("", 0);
    EXPECT_EQ(q.Count(), 0);
    const std::string big(1100, 'x');
    // A 1100-byte frame is stored cut to 1024. Pop returns the stored length.
    q.Push(big.data(), big.size());
    q.Push("ab", 2);
    char buf[2000];
    EXPECT_EQ(q.Pop(buf, sizeof buf), 1024u);
    char small[2];
    // A 2-byte buffer gets one character and a zero. The rest of "ab" is dropped, not kept for the
    // next Pop.
    EXPECT_EQ(q.Pop(small, sizeof small), 1u);
    EXPECT_STREQ(small, "a");
    // On an empty queue Pop returns 0 and still writes an empty string.
    EXPECT_EQ(q.Pop(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

TEST_F(TransportTest, AFloodOfRequestsEndsInTheTimeOut)
{
    ASSERT_EQ(Open(), 0);
    conn.SetReplyTimeout(100);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop.load())
            target.SendFrame("~014F");
    });
    char buf[64];
    int len = 0;
    // The constant stream of requests does not extend the wait: the read still ends after 100, and
    // parking them overflows the request queue.
    EXPECT_EQ(conn.ReceiveReply(buf, sizeof buf, len), BAS_COM_TIME_OUT_ERR);
    stop = true;
    flood.join();
    EXPECT_EQ(conn.Statistics().NrReplyTimeOuts, 1u);
    EXPECT_GT(conn.Statistics().NrRcvRequeQueOvflow, 0u);
}

TEST_F(TransportTest, ReceiveMutexHeldElsewhere)
{
    ASSERT_EQ(Open(), 0);
    kshost::NamedMutex rcv;
    // This mutex is opened by its name, so this handle refers to the same receive mutex the
    // connection uses.
    ASSERT_TRUE(rcv.Open(kRcvMutexName));
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        rcv.Lock(1000);
        held = true;
        while (!release.load())
            kshost::SleepMs(1);
        rcv.Unlock();
    });
    // The holder thread must own the mutex before the checks below, or they would race with its
    // Lock.
    while (!held.load())
        kshost::SleepMs(1);
    EXPECT_EQ(conn.EnterReceiveMutex(20), KSD_BAS_KSDC_RCV_LOCK_ERR);
    std::uint8_t result[600];
    std::int16_t length = 0;
    Responder r(target, [](const std::string& f) { return ReplyTo(f, 0); });
    // Even with a Responder answering, the call cannot read without the mutex. It fails, and one
    // mutex time-out is counted; GetNotify fails the same way.
    EXPECT_EQ(conn.CallProcedure(0, nullptr, length, result), KSD_BAS_KSDC_RCV_LOCK_ERR);
    EXPECT_EQ(conn.Statistics().NrRcvReplyMutexTOut, 1u);
    std::uint8_t kind;
    EXPECT_EQ(conn.GetNotify(kind, length, result), KSD_BAS_KSDC_RCV_LOCK_ERR);
    release = true;
    holder.join();
    // Once the holder releases it, entering succeeds, and the matching Leave leaves the mutex free
    // for TearDown.
    EXPECT_EQ(conn.EnterReceiveMutex(20), 0);
    conn.LeaveReceiveMutex();
}

TEST_F(TransportTest, SendTraceLine)
{
    ScratchLog log;
    ASSERT_EQ(Open(), 0);
    conn.SetTrace(true, false);
    // 548 leaves too little room for "~0100", so the first send fails and its trace line names the
    // code it returned.
    target.Block()->outCount = 548;
    conn.SendRequest("~0100", 5);
    // The binary frame appears in the trace as '$' followed by its bytes in hex.
    const char bin[] = {'$', 1, 0};
    target.Block()->outCount = 0;
    conn.SendRequest(bin, 3);
    conn.SetTrace(false, false);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "SendRequest: \"~0100\" - returned: BAS_COM_BUF_OVERRUN_ERR",
                               "SendRequest: \"$0100\"",
                           }));
}

// ---- the serial line

class SerialTest : public ::testing::Test {
protected:
    // The fake server answers on the pty master, and the connection opens the slave path. TearDown
    // stops the server before closing the connection.
    void SetUp() override
    {
        ASSERT_GE(pty.master, 0);
        link.AttachSerial(pty.master);
        conn.SetReplyTimeout(300);
    }
    void TearDown() override
    {
        server.Stop();
        conn.CloseConnection();
        EXPECT_TRUE(ns.Leftovers().empty());
    }
    IpcNamespace ns;
    PtyPair pty;
    TargetLink link;
    FakeServer server{link, true};
    SclConnection conn;
};

TEST_F(SerialTest, SpeedNegotiationOrder)
{
    server.baud = 9600;
    server.Start();
    int speed = 2;
    // `speed` is in and out. Asking for index 2 succeeds at 9600 and returns 2.
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    EXPECT_EQ(speed, 2);
    EXPECT_EQ(conn.SpeedIndex(), 2);
    EXPECT_FALSE(conn.IsSimulator());
    conn.CloseConnection();

    // Requested 38400 fails, the last that worked (9600) fails, then 19200,
    // 9600, 4800 and 2400 in turn.
    server.baud = 2400;
    // HandshakeSpeeds keeps every handshake, so the slice from `before` holds only this open's
    // attempts. Index 0 is tried first at 38400, and the index found, 4, is the 2400 that
    // answered.
    const std::size_t before = server.HandshakeSpeeds().size();
    speed = 0;
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    EXPECT_EQ(speed, 4);
    const std::vector<std::uint32_t> all = server.HandshakeSpeeds();
    EXPECT_EQ(std::vector<std::uint32_t>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::uint32_t>{38400, 9600, 19200, 9600, 4800, 2400}));

    // The link works at the speed found.
    std::uint8_t result[600];
    std::int16_t length = 0;
    EXPECT_EQ(conn.CallProcedure(0, nullptr, length, result), 0);
}

TEST_F(SerialTest, NoInstrumentAtAnySpeed)
{
    // No baud equals 1, so every speed is tried and each waits the 50 set below.
    server.baud = 1;  // never matches
    server.Start();
    conn.SetReplyTimeout(50);  // no answer comes at any speed
    int speed = 0;
    EXPECT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), BAS_COM_NOCONN_ERR);
    EXPECT_FALSE(conn.IsConnected());
}

TEST_F(SerialTest, BadArgumentsAndMissingDevices)
{
    // Speed indexes 5 and -1 and an empty port name are rejected as bad parameters. A missing
    // device and a non-terminal device fail as no connection.
    int speed = 5;
    EXPECT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), RC_IVPARAM);
    speed = -1;
    EXPECT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), RC_IVPARAM);
    speed = 0;
    EXPECT_EQ(conn.OpenConnection("", speed), RC_IVPARAM);
    EXPECT_EQ(conn.OpenConnection("/nonexistent/ttyX", speed), BAS_COM_NOCONN_ERR);
    EXPECT_EQ(conn.OpenConnection("/dev/null", speed), BAS_COM_NOCONN_ERR);  // not a terminal
}

TEST_F(SerialTest, APortIsNotShared)
{
    server.Start();
    int speed = 0;
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    SclConnection second;
    // While the first connection holds the pty slave, a second open of it fails.
    EXPECT_EQ(second.OpenConnection(pty.slavePath.c_str(), speed), BAS_COM_NOCONN_ERR);
}

TEST_F(SerialTest, FramesOnTheLine)
{
    server.Start();
    int speed = 0;
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    // The server stops after the open, so the frames below come only from the test.
    server.Stop();
    char buf[16];
    int len = 0;
    // Line ends in front of a frame are skipped.
    ASSERT_TRUE(link.SendRaw("\n\r#0100\r\n"));
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 500), 0);
    EXPECT_EQ(std::string(buf, len), "#0100");
    // Longer than the buffer.
    ASSERT_TRUE(link.SendRaw(std::string(40, 'B') + "\r\n"));
    // The 40-character line fills the buffer with 15 characters and reports an overrun. Flush then
    // discards the rest.
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 500), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(len, 15);
    conn.Flush();
    // No terminator: the frame so far and a time-out.
    ASSERT_TRUE(link.SendRaw(">01"));
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 50), BAS_COM_TIME_OUT_ERR);
    // Unlike the shared memory case, the characters read so far are returned with the time-out.
    EXPECT_EQ(std::string(buf, len), ">01");
    // A line that only ever sends line ends does not hold the reader.
    std::atomic<bool> stop{false};
    // The thread writes line ends until stopped and sleeps whenever the pty is full. The read must
    // still time out after 50.
    std::thread noise([&] {
        while (!stop.load())
            if (::write(pty.master, "\n\n\n\n", 4) < 0)
                kshost::SleepMs(1);  // the line is full
    });
    EXPECT_EQ(conn.ReadFrame(buf, len, sizeof buf, 50), BAS_COM_TIME_OUT_ERR);
    stop = true;
    noise.join();
}

TEST_F(SerialTest, SentFramesEndWithTheTerminator)
{
    server.Start();
    int speed = 0;
    ASSERT_EQ(conn.OpenConnection(pty.slavePath.c_str(), speed), 0);
    server.Stop();
    ASSERT_EQ(conn.SendRequest("~0100", 5), 0);
    std::string frame;
    // The link's ReadFrame returns the frame without its terminator, which matches what
    // SendRequest was given.
    ASSERT_TRUE(link.ReadFrame(frame, 1000));
    EXPECT_EQ(frame, "~0100");
}

}  // namespace
