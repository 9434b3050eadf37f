// The driver's command line and its outcomes, run in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ksclib/ksc.h"
#include "ksc_util.h"
#include "support/kscrun.h"

namespace {

// Runs the compiler's command-line driver in-process and checks its printed text, its result code,
// the options it parsed into g_options, the files it leaves and the last-error record. AfterBanner
// strips the banner line so the tests compare only what follows. Command-line errors end with
// error 92 and file errors with error 81, each followed by "Terminated because of error" and
// result 2. After any error no output or scratch file may remain.
const char kBannerStart[] = "Marox - Kestrel Compiler Rel. 2.13.02 - ";

// The output after the banner line.
std::string AfterBanner(const std::string& out) {
  // The banner must open the output. Without a newline nothing follows it, so an empty string is
  // returned.
  EXPECT_EQ(out.rfind(kBannerStart, 0), 0u) << out;
  size_t nl = out.find('\n');
  return nl == std::string::npos ? std::string() : out.substr(nl + 1);
}

TEST(Driver, HelpPrintsUsageCompilesNothingAndSucceeds) {
  const std::string usage =
      "\n  ksc [options] <filename> \n"
      "    options:\n"
      "      /h        print this help\n"
      "      /s        print statistics\n"
      "      /l<name>  set language name of token database, default: \"ENGLISH\"\n"
      "      /c<num>   set character set of token database, default: 0\n"
      "      /a<num>   set article number of object file, default: 0\n"
      "      /p<name>  set output path name\n"
      "      /f<name>  set name for output, default: name of source file\n"
      "      /w<name>  set path for temporary files\n";
  // All five spellings of help print the same usage text, return 0 and create no outputs.
  for (const char* help : {"/h", "/H", "/?", "-h", "--help"}) {
    KscRun r = RunKsc({help, "prog.kss"}, {{"prog.kss", "program P\nend\n"}});
    EXPECT_EQ(r.rc, 0) << help;
    EXPECT_EQ(AfterBanner(r.out), usage) << help;
    EXPECT_FALSE(FileExists(r.dir + "/prog.ksa")) << help;
    EXPECT_FALSE(FileExists(r.dir + "/prog.lng")) << help;
  }
}

TEST(Driver, CommandLineErrorsEndWithError92) {
  struct Case {
    std::vector<std::string> args;
    std::string messages;  // printed before the diagnostic
  } cases[] = {
      {{}, "error: no input file specified\n"},
      {{"a.kss", "b.kss"}, "more than one file name\n"},
      {{"a.kss", "b.kss", "c.kss"}, "more than one file name\nmore than one file name\n"},
      {{"/sx", "a.kss"}, "unrecognized option value: x (should be + or -)\n"},
      {{"-g*", "a.kss"}, "unrecognized option value: * (should be + or -)\n"},
      {{"/E1", "a.kss"}, "unrecognized option value: 1 (should be + or -)\n"},
      {{"/q", "a.kss"}, "unknown option: q\n"},
      {{"-Z", "/y"}, "unknown option: Z\nunknown option: y\n"},
  };
  for (const auto& c : cases) {
    // Arguments are checked before any file is read: each bad one prints its own line, so three
    // names give two "more than one file name" lines.
    KscRun r = RunKsc(c.args);
    EXPECT_EQ(r.rc, 2);
    std::string rest = AfterBanner(r.out);
    ASSERT_EQ(rest.rfind(c.messages, 0), 0u) << rest;
    rest = rest.substr(c.messages.size());
    // The position is not a source position: the name as given, line 0.
    EXPECT_NE(rest.find("(0)(1): error 92, invalid compiler option\n"
                        "Terminated because of error\n"),
              std::string::npos)
        << rest;
    long line = -1;
    int column = -1, number = -1;
    EXPECT_NE(ksc_get_last_error(&line, &column, &number), nullptr);
    EXPECT_EQ(number, 92);
    EXPECT_EQ(line, 0);
  }
}

TEST(Driver, OptionValues) {
  struct Case {
    std::vector<std::string> args;
    bool stats, debug, sys, tables;
  } cases[] = {
      {{"/s"}, true, false, false, false},
      {{"/s+", "/s-"}, false, false, false, false},
      {{"/g", "/e"}, false, false, true, false},
      {{"/e", "/g"}, false, true, false, false},
      {{"-g+", "-e-"}, false, true, false, false},
      {{"/G", "/X1"}, false, true, false, true},
      {{"/x2"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("missing.kss");
    // The source is missing, but the options are still parsed into g_options before the file
    // error.
    KscRun r = RunKsc(args);
    // A later option overrides an earlier one. /g sets debug info and /e system symbols, and only
    // the last of the two stays set. /X1 turns on tables, /x2 does not.
    EXPECT_EQ(g_options.statistics, c.stats) << r.out;
    EXPECT_EQ(g_options.debugInfo, c.debug) << r.out;
    EXPECT_EQ(g_options.sysSymbols, c.sys) << r.out;
    EXPECT_EQ(g_options.genTables, c.tables) << r.out;
  }
  RunKsc({"/lGERMAN_LANGUAGE_NAME_TOO_LONG", "/c200", "/a-17", "x.kss"});
  // The language name is cut to 19 characters.
  EXPECT_STREQ(g_options.language, "GERMAN_LANGUAGE_NAM");
  EXPECT_EQ(g_options.charSet, 200);
  EXPECT_EQ(g_options.article, -17);
  // A plain run restores the defaults, so values from the previous run do not carry over.
  RunKsc({"x.kss"});
  EXPECT_STREQ(g_options.language, "ENGLISH");
  EXPECT_EQ(g_options.charSet, 0);
  EXPECT_EQ(g_options.article, 0);
}

TEST(Driver, DerivedNames) {
  struct Case {
    std::vector<std::string> args;
    const char* base;
    const char* record;
  } cases[] = {
      {{"prog.kss"}, "./prog", "prog.kss"},
      {{"src/prog.kss"}, "src/prog", "prog.kss"},
      {{"src\\sub\\prog.kss"}, "src/sub/prog", "prog.kss"},
      {{"prog.kestrel"}, "./prog.kestrel", "prog.kestrel"},
      {{"prog.k"}, "./prog", "prog.k"},
      {{"a.b.kss"}, "./a.b", "a.b.kss"},
      {{"/pout", "src/prog.kss"}, "out/prog", "prog.kss"},
      {{"-pout/", "src/prog.kss"}, "out/prog", "prog.kss"},
      {{"/fapp.x", "/pout\\dir", "src/prog.kss"}, "out/dir/app.x", ""},
      {{"/fapp", "src/prog.kss"}, "src/app", ""},
  };
  for (const auto& c : cases) {
    RunKsc(c.args);
    // The base is the source's directory, or "./", plus the name without its last extension, with
    // backslashes turned into slashes. /p replaces the directory without doubling a trailing
    // slash, and /f replaces the name and empties the source record name.
    EXPECT_STREQ(g_options.outputBase, c.base);
    EXPECT_STREQ(g_options.sourceRecordName, c.record);
  }
  RunKsc({"/wtmpdir", "prog.kss"});
  // The temp path gets a trailing slash, and without /w it is the run directory.
  EXPECT_STREQ(g_options.tempPath, "tmpdir/");
  KscRun r = RunKsc({"prog.kss"});
  EXPECT_EQ(std::string(g_options.tempPath), r.dir + "/");
}

TEST(Driver, OverlongBaseNameIsAnOptionError) {
  std::string path(200, 'p');
  std::string name(60, 'n');
  // 200 + '/' + 60 gives 261 characters, more than the base may hold, so the run stops with error
  // 92.
  KscRun r = RunKsc({"/p" + path, name + ".kss"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("error 92, invalid compiler option"), std::string::npos) << r.out;
  // 254 characters still fit.
  r = RunKsc({"/p" + path, std::string(254 - 201, 'n') + ".kss"});
  EXPECT_EQ(r.out.find("error 92"), std::string::npos) << r.out;
  // Over-long option values and file names are cut or refused, never overrun.
  r = RunKsc({"/p" + std::string(400, 'q'), "/w" + std::string(400, 'w'),
              "/f" + std::string(400, 'f'), "/l" + std::string(400, 'l'),
              "/i" + std::string(400, 'i'), std::string(400, 's')});
  EXPECT_EQ(r.rc, 2);
}

TEST(Driver, MissingSourceIsError81AndLeavesNoFiles) {
  KscRun r = RunKsc({"nothere.kss"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("could not open source file \"nothere.kss\".\n"
                       "nothere.kss(0)(1): error 81, cannot open file\n"
                       "Terminated because of error\n"),
            std::string::npos)
      << r.out;
  // A missing source stops the run before any output or scratch file is created.
  EXPECT_FALSE(FileExists(r.dir + "/nothere.lng"));
  EXPECT_FALSE(FileExists(r.dir + "/nothere.ksa"));
  EXPECT_FALSE(FileExists(r.dir + "/codetab.tmp"));
}

const char kProgram[] = "program P\r\nend\r\n";

TEST(Driver, SuccessKeepsAndAnnouncesTheOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> created;  // in the order they are announced
    std::string scratchDir;
  } cases[] = {
      {{"prog.kss"}, {"./prog.ksa", "./prog.lng"}, ""},
      {{"/g", "src/prog.kss"}, {"src/prog.ksa", "src/prog.lng", "src/prog.ksd"}, ""},
      {{"-e", "/pout", "/fapp.x", "src\\prog.kss"},
       {"out/app.x.ksa", "out/app.x.lng", "out/app.x.ksd"}, ""},
      {{"/wtmp", "-s-", "prog.kss"}, {"./prog.ksa", "./prog.lng"}, "tmp/"},
  };
  for (const auto& c : cases) {
    KscRun r = RunKsc(c.args, {{"prog.kss", kProgram}, {"src/prog.kss", kProgram},
                               {"out/.keep", ""}, {"tmp/.keep", ""}});
    EXPECT_EQ(r.rc, 0) << r.out;
    std::string tail = "No errors found\n";
    // Each output is announced after "No errors found" in the order ksa, lng, ksd, and each must
    // exist.
    for (const auto& name : c.created) {
      tail += name + " created\n";
      EXPECT_TRUE(FileExists(r.dir + "/" + name)) << name;
    }
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // No configuration section: the configuration file is not kept.
    std::string base = c.created[0].substr(0, c.created[0].size() - 4);
    EXPECT_FALSE(FileExists(r.dir + "/" + base + ".app"));
    EXPECT_FALSE(FileExists(r.dir + "/" + c.scratchDir + "codetab.tmp"));
  }
}

// The environment calls the compiler under the user's locale, whose decimal
// separator may be a comma: the outputs are the same there.
TEST(Driver, OutputsDoNotDependOnTheLocale) {
  KscRun r;
  {
    ScopedCommaLocale comma;
    // The run stays inside the scope so the comma locale is in force while the compiler formats
    // 1.5.
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma";
    r = RunKsc({"/g", "prog.kss"}, {{"prog.kss", "program P\r\nconst C = 1.5\r\nend\r\n"}});
  }
  ASSERT_EQ(r.rc, 0) << r.out;
  std::string ksd = ReadFile(r.dir + "/prog.ksd");
  // The constant must print with a decimal point, as in the C locale.
  EXPECT_NE(ksd.find("\"C:c-4=1.5\""), std::string::npos) << ksd;
}

// No output stays behind after an error, wherever the run stopped.
TEST(Driver, ErrorsDeleteEveryOutput) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string expected;  // the printed text after the banner
  } cases[] = {
      {{"/g", "/wtmp", "prog.kss"},
       {{"prog.kss", "@\r\nprogram P\r\nend\r\n"}, {"tmp/.keep", ""}},
       "prog.kss(1)(1): error 1, invalid character\nTerminated because of error\n"},
      {{"/e", "prog.kss"},
       {{"prog.kss", "\"\\d999\"\r\n"}},
       "prog.kss(1)(1): error 2, invalid special character encoding, < \\d255 expected\n"
       "Terminated because of error\n"},
      {{"/pnodir", "prog.kss"},
       {{"prog.kss", kProgram}},
       "could not create file \"nodir/prog.lng\".\n"
       "prog.kss(0)(1): error 81, cannot open file\nTerminated because of error\n"},
      {{"prog.kss"},
       {{"prog.kss", kProgram}, {"prog.ksa/.keep", ""}},
       "could not create file \"./prog.ksa\".\n"
       "prog.kss(0)(1): error 81, cannot open file\nTerminated because of error\n"},
      {{"/g", "prog.kss"},
       {{"prog.kss", kProgram}, {"prog.ksd/.keep", ""}},
       "could not create file \"./prog.ksd\".\n"
       "prog.kss(0)(1): error 81, cannot open file\nTerminated because of error\n"},
      {{"/w" + std::string(250, 'w'), "prog.kss"},
       {{"prog.kss", kProgram}},
       "path for file \"codetab.tmp\" too long.\n"
       "prog.kss(0)(1): error 81, cannot open file\nTerminated because of error\n"},
  };
  for (const auto& c : cases) {
    KscRun r = RunKsc(c.args, c.files);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(AfterBanner(r.out), c.expected);
    // Whichever step failed, none of these outputs or scratch files may remain.
    for (const char* name : {"prog.lng", "prog.app", "tmp/codetab.tmp", "codetab.tmp"})
      EXPECT_FALSE(FileExists(r.dir + "/" + name)) << name << " after " << c.expected;
    // A directory named like an output blocks its creation and remains, so only then is that path
    // not checked.
    if (!c.files.count("prog.ksa/.keep")) EXPECT_FALSE(FileExists(r.dir + "/prog.ksa"));
    if (!c.files.count("prog.ksd/.keep")) EXPECT_FALSE(FileExists(r.dir + "/prog.ksd"));
    EXPECT_TRUE(FileExists(r.dir + "/prog.kss"));
  }
}

// A source that bears an output's name is never overwritten by that output.
TEST(Driver, AnOutputNeverReplacesTheSource) {
  struct Case {
    std::vector<std::string> args;
    std::string source;
    std::string output;  // as announced in the message
  } cases[] = {
      {{"prog.lng"}, "prog.lng", "./prog.lng"},
      {{"prog.ksa"}, "prog.ksa", "./prog.ksa"},
      {{"/fprog", "prog.app"}, "prog.app", "./prog.app"},
      {{"/g", "prog.ksd"}, "prog.ksd", "./prog.ksd"},
  };
  for (const auto& c : cases) {
    // The source carries an output's name, so creating that output would overwrite it; the run
    // must refuse with error 81.
    KscRun r = RunKsc(c.args, {{c.source, kProgram}});
    EXPECT_EQ(r.rc, 2) << c.source;
    EXPECT_EQ(AfterBanner(r.out), "could not create file \"" + c.output + "\".\n" + c.source +
                                      "(0)(1): error 81, cannot open file\n"
                                      "Terminated because of error\n");
    // The source's contents are unchanged.
    EXPECT_EQ(ReadFile(r.dir + "/" + c.source), kProgram) << c.source;
  }
  // The scratch file has a name of its own: a source called like it compiles.
  KscRun r = RunKsc({"codetab.tmp"}, {{"codetab.tmp", kProgram}});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ReadFile(r.dir + "/codetab.tmp"), kProgram);
}

TEST(Driver, StatisticsFollowTheRunButNotErrors81And92) {
  // Statistics are not printed when the run stops with error 92 or 81, so the text after the
  // banner is exactly the diagnostic.
  KscRun r = RunKsc({"/s"});
  EXPECT_EQ(AfterBanner(r.out),
            "error: no input file specified\n(0)(1): error 92, invalid compiler option\n"
            "Terminated because of error\n");
  r = RunKsc({"/s", "nothere.kss"});
  EXPECT_EQ(AfterBanner(r.out),
            "could not open source file \"nothere.kss\".\n"
            "nothere.kss(0)(1): error 81, cannot open file\nTerminated because of error\n");
  // A lexical error: the statistics come before the diagnostic.
  r = RunKsc({"/s", "prog.kss"}, {{"prog.kss", "@"}});
  std::string rest = AfterBanner(r.out);
  size_t diag = rest.find("prog.kss(1)(1): error 1, invalid character\n");
  ASSERT_NE(diag, std::string::npos) << rest;
  // The diagnostic must not be first: the statistics are printed before it.
  EXPECT_GT(diag, 0u) << rest;
}

TEST(Driver, WarningsLeaveTheRunSuccessfulAndAreTheLastError) {
  KscRun r = RunKsc({"prog.kss"},
                    {{"prog.kss", "program P\r\n' " + std::string(300, 'x') + "\r\nend\r\n"}});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("prog.kss(2)(1): warning 95, line too long, ignoring extra characters\n\n"),
            std::string::npos)
      << r.out;
  long line = 0;
  int column = 0, number = 0;
  const char* file = ksc_get_last_error(&line, &column, &number);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "prog.kss");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(number, 95);
  // The next run starts with a clean record.
  RunKsc({"prog.kss"}, {{"prog.kss", kProgram}});
  // A run without diagnostics clears the record: null file and number 0.
  EXPECT_EQ(ksc_get_last_error(&line, &column, &number), nullptr);
  EXPECT_EQ(number, 0);
}

