// Token table, token database and the generated tables: layouts worked
// out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "ksc_cxtb.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "outputs_testutil.h"

using namespace outtest;

namespace {

// Tests for the token database encoder and decoder, the token table and the text of the generated
// C tables. Header fills an LngHeader with the fixed version fields and stamp used by every layout
// here. EncodeTokenDatabase output is compared byte for byte with layouts built from the
// outputs_testutil byte helpers, then decoded back, and every shortened buffer must be refused.
// The token table tests cover reuse of numbers and the table limit, and SysFunLine, PackNameLines
// and GeneratedTableHeader are compared with exact text.
LngHeader Header(const char* language, int32_t article, uint8_t charSet, const char* program) {
  LngHeader h;
  h.major = 2;
  h.minor = 13;
  h.build = 2;
  h.language = language;
  h.article = article;
  h.charSet = charSet;
  h.programName = program;
  h.stamp = "G06090410150000";
  return h;
}

// Token 0's text, first in every token list here; its 4 characters and zero byte make the 5 in the
// text-size fields.
const std::string kToken0 = "\fX1\f";

}  // namespace

TEST(TokenDatabase, StampIsDayMonthYearTimeAndTwoZeros) {
  struct tm t = {};
  t.tm_mday = 6;
  t.tm_mon = 8;
  t.tm_year = 104;
  t.tm_hour = 10;
  t.tm_min = 15;
  // The stamp is G, day, month, two-digit year, hour, minute and second, then two zeros; tm_year
  // 126 prints as 26 and the seconds show in the second case.
  EXPECT_EQ(TokenDatabaseStamp(t), "G06090410150000");
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
  EXPECT_EQ(TokenDatabaseStamp(t), "G31122623595800");
}

// Only token 0: its four characters and a zero byte after the 114-byte header.
TEST(TokenDatabase, OnlyTokenZero) {
  Bytes got = EncodeTokenDatabase(Header("ENGLISH", 0, 0, "Empty"), {kToken0});
  // The header counts 114 bytes including its own length field; token 0's 4 characters and zero
  // byte bring the total to 119.
  Bytes want = Cat({Le16(114), Le16(100), Le16(2), Le16(13), Le16(2), Field("ENGLISH", 20),
                    Le32(0), Le32(0), Le32(5), Le32(5), Field("Empty", 20), Le16(0), Le32(0),
                    Byte(0), Le16(1), Le16(0), Byte(0), Field("Empty", 20),
                    Text("G06090410150000"), Byte(0), Text(kToken0), Byte(0)});
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 119u);
}

TEST(TokenDatabase, SeveralTokensWithOptions) {
  // Character set 0x1F3 keeps its low byte; the names are cut to 19 characters.
  Bytes got = EncodeTokenDatabase(
      Header("GERMAN", 4711, 0xF3, "AVeryLongProgramName"), {kToken0, "Station", "", "Ziel"});
  // The text size 5 + 8 + 1 + 5 counts each token with its zero byte, the empty token as 1; the 19
  // after it is the program name's length once cut.
  Bytes want = Cat({Le16(114), Le16(100), Le16(2), Le16(13), Le16(2), Field("GERMAN", 20),
                    Le32(4711), Le32(0), Le32(5 + 8 + 1 + 5), Le32(19),
                    Field("AVeryLongProgramNam", 20), Le16(0), Le32(4711), Byte(0), Le16(4),
                    Le16(0), Byte(0xF3), Field("AVeryLongProgramNam", 20),
                    Text("G06090410150000"), Byte(0), Text(kToken0), Byte(0),
                    Text("Station"), Byte(0), Byte(0), Text("Ziel"), Byte(0)});
  EXPECT_EQ(got, want);

  LngHeader h;
  std::vector<std::string> texts;
  std::string why;
  ASSERT_TRUE(DecodeTokenDatabase(got.data(), got.size(), &h, &texts, &why)) << why;
  EXPECT_EQ(h.language, "GERMAN");
  EXPECT_EQ(h.article, 4711);
  EXPECT_EQ(h.charSet, 0xF3);
  EXPECT_EQ(h.tokenCount, 4);
  EXPECT_EQ(h.stamp, "G06090410150000");
  EXPECT_EQ(texts, (std::vector<std::string>{kToken0, "Station", "", "Ziel"}));
  // Every proper prefix of the encoding, the empty one included, must fail to decode.
  for (size_t n = 0; n < got.size(); ++n)
    EXPECT_FALSE(DecodeTokenDatabase(got.data(), n, &h, &texts, &why)) << n;
}

