// Calls: transaction numbers, replies matched and dropped, return codes,
// checksums, notifications, statistics and traces, and a target that dies in
// the middle of a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "util/KSReturnCodes.h"
#include "link_fixture.h"

namespace {

// Adds call helpers and result storage to the shared memory fixture.
class SclTest : public ShmLinkTest {
protected:
    // `length` is in and out. It holds the parameter count going in, and the tests read it
    // afterwards as the result length: 0 after a transaction or time-out error, and -1 after a
    // checksum error.
    std::uint16_t Call(std::uint8_t proc, std::vector<std::uint8_t> params = {})
    {
        length = static_cast<std::int16_t>(params.size());
        return conn.CallProcedure(proc, params.data(), length, result);
    }
    // Builds a binary-form reply with transaction number `tr`, plus the "\r\n" that ends every
    // frame the reader takes.
    std::string BinaryReply(std::uint8_t tr, std::uint16_t rc, std::vector<std::uint8_t> data = {})
    {
        return scl::BuildReply(true, tr, rc, data.data(), data.size()) + "\r\n";
    }
    std::uint8_t result[600];
    std::int16_t length = 0;
};

TEST_F(SclTest, RequestFramesAndTransactionNumbers)
{
    ASSERT_EQ(Open(), 0);
    // ReplyTo copies each request's transaction number and form, so every reply matches its call.
    Responder r(target, [](const std::string& f) { return ReplyTo(f, 0); });
    conn.SetBinaryRequests(false);
    ASSERT_EQ(Call(0x42), 0);
    EXPECT_EQ(length, 0);
    conn.SetBinaryRequests(true);
    // i runs from 2 to 8, so seven binary calls follow the ASCII one, eight frames in all.
    for (int i = 2; i <= 8; ++i)
        ASSERT_EQ(Call(0x00, {0x0D}), 0);
    const std::vector<std::string> frames = r.Frames();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0], "~0142");
    // The seventh call carries 7, the eighth 0; 0x0D is escaped.
    EXPECT_EQ(frames[6], std::string("$\x07\x00\xDD\x02\xDD\x02", 7));
    EXPECT_EQ(frames[7], std::string("$\x00\x00\xDD\x02\xDD\x02", 7));
    EXPECT_EQ(conn.HeaderByte(), 1);
    EXPECT_EQ(conn.Statistics().NrRPCs, 8u);
    EXPECT_EQ(conn.Statistics().NrRPCErrs, 0u);
}

// Open uses transaction 0 (TraceLines shows "~0000"), so the first call carries 1. Both replies
// are written before the call; the reply to 0 is skipped as late. The reply to 1 then gives 3
// bytes, and result[3] being 0 shows a zero is stored after the data.
TEST_F(SclTest, LateReplyIsDroppedAndResultsArrive)
{
    ASSERT_EQ(Open(), 0);
    // Transaction 1 is sent; a late reply to 0 comes first.
    Incoming(BinaryReply(0, 0, {0x99}) + BinaryReply(1, 0, {0x11, 0x0D, 0xDD}));
    ASSERT_EQ(Call(0x4E), 0);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(result, result + 4), (std::vector<std::uint8_t>{0x11, 0x0D, 0xDD, 0}));
    // Transaction 2 is sent; a reply to 0 (two below) is a mismatch.
    Incoming(BinaryReply(0, 0));
    EXPECT_EQ(Call(0x4E), KSD_BAS_COM_TRANSID_ERR);
    EXPECT_EQ(length, 0);
    // A reply to a transaction never sent.
    Incoming(BinaryReply(6, 0));
    EXPECT_EQ(Call(0x4E), KSD_BAS_COM_TRANSID_ERR);
    // Only the two mismatches count as RPC errors; the late reply dropped in the first call does
    // not.
    EXPECT_EQ(conn.Statistics().NrRPCErrs, 2u);
}