TEST(Driver, IncludeOptionSetsTheSearchPath) {
  // Unsets INCLUDE so only the -i path can find the include.
  ScopedEnv env("INCLUDE", nullptr);
  // Backslashes and ';' are accepted in the search path, and lib/two supplies defs.ksi. Its '@'
  // proves the file was read.
  KscRun r = RunKsc({"-ilib\\one;lib/two", "prog.kss"},
                    {{"prog.kss", "program P\r\n#include \"defs.ksi\"\r\nend\r\n"},
                     {"lib/two/defs.ksi", "@"}});
  EXPECT_EQ(getenv("INCLUDE"), nullptr);  // the process environment is left alone
  EXPECT_NE(r.out.find("lib/two/defs.ksi(1)(1): error 1, invalid character\n"), std::string::npos)
      << r.out;
}

TEST(Driver, RedirectionWritesTheWholeOutputToTheFile) {
  // All output, banner included, goes to log.txt, so the captured stream stays empty.
  KscRun r = RunKsc({">log.txt", "/q"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  std::string log = ReadFile(r.dir + "/log.txt");
  EXPECT_EQ(log.rfind(kBannerStart, 0), 0u) << log;
  EXPECT_NE(log.find("unknown option: q\n"), std::string::npos) << log;

  // ">>" appends; a lone ">" takes the next argument as the file.
  KscRun again = RunKscIn(r.dir, {">>", "log.txt", "/h"});
  EXPECT_EQ(again.rc, 0);
  std::string both = ReadFile(r.dir + "/log.txt");
  // The second run's text follows the first run's text unchanged in the file.
  EXPECT_EQ(both.rfind(log, 0), 0u);
  EXPECT_NE(both.find("print this help", log.size()), std::string::npos);
  // After the run the caller's stream is current again.
  KscRun after = RunKscIn(r.dir, {"/h"});
  EXPECT_NE(after.out.find("print this help"), std::string::npos);
}

TEST(Driver, ProgramNameIsTheBaseOfArgumentZero) {
  RunKsc({"/h"}, {}, "C:\\tools\\KSC.EXE");
  // The program name is the base of argument zero up to its first dot, for both backslash and
  // slash paths.
  EXPECT_STREQ(g_options.programName, "KSC");
  RunKsc({"/h"}, {}, "/usr/bin/ksc.bin.x");
  EXPECT_STREQ(g_options.programName, "ksc");
}

TEST(Driver, MissingArgumentZeroDoesNotCrash) {
  char* argv[] = {nullptr};
  FILE* out = tmpfile();
  ksc_set_output(out);
  // argc 0 with a null argv[0] must return 2 without dereferencing a program name.
  EXPECT_EQ(ksc_main(0, argv), 2);
  ksc_set_output(nullptr);
  fclose(out);
}

TEST(Driver, OneClockHonoursSourceDateEpoch) {
  ScopedEnv tz("TZ", "UTC");
  {
    // The clock must use SOURCE_DATE_EPOCH. tm_year counts from 1900 and tm_mon from 0.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1094169600");  // 2004-09-03 00:00:00 UTC
    struct tm t = KscLocalTime();
    EXPECT_EQ(t.tm_year, 104);
    EXPECT_EQ(t.tm_mon, 8);
    EXPECT_EQ(t.tm_mday, 3);
    EXPECT_EQ(t.tm_hour, 0);
    // TZ "CET-1" is one hour ahead of UTC, so the same epoch reads as hour 1.
    ScopedEnv zone("TZ", "CET-1");
    EXPECT_EQ(KscLocalTime().tm_hour, 1);
  }
  ScopedEnv epoch("SOURCE_DATE_EPOCH", nullptr);
  // Without the variable the real clock is used, which the test can only bound from below.
  EXPECT_GE(KscLocalTime().tm_year, 124);
}

TEST(Driver, AbsoluteSourcePathIsAFileNameNotAnOption) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/prog.kss", "program P\nend\n");
  // A leading '/' that names a path must be read as the source, not as an option.
  RunKsc({dir + "/prog.kss"});
  EXPECT_EQ(std::string(g_options.sourceName), dir + "/prog.kss");
  EXPECT_EQ(std::string(g_options.outputBase), dir + "/prog");
}

// A main source given by a path that does not exist (the environment
// passes absolute paths, and the file may have been deleted) is the file
// error it is, not an option, whatever letter follows the first '/'; the
// last error names it. Options whose value is a path stay options.
TEST(Driver, MissingSourceByAbsolutePathIsAFileError) {
  std::string dir = MakeTempDir();
  for (const std::string& path : {dir + "/gone/prog.kss", std::string("/etc/ksc-no-such-dir/prog.kss")}) {
    KscRun r = RunKsc({"/g", path});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(AfterBanner(r.out), "could not open source file \"" + path + "\".\n" + path +
                                      "(0)(1): error 81, cannot open file\n"
                                      "Terminated because of error\n");
    long line = -1;
    int column = -1, number = -1;
    const char* file = ksc_get_last_error(&line, &column, &number);
    EXPECT_EQ(number, 81);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file), path);
  }
  // Option values that begin with '/' stay options. /p keeps its trailing slash, and /w gains one.
  KscRun r = RunKsc({"/p" + dir + "/out/", "/w" + dir + "/tmp", "/f" + dir + "/x/name", "/i/inc/a:/inc/b",
                     "prog.kss"},
                    {{"prog.kss", "program P\nend\n"}});
  EXPECT_EQ(std::string(g_options.outputPath), dir + "/out/");
  EXPECT_EQ(std::string(g_options.tempPath), dir + "/tmp/");
  EXPECT_EQ(std::string(g_options.outputName), dir + "/x/name");
  EXPECT_EQ(std::string(g_options.includePath), "/inc/a:/inc/b");
  EXPECT_EQ(std::string(g_options.sourceName), "prog.kss");
}

// Errors of the command line name the source as given when there is one.
TEST(Driver, LastErrorOfTheCommandLineNamesTheSource) {
  RunKsc({"/q", "a.kss"});
  int number = 0;
  // Null pointers for line and column are accepted when only the number and file are wanted.
  const char* file = ksc_get_last_error(nullptr, nullptr, &number);
  EXPECT_EQ(number, 92);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "a.kss");
}

}  // namespace
