// Whole compiles: every output of a run, worked out by hand from the
// layout rules, and the round trip of the examples' compiled applications
// through the decoder against their code listings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <sstream>

#include "util/MD5.h"
#include "kscdbg.h"
#include "kscgen.h"
#include "kscksa.h"
#include "outputs_testutil.h"
#include "support/kscrun.h"

using namespace outtest;

namespace {

// 6 September 2004, 10:15:00 UTC.
struct FixedClock {
  // The outputs' stamps are expected to come from this variable: the "G06090410150000" text of
  // LngHeader, the dates in KsdHead, the .app dates and the table headers all match the moment
  // given in the comment above.
  ScopedEnv epoch{"SOURCE_DATE_EPOCH", "1094465700"};
  // UTC keeps local-time conversion from shifting the hour by the host's zone. The constructor's
  // tzset() is needed because the C library reads TZ only when tzset runs; both members are set
  // before the body, so tzset sees the new value.
  ScopedEnv tz{"TZ", "UTC"};
  FixedClock() { tzset(); }
};

// Converts the file's text to Bytes, so EXPECT_EQ compares it element by element with a vector
// built by Cat.
Bytes FileBytes(const std::string& path) { return Text(ReadFile(path)); }

Bytes Digest(const std::string& text) {
  MD5 md5;
  md5.Update(text.data(), text.size());
  const uint8_t* d = md5.Digest();
  return Bytes(d, d + 16);
}

// Gives the text form of the same MD5, the form used after ":P" in the ST_PROG record and after
// ":p" in the ST_EINCL record.
std::string HexDigest(const std::string& text) {
  MD5 md5;
  md5.Update(text.data(), text.size());
  return md5.HexDigest();
}

// The string table of every program: token 0, then the two texts of the
// environment's string constants.
const Bytes kStrings = Text(std::string("\fX1\f") + '\0' + "\vR+\v" + '\0' + "\vR-\v" + '\0');
// An entry slot with an empty name: a zero length byte, then a zero 16-bit value. Compare the
// filled slot Byte(7), "Install", Le16(20) in InstallAndOneGlobalSub, where 7 is the length of
// "Install".
const Bytes kNoEntry = Cat({Byte(0), Le16(0)});

// `article` and `textSize` are each written twice, and `program` fills two 20-byte fields. For
// example, a program with only token 0 gives tokens 1 and textSize 5: four characters plus the
// zero byte.
Bytes LngHeader(const std::string& language, uint32_t article, uint8_t charSet,
                const std::string& program, uint16_t tokens, uint32_t textSize) {
  return Cat({Le16(114), Le16(100), Le16(2), Le16(13), Le16(2), Field(language, 20),
              Le32(article), Le32(0), Le32(textSize), Le32(textSize), Field(program, 20),
              Le16(0), Le32(article), Byte(0), Le16(tokens), Le16(0), Byte(charSet),
              Field(program, 20), Text("G06090410150000"), Byte(0)});
}

// The first records of a program's debug information file at the fixed clock.
std::string KsdHead(const std::string& file, const std::string& program, const std::string& src) {
  // Three records open every program's file: the source file, the compiler stamp at the fixed
  // clock, and the program record carrying the hex MD5 of the whole source.
  return ".stabs \"|" + file + "|\", ST_SFILE, 0, 0\n"
         ".stabs \"ksc:Z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
         ".stabs \"" + program + ":P" + HexDigest(src) + "\", ST_PROG, 0, 16\n";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The program has no statements outside routines, so its code is the
// 16-word prologue alone: K = 32. Err takes 4..8: G = 8.
TEST(CompiledOutputs, ProgramWithoutRoutines) {
  // Each test builds a FixedClock before it compiles anything. Its members are constructed in
  // order and their assignments hold for the whole test body, so every run of the test sees the
  // same epoch and zone.
  FixedClock clock;
  const std::string src = "Program Empty\nEnd Empty\n";
  KscRun run = RunKsc({"/s", "empty.kss"}, {{"empty.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // Worked through: S = 276 + 32 + 15 = 323 and M = 8 + 0 = 8, so both header totals are S + M =
  // 331. T and K match the "Total: 15 Bytes" and "CodeLen: 32 Bytes" lines of the statistics
  // below, and G matches "GlobalMem: 8 Bytes".
  const uint32_t K = 32, T = 15, G = 8, L = 0, S = 276 + K + T, M = G + L;
  // The header is little-endian and the trailer big-endian. The 276 zero bytes are 23 rows of 12
  // bytes, the same table that InstallAndOneGlobalSub fills in part. No code words follow the
  // digest here, because K = 32 is the prologue alone.
  Bytes ksa = Cat({Le16(73), Le16(103), Le16(2), Le16(13), Le16(2), Field("Empty", 20), Le32(0),
                   Le32(S + M), Le32(0), Le32(S + M), kNoEntry, kNoEntry, kNoEntry, Le16(0),
                   Le32(0), Le32(S), Le32(S), Le32(M), Zeros(276), Be32(G), Be32(L), Be32(T),
                   Be32(K), Digest(src), kStrings, Zeros(2)});
  EXPECT_EQ(FileBytes(run.dir + "/empty.ksa"), ksa);
  // The token database holds only token 0: one token, 5 bytes of text.
  EXPECT_EQ(FileBytes(run.dir + "/empty.lng"),
            Cat({LngHeader("ENGLISH", 0, 0, "Empty", 1, 5), Text("\fX1\f"), Byte(0)}));
  // Without /g there is no debug file, and without an APPINFO block there is no configuration
  // file. The temporary code table must be gone after a successful run.
  EXPECT_FALSE(FileExists(run.dir + "/empty.app"));
  EXPECT_FALSE(FileExists(run.dir + "/empty.ksd"));
  EXPECT_FALSE(FileExists(run.dir + "/codetab.tmp"));
  // The order of the announcements is fixed: the statistics, then "No errors found", then .ksa
  // before .lng.
  EXPECT_TRUE(Contains(run.out,
                       "\n STATISTICS\n ==========\n\n"
                       " Tokens   : 1\n"
                       " Strings  : 3    Total: 15 Bytes \n"
                       " Globals  : 1357\n"
                       " GlobalMem: 8 Bytes\n"
                       " LocalMem : 0 Bytes\n"
                       " CodeLen  : 32 Bytes\n"
                       "\nNo errors found\n"
                       "./empty.ksa created\n"
                       "./empty.lng created\n"))
      << run.out;
}

// The statistics count the string table that the compiled application
// carries: texts of the APPINFO block that follows the program are not in it.
TEST(CompiledOutputs, StatisticsCountTheStringTableOfTheApplication) {
  FixedClock clock;
  const std::string src =
      "Program Survey\nGlobal Sub Measure\nEnd Measure\nEnd Survey\n"
      "APPINFO\nGENERAL\nSET Author \"A. Surveyor\"\nEND GENERAL\nEND APPINFO\n";
  KscRun run = RunKsc({"/s", "/g", "survey.kss"}, {{"survey.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // Tokens and the string total are the same as those of the empty program, although the source
  // carries the text "A. Surveyor".
  EXPECT_TRUE(Contains(run.out, " Tokens   : 1\n Strings  : 3    Total: 15 Bytes \n")) << run.out;
  // The debug file's string size agrees with the statistics.
  EXPECT_TRUE(Contains(ReadFile(run.dir + "/survey.ksd"), "'-- str \t15\n"));
  // The APPINFO text goes only to the configuration file.
  EXPECT_TRUE(Contains(ReadFile(run.dir + "/survey.app"), "Author=A. Surveyor\n"));
}

// Install and Measure, one CRetJmp each at 16 and 17: K = 36; each frame
// is 18 bytes and the areas follow each other: L = 36.
TEST(CompiledOutputs, InstallAndOneGlobalSub) {
  FixedClock clock;
  const std::string src =
      "Program Survey\nGlobal Sub Install\nEnd Install\nGlobal Sub Measure\nEnd Measure\n"
      "End Survey\n";
  KscRun run = RunKsc({"survey.kss"}, {{"survey.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // Worked through: S = 276 + 36 + 15 = 327, M = 8 + 36 = 44, total 371. Each of the two routines
  // adds one word, so K grows by 2 * 2 bytes.
  const uint32_t K = 36, T = 15, G = 8, L = 36, S = 276 + K + T, M = G + L;
  // Row 1 holds address 17 (Measure) and row 21 holds address 16 (Install). The other 21 rows are
  // zero, giving 23 rows of 12 bytes, the 276 bytes of the empty program.
  Bytes table = Cat({Be32(17), Be32(18), Be32(18), Zeros(19 * 12), Be32(16), Be32(0), Be32(18),
                     Zeros(2 * 12)});
  // Two named slots replace the first of the three empty ones. The two Be16 words after the digest
  // are the code at 16 and 17.
  Bytes ksa = Cat({Le16(90), Le16(103), Le16(2), Le16(13), Le16(2), Field("Survey", 20),
                   Le32(0), Le32(S + M), Le32(0), Le32(S + M), Byte(7), Text("Install"),
                   Le16(20), kNoEntry, kNoEntry, Le16(1), Byte(7), Text("Measure"), Le16(0),
                   Le32(0), Le32(S), Le32(S), Le32(M), table, Be32(G), Be32(L), Be32(T),
                   Be32(K), Digest(src), Be16(0x0B00), Be16(0x0B00), kStrings, Zeros(2)});
  EXPECT_EQ(FileBytes(run.dir + "/survey.ksa"), ksa);
}

TEST(CompiledOutputs, TokenDatabaseWithTokensAndOptions) {
  FixedClock clock;
  const std::string src =
      "Program Dialogs\n"
      "Global Sub Show\n"
      "  MMI_CreateTextDialog(2, \"Left\", \"Right\", \"Left\")\n"
      "End Show\n"
      "End Dialogs\n";
  // The options must reach the header as language GERMAN, article 42 in both places, and char-set
  // byte 7.
  KscRun run = RunKsc({"/lGERMAN", "/a42", "/c263", "dialogs.kss"}, {{"dialogs.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // Three tokens: token 0, "Left" and "Right". The repeated "Left" gets no second entry. The text
  // size 5 + 5 + 6 counts each text with its zero byte.
  EXPECT_EQ(FileBytes(run.dir + "/dialogs.lng"),
            Cat({LngHeader("GERMAN", 42, 7, "Dialogs", 3, 5 + 5 + 6), Text("\fX1\f"), Byte(0),
                 Text("Left"), Byte(0), Text("Right"), Byte(0)}));
}

TEST(CompiledOutputs, ConfigurationFileOfTheSingleSubExample) {
  FixedClock clock;
  const std::string src =
      "Program Survey\nGlobal Sub Measure\nEnd Measure\nEnd Survey\nAPPINFO\nEND APPINFO\n";
  KscRun run = RunKsc({"survey.kss"}, {{"survey.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // The whole file is checked. The date is the fixed clock in month/day/year and 12-hour form.
  // With no ENTRYPOINT, Measure gets default section 30000, and the closing sections count 1
  // function.
  EXPECT_EQ(ReadFile(run.dir + "/survey.app"),
            AppBannerText() + AppGeneralDefaults("09/06/2004 - 10:15:00 AM") +
                AppDefaultSection(30000, "Measure") + AppClosingSections("Survey", 1));
  EXPECT_TRUE(Contains(run.out, "./survey.ksa created\n./survey.lng created\n./survey.app created\n"))
      << run.out;
}

// A global sub with one assignment: the whole debug information file.
TEST(CompiledOutputs, DebugInformationWithCodeListing) {
  FixedClock clock;
  const std::string src =
      "Program Demo\n"
      "Dim n As Integer\n"
      "Global Sub Measure\n"
      "  n = 2\n"
      "End Measure\n"
      "End Demo\n";
  // Only /g is given, so the .ksd is checked in full against hand-worked values.
  KscRun run = RunKsc({"/g", "demo.kss"}, {{"demo.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  EXPECT_EQ(ReadFile(run.dir + "/demo.ksd"),
            KsdHead("demo.kss", "Demo", src) +
            ".stabs \"n:v=-3\", ST_GSYM, 2, 8\n"
            "\n"
            ".stabs \"Measure:S\", ST_FUNC, 3, 16\n"
            ".stabn   ST_LINENO, 16, 4\n"
            ".stabn   ST_LINENO, 22, 5\n"
            "'-- glob\t12\n"
            "'-- loc \t18\n"
            "'-- str \t15\n"
            "'-- code\t46\n"
            "' -> Measure\n"
            "'  16\tCLdImm        -,-,-,integer  2\n"
            "'  19\tCStore   global,-,-,integer  8\n"
            "'  22\tCRetJmp       -,-,-,-        -\n");
  EXPECT_TRUE(Contains(run.out, "./demo.ksd created\n")) << run.out;
}

// One line of each kind of record of a program's file.
TEST(CompiledOutputs, DebugRecordsOfEachKind) {
  FixedClock clock;
  const std::string src =
      "Program Demo\n"                                  // 1
      "Const Limit = 10\n"                              // 2
      "Const Ratio = 2.5\n"                             // 3
      "Const Title = \"A<b>\"\n"                        // 4
      "Dim n As Integer\n"                              // 5
      "Type Pt\n"                                       // 6
      "  x As Double\n"                                 // 7
      "  name As String10\n"                            // 8
      "End Pt\n"                                        // 9
      "Dim p As Pt\n"                                   // 10
      "Dim v(3) As Integer\n"                           // 11
      "Sub Twice(byval a As Integer, s As String)\n"    // 12
      "  Dim t As String10\n"                           // 13
      "  n = a * 2\n"                                   // 14
      "End Twice\n"                                     // 15
      "Function Half(byval d As Double) As Double\n"    // 16
      "  Half = d / 2\n"                                // 17
      "End Half\n"                                      // 18
      "End Demo\n";                                     // 19
  // Each expected line below is searched for on its own, so the order of the records and any other
  // records are not checked.
  KscRun run = RunKsc({"/g", "demo.kss"}, {{"demo.kss", src}});
  ASSERT_EQ(run.rc, 0) << run.out;
  std::string ksd = ReadFile(run.dir + "/demo.ksd");
  // Offsets worked through: n takes 8..12, p (Pt: 8 + 12 = 20 bytes) takes 12..32, and v (three
  // 4-byte integers, 12 bytes) starts at 32. The Pt entry stops before its line number. The '<'
  // and '>' inside Title are written as a backslash and their hex code.
  for (const char* line : {
           ".stabs \"Limit:c-3=10\", ST_GSYM, 2, 0\n",
           ".stabs \"Ratio:c-4=2.5\", ST_GSYM, 3, 0\n",
           ".stabs \"Title:c-2=<A\\3cb\\3e>\", ST_GSYM, 4, 0\n",
           ".stabs \"n:v=-3\", ST_GSYM, 5, 8\n",
           ".stabs \"Pt:t1=s\n            x:-4,0,@s8;\n            name:-17,8,@s12(10);;@s20\", ST_GSYM, ",
           ".stabs \"p:v=1\", ST_GSYM, 10, 12\n",
           ".stabs \"v:v=2=a3;-3;@s4;@s12\", ST_GSYM, 11, 32\n",
           "\n.stabs \"Twice:s\", ST_FUNC, 12, 16\n",
           ".stabs   \"a:v=-3\", ST_PSYM, 12, 18\n",
           ".stabs   \"s:r=-2@s0(255)\", ST_PSYM, 12, 22\n",
           ".stabs   \"t:v=-17@s12(10)\", ST_LSYM, 13, 30\n",
           ".stabn   ST_LINENO, 19, 14\n",
           "\n.stabs \"Half:f\", ST_FUNC, 16, 30\n",
           ".stabs   \"Half:R=-4\", ST_FRET, 0, 26\n",
           ".stabs   \"d:v=-4\", ST_PSYM, 16, 18\n",
       }) {
    EXPECT_TRUE(Contains(ksd, line)) << line << "\n--- in ---\n" << ksd;
  }
}

// The include ends while the declaration read from it is still open: its
// end record follows that declaration's record.
TEST(CompiledOutputs, IncludeRecordsAroundDeclarations) {
  FixedClock clock;
  const std::string src = "Program Inc\n#include \"defs.ksi\"\nDim m As Integer\nEnd Inc\n";
  const std::string defs = "Dim n As Integer\n";
  // The include is given as a second file in the same run directory.
  KscRun run = RunKsc({"/g", "inc.kss"}, {{"inc.kss", src}, {"defs.ksi", defs}});
  ASSERT_EQ(run.rc, 0) << run.out;
  EXPECT_EQ(ReadFile(run.dir + "/inc.ksd"),
            KsdHead("inc.kss", "Inc", src) +
            "\n'>>>>>>>>>>>>\n"
            ".stabs \"|defs.ksi|\", ST_BINCL, 0, 0\n"
            ".stabs \"n:v=-3\", ST_GSYM, 1, 8\n"
            ".stabs \"|defs.ksi|:p" + HexDigest(defs) + "\", ST_EINCL, 0, 0\n"
            "'<<<<<<<<<<<<\n"
            ".stabs \"m:v=-3\", ST_GSYM, 3, 12\n"
            "'-- glob\t16\n'-- loc \t0\n'-- str \t24\n'-- code\t32\n");
}

// Every stamp comes from the one clock: two runs write the same bytes.
TEST(CompiledOutputs, TwoRunsWriteTheSameBytes) {
  FixedClock clock;
  const std::string src =
      "Program Again\nGlobal Sub Show\n  MMI_CreateTextDialog(1, \"A\", \"B\", \"C\")\n"
      "End Show\nEnd Again\nAPPINFO\nEND APPINFO\n";
  // Each RunKsc call gets its own directory (first.dir and second.dir), so the second run cannot
  // see or reuse the first one's outputs.
  KscRun first = RunKsc({"/g", "again.kss"}, {{"again.kss", src}});
  KscRun second = RunKsc({"/g", "again.kss"}, {{"again.kss", src}});
  ASSERT_EQ(first.rc, 0) << first.out;
  for (const char* ext : {".ksa", ".lng", ".app", ".ksd"}) {
    std::string a = ReadFile(first.dir + "/again" + ext);
    // A non-empty check keeps two missing or empty files from passing as equal.
    EXPECT_FALSE(a.empty()) << ext;
    EXPECT_EQ(a, ReadFile(second.dir + "/again" + ext)) << ext;
  }
}

TEST(CompiledOutputs, SystemSymbolFile) {
  FixedClock clock;
  // /e writes the system symbol file, named after the source, instead of a program's debug file.
  KscRun run = RunKsc({"/e", "sysfun.kss"}, {{"sysfun.kss", "Program SysFun\nEnd SysFun\n"}});
  ASSERT_EQ(run.rc, 0) << run.out;
  std::string ksd = ReadFile(run.dir + "/sysfun.ksd");
  // rfind at position 0 is a prefix test: the file must begin with the 'z' stamp and the three
  // scalar types in this order.
  EXPECT_EQ(ksd.rfind(".stabs \"ksc:z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
                      ".stabs \"_String:t-2=b@s1:c\", ST_GSYM, 0, 0\n"
                      ".stabs \"Integer:t-3=b@s4:i\", ST_GSYM, 0, 0\n"
                      ".stabs \"Double:t-4=b@s8:d\", ST_GSYM, 0, 0\n",
                      0),
            0u)
      << ksd.substr(0, 400);
  for (const char* line : {
           ".stabs \"_Token:t-7=b@s4:t\", ST_GSYM, 0, 0\n",
           ".stabs \"CIdType:t-16=b@s4:i\", ST_GSYM, 0, 0\n",
           ".stabs \"True:c-6=1\", ST_GSYM, 0, 0\n",
           ".stabs \"False:c-6=0\", ST_GSYM, 0, 0\n",
           ".stabs \"MMI_INVERSE_ON:c-2=<\\0bR+\\0b>\", ST_GSYM, 0, 0\n",
           ".stabs \"Pi:c-4=3.14159\", ST_GSYM, 0, 0\n",
           ".stabs \"CSV_ROT_MAX_SPEED:c-4=0.78\", ST_GSYM, 0, 0\n",
           ".stabs \"String10:t-17=b@s12(10):s\", ST_GSYM, 0, 0\n",
           ".stabs \"String255:t-23=b@s256(255):s\", ST_GSYM, 0, 0\n",
           ".stabs \"ListArray:t-25=a200;-22;@s32(30);@s6400\", ST_GSYM, 0, 0\n",
           ".stabs \"DATE_Type:",
       }) {
    EXPECT_TRUE(Contains(ksd, line)) << line;
  }
  // Nothing of the program itself.
  for (const char* part : {"ST_SFILE", "ST_PROG", "ST_FUNC", "ST_LINENO", "'-- code", "SysFun"})
    EXPECT_FALSE(Contains(ksd, part)) << part;
}

TEST(CompiledOutputs, GeneratedTables) {
  FixedClock clock;
  // /x1 writes the generated include tables into the run directory.
  KscRun run = RunKsc({"/x1", "p.kss"}, {{"p.kss", "Program P\nEnd P\n"}});
  ASSERT_EQ(run.rc, 0) << run.out;
  // KS_SysTypes.inc is created once and then appended to three times, each announced.
  EXPECT_TRUE(Contains(run.out,
                       ".//KS_SysFun.inc created\n.//KS_SysConst.inc created\n"
                       ".//KS_SysTypes.inc created\n.//KS_SysTypes.inc lines appended\n"
                       ".//KS_SysTypes.inc lines appended\n.//KS_SysTypes.inc lines appended\n"))
      << run.out;
  std::string fun = ReadFile(run.dir + "/KS_SysFun.inc");
  EXPECT_TRUE(Contains(fun, "\n  {_T(\"Close\"), _T(\"Sub Close ( byVal fileId )\")},\n")) << fun;
  EXPECT_TRUE(Contains(fun, " * File         : .//KS_SysFun.inc\n"
                            " * Creation Date: Mon Sep  6 10:15:00 2004\n"));
  std::string types = ReadFile(run.dir + "/KS_SysTypes.inc");
  // Scalar types first, in the global table's order, where "_" comes before
  // the letters; 6 + 56 + 7 (Integer) + 2 passes 70.
  EXPECT_TRUE(Contains(types, "\n\n  _T(\"_Double_TId _Token Angle CIdType Distance Double FileId "
                              "HzAngle \")\n  _T(\"Integer Logical Pressure Subdistance "
                              "Temperature VAngle \")\n"))
      << types;
}

// A table file that cannot be opened is reported and the compile goes on.
TEST(CompiledOutputs, GeneratedTableThatCannotBeOpened) {
  FixedClock clock;
  // A file inside a directory named KS_SysFun.inc makes that name a directory, so opening it as a
  // file fails. The run still ends with code 0.
  KscRun run = RunKsc({"/x1", "p.kss"},
                      {{"p.kss", "Program P\nEnd P\n"}, {"KS_SysFun.inc/in-the-way", ""}});
  EXPECT_EQ(run.rc, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "ERROR: Could not open: .//KS_SysFun.inc\n"
                                ".//KS_SysConst.inc created\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "No errors found\n")) << run.out;

  // One that opens but does not take its text is not announced as created.
  if (!FileExists("/dev/full")) return;
  // The second half builds its own directory, because the symlink must exist before the compiler
  // runs.
  std::string dir = MakeTempDir();
  WriteFile(dir + "/p.kss", "Program P\nEnd P\n");
  // Writes through this link fail on a full device, but the open succeeds, so the "Could not
  // write" path is tested rather than the "Could not open" one.
  ASSERT_EQ(symlink("/dev/full", (dir + "/KS_SysConst.inc").c_str()), 0);
  run = RunKscIn(dir, {"/x1", "p.kss"});
  EXPECT_EQ(run.rc, 0) << run.out;
  // The failure is reported, and the tables before and after it are still written.
  EXPECT_TRUE(Contains(run.out, ".//KS_SysFun.inc created\n"
                                "ERROR: Could not write: .//KS_SysConst.inc\n"
                                ".//KS_SysTypes.inc created\n"))
      << run.out;
}

TEST(CompiledOutputs, FailedCompileLeavesNothingBehind) {
  FixedClock clock;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/s", "bad.kss"}, std::vector<std::string>{"/s", "/g", "bad.kss"},
        std::vector<std::string>{"/s", "/e", "bad.kss"}}) {
    KscRun run = RunKsc(args, {{"bad.kss", "Program\nGlobal Sub Measure\nEnd Measure\nEnd\n"
                                            "APPINFO\nEND APPINFO\n"}});
    EXPECT_EQ(run.rc, 2);
    EXPECT_TRUE(Contains(run.out,
                         "\n STATISTICS\n ==========\n\n"
                         " Tokens   : 1\n"
                         " Strings  : 3    Total: 15 Bytes \n"
                         " Globals  : 1356\n"
                         "\nbad.kss(2)(1): error 15"))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "created")) << run.out;
    for (const char* ext : {".ksa", ".lng", ".app", ".ksd"})
      EXPECT_FALSE(FileExists(run.dir + "/bad" + ext)) << ext;
    // The temporary code table is also removed on failure.
    EXPECT_FALSE(FileExists(run.dir + "/codetab.tmp"));
  }
}

// An output that cannot be written in full is an error, not a file
// announced as created: each output in turn is a link to a full device.
TEST(CompiledOutputs, OutputThatCannotBeWrittenFailsTheCompile) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FixedClock clock;
  const std::string src = "Program P\nGlobal Sub Measure\nEnd Measure\nEnd P\nAPPINFO\nEND APPINFO\n";
  struct Case {
    const char* option;
    const char* ext;
  } cases[] = {{"/g", ".ksd"}, {"/e", ".ksd"}, {"/g", ".app"}, {"/g", ".ksa"}, {"/g", ".lng"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.ext);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/p.kss", src);
    // Only the output under test is a link; the other outputs can be written normally.
    ASSERT_EQ(symlink("/dev/full", (dir + "/p" + c.ext).c_str()), 0);
    KscRun run = RunKscIn(dir, {c.option, "p.kss"});
    EXPECT_EQ(run.rc, 2) << run.out;
    // The failed write is named, at the end of the source (line 6 holds
    // "END APPINFO"), and the run never claims success.
    EXPECT_TRUE(Contains(run.out, std::string("could not write file \"./p") + c.ext + "\".\n"
                                  "p.kss(6)(12): error 81, cannot open file\n"
                                  "Terminated because of error\n"))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "No errors found")) << run.out;
    EXPECT_FALSE(Contains(run.out, "created")) << run.out;
  }
}

// A second compile over the outputs of a first one: a plain output file is
// replaced with its permission bits kept, while an output that is a second
// name of a file or a symbolic link is written through, as before.
TEST(CompiledOutputs, OutputsThatExistAreReplacedOrWrittenThrough) {
  FixedClock clock;
  const std::string src = "Program P\nGlobal Sub Measure\nEnd Measure\nEnd P\nAPPINFO\nEND APPINFO\n";
  // The run in a clean directory gives the reference bytes for every output.
  KscRun fresh = RunKsc({"/g", "p.kss"}, {{"p.kss", src}});
  ASSERT_EQ(fresh.rc, 0) << fresh.out;

  std::string dir = MakeTempDir();
  WriteFile(dir + "/p.kss", src);
  const std::string stale(5000, 'x');  // longer than any output: nothing of it may stay
  // p.ksa is a plain file, p.lng becomes a hard link to other.lng, and p.ksd becomes a symlink to
  // target.ksd. p.app is plain too.
  for (const char* name : {"p.ksa", "other.lng", "target.ksd", "p.app"}) WriteFile(dir + "/" + name, stale);
  ASSERT_EQ(chmod((dir + "/p.ksa").c_str(), 0640), 0);
  ASSERT_EQ(link((dir + "/other.lng").c_str(), (dir + "/p.lng").c_str()), 0);
  ASSERT_EQ(symlink("target.ksd", (dir + "/p.ksd").c_str()), 0);
  KscRun again = RunKscIn(dir, {"/g", "p.kss"});
  ASSERT_EQ(again.rc, 0) << again.out;

  for (const char* ext : {".ksa", ".lng", ".ksd", ".app"})
    EXPECT_EQ(ReadFile(dir + "/p" + ext), ReadFile(fresh.dir + "/p" + ext)) << ext;
  struct stat st;
  ASSERT_EQ(stat((dir + "/p.ksa").c_str(), &st), 0);
  // A replaced plain file keeps mode 0640 instead of taking a fresh file's default mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The hard link is written through, so the other name sees the new text.
  EXPECT_EQ(ReadFile(dir + "/other.lng"), ReadFile(fresh.dir + "/p.lng"));
  ASSERT_EQ(lstat((dir + "/p.ksd").c_str(), &st), 0);
  // lstat checks the link itself: it must still be a symlink, and its target must hold the output.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir + "/target.ksd"), ReadFile(fresh.dir + "/p.ksd"));

  // A file its owner may not write stays refused (the superuser may write any).
  if (geteuid() != 0) {
    // A mode of 0444 denies the owner write access, and the run must end with code 2. The euid
    // check above skips this for root, which may write regardless.
    ASSERT_EQ(chmod((dir + "/p.ksa").c_str(), 0444), 0);
    KscRun refused = RunKscIn(dir, {"/g", "p.kss"});
    EXPECT_EQ(refused.rc, 2);
    EXPECT_TRUE(Contains(refused.out, "could not create file \"./p.ksa\".\n")) << refused.out;
  }
}

namespace {

// Compiles `name` with the debug information option and checks that the
// decoder reads from the compiled application, instruction by instruction,
// what the code listing shows.
void RoundTrip(const std::string& name, const std::map<std::string, std::string>& files,
               const std::vector<std::string>& extraArgs = {}) {
  SCOPED_TRACE(name);
  // Drops the last four characters, so `name` must end in a four-character extension such as
  // ".kss".
  std::string base = name.substr(0, name.size() - 4);
  std::vector<std::string> args = extraArgs;
  // /g goes first so that a .ksd with the listing is written; extra options follow it, and the
  // source name comes last.
  args.insert(args.begin(), "/g");
  args.push_back(name);
  KscRun run = RunKsc(args, files);
  ASSERT_EQ(run.rc, 0) << run.out;
  Bytes ksa = FileBytes(run.dir + "/" + base + ".ksa");
  KsaFile k;
  std::string why;
  ASSERT_TRUE(DecodeKsa(ksa.data(), ksa.size(), &k, &why)) << why;
  EXPECT_TRUE(FileExists(run.dir + "/" + base + ".lng"));
  std::string ksd = ReadFile(run.dir + "/" + base + ".ksd");
  // Only the part from the first size line on is read, which skips the records above it.
  size_t listing = ksd.find("'-- glob");
  ASSERT_NE(listing, std::string::npos);
  std::istringstream lines(ksd.substr(listing));
  std::string line;
  int32_t expected = kPrologueWords;
  while (std::getline(lines, line)) {
    // Keeps only lines of the form "'" + a 4-character address + a tab. For example, "'
    // 16\tCLdImm ..." gives address 16, while "' -> Measure" is skipped because its sixth
    // character is not a tab.
    if (line.size() < 6 || line[0] != '\'' || line[5] != '\t') continue;
    int32_t address = std::stoi(line.substr(1, 4));
    // The addresses must run without gaps: each equals the previous address plus that
    // instruction's word count, starting at kPrologueWords.
    ASSERT_EQ(address, expected) << line;
    Instruction in{};
    ASSERT_TRUE(DecodeInstruction(k.code.data(), k.code.size(), address, &in)) << line;
    std::string text = line.substr(6);
    // The listing names a call's target after " -> ", and that part is cut off before comparing
    // with the decoder's text.
    if (in.op == CCall || in.op == CCallFct || in.op == CSysCall) text.erase(text.find(" -> "));
    // A lambda with no captures cannot see the local k, so k is reached through this static
    // pointer, which is reset on every line.
    static const KsaFile* strings;
    strings = &k;
    // String immediates are read back from the decoded string table.
    std::string decoded = FormatInstruction(in, [](uint16_t at) -> const char* {
      // Offsets past the end of the decoded string table give nullptr.
      return at < strings->strings.size()
                 ? reinterpret_cast<const char*>(strings->strings.data()) + at
                 : nullptr;
    });
    EXPECT_EQ(decoded, text);
    expected = address + in.words;
  }
  // K is counted in bytes, twice the words. In DebugInformationWithCodeListing, code ends at word
  // 23, so K is 46.
  EXPECT_EQ(uint32_t(expected) * 2, k.K);
}

}  // namespace

// Every example compiles to all its outputs and round-trips.
TEST(CompiledOutputs, ExamplesRoundTripThroughTheDecoder) {
  FixedClock clock;
  std::string examples = std::string(KSC_SOURCE_DIR) + "/examples";
  DIR* d = opendir(examples.c_str());
  ASSERT_TRUE(d);
  std::vector<std::string> names;
  // Keeps names longer than four characters that end in ".kss". The order that readdir returns
  // them in does not matter, since each is tested on its own.
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".kss") == 0) names.push_back(n);
  }
  closedir(d);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names)
    RoundTrip(name, {{name, ReadFile(examples + "/" + name)}}, {"/i" + examples});
}

// A program that uses most instructions: jumps of each kind, calls,
// system calls, subscripts, block moves, immediates of each type.
TEST(CompiledOutputs, InstructionTourRoundTripsThroughTheDecoder) {
  FixedClock clock;
  // Each line adds constructs for the decoder to read back. Every instruction in the listing must
  // format to the same text it has there.
  RoundTrip("tour.kss", {{"tour.kss",
    "Program Tour\n"
    "Dim n As Integer\n"
    "Dim d As Double\n"
    "Dim s As String*20\n"
    "Dim flags(4) As Logical\n"
    "Type Pt\n"
    "  x As Double\n"
    "  y As Double\n"
    "End Pt\n"
    "Dim p As Pt\n"
    "Dim q As Pt\n"
    "Function Twice(byval a As Integer) As Integer\n"
    "  Twice = a * 2\n"
    "End Twice\n"
    "Sub Show(byval k As Integer, t As String)\n"
    "  Dim i As Integer\n"
    "  For i = 1 To k Step 2\n"
    "    t = t + \"x\"\n"
    "  Next i\n"
    "End Show\n"
    "Global Sub Measure\n"
    "  Label Failed\n"
    "  On Error Goto Failed\n"
    "  n = Twice(3) + Len(s)\n"
    "  d = n / 4 + Pi\n"
    "  s = Left$(s, 2)\n"
    "  flags(2) = n > 3 And Not flags(1)\n"
    "  p = q\n"
    "  p.x = d\n"
    "  If n = 1 Then\n"
    "    n = 2\n"
    "  ElseIf n = 2 Then\n"
    "    n = 3\n"
    "  Else\n"
    "    n = 4\n"
    "  End If\n"
    "  Select Case n\n"
    "  Case 1, 2\n"
    "    d = 1.5\n"
    "  Case Else\n"
    "    d = -2.25\n"
    "  End Select\n"
    "  Do While n < 10\n"
    "    n = n + 1\n"
    "    If n = 5 Then\n"
    "      Exit\n"
    "    End If\n"
    "  Loop\n"
    "  Show(n, s)\n"
    "  MMI_CreateTextDialog(2, \"Caption\", \"Right\", \"Help\")\n"
    "  Write n\n"
    "  Exit Sub\n"
    "Failed:\n"
    "  On Error Resume Next\n"
    "End Measure\n"
    "End Tour\n"
  }});
}

// The build places the system symbol file beside the compiler.
TEST(CompiledOutputs, SystemSymbolFileBesideTheCompiler) {
  std::string binary = KSC_BINARY;
  // The file is looked for in the directory part of KSC_BINARY, which is everything before the
  // last '/'.
  std::string ksd = ReadFile(binary.substr(0, binary.rfind('/')) + "/sysfun.ksd");
  // No FixedClock is set in this test, so the check stops before the date: only the 'z' stamp and
  // the version prefix are compared.
  EXPECT_EQ(ksd.rfind(".stabs \"ksc:z<02.13.02-", 0), 0u) << ksd.substr(0, 200);
  EXPECT_TRUE(Contains(ksd, ".stabs \"Integer:t-3=b@s4:i\", ST_GSYM, 0, 0\n"));
  EXPECT_FALSE(Contains(ksd, "ST_PROG"));
}