TEST_F(SclTest, SevenIsLateForZero)
{
    ASSERT_EQ(Open(), 0);
    {
        // The Responder lives in its own scope, so its reading thread is joined before the test
        // writes replies straight into the incoming half.
        Responder r(target, [](const std::string& f) { return ReplyTo(f, 0); });
        for (int i = 1; i <= 7; ++i)
            ASSERT_EQ(Call(0), 0);
    }
    // The seven calls used 1 to 7, so this call wraps to 0. Seven is one below 0 modulo 8 and is
    // dropped as late, unlike 0 against 2 in LateReplyIsDroppedAndResultsArrive, which was a
    // mismatch. The reply to 0 then delivers 0x42.
    Incoming(BinaryReply(7, 0) + BinaryReply(0, 0, {0x42}));
    ASSERT_EQ(Call(0), 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(result[0], 0x42);
}

TEST_F(SclTest, ReplyContents)
{
    ASSERT_EQ(Open(), 0);
    struct Case {
        const char* what;
        bool binaryRequest;
        std::string reply;
        std::uint16_t rc;
        std::int16_t length;
    } cases[] = {
        {"return code 5", false, ">0105", 5, 0},
        {"return code byte 221", false, ">01DD", BAS_COM_FORMAT_ERR, 0},
        {"return code byte 255", false, ">01FF", 9984, 0},
        {"header and code 0 only", false, ">0100", 0, 0},
        {"only a header", false, ">01", 0, 0},
        {"binary request, ASCII reply", true, ">0100", BAS_COM_FORMAT_ERR, 0},
        {"ASCII request, binary reply", false, std::string("#\x01\x00", 3), BAS_COM_FORMAT_ERR, 0},
        {"lead only", false, ">", BAS_COM_FORMAT_ERR, 0},
        {"ASCII too short", false, ">0", BAS_COM_FORMAT_ERR, 0},
        {"unknown lead", false, "X0100", BAS_COM_FORMAT_ERR, 0},
        {"odd digits", false, ">0100112", BAS_COM_FORMAT_ERR, 0},
        {"not hexadecimal", false, ">01001Z1Z", BAS_COM_FORMAT_ERR, 0},
        {"bad checksum", false, ">01001122", BAS_COM_CHKSUM_ERR, -1},
        {"good data", false, ">010011223366", 0, 3},
        {"escape at the end", true, std::string("#\x01\x00\x05\xDD", 5), BAS_COM_FORMAT_ERR, 0},
    };
    // The count starts at 1 because Open used 0, and `(tr + 1) & 7` wraps 7 to 0, so the 15 cases
    // use 1–7, 0, then 1–7.
    std::uint8_t tr = 1;
    for (const Case& c : cases) {
        conn.SetBinaryRequests(c.binaryRequest);
        std::string reply = c.reply;
        // Every call has the next transaction number.
        if (reply.size() >= 3 && reply[0] == '>') {
            // In ">0105" index 2 is the low digit of the header, so '0' + tr writes the digit for
            // this call. Binary replies carry the number as the byte at index 1.
            reply[2] = static_cast<char>('0' + tr);
        } else if (reply.size() >= 2 && reply[0] == '#') {
            reply[1] = static_cast<char>(tr);
        }
        Incoming(reply + "\r\n");
        EXPECT_EQ(Call(0x4E), c.rc) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        // Flush drops whatever a bad reply left behind, so the next case starts on an empty line.
        conn.Flush();
        tr = static_cast<std::uint8_t>((tr + 1) & 7);
    }
}

TEST_F(SclTest, NoReplyIsATimeOut)
{
    ASSERT_EQ(Open(), 0);
    // With no Responder nothing answers. After 30 the call fails, counting both a reply time-out
    // and an RPC error.
    conn.SetReplyTimeout(30);
    EXPECT_EQ(Call(0), BAS_COM_TIME_OUT_ERR);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(conn.Statistics().NrReplyTimeOuts, 1u);
    EXPECT_EQ(conn.Statistics().NrRPCErrs, 1u);
}

// The callback is asked at every interval (500 ms unless set; shorter
// here).
TEST_F(SclTest, WaitingForEverEndsWhenTheCallbackSaysSo)
{
    ASSERT_EQ(Open(), 0);
    conn.SetAbortInterval(50);
    std::vector<std::uint32_t> calls;
    // With kForever, the callback is called at each abort interval with the elapsed time, and
    // returning false ends the wait. Here the second call returns false (2 is not below 2), so the
    // call times out. With an interval of 50 the elapsed values are at least 50 and 100.
    conn.SetReplyTimeout(SclConnection::kForever, [&](std::uint32_t elapsed) {
        calls.push_back(elapsed);
        return calls.size() < 2;
    });
    EXPECT_EQ(Call(0), BAS_COM_TIME_OUT_ERR);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GE(calls[0], 50u);
    EXPECT_GE(calls[1], 100u);
}

TEST_F(SclTest, AFloodOfLateRepliesEndsWhenTheCallbackSaysSo)
{
    ASSERT_EQ(Open(), 0);
    conn.SetAbortInterval(50);
    int calls = 0;
    // Replies keep arriving, yet the callback is still asked at each interval, so a stream of
    // frames cannot hold the call forever.
    conn.SetReplyTimeout(SclConnection::kForever, [&](std::uint32_t) { return ++calls < 2; });
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop.load())
            target.SendRaw(BinaryReply(0, 0));  // always late for transaction 1
    });
    EXPECT_EQ(Call(0), BAS_COM_TIME_OUT_ERR);
    // stop is set only after Call returns, and the thread is joined before `calls` is read.
    stop = true;
    flood.join();
    EXPECT_EQ(calls, 2);
}

