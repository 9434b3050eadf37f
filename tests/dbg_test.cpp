// Debug information records, each line worked out by hand from the format.
#include <gtest/gtest.h>

#include <cstring>

#include "kscbase.h"
#include "kscdbg.h"
#include "kscgen.h"
#include "outputs_testutil.h"
#include "support/kscrun.h"

using namespace outtest;

namespace {

// Drives the debug-record writers and the code listing with hand-built Object graphs and compares
// their text byte for byte with records worked out by hand. Type and Item fill only the Object
// fields the writers read, and types reach their elements, dimensions and fields through the type,
// dims and next pointers. Written gives each record test a fresh file and a reset writer state, so
// no test sees what an earlier one left behind. The listing tests write to a plain FILE instead,
// registering routine names between two DbgReset calls.
Object Type(const char* name, int32_t kind, char letter, int32_t typeNo, int32_t size,
            int32_t maxLength = 0) {
  Object t = {};
  t.name = name;
  t.kind = kind;
  t.letter = letter;
  t.typeNo = typeNo;
  t.value = size;
  t.extra = maxLength;
  return t;
}

// A null type, as the routine items pass, leaves the letter 'o'; otherwise the item takes its
// type's letter.
Object Item(const char* name, int32_t kind, Object* type, int32_t value) {
  Object o = {};
  o.name = name;
  o.kind = kind;
  o.type = type;
  o.value = value;
  o.letter = type ? type->letter : 'o';
  return o;
}

// Runs the writers against a fresh file and returns its text.
template <class F>
std::string Written(F&& write) {
  // Each call gets a new directory, so a file from an earlier test is never appended to.
  std::string path = MakeTempDir() + "/t.ksd";
  EXPECT_TRUE(DbgOpen(path.c_str()));
  // Clears writer state such as deferred include records, so the text depends only on the calls in
  // write.
  DbgReset();
  write();
  // Closing before ReadFile makes sure every record is on disk when the text is read back.
  DbgClose(false);
  return ReadFile(path);
}

// The negative typeNo is the number the records print, e.g. Integer's -3 in "n:v=-3".
Object gInteger = Type("Integer", kScalarType, 'i', -3, 4);
Object gDouble = Type("Double", kScalarType, 'd', -4, 8);
Object gLogical = Type("Logical", kScalarType, 'l', -6, 2);
Object gString = Type("_String", kStringType, 's', -2, 4, 0);
// Size 12 for a maximum length of 10 shows up as "@s12(10)" in the records that use this type.
Object gString10 = Type("String10", kStringType, 's', -17, 12, 10);
Object gString30 = Type("String30", kStringType, 's', -22, 32, 30);

}  // namespace

TEST(DebugRecords, VariablesAndParameters) {
  // The item's value is the last field of its record: 4 here, 18 and 22 for the others.
  Object n = Item("n", kGlobalVar, &gInteger, 4);
  Object s = Item("s", kLocalVar, &gString10, 18);
  Object text = Item("text", kRefParam, &gString, 18);
  Object count = Item("count", kValParam, &gInteger, 22);
  std::string got = Written([&] {
    // With false the record is a plain ST_GSYM, and 3 becomes its third field. With true it is
    // indented and written as ST_LSYM.
    DbgVariable(&n, false, 3);
    DbgVariable(&s, true, 7);
    // Parameters always come out indented as ST_PSYM. A reference parameter prints ":r=" and a
    // value parameter ":v=".
    DbgParameter(&text, 5);
    DbgParameter(&count, 5);
  });
  // The expected text shows "@s0(255)" for _String, whose maximum length is 0.
  EXPECT_EQ(got,
            ".stabs \"n:v=-3\", ST_GSYM, 3, 4\n"
            ".stabs   \"s:v=-17@s12(10)\", ST_LSYM, 7, 18\n"
            ".stabs   \"text:r=-2@s0(255)\", ST_PSYM, 5, 18\n"
            ".stabs   \"count:v=-3\", ST_PSYM, 5, 22\n");
}

