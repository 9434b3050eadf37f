// Application configuration file: the APPINFO block read with the scanner
// and the file worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kscapp.h"
#include "kscdiag.h"
#include "kscksa.h"
#include "kscscan.h"
#include "outputs_testutil.h"
#include "support/kscrun.h"

namespace {

using namespace outtest;

// Tests for the application file written from the APPINFO block that follows a program. RunAppInfo
// writes the block to a temporary source, sets up the scanner, registers the given subs and
// Install as global routines, calls AppWrite and returns the error number, whether a file was
// written and the file's text. The expected texts are put together from the banner and the section
// helpers of outputs_testutil, and the fixed epoch and time zone make the date lines repeatable.
// The tests cover an empty block, key order and sections, the blocks that must fail, and the AM/PM
// rule of AppDate.
const std::string kBanner = AppBannerText();

// Results of one RunAppInfo call, taken before the cleanup calls reset the compiler state.
struct AppRun {
  int error;       // message number of the run's error, 0 without one
  // What AppWritten reports right after AppWrite; false for every failing block and for an empty
  // rest.
  bool written;
  std::string text;
};

// Reads `block` as the rest of a source after "end", with the given
// ordinary global subs (and "Install" as routine 20), and writes the file.
AppRun RunAppInfo(const std::string& block, const std::vector<std::string>& subs) {
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1094483700");  // 6 September 2004, 15:15:00
  ScopedEnv tz("TZ", "UTC");
  // tzset makes the TZ change take effect for the time conversions in this process.
  tzset();
  std::string dir = MakeTempDir();
  std::string src = dir + "/rest.kss", app = dir + "/rest.app";
  WriteFile(src, block);
  // Diagnostics, lexer and KSA state are reset so each run starts clean, whatever an earlier case
  // left behind.
  ResetDiagnostics();
  InitLexer();
  OpenSource(src.c_str());
  KsaReset();
  // Subs take global routine slots 0, 1, ... in the given order; subs with no EntryPoint block get
  // their sections in this order, after any described ones.
  for (size_t i = 0; i < subs.size(); ++i) {
    g_globalRoutines[i].used = true;
    snprintf(g_globalRoutines[i].name, sizeof g_globalRoutines[i].name, "%s", subs[i].c_str());
  }
  // Install sits in slot 20, apart from the ordinary subs; the tests expect no section for it, and
  // an EntryPoint for it is refused.
  g_globalRoutines[20].used = true;
  strcpy(g_globalRoutines[20].name, "Install");
  EXPECT_TRUE(AppOpen(app.c_str()));
  // Reads the first token, so AppWrite starts on the block's first word.
  NextToken();
  AppWrite("Survey");
  // The error and the written flag are read before AppClose and the other cleanup.
  AppRun run{Failed() ? g_lastError.number : 0, AppWritten(), ""};
  AppClose(false);
  CloseSource();
  FreeNameTable();
  KsaReset();
  // The file is read only after AppClose; when nothing was written the text is empty.
  run.text = ReadFile(app);
  ResetDiagnostics();
  return run;
}

}  // namespace

TEST(AppFile, SingleSubWithEmptyBlock) {
  // An empty block with one sub gives the default General section and a default section 30000 for
  // that sub.
  AppRun run = RunAppInfo("APPINFO\nEND APPINFO\n", {"Measure"});
  ASSERT_EQ(run.error, 0);
  EXPECT_TRUE(run.written);
  EXPECT_EQ(run.text, kBanner + AppGeneralDefaults("09/06/2004 - 03:15:00 PM") +
                          AppDefaultSection(30000, "Measure") + AppClosingSections("Survey", 1));
}

