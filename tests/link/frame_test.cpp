// Frame encoding and decoding, and the tables of return codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/KSReturnCodes.h"
#include "link/KSSclFrame.h"

namespace {

// Builds a string from byte values, so binary frames holding NUL and high bytes can be written as
// lists.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

TEST(SclFrame, RequestsInBothForms)
{
    // No parameters: lead and four digits, no checksum.
    EXPECT_EQ(scl::BuildRequest(false, 1, 0x42, nullptr, 0), "~0142");
    const std::uint8_t p[] = {0x01, 0x02, 0xFF};  // sum 0x102: checksum 0x02
    // The checksum is the low byte of the parameter sum only; header 05 and procedure 44 are not
    // added to it.
    EXPECT_EQ(scl::BuildRequest(false, 5, 0x44, p, 3), "~05440102FF02");
    // 0x0D travels as DD 02 and 0xDD as DD DD, the checksum too.
    const std::uint8_t cr[] = {0x0D};
    // The checksum of the single byte 0x0D is 0x0D itself, so it is escaped in the same way as the
    // data.
    EXPECT_EQ(scl::BuildRequest(true, 1, 0x00, cr, 1), Bytes({'$', 1, 0, 0xDD, 2, 0xDD, 2}));
    const std::uint8_t dd[] = {0xDD, 0x41};  // checksum 0x1E
    // Here the procedure byte 0x0D is escaped too, so escaping reaches the header fields as well
    // as the data.
    EXPECT_EQ(scl::BuildRequest(true, 0, 0x0D, dd, 2), Bytes({'$', 0, 0xDD, 2, 0xDD, 0xDD, 0x41, 0x1E}));
}

TEST(SclFrame, RequestsParseBack)
{
    const std::uint8_t p[] = {0x0D, 0xDD, 0x00, 0x7F};
    for (bool binary : {false, true}) {
        // The parameters hold both bytes that binary escaping rewrites, plus 0 and 0x7F, and the
        // round trip must return them unchanged.
        const std::string f = scl::BuildRequest(binary, 6, 0x4D, p, 4);
        scl::Request r;
        ASSERT_EQ(scl::ParseRequest(f.data(), f.size(), r), 0);
        EXPECT_EQ(r.binary, binary);
        EXPECT_EQ(r.header, 6);
        EXPECT_EQ(r.procedure, 0x4D);
        EXPECT_EQ(r.data, std::vector<std::uint8_t>(p, p + 4));
    }
    const std::string bad = "~0144010204";  // checksum should be 03
    scl::Request r;
    // A bad checksum has its own code, distinct from the format error.
    EXPECT_EQ(scl::ParseRequest(bad.data(), bad.size(), r), BAS_COM_CHKSUM_ERR);
}

TEST(SclFrame, MalformedEncodingsStopTheDecoder)
{
    struct Case {
        bool binary;
        std::string chars;
        std::uint16_t rc;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {false, "00FFA5", 0, {0x00, 0xFF, 0xA5}},
        {false, "0FF", BAS_COM_FORMAT_ERR, {0x0F}},  // odd number of digits
        {false, "0G", BAS_COM_FORMAT_ERR, {}},       // not a digit
        {false, "ab", BAS_COM_FORMAT_ERR, {}},       // digits are upper case
        {true, Bytes({0xDD, 0x02, 0xDD, 0xDD, 0xDD, 0x41}), 0, {0x0D, 0xDD, 0xFF}},
        {true, Bytes({0x41, 0xDD}), BAS_COM_FORMAT_ERR, {0x41}},  // escape at the very end
    };
    for (const Case& c : cases) {
        std::uint8_t out[8];
        // n starts at 99 so that a decoder which left it unset would fail the check. On error, out
        // holds the bytes decoded before the bad input; for example, "0FF" yields 0x0F.
        std::size_t n = 99;
        EXPECT_EQ(scl::DecodeBytes(c.binary, c.chars.data(), c.chars.size(), out, sizeof out, n), c.rc) << c.chars;
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), c.bytes) << c.chars;
    }
    std::uint8_t small[2];
    std::size_t n = 0;
    // With room for 2 bytes, the third pair overruns, and n reports the 2 bytes already written.
    EXPECT_EQ(scl::DecodeBytes(false, "010203", 6, small, sizeof small, n), BAS_COM_BUF_OVERRUN_ERR);
    EXPECT_EQ(n, 2u);
}