TEST(DebugRecords, ArrayAndRecordTypes) {
  // ListArray: 200 elements of String30.
  Object dim = {};
  dim.kind = kDimension;
  dim.value = 200;
  Object desc = {};
  desc.kind = kArrayDesc;
  desc.type = &gString30;
  desc.dims = &dim;
  // The size is 200 elements times 32 bytes, 6400, and the record prints it after the element
  // type's "@s32(30)".
  Object list = Type("ListArray", kArrayType, 'u', -43, 6400);
  list.type = &desc;

  // DATE_Type with three Integer fields.
  Object day = Item("iDay", kField, &gInteger, 0);
  // The field chain runs from the head iYear through iMonth to iDay, so the record lists them in
  // that order with offsets 0, 4 and 8. Three 4-byte fields give the total of 12.
  day.offset = 8;
  Object month = Item("iMonth", kField, &gInteger, 0);
  month.offset = 4;
  month.next = &day;
  Object year = Item("iYear", kField, &gInteger, 0);
  year.next = &month;
  Object date = Type("DATE_Type", kRecordType, 'u', -60, 12);
  date.type = &year;

  // An anonymous array of a variable: Dim v(2, 5) As Integer.
  Object d2 = {};
  d2.kind = kDimension;
  d2.value = 5;
  Object d1 = {};
  d1.kind = kDimension;
  d1.value = 2;
  d1.next = &d2;
  Object vdesc = {};
  vdesc.kind = kArrayDesc;
  vdesc.type = &gInteger;
  vdesc.dims = &d1;
  // A type with no name and a positive number is written inline in the variable's record as
  // "1=a2,5;...". Its size is 2 times 5 Integers of 4 bytes, 40.
  Object anon = Type(nullptr, kArrayType, 'u', 1, 40);
  anon.type = &vdesc;
  Object v = Item("v", kGlobalVar, &anon, 8);

  // A record of the program with a string field, declared in a routine.
  Object name = Item("Name", kField, &gString10, 0);
  name.offset = 8;
  Object x = Item("x", kField, &gDouble, 0);
  x.next = &name;
  // A double at offset 0 and a String10 at offset 8 give 8 + 12 = 20. Written with true, the
  // record becomes ST_LSYM with 12 as its third field.
  Object pt = Type("Pt", kRecordType, 'u', 2, 20);
  pt.type = &x;

  std::string got = Written([&] {
    DbgType(&list, false, 0);
    DbgType(&date, false, 0);
    DbgVariable(&v, false, 9);
    DbgType(&pt, true, 12);
  });
  EXPECT_EQ(got,
            ".stabs \"ListArray:t-43=a200;-22;@s32(30);@s6400\", ST_GSYM, 0, 0\n"
            ".stabs \"DATE_Type:t-60=s\n"
            "            iYear:-3,0,@s4;\n"
            "            iMonth:-3,4,@s4;\n"
            "            iDay:-3,8,@s4;;@s12\", ST_GSYM, 0, 0\n"
            ".stabs \"v:v=1=a2,5;-3;@s4;@s40\", ST_GSYM, 9, 8\n"
            ".stabs \"Pt:t2=s\n"
            "            x:-4,0,@s8;\n"
            "            Name:-17,8,@s12(10);;@s20\", ST_LSYM, 12, 0\n");
}

TEST(DebugRecords, PredefinedBaseAndStringTypes) {
  // A base-type record is "b@s<size>:<letter>", so the letter 't' appears last. The expected text
  // shows "@s1:c" for _String, whose size is 4, and adds "(10)" for String10.
  Object token = Type("_Token", kScalarType, 't', -7, 4);
  std::string got = Written([&] {
    DbgBaseType(&gString);
    DbgBaseType(&gInteger);
    DbgBaseType(&token);
    DbgBaseType(&gString10);
  });
  EXPECT_EQ(got,
            ".stabs \"_String:t-2=b@s1:c\", ST_GSYM, 0, 0\n"
            ".stabs \"Integer:t-3=b@s4:i\", ST_GSYM, 0, 0\n"
            ".stabs \"_Token:t-7=b@s4:t\", ST_GSYM, 0, 0\n"
            ".stabs \"String10:t-17=b@s12(10):s\", ST_GSYM, 0, 0\n");
}

TEST(DebugRecords, Constants) {
  // Pi as the environment stores it: 0x400921FB54442D11, low word first.
  Object pi = Item("Pi", kConst, &gDouble, int32_t(0x54442D11));
  pi.value2 = 0x400921FB;
  double d = 0.78;
  uint64_t bits;
  // memcpy copies the bit pattern of 0.78 so it can be split the same way as Pi.
  memcpy(&bits, &d, 8);
  Object speed = Item("CSV_ROT_MAX_SPEED", kConst, &gDouble, int32_t(uint32_t(bits)));
  speed.value2 = int32_t(bits >> 32);
  Object limit = Item("Limit", kConst, &gInteger, -32768);
  Object yes = Item("Yes", kConst, &gLogical, 1);
  std::string got = Written([&] {
    DbgConstant(&pi, false, 0);
    DbgConstant(&speed, false, 0);
    // A local constant is indented, uses ST_LSYM and prints its negative Integer value as is.
    DbgConstant(&limit, true, 4);
    DbgConstant(&yes, false, 2);
  });
  EXPECT_EQ(got,
            ".stabs \"Pi:c-4=3.14159\", ST_GSYM, 0, 0\n"
            ".stabs \"CSV_ROT_MAX_SPEED:c-4=0.78\", ST_GSYM, 0, 0\n"
            ".stabs   \"Limit:c-3=-32768\", ST_LSYM, 4, 0\n"
            ".stabs \"Yes:c-6=1\", ST_GSYM, 2, 0\n");
}

