// Marshallers and the debug procedures: alignment and byte order of both
// targets, overruns caught before sending, the halt point table in blocks,
// notifications, and results that are too short.
#include <gtest/gtest.h>

#include <cstring>

#include "link/KSDcal.h"
#include "util/KSReturnCodes.h"
#include "link_fixture.h"

namespace {

// Copies the buffer from its start up to GetLength.
std::vector<std::uint8_t> Block(const MarshalClass& m)
{
    return std::vector<std::uint8_t>(m.GetBuffer(), m.GetBuffer() + m.GetLength());
}

TEST(Marshal, AlignmentOfBothTargets)
{
    OrvMarshalClass orv;
    OrvSimMarshalClass sim;
    for (MarshalClass* m : {static_cast<MarshalClass*>(&orv), static_cast<MarshalClass*>(&sim)}) {
        m->PutByte(0xAA);
        m->PutShort(0x1234, true);
        m->PutByte(0xBB);
        m->PutLong(0x01020304, true);
        m->PutByte(0xCC, true);
        m->PutDouble(1.0, true);
    }
    // Big-endian target with even alignment: 0xBB at 4 puts the long at 6, and 0xCC at 10 puts the
    // double at 12; 1.0 is 3F F0 followed by six zeros.
    EXPECT_EQ(Block(orv), (std::vector<std::uint8_t>{0xAA, 0, 0x12, 0x34, 0xBB, 0, 1, 2, 3, 4, 0xCC, 0,
                                                      0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // Simulator: little-endian with natural alignment, so the long moves from 5 to 8 and the
    // double from 13 to 16, with 1.0's bytes reversed.
    EXPECT_EQ(Block(sim), (std::vector<std::uint8_t>{0xAA, 0, 0x34, 0x12, 0xBB, 0, 0, 0, 4, 3, 2, 1, 0xCC, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // Without alignment nothing is padded.
    orv.Reset();
    orv.PutByte(1);
    orv.PutLong(2);
    EXPECT_EQ(orv.GetLength(), 5);
    // Length and free space together make 268 bytes for this marshaller.
    EXPECT_EQ(orv.GetFree(), 263);
}

TEST(Marshal, ValuesThatDoNotFitSetTheErrorAndChangeNothing)
{
    OrvSimMarshalClass m;
    const std::vector<std::uint8_t> big(300, 7);
    // 267 bytes fill the simulator's buffer, so one more byte overruns it.
    EXPECT_TRUE(m.PutBlock(big.data(), 267));
    EXPECT_FALSE(m.PutByte(1));
    EXPECT_EQ(m.GetError(), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(m.GetLength(), 267);
    m.Reset();
    EXPECT_EQ(m.GetError(), 0);
    // A block that does not fit whole adds none of its bytes.
    EXPECT_FALSE(m.PutBlock(big.data(), 268));
    EXPECT_EQ(m.GetLength(), 0);
    m.Reset();
    m.PutBlock(big.data(), 259);
    EXPECT_FALSE(m.PutDouble(1.0, true));  // aligned to 264, it would end at 272
    EXPECT_EQ(m.GetLength(), 259);
    EXPECT_FALSE(m.PutByte(1));  // nothing after an error
    EXPECT_EQ(m.GetLength(), 259);
    m.Reset();
    m.PutBlock(big.data(), 259);
    // Unaligned, the same double starts at 259 and ends at 267, which fits.
    EXPECT_TRUE(m.PutDouble(1.0));
    EXPECT_EQ(m.GetLength(), 267);
}

TEST(Marshal, ReaderTakesValuesBack)
{
    for (bool bigEndian : {true, false}) {
        OrvMarshalClass orv;
        OrvSimMarshalClass sim;
        // Both marshallers sit behind MarshalClass, so the same puts run under each byte order.
        MarshalClass& m = bigEndian ? static_cast<MarshalClass&>(orv) : sim;
        m.PutByte(9);
        m.PutLong(-5, true);
        m.PutShort(-2, true);
        m.PutDouble(2.5, true);
        m.PutBlock("ab", 2);
        // The reader takes the marshaller whose bytes it reads, so each get passes the same
        // alignment flag as its put to land on the same padded offset.
        MarshalReader r(m, m.GetBuffer(), m.GetLength());
        EXPECT_EQ(r.GetByte(), 9);
        EXPECT_EQ(r.GetLong(true), -5);
        EXPECT_EQ(r.GetShort(true), -2);
        EXPECT_EQ(r.GetDouble(true), 2.5);
        char ab[2];
        EXPECT_TRUE(r.GetBlock(ab, 2));
        EXPECT_FALSE(r.Failed());
        EXPECT_EQ(r.GetShort(), 0);  // past the end
        EXPECT_TRUE(r.Failed());
    }
}

// DCAL over shared memory, the target answering from a script.
class DcalTest : public ShmLinkTest {
protected:
    // The handshake helper plays the target's side while Open runs; the name "orvsim" gives the
    // simulator's marshaller, as the session test checks.
    std::uint16_t OpenDcal()
    {
        return OpenWithHandshake(target, [&] {
            int speed = 0;
            return dcal.Open("orvsim", speed);
        });
    }
    // The DCAL is closed first, while the connection it uses is still in place.
    void TearDown() override
    {
        dcal.Close();
        ShmLinkTest::TearDown();
    }
    // The parameter block of a request frame.
    static std::vector<std::uint8_t> Params(const std::string& frame)
    {
        scl::Request r;
        scl::ParseRequest(frame.data(), frame.size(), r);
        return r.data;
    }
    static std::uint8_t Procedure(const std::string& frame)
    {
        scl::Request r;
        scl::ParseRequest(frame.data(), frame.size(), r);
        return r.procedure;
    }
    // Built on the base class's connection, which exists before this member is initialized.
    Dcal dcal{conn};
};

TEST_F(DcalTest, NothingWorksWithoutAMarshaller)
{
    std::int16_t id = 0;
    EXPECT_EQ(dcal.AddWatchVar({}, {}, id), RC_NOTINIT);
    EXPECT_EQ(dcal.RunControl(DCAL_RUN), RC_NOTINIT);
    std::int32_t v = 0;
    EXPECT_EQ(dcal.ConvertLong(v), RC_NOTINIT);
    std::uint8_t state = 0;
    std::int32_t pos = 0;
    EXPECT_EQ(dcal.GetNotification(state, pos), 0);
    EXPECT_EQ(state, 'U');
}

TEST_F(DcalTest, StartSessionPacksItsBlockForTheSimulator)
{
    ASSERT_EQ(OpenDcal(), 0);
    EXPECT_NE(dynamic_cast<OrvSimMarshalClass*>(dcal.Marshaller()), nullptr);
    // Answers each request with code 0 and the result bytes 0, 1, 2.
    Responder r(target, [](const std::string& f) { return ReplyTo(f, 0, {0, 1, 2}); });
    std::uint8_t result[600];
    std::int16_t len = 0;
    ASSERT_EQ(dcal.StartDebugSession("MEASURE", "Main", "0123456789abcdef0123456789abcdef", 140, 3, 0x1000,
                                     result, len),
              0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(result[2], 2);
    // Three texts (73 bytes), then the long aligned to 76, the short at 80
    // and the long aligned to 84.
    const std::vector<std::uint8_t> p = Params(r.Frames().at(0));
    ASSERT_EQ(p.size(), 88u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 7), "MEASURE");
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 20), 4), "Main");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 40), 32), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(p[72], 0);
    std::int32_t hp, space;
    std::int16_t wv;
    // The values are read unaligned, in host order.
    std::memcpy(&hp, p.data() + 76, 4);
    std::memcpy(&wv, p.data() + 80, 2);
    std::memcpy(&space, p.data() + 84, 4);
    EXPECT_EQ(hp, 140);
    EXPECT_EQ(wv, 3);
    EXPECT_EQ(space, 0x1000);
}

TEST_F(DcalTest, HaltPointTableGoesInBlocksOf65)
{
    ASSERT_EQ(OpenDcal(), 0);
    Responder r(target, [](const std::string& f) { return ReplyTo(f, 0); });
    // 140 entries split as 65 + 65 + 10.
    std::vector<std::int32_t> table(140);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::int32_t>(1000 + i);
    ASSERT_EQ(dcal.SendHaltPointTable(table.data(), table.size()), 0);
    ASSERT_EQ(dcal.ResetHaltPointTable(), 0);
    const std::vector<std::string> frames = r.Frames();
    ASSERT_EQ(frames.size(), 4u);
    // ResetHaltPointTable adds a fourth frame with first index -1 and count 0.
    const std::pair<std::int32_t, std::int16_t> expected[] = {{0, 65}, {65, 65}, {130, 10}, {-1, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Procedure(frames[i]), DCAL_HALT_POINT_TABLE);
        const std::vector<std::uint8_t> p = Params(frames[i]);
        // A 4-byte first index and a 2-byte count come before the entries, 4 bytes each.
        ASSERT_EQ(p.size(), 6u + 4u * static_cast<std::size_t>(expected[i].second));
        std::int32_t first;
        std::int16_t n;
        std::memcpy(&first, p.data(), 4);
        std::memcpy(&n, p.data() + 4, 2);
        EXPECT_EQ(first, expected[i].first);
        EXPECT_EQ(n, expected[i].second);
        if (n > 0) {
            std::int32_t entry;
            std::memcpy(&entry, p.data() + 6, 4);  // unaligned, right after the count
            // table[i] is 1000 + i, so each block's first entry shows where that block starts.
            EXPECT_EQ(entry, 1000 + first);
        }
    }
}

TEST_F(DcalTest, TooLongATextIsNotSent)
{
    ASSERT_EQ(OpenDcal(), 0);
    // 257 characters plus the NUL is one byte more than a text may take.
    const std::string text(257, 'x');
    EXPECT_EQ(dcal.SetVarString({1, 2, 'G', 0}, text.c_str()), BAS_COM_BUF_OVERRUN_ERR);
    // The overrun is caught before anything reaches the shared block or is counted as an RPC.
    EXPECT_EQ(target.Block()->outCount, 0);
    EXPECT_EQ(conn.Statistics().NrRPCs, 0u);
    // 256 characters and the NUL fit.
    Responder r(target, [](const std::string& f) { return ReplyTo(f, 0); });
    EXPECT_EQ(dcal.SetVarString({1, 2, 'G', 0}, text.substr(1).c_str()), 0);
    // 10 bytes come before the text, then 256 characters and the NUL.
    EXPECT_EQ(Params(r.Frames().at(0)).size(), 10u + 257u);
}

TEST_F(DcalTest, ResultsAndTheirLength)
{
    ASSERT_EQ(OpenDcal(), 0);
    // Each procedure gets its own scripted reply; codes 9 and 22 are target error codes.
    Responder r(target, [](const std::string& f) {
        switch (Procedure(f)) {
        case DCAL_ADD_WATCH_VAR: return ReplyTo(f, 0, {0x07, 0x00});
        case DCAL_GET_INFORMATION: return ReplyTo(f, 0, {1, 2, 3});  // far too short
        case DCAL_FIRST_CHANGED_VAR: return ReplyTo(f, 0, {0xFF, 0xFF});
        case DCAL_NEXT_CHANGED_VAR: return ReplyTo(f, 0, {0x02, 0x00, 0x2A, 0, 0, 0});
        case DCAL_RUN_CONTROL: return ReplyTo(f, 9);
        case DCAL_SET_HALT_POINT: return ReplyTo(f, 22);
        default: return ReplyTo(f, 0);
        }
    });
    std::int16_t id = 0;
    ASSERT_EQ(dcal.AddWatchVar({1, 2, 'L', 4}, {3, 4, 5}, id), 0);
    // Under the simulator's marshaller, the reply 07 00 is read little-endian.
    EXPECT_EQ(id, 7);
    DcalAppInfo info;
    // A 3-byte reply is too short for the information record.
    EXPECT_EQ(dcal.GetAppInfo("APP", info), RC_IVRESULT);
    std::uint8_t value[600];
    std::int16_t valueLength = 0;
    ASSERT_EQ(dcal.FirstChangedVar(0, id, value, valueLength), 0);
    // FF FF is -1: no changed variable, and no value bytes.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(valueLength, 0);
    ASSERT_EQ(dcal.NextChangedVar(0, id, value, valueLength), 0);
    EXPECT_EQ(id, 2);
    // After the 2-byte id, the remaining 4 bytes of the reply are the value.
    ASSERT_EQ(valueLength, 4);
    std::int32_t v;
    std::memcpy(&v, value, 4);
    // Turns the value from target order into host order: 2A 00 00 00 gives 42.
    ASSERT_EQ(dcal.ConvertLong(v), 0);
    EXPECT_EQ(v, 42);
    // Codes of the target, as the debugger reports them.
    const std::uint16_t nomem = dcal.RunControl(DCAL_HALT);
    // Target code 9 arrives as RC_NOMEMORY and reduces to its debugger name, while code 22 becomes
    // RC_INSTRUMENT_TILT and reduces to KSD_RC_INV_RC_ERR.
    EXPECT_EQ(nomem, RC_NOMEMORY);
    EXPECT_STREQ(KsdRcName(KsdReduce(nomem)), "KSD_RC_NOMEMORY");
    const std::uint16_t tilt = dcal.SetHaltPoint(5, true);
    EXPECT_EQ(tilt, RC_INSTRUMENT_TILT);
    EXPECT_EQ(KsdReduce(tilt), KSD_RC_INV_RC_ERR);

    const std::vector<std::string> frames = r.Frames();
    // 0x48: long, long, byte, byte, then long at 12, short, short.
    const std::vector<std::uint8_t> p = Params(frames.at(0));
    // Two longs and two bytes end at 10, the next long is aligned to 12, and the two shorts end at
    // 20.
    ASSERT_EQ(p.size(), 20u);
    std::int32_t frame;
    std::memcpy(&frame, p.data() + 12, 4);
    EXPECT_EQ(frame, 3);
    // SetHaltPoint was sent last: the long 5 little-endian, then the byte 1 for true, unaligned.
    EXPECT_EQ(Params(frames.back()), (std::vector<std::uint8_t>{5, 0, 0, 0, 1}));
}

TEST_F(DcalTest, Notification)
{
    ASSERT_EQ(OpenDcal(), 0);
    std::uint8_t state = 0;
    std::int32_t pos = 0;
    // State 'H', position 1234 unaligned after it, host order.
    std::uint8_t data[5] = {'H'};
    const std::int32_t pc = 1234;
    // Copied bytewise so that the position sits unaligned right after the state byte.
    std::memcpy(data + 1, &pc, 4);
    // Queued as if the target had sent it, ended by CR LF.
    Incoming(scl::BuildRequest(false, 1, DCAL_NOTIFY_WAIT_STATE, data, 5) + "\r\n");
    ASSERT_EQ(dcal.GetNotification(state, pos), 0);
    EXPECT_EQ(state, 'H');
    EXPECT_EQ(pos, 1234);
    Incoming(scl::BuildRequest(false, 2, 0x40, data, 5) + "\r\n");
    // A notification with any other procedure number is refused.
    EXPECT_EQ(dcal.GetNotification(state, pos), RC_IVPARAM);
    Incoming(scl::BuildRequest(false, 3, DCAL_NOTIFY_WAIT_STATE, data, 2) + "\r\n");
    // Two data bytes leave no room for the position, so the result is refused and the state is
    // reset to 'U'.
    EXPECT_EQ(dcal.GetNotification(state, pos), RC_IVRESULT);
    EXPECT_EQ(state, 'U');
    // With nothing more queued, the wait ends in a time-out.
    EXPECT_EQ(dcal.GetNotification(state, pos), BAS_COM_TIME_OUT_ERR);
}

// DCAL to an instrument on a serial line: big-endian, 2-byte alignment.
TEST(DcalSerial, InstrumentGetsBigEndianValues)
{
    IpcNamespace ns;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    TargetLink link;
    link.AttachSerial(pty.master);
    SclConnection conn;
    conn.SetReplyTimeout(500);
    Dcal dcal(conn);
    FakeServer server(link, true);
    server.Start();
    int speed = 0;
    // Opening by device path rather than by "orvsim" gives the big-endian marshaller checked next.
    ASSERT_EQ(dcal.Open(pty.slavePath.c_str(), speed), 0);
    EXPECT_NE(dynamic_cast<OrvMarshalClass*>(dcal.Marshaller()), nullptr);
    DcalAppInfo info;
    ASSERT_EQ(dcal.GetAppInfo("MEASURE", info), 0);  // the fake reads a big-endian selector
    // The version 10203 and signature byte 0xAF are what the fake server sends, read back through
    // that marshaller.
    EXPECT_EQ(info.InterpreterVersion(), 10203u);
    EXPECT_EQ(info.signature[15], 0xAF);
    std::int16_t s = 0x3412;
    // The two bytes are swapped out of target order, so 0x3412 becomes 0x1234.
    ASSERT_EQ(dcal.ConvertShort(s), 0);
    EXPECT_EQ(s, 0x1234);
    server.Stop();
    dcal.Close();
}

}  // namespace