TEST(SclFrame, ReturnCodeBytes)
{
    const std::pair<int, std::uint16_t> table[] = {
        {0, 0}, {5, 5}, {47, 47}, {48, 10191}, {221, 10018}, {235, 10004}, {255, 9984},
    };
    // Bytes up to 47 stand for the same code. From 48 up, a byte b stands for 10239 - b, so 48
    // gives 10191 and 221 gives 10018.
    for (auto [byte, code] : table) {
        EXPECT_EQ(scl::DecodeReturnCode(static_cast<std::uint8_t>(byte)), code);
        std::uint8_t b = 0;
        ASSERT_TRUE(scl::EncodeReturnCode(code, b));
        EXPECT_EQ(b, byte);
    }
    std::uint8_t b;
    // 256 falls in the gap between 47 and 9984, and 10192 lies above 10191, so neither code has a
    // byte.
    EXPECT_FALSE(scl::EncodeReturnCode(256, b));
    EXPECT_FALSE(scl::EncodeReturnCode(10192, b));
}

TEST(SclFrame, RepliesCarryDataOnlyWithCodeZero)
{
    const std::uint8_t d[] = {0x10, 0x20};
    EXPECT_EQ(scl::BuildReply(false, 3, 0, d, 2), ">0300102030");
    // A nonzero code drops the data, leaving lead, transaction and code only.
    EXPECT_EQ(scl::BuildReply(false, 3, 5, d, 2), ">0305");
    // 10018 encodes as byte 221, which is 0xDD, as in the table above.
    EXPECT_EQ(scl::BuildReply(false, 3, 10018, nullptr, 0), ">03DD");
    scl::Reply r;
    ASSERT_EQ(scl::ParseReply(">0300102030", 11, r), 0);
    EXPECT_EQ(r.data, std::vector<std::uint8_t>({0x10, 0x20}));
    ASSERT_EQ(scl::ParseReply(">00", 3, r), 0);
    // ">00" carries no return-code byte at all; it is the handshake reply FakeServer sends.
    EXPECT_FALSE(r.hasReturnCode);
}

TEST(SclFrame, TraceFormShowsBinaryFramesInHexadecimal)
{
    EXPECT_EQ(scl::TraceForm("~0000", 5), "~0000");
    const std::string b = Bytes({'$', 1, 0, 0xDD, 2});
    EXPECT_EQ(scl::TraceForm(b.data(), b.size()), "$0100DD02");
    const std::string longFrame = "$" + std::string(600, 'A');
    // Binary frames are cut to 512 bytes after the lead, each shown as two digits: 1 + 1024
    // characters.
    EXPECT_EQ(scl::TraceForm(longFrame.data(), longFrame.size()).size(), 1u + 2 * 512);
}

TEST(ReturnCodes, TraceNames)
{
    EXPECT_EQ(RcName(0), "RC_OK");
    EXPECT_EQ(RcName(22), "RC_INSTRUMENT_TILT");
    EXPECT_EQ(RcName(10020), "BAS_COM_TIME_OUT_ERR");
    EXPECT_EQ(RcName(10192), "BAS_END_RC");
    // Codes without a name print "unknown: " followed by the number.
    EXPECT_EQ(RcName(11), "unknown: 11");
    EXPECT_EQ(RcName(10022), "unknown: 10022");
}

TEST(ReturnCodes, ReductionToTheDebuggersCodes)
{
    // In this table, KsdReduce keeps 0 to 10 and 10014 to 10028 and maps every other code to 256.
    const std::pair<std::uint16_t, std::uint16_t> table[] = {
        {0, 0}, {9, 9}, {10, 10}, {11, 256}, {22, 256}, {257, 256}, {9984, 256},
        {10013, 256}, {10014, 10014}, {10028, 10028}, {10029, 256}, {65535, 256},
    };
    for (auto [in, out] : table)
        EXPECT_EQ(KsdReduce(in), out) << in;
    EXPECT_STREQ(KsdRcName(KsdReduce(9)), "KSD_RC_NOMEMORY");
    // KsdRcMessage is given the code directly. 9 is unchanged by reduction, while 22 reduces to
    // 256.
    EXPECT_STREQ(KsdRcMessage(9), "Fatal error - not enough memory.");
    EXPECT_STREQ(KsdRcName(KsdReduce(22)), "KSD_RC_INV_RC_ERR");
    EXPECT_STREQ(KsdRcMessage(2), "Invalid parameter detected.\nResult unspecified.");
    EXPECT_STREQ(KsdRcName(10027), "KSD_BAS_KSDC_RCV_LOCK_ERR");
    EXPECT_STREQ(KsdRcMessage(10027), "Couldn't enter receive CR.");
    // 300 has neither a name nor a message, and both lookups fall back to the same text.
    EXPECT_STREQ(KsdRcName(300), "---UNDEFINED RC---");
    EXPECT_STREQ(KsdRcMessage(300), "---UNDEFINED RC---");
}

}  // namespace