TEST_F(SclTest, ParametersThatDoNotFitAFrameAreNotSent)
{
    ASSERT_EQ(Open(), 0);
    // 300 parameter bytes become 600 characters once escaped, more than a frame holds. The call
    // fails with an overrun, and outCount 0 shows that nothing reached the outgoing half.
    std::vector<std::uint8_t> params(300, 0x0D);  // 600 characters escaped
    EXPECT_EQ(Call(0x4D, params), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(target.Block()->outCount, 0);
}

TEST_F(SclTest, Notifications)
{
    ASSERT_EQ(Open(), 0);
    std::uint8_t kind = 0;
    std::int16_t len = 0;
    std::uint8_t buf[600];
    // Data 'H' and 0x01020304: checksum 0x48 + 0x0A = 0x52.
    Incoming("~014F480102030452\r\n");
    ASSERT_EQ(conn.GetNotify(kind, len, buf), 0);
    EXPECT_EQ(kind, 0x4F);
    ASSERT_EQ(len, 5);
    // A zero is stored after the five data bytes, as for call results.
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 6), (std::vector<std::uint8_t>{'H', 1, 2, 3, 4, 0}));
    Incoming(std::string("$\x03\x4F\xDD\x02\xDD\x02", 7) + "\r\n");
    ASSERT_EQ(conn.GetNotify(kind, len, buf), 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(buf[0], 0x0D);
    Incoming("~0242\r\n");  // out of order: 2 after 3
    ASSERT_EQ(conn.GetNotify(kind, len, buf), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(kind, 0x42);
    // After the frames numbered 1, 3 and 2, exactly one missed notification has been counted.
    EXPECT_EQ(conn.Statistics().NrMissedNotifies, 1u);

    const std::pair<std::string, std::uint16_t> bad[] = {
        {"~014F4801", BAS_COM_CHKSUM_ERR},
        {"~814F", BAS_COM_FORMAT_ERR},    // bit 7 of the header
        {"~014", BAS_COM_FORMAT_ERR},     // too short
        {"~014F4", BAS_COM_FORMAT_ERR},   // odd digits
        {"$\x01", BAS_COM_FORMAT_ERR},    // binary, too short
        {"~01Q0", BAS_COM_FORMAT_ERR},
    };
    // Each bad frame is consumed with its own error code, so the next iteration sees only its own
    // frame.
    for (const auto& [frame, rc] : bad) {
        Incoming(frame + "\r\n");
        EXPECT_EQ(conn.GetNotify(kind, len, buf), rc) << frame;
    }
    // Once the incoming half is empty, GetNotify times out and sets kind to 0xFF and len to -1.
    EXPECT_EQ(conn.GetNotify(kind, len, buf), BAS_COM_TIME_OUT_ERR);
    EXPECT_EQ(kind, 0xFF);
    EXPECT_EQ(len, -1);
}

TEST_F(SclTest, ANotificationDuringACallWaitsForGetNotify)
{
    ASSERT_EQ(Open(), 0);
    // The notification comes before the reply. The call still succeeds, and the notification is
    // kept for GetNotify instead of being discarded.
    Incoming("~014F\r\n" + BinaryReply(1, 0));
    ASSERT_EQ(Call(0), 0);
    std::uint8_t kind = 0;
    std::int16_t len = 0;
    std::uint8_t buf[600];
    ASSERT_EQ(conn.GetNotify(kind, len, buf), 0);
    EXPECT_EQ(kind, 0x4F);
}

TEST_F(SclTest, StatisticsBlock)
{
    // On a connection never opened, the block has 13 lines with zero counts and mean "-" because
    // nothing has been timed.
    const std::vector<std::string> fresh = conn.StatisticsBlock();
    ASSERT_EQ(fresh.size(), 13u);
    EXPECT_EQ(fresh[0], "=== Statistics ===================================");
    EXPECT_EQ(fresh[1], "NrRPCs             : 0");
    EXPECT_EQ(fresh[10], "Timings            :  min 0, max 0, sum 0, mean -");
    EXPECT_EQ(fresh[12], "SumDataReceived    : 0");

    ScratchLog log;
    // With the second flag set, CloseConnection writes the statistics block to the log, which is
    // why the log holds exactly those 13 lines.
    conn.SetTrace(false, true);
    ASSERT_EQ(Open(), 0);
    // TimeMin reads 100000000 while no call has been timed.
    EXPECT_EQ(conn.Statistics().TimeMin, 100000000u);
    Incoming(BinaryReply(1, 0, {0x10}));
    ASSERT_EQ(Call(0, {0x33}), 0);
    conn.CloseConnection();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[1], "NrRPCs             : 1");
    // "$" 01 00 33 33 and the terminator; "#" 01 00 10 10 and two.
    EXPECT_EQ(lines[11], "SumDataSend        : 7");
    EXPECT_EQ(lines[12], "SumDataReceived    : 7");
    EXPECT_EQ(lines[10].rfind("Timings            :  min ", 0), 0u);
}