TEST(DebugRecords, TextsAndNumbers) {
  // Each control byte and each of '<', '>' and '\' become a backslash plus two hex digits, e.g.
  // '\v' 0x0b becomes "\0b". Byte 0x80 passes unchanged, and the whole text is wrapped in angle
  // brackets.
  EXPECT_EQ(DbgBracketText("\vR+\v"), "<\\0bR+\\0b>");
  EXPECT_EQ(DbgBracketText("a<b>c\\d\x1f\x80"), "<a\\3cb\\3ec\\5cd\\1f\x80>");
  // The expectations follow printf's %g with six significant digits: 123456789 rounds to
  // 1.23457e+08.
  EXPECT_EQ(DbgDouble(2.5), "2.5");
  EXPECT_EQ(DbgDouble(1e6), "1e+06");
  EXPECT_EQ(DbgDouble(-0.000125), "-0.000125");
  EXPECT_EQ(DbgDouble(123456789.0), "1.23457e+08");
}

TEST(DebugRecords, ProgramRoutinesLinesAndDigestPatch) {
  Object main = {};
  // For routines the value, e.g. 30, is the code address that ends the ST_FUNC record.
  Object measure = Item("Measure", kSub, nullptr, 30);
  Object helper = Item("Helper", kSub, nullptr, 40);
  Object area = Item("Area", kFunction, nullptr, 50);
  Object result = Item("Area", kFuncResult, &gDouble, 18);
  (void)main;
  std::string got = Written([&] {
    DbgSourceRecord("prog.kss");
    // The program record carries a 32-character digest placeholder that DbgPatchDigest later
    // overwrites in place. The 16 becomes the record's last field.
    DbgProgramRecord("Survey", 16);
    DbgLine(16, 4);
    // Passing true gives the capital kind letter "S", false gives "s". Every routine record is
    // preceded by a blank line.
    DbgRoutine(&measure, true, 6);
    DbgLine(30, 7);
    DbgRoutine(&helper, false, 9);
    DbgRoutine(&area, false, 12);
    DbgFunctionResult(&result);
    // The patch goes into the program record written earlier, and records after it still follow in
    // order.
    DbgPatchDigest("0123456789abcdef0123456789abcdef");
    DbgLine(52, 14);
  });
  EXPECT_EQ(got,
            ".stabs \"|prog.kss|\", ST_SFILE, 0, 0\n"
            ".stabs \"Survey:P0123456789abcdef0123456789abcdef\", ST_PROG, 0, 16\n"
            ".stabn   ST_LINENO, 16, 4\n"
            "\n.stabs \"Measure:S\", ST_FUNC, 6, 30\n"
            ".stabn   ST_LINENO, 30, 7\n"
            "\n.stabs \"Helper:s\", ST_FUNC, 9, 40\n"
            "\n.stabs \"Area:f\", ST_FUNC, 12, 50\n"
            ".stabs   \"Area:R=-4\", ST_FRET, 0, 18\n"
            ".stabn   ST_LINENO, 52, 14\n");

  // Without a digest the placeholder becomes 32 zeros.
  got = Written([&] {
    DbgProgramRecord("P", 16);
    // A null digest fills the placeholder with 32 zeros.
    DbgPatchDigest(nullptr);
  });
  EXPECT_EQ(got, ".stabs \"P:P00000000000000000000000000000000\", ST_PROG, 0, 16\n");
}