// Keywords ignore case, END stake closes EntryPoint Stake, and keys are written in their own
// spelling ("theomodel" becomes "Theo Model"); keys set in the source come first, then the
// defaults, and the described sub Stake takes 30000 ahead of Measure and Area.
TEST(AppFile, KeysInSourceOrderDescribedSubsFirst) {
  AppRun run = RunAppInfo(
      "appinfo\n"
      "  General\n"
      "    Set theomodel \"TPS1100\"\n"
      "    SET Author \"A. Surveyor\"\n"
      "  End General\n"
      "  EntryPoint Stake\n"
      "    SET Help \"Stakes out points\"\n"
      "    SET capsh \"STK\"\n"
      "  END stake\n"
      "END APPINFO",
      {"Measure", "Stake", "Area"});
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(run.text, kBanner +
                          "[General Information]\n"
                          "Theo Model=TPS1100\n"
                          "Author=A. Surveyor\n"
                          "Create Date=09/06/2004 - 03:15:00 PM\n"
                          "Tool Version=2.13.2\n"
                          "Modify Date=09/06/2004 - 03:15:00 PM\n"
                          "Desc=No Description Available\n"
                          "\n"
                          "[30000]\n"
                          "Help=Stakes out points\n"
                          "CapSh=STK\n"
                          "Internal=Stake\n"
                          "CapLg=Stake\n"
                          "Desc=No Description Available\n"
                          "\n" +
                          AppDefaultSection(30001, "Measure") + AppDefaultSection(30002, "Area") +
                          AppClosingSections("Survey", 3));
}

TEST(AppFile, NothingAfterTheProgram) {
  // No APPINFO at all is not an error: nothing is written and the file stays empty.
  AppRun run = RunAppInfo("", {"Measure"});
  EXPECT_EQ(run.error, 0);
  EXPECT_FALSE(run.written);
  EXPECT_EQ(run.text, "");
}

// Each bad block stops with its own message number and no file is written; the cases include a
// missing END APPINFO, text after it, a key repeated in another case, a key not allowed in its
// section, a non-text value, an unknown or repeated entry point, and an END with the wrong name.
TEST(AppFile, BlockErrors) {
  struct Case {
    const char* block;
    int error;
  } cases[] = {
      {"Measure\n", 88},
      {"APPINFO\n", 88},
      {"APPINFO\nEND GENERAL\n", 88},
      {"APPINFO\nEND APPINFO\nx\n", 38},
      {"APPINFO\nGENERAL\nEND APPINFO\n", 87},
      {"APPINFO\nGENERAL\nSET Author \"a\"\nENTRYPOINT Measure\n", 42},
      {"APPINFO\nGENERAL\nSET Desc \"a\"\nSET DESC \"b\"\n", 86},
      {"APPINFO\nGENERAL\nSET Colour \"red\"\n", 86},
      {"APPINFO\nGENERAL\nSET CapLg \"x\"\n", 86},
      {"APPINFO\nGENERAL\nSET 5 \"x\"\n", 86},
      {"APPINFO\nGENERAL\nSET Author 5\n", 35},
      {"APPINFO\nENTRYPOINT Install\n", 70},
      {"APPINFO\nENTRYPOINT Nowhere\n", 70},
      {"APPINFO\nENTRYPOINT Measure\nSET Author \"x\"\n", 86},
      {"APPINFO\nENTRYPOINT Measure\nEND Stake\n", 70},
      {"APPINFO\nENTRYPOINT Measure\nEND Measure\nENTRYPOINT measure\n", 70},
  };
  for (const Case& c : cases) {
    AppRun run = RunAppInfo(c.block, {"Measure", "Stake"});
    EXPECT_EQ(run.error, c.error) << c.block;
    EXPECT_FALSE(run.written) << c.block;
  }
}

// The hour is kept up to 12 with AM (midnight is 00, noon 12 AM) and
// less 12 with PM after that.
TEST(AppFile, DateHalvesOfTheDay) {
  struct Case {
    int hour;
    const char* text;
  } cases[] = {{0, "09/06/2004 - 00:05:07 AM"},
               {9, "09/06/2004 - 09:05:07 AM"},
               {12, "09/06/2004 - 12:05:07 AM"},
               {13, "09/06/2004 - 01:05:07 PM"},
               {23, "09/06/2004 - 11:05:07 PM"}};
  // AppDate takes the broken-down time as given, so the time zone and epoch play no part here.
  for (const Case& c : cases) {
    struct tm t = {};
    t.tm_year = 104;
    t.tm_mon = 8;
    t.tm_mday = 6;
    t.tm_hour = c.hour;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(AppDate(t), c.text) << c.hour;
  }
}