TEST_F(SclTest, TraceLines)
{
    ScratchLog log;
    conn.SetTrace(true, false);
    ASSERT_EQ(Open("ORVSim"), 0);
    Incoming(BinaryReply(0, 0) + BinaryReply(1, 0));
    ASSERT_EQ(Call(0), 0);
    conn.SetTrace(false, false);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "OpenConnection ( ORVSim, 0 )");
    EXPECT_EQ(lines[1], "SendRequest: \"~0000\"");
    EXPECT_EQ(lines[2], "SendRequest: \"$0100\"");
    EXPECT_EQ(lines[3], "*** TrNr mismatch - sent: 1, rcvd: 0");
}

// The target is a process of its own that dies holding KSD_TO_MUTEX half way
// through a reply.
TEST(SclDeadTarget, CallEndsInATimeOutAndTheNextOpenFails)
{
    IpcNamespace ns;
    {
        ChildProcess target;
        // The target runs in its own process and prints "ready" once its objects exist. The test
        // waits for that line before opening.
        ASSERT_TRUE(target.Start({LINK_FAKE_TARGET, "--shm"}));
        std::string line;
        ASSERT_TRUE(target.WaitForLine(line, 10000));
        ASSERT_EQ(line, "ready");

        SclConnection conn;
        conn.SetReplyTimeout(500);
        int speed = 0;
        ASSERT_EQ(conn.OpenConnection("ORVSim", speed), 0);
        std::uint8_t result[600];
        std::int16_t length = 0;
        ASSERT_EQ(conn.CallProcedure(0, nullptr, length, result), 0);
        // The working call above leaves the link open, so the call below is the one that hits the
        // target's death.
        conn.SetReplyTimeout(100);  // no reply comes any more
        EXPECT_EQ(conn.CallProcedure(kFakeDieProcedure, nullptr, length, result), BAS_COM_TIME_OUT_ERR);
        EXPECT_EQ(length, 0);
        // -1 is what Wait reports for the killed child.
        EXPECT_EQ(target.Wait(5000), -1);  // killed
        // The next call times out as well, and after closing, a new open finds no live target and
        // fails with no connection.
        EXPECT_EQ(conn.CallProcedure(0, nullptr, length, result), BAS_COM_TIME_OUT_ERR);
        conn.CloseConnection();
        EXPECT_EQ(conn.OpenConnection("ORVSim", speed), BAS_COM_NOCONN_ERR);
    }
    // Only what the dead target made is left, for the next one to replace.
    std::vector<std::string> left = ns.Leftovers();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (const char* n : {kFromEventName, kFromMutexName, kShMemName, kToEventName, kToMutexName})
        expected.push_back(ns.Name() + n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

}  // namespace