// Include records met inside a declaration wait for its symbol record.
TEST(DebugRecords, IncludeRecordsFollowTheDeclarationTheyInterrupt) {
  Object n = Item("n", kGlobalVar, &gInteger, 4);
  Object m = Item("m", kGlobalVar, &gInteger, 8);
  const char* digest = "d41d8cd98f00b204e9800998ecf8427e";
  std::string got = Written([&] {
    // The include begins at once, with a '>>>>' marker line and an ST_BINCL record.
    DbgIncludeBegin("inc\\defs.ksi");
    // While a declaration is open, the include end is held back. Its ST_EINCL record and '<<<<'
    // marker come right after the next symbol record, n, and not before it.
    DbgBeginDeclaration();
    DbgIncludeEnd("inc\\defs.ksi", digest);
    DbgVariable(&n, false, 2);
    DbgVariable(&m, false, 3);
    // With no declaration pending, the end is written immediately, and a null digest prints 32
    // zeros.
    DbgIncludeEnd("x.ksi", nullptr);
  });
  EXPECT_EQ(got,
            "\n'>>>>>>>>>>>>\n.stabs \"|inc\\defs.ksi|\", ST_BINCL, 0, 0\n"
            ".stabs \"n:v=-3\", ST_GSYM, 2, 4\n"
            ".stabs \"|inc\\defs.ksi|:pd41d8cd98f00b204e9800998ecf8427e\", ST_EINCL, 0, 0\n"
            "'<<<<<<<<<<<<\n"
            ".stabs \"m:v=-3\", ST_GSYM, 3, 8\n"
            ".stabs \"|x.ksi|:p00000000000000000000000000000000\", ST_EINCL, 0, 0\n"
            "'<<<<<<<<<<<<\n");
}