TEST(TokenTable, SameTextSameNumberAndOverflowAt2001) {
  ResetTokens();
  // Entering a text already in the table returns its old number instead of a new one.
  EXPECT_EQ(EnterToken(0), 0);
  EXPECT_EQ(EnterToken(6), 1);
  EXPECT_EQ(EnterToken(0), 0);
  EXPECT_EQ(EnterToken(6), 1);
  for (int i = 2; i < kTokenTableMax; ++i) ASSERT_EQ(EnterToken(uint16_t(100 + i)), i);
  EXPECT_EQ(TokenCount(), kTokenTableMax);
  // The loop entered text 2099 as number 1999, so it is still found with the table full.
  EXPECT_EQ(EnterToken(100 + 1999), 1999);  // known texts still found when full
  EXPECT_FALSE(Failed());
  // A new text with the table full returns -1 and sets error 76, and the count stays at
  // kTokenTableMax.
  EXPECT_EQ(EnterToken(60000), -1);
  EXPECT_TRUE(Failed());
  EXPECT_EQ(g_lastError.number, 76);
  ResetDiagnostics();
  EXPECT_EQ(TokenCount(), kTokenTableMax);
  EXPECT_EQ(TokenText(1), 6);
  ResetTokens();
  EXPECT_EQ(TokenCount(), 0);
}

TEST(GeneratedTables, SysFunLineOfClose) {
  Object fileIdType = {};
  fileIdType.name = "FileId";
  fileIdType.kind = kScalarType;
  Object fileId = {};
  fileId.name = "fileId";
  fileId.kind = kValParam;
  fileId.type = &fileIdType;
  Object close = {};
  close.name = "Close";
  close.kind = kSysRoutine;
  close.params = &fileId;
  // A by-value parameter is written with byVal before its name.
  EXPECT_EQ(SysFunLine(&close), "  {_T(\"Close\"), _T(\"Sub Close ( byVal fileId )\")},\n");

  // By-reference parameters carry no "byVal"; record and array types are named.
  Object angleType = {};
  angleType.name = "TMC_ANGLE_Type";
  angleType.kind = kRecordType;
  Object rc = {};
  rc.name = "ReturnCode";
  rc.kind = kRefParam;
  rc.type = &fileIdType;
  Object angle = {};
  angle.name = "Angle";
  angle.kind = kRefParam;
  angle.type = &angleType;
  angle.next = &rc;
  Object getAngle = {};
  getAngle.name = "TMC_GetAngle";
  getAngle.kind = kSysRoutine;
  getAngle.params = &angle;
  EXPECT_EQ(SysFunLine(&getAngle),
            "  {_T(\"TMC_GetAngle\"), _T(\"Sub TMC_GetAngle ( Angle As TMC_ANGLE_Type, "
            "ReturnCode )\")},\n");
}

TEST(GeneratedTables, NameListsPackUnderSeventyCharacters) {
  // Ten-character names: 6 + 6 * 10 = 66, and 66 + 10 + 2 passes 70.
  std::vector<const char*> names(8, "ABCDEFGHIJ");
  EXPECT_EQ(PackNameLines(names),
            "  _T(\"ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ \")\n"
            "  _T(\"ABCDEFGHIJ ABCDEFGHIJ \")\n");
  // 6 + 31 + 31 = 68 and 68 + 0 + 2 = 70 does not pass 70.
  std::string a(31, 'a'), b(31, 'b'), longName(80, 'L');
  // Every name is followed by a space, so the trailing empty name leaves two spaces before the
  // closing quote.
  EXPECT_EQ(PackNameLines({a.c_str(), b.c_str(), ""}), "  _T(\"" + a + " " + b + "  \")\n");
  // A name longer than the limit is not cut; it stands alone on its own line.
  EXPECT_EQ(PackNameLines({"X", longName.c_str(), "Y"}),
            "  _T(\"X \")\n  _T(\"" + longName + " \")\n  _T(\"Y \")\n");
  // An empty list gives no lines at all.
  EXPECT_EQ(PackNameLines({}), "");
}

TEST(GeneratedTables, HeaderBlock) {
  struct tm t = {};
  // tm_wday is set by hand because the struct is never normalised and the expected date line shows
  // Mon.
  t.tm_wday = 1, t.tm_mon = 8, t.tm_mday = 6, t.tm_hour = 10, t.tm_min = 15, t.tm_year = 104;
  std::string h = GeneratedTableHeader(".//KS_SysFun.inc", t);
  std::string stars(66, '*');
  std::string want = "/" + stars + "\n *\n * Generated with KSC Rel. 2.13.2\n *\n"
                     " * File         : .//KS_SysFun.inc\n"
                     " * Creation Date: Mon Sep  6 10:15:00 2004\n";
  EXPECT_EQ(h.substr(0, want.size()), want);
  std::string tail = " *\n " + stars + "/\n\n\n";
  ASSERT_GT(h.size(), want.size() + tail.size());
  EXPECT_EQ(h.substr(h.size() - tail.size()), tail);
  // Exactly one copyright line between the date and the closing block.
  std::string middle = h.substr(want.size(), h.size() - want.size() - tail.size());
  EXPECT_EQ(std::count(middle.begin(), middle.end(), '\n'), 1);
  EXPECT_EQ(middle.rfind(" * ", 0), 0u);
}