TEST(DebugRecords, NothingWithoutAFile) {
  // With no debug file open, the writers must neither write nor open one, and DbgActive stays
  // false through every call.
  EXPECT_FALSE(DbgActive());
  Object n = Item("n", kGlobalVar, &gInteger, 4);
  DbgVariable(&n, false, 3);
  DbgLine(16, 1);
  DbgPatchDigest("0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(DbgActive());
}

// The version text is the release and the compile's time in the 24-character form.
TEST(DebugRecords, VersionRecordsOfBothFiles) {
  // The time comes from SOURCE_DATE_EPOCH rendered in UTC. tzset makes the changed TZ take effect.
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1094465700");
  ScopedEnv tz("TZ", "UTC");
  tzset();
  std::string got = Written([&] {
    // The program path is reduced to "ksc" without directory or extension. True gives the kind
    // letter 'z', false 'Z'.
    DbgVersionRecord("/usr/local/bin/ksc.exe", true);
    DbgVersionRecord("ksc", false);
  });
  EXPECT_EQ(got,
            ".stabs \"ksc:z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
            ".stabs \"ksc:Z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n");
}

namespace {
// Stands in for the string pool: offset 5 holds a backslash and a control byte, and any other
// offset reads as empty.
const char* ListingPool(uint16_t offset) { return offset == 5 ? "a\\b\x01" : ""; }
}  // namespace

TEST(CodeListing, HeaderRoutinesAndDecodedOperands) {
  // Offsets are in 16-bit words after the 32 zero bytes, so the first instruction is at 16. Be16
  // adds one word and Be32 two, e.g. 16 + 3 = 19.
  Bytes code = Cat({Zeros(32),
                    Be16(0x0D10), Be32(1),            // 16 CLdImm integer 1
                    Be16(0x1111), Be32(18),           // 19 CStore local integer 18
                    Be16(0x2AD5),                     // 22 CStdFct Left$
                    Be16(0x0B00),                     // 23 CRetJmp
                    Be16(0x0D40), Be16(5),            // 24 CLdImm string
                    Be16(0x0800), Be32(16),           // 26 CCall Measure
                    Be16(0x0900), Be32(402),          // 29 CSysCall Close
                    Be16(0x0002), Be32(40),           // 32 CJmp uncond
                    Be16(0x0D20), Be32(0x40040000), Be32(0),  // 35 CLdImm double 2.5
                    Be16(0x0B00)});                   // 40 CRetJmp
  // 32 zero bytes plus 50 bytes of instructions make 82, i.e. 41 words with CRetJmp at word 40.
  ASSERT_EQ(code.size(), 82u);
  // The four sizes are printed in the header in this order: glob, loc, str, code.
  CodeSizes sizes{8, 26, 12, 82};
  std::string path = MakeTempDir() + "/listing.ksd";
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_TRUE(out);
  DbgReset();
  // The name at the first instruction prints as "' -> Measure". A later one, Area at 24, gets a
  // blank comment line and "'Area" before its instruction.
  DbgAddRoutineName(16, "Measure");
  DbgAddRoutineName(24, "Area");
  // Call operands are followed by "-> name": 16 resolves to Measure, 402 to Close.
  DbgAddSystemRoutineName(402, "Close");
  DbgWriteListing(out, code.data(), code.size(), sizes, ListingPool);
  fclose(out);
  // Clears the names again so they do not show up in later listings.
  DbgReset();
  EXPECT_EQ(ReadFile(path),
            "'-- glob\t8\n'-- loc \t26\n'-- str \t12\n'-- code\t82\n"
            "' -> Measure\n"
            "'  16\tCLdImm        -,-,-,integer  1\n"
            "'  19\tCStore   local ,-,-,integer  18\n"
            "'  22\tCStdFct  StdLeft,string\n"
            "'  23\tCRetJmp       -,-,-,-        -\n"
            "'\n'Area\n"
            "'  24\tCLdImm        -,-,-,string   \"a\\5cb\\01\"\n"
            "'  26\tCCall         -,-,-,-        16 -> Measure\n"
            "'  29\tCSysCall      -,-,-,-        402 -> Close\n"
            "'  32\tCJmp     uncond,-,-,-        40\n"
            "'  35\tCLdImm        -,-,-,double   2.5\n"
            "'  40\tCRetJmp       -,-,-,-        -\n");
}

// Every column of the listing: conditions, scopes, both flags, every type
// and each kind of operand, worked out from the instruction words.
TEST(CodeListing, EveryColumnAndOperandKind) {
  Bytes code = Cat({Zeros(32),
                    Be16(0x0000), Be32(50),    // 16 CJmp false
                    Be16(0x0311), Be32(60),    // 19 CCaseJmp true integer
                    Be16(0x0003), Be32(70),    // 22 CJmp, condition 3
                    Be16(0x102E), Be32(4),     // 25 CLoad param, indexed, indirect, double
                    Be16(0x1143), Be32(22),    // 28 CStore scope 3, string
                    Be16(0x2524),              // 31 CConv double, bit 2
                    Be16(0x2528),              // 32 CConv below the top
                    Be16(0x1A70),              // 33 CAdd, type 7
                    Be16(0x0400), Be16(3),     // 34 CPop
                    Be16(0x0C04), Be32(uint32_t(-2)),  // 36 CSubscr, a later subscript
                    Be16(0x1200), Be16(70),    // 39 CMove
                    Be16(0x0D30), Be16(1),     // 41 CLdImm logical
                    Be16(0x0D50), Be32(1234),  // 43 CLdImm address
                    Be16(0x2AE2),              // 46 CStdFct 34, string
                    Be16(0x2A80),              // 47 CStdFct StdAbs, double
                    Be16(0x2A20),              // 48 CStdFct StdEof, no result bits
                    Be16(0x0A00), Be32(99),    // 49 CCallFct, no routine there
                    Be16(0x0900), Be32(7),     // 52 CSysCall, unknown number
                    Be16(0x0D10), Be32(uint32_t(-5)),  // 55 CLdImm integer
                    Be16(0x0B00)});            // 58 CRetJmp
  // The last word is 58, so 59 words make 118 bytes.
  ASSERT_EQ(code.size(), 118u);
  std::string path = MakeTempDir() + "/listing.ksd";
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_TRUE(out);
  DbgReset();
  // One-word operands (CPop 3, CMove 70, logical 1) advance the offset by 2. Two-word operands
  // advance it by 3 and print as signed, as -2 and -5 show.
  DbgWriteListing(out, code.data(), code.size(), CodeSizes{4, 0, 5, 118}, ListingPool);
  fclose(out);
  EXPECT_EQ(ReadFile(path),
            "'-- glob\t4\n'-- loc \t0\n'-- str \t5\n'-- code\t118\n"
            "'  16\tCJmp      false,-,-,-        50\n"
            "'  19\tCCaseJmp   true,-,-,integer  60\n"
            "'  22\tCJmp          ?,-,-,-        70\n"
            "'  25\tCLoad    param ,x,i,double   4\n"
            "'  28\tCStore   ??????,-,-,string   22\n"
            "'  31\tCConv         -,p,-,double   -\n"
            "'  32\tCConv         -,-,i,double   -\n"
            "'  33\tCAdd          -,-,-,?        -\n"
            "'  34\tCPop          -,-,-,-        3\n"
            "'  36\tCSubscr       -,x,-,-        -2\n"
            "'  39\tCMove         -,-,-,-        70\n"
            "'  41\tCLdImm        -,-,-,logical  1\n"
            "'  43\tCLdImm        -,-,-,address  1234\n"
            "'  46\tCStdFct  ,string\n"
            "'  47\tCStdFct  StdAbs,double\n"
            "'  48\tCStdFct  StdEof\n"
            "'  49\tCCallFct      -,-,-,-        99 -> \n"
            "'  52\tCSysCall      -,-,-,-        7 -> \n"
            "'  55\tCLdImm        -,-,-,integer  -5\n"
            "'  58\tCRetJmp       -,-,-,-        -\n");
}
