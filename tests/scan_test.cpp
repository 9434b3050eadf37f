// The scanner on real files: line ends, tokens, strings, includes, the
// name table and the constant string pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/MD5.h"
#include "ksclib/ksc.h"
#include "ksc_util.h"
#include "kscdiag.h"
#include "kscscan.h"
#include "support/kscrun.h"

namespace {

// Snapshot of the global token and its position. The copy is needed because the next NextToken
// overwrites g_token.
struct Tok {
  int32_t code, sub;
  std::string text;
  int32_t intValue;
  double realValue;
  bool first;
  int32_t line, column;
  std::string file;
  std::string ident;  // name table text of a word
};

// Scans a main source "prog.kss" (plus other files) in a fresh directory
// that is the working directory meanwhile.
class Scan : public ::testing::Test {
protected:
  // Tests also call this between cases inside one test, and gtest calls it again at the end. out_
  // is cleared after fclose so that a second call does not close the stream twice.
  void TearDown() override {
    CloseSource();
    FreeNameTable();
    KscSetOut(nullptr);
    if (out_) fclose(out_);
    out_ = nullptr;
    ResetDiagnostics();
  }

  void Start(const std::string& source, const std::map<std::string, std::string>& files = {},
             const std::string& sourceName = "prog.kss") {
    dir_ = MakeTempDir();
    WriteFile(dir_ + "/" + sourceName, source);
    for (const auto& [name, bytes] : files) WriteFile(dir_ + "/" + name, bytes);
    // Zeroing every option keeps settings from an earlier case out of this scan.
    memset(&g_options, 0, sizeof g_options);
    snprintf(g_options.sourceName, sizeof g_options.sourceName, "%s", sourceName.c_str());
    out_ = tmpfile();
    KscSetOut(out_);
    ResetDiagnostics();
    // The source is opened and the lexer started with the temp directory as working directory. The
    // previous directory is restored afterwards; getcwd(nullptr, 0) allocates the buffer freed
    // below.
    char* old = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
    OpenSource(g_options.sourceName);
    // The lexer is started only when the source opened, leaving an open failure in the
    // diagnostics.
    if (!Failed()) InitLexer();
    (void)!chdir(old);
    free(old);
  }

  // Tokens up to the end of the source or the first error.
  std::vector<Tok> Tokens(const std::string& source,
                          const std::map<std::string, std::string>& files = {},
                          const std::string& sourceName = "prog.kss") {
    Start(source, files, sourceName);
    std::vector<Tok> toks;
    char* old = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
    // The guard turns a scanner that never reaches the end into a failed test instead of a hang.
    for (int guard = 0; !Failed() && guard < 100000; ++guard) {
      NextToken();
      // A token that raised an error is not recorded, so the list ends with the last good token.
      if (Failed()) break;
      DiagPosition pos = CurrentDiagPosition();
      toks.push_back({g_token.code, g_token.sub, g_token.text, g_token.intValue,
                      g_token.realValue, g_token.firstOfLine, pos.line, pos.column,
                      pos.file ? pos.file : "",
                      g_token.code == tIdent && g_token.ident ? g_token.ident : ""});
      // The end-of-source token is kept as the last element, so a complete scan has one more entry
      // than the words it read.
      if (g_token.code == tEndOfSource) break;
    }
    (void)!chdir(old);
    free(old);
    return toks;
  }

  // Returns everything the scanner wrote to the diagnostics stream so far.
  std::string Out() { return ReadStream(out_); }

  FILE* out_ = nullptr;
  std::string dir_;
};

TEST_F(Scan, WordsKeywordsAndOperators) {
  // 6 words, 4 operator words, a_1$ and 21 operators, plus the end, give 33 tokens. "><" yields
  // two tokens (> then <) and "==" two = tokens, which is why ops lists 21 entries for 19
  // spellings.
  auto t = Tokens("IF If if Count COUNT count\n"
                  "and OR Not MOD\n"
                  "a_1$ ( ) , . : + - * \\ / ^ = <> <= < >= > >< ==\n");
  ASSERT_EQ(t.size(), 33u) << Out();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].code, tIf);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(t[i].code, tIdent);
    // Words match without regard to case, and the table keeps the first spelling met.
    EXPECT_EQ(t[i].ident, "Count");  // the spelling first met
  }
  EXPECT_EQ(t[6].code, tLogicOp);
  EXPECT_EQ(t[6].sub, sAnd);
  EXPECT_EQ(t[7].sub, sOr);
  EXPECT_EQ(t[8].sub, sNot);
  EXPECT_EQ(t[9].code, tArithOp);
  EXPECT_EQ(t[9].sub, sMod);
  EXPECT_EQ(t[10].ident, "a_1$");
  const std::pair<int32_t, int32_t> ops[] = {
      {tLParen, 0},       {tRParen, 0},      {tComma, 0},       {tPeriod, 0},
      {tColon, 0},        {tArithOp, sPlus}, {tArithOp, sMinus}, {tArithOp, sTimes},
      {tArithOp, sIntDiv}, {tArithOp, sDiv}, {tArithOp, sPower}, {tRelOp, sEq},
      {tRelOp, sNe},      {tRelOp, sLe},     {tRelOp, sLt},     {tRelOp, sGe},
      {tRelOp, sGt},      {tRelOp, sGt},     {tRelOp, sLt},     {tRelOp, sEq},
      {tRelOp, sEq}};
  for (size_t i = 0; i < std::size(ops); ++i) {
    EXPECT_EQ(t[11 + i].code, ops[i].first) << i;
    EXPECT_EQ(t[11 + i].sub, ops[i].second) << i;
  }
  EXPECT_EQ(t.back().code, tEndOfSource);
  // Keywords are in the table once each; the three identifiers share one entry.
  EXPECT_EQ(NameCount(), 35 + 2);
}

TEST_F(Scan, FortySignificantCharacters) {
  // Only the first 40 characters count: a 50-character name equals its 40-character prefix. The
  // 39-character prefix differs, and the second word starts at column 50 + 2 = 52.
  std::string fifty(50, 'x');
  fifty[10] = 'Y';
  auto t = Tokens(fifty + " " + fifty.substr(0, 40) + " " + fifty.substr(0, 39) + "\n");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].ident, fifty.substr(0, 40));
  EXPECT_EQ(t[1].ident, t[0].ident);
  EXPECT_NE(t[2].ident, t[0].ident);
  EXPECT_EQ(t[1].column, 52);
}

TEST_F(Scan, Numbers) {
  // Each case scans "x = N" into x, =, N and the end. The text keeps the spelling as written
  // ("0042"), and an integer too large for 32 bits is clamped to 2147483647.
  struct Case {
    const char* text;
    int32_t code;
    int32_t intValue;
    double realValue;
  } cases[] = {
      {"1", tInteger, 1, 0},          {"0042", tInteger, 42, 0},
      {"1e5", tReal, 0, 1e5},         {"1.5", tReal, 0, 1.5},
      {".5", tReal, 0, 0.5},          {"2.5E-3", tReal, 0, 2.5e-3},
      {"7e+2", tReal, 0, 700},        {"3.", tReal, 0, 3.0},
      {"2147483647", tInteger, 2147483647, 0},
      {"99999999999999", tInteger, 2147483647, 0},
  };
  for (const auto& c : cases) {
    auto t = Tokens(std::string("x = ") + c.text + "\n");
    ASSERT_EQ(t.size(), 4u) << c.text;
    EXPECT_EQ(t[2].code, c.code) << c.text;
    EXPECT_EQ(t[2].text, c.text);
    if (c.code == tInteger) EXPECT_EQ(t[2].intValue, c.intValue) << c.text;
    else EXPECT_DOUBLE_EQ(t[2].realValue, c.realValue) << c.text;
    TearDown();
  }
  // "12ab" splits into the integer 12 and the word ab, and "a.b" into a, period and b, six tokens
  // with the end.
  auto t = Tokens("12ab a.b\n");
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].code, tInteger);
  EXPECT_EQ(t[0].intValue, 12);
  EXPECT_EQ(t[1].ident, "ab");
  EXPECT_EQ(t[3].code, tPeriod);
}

// The environment runs the compiler under the user's locale, whose decimal
// separator may be a comma: real constants must read the same there.
TEST_F(Scan, RealConstantsDoNotDependOnTheLocale) {
  std::vector<Tok> t;
  {
    // Inside this scope the process locale uses a decimal comma. The test is skipped when no such
    // locale exists.
    ScopedCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma";
    t = Tokens("x = 1.5 + 2.5e1\n");
  }
  ASSERT_EQ(t.size(), 6u) << Out();
  EXPECT_EQ(t[2].realValue, 1.5);
  EXPECT_EQ(t[4].realValue, 25.0);
}

TEST_F(Scan, ExponentWithoutDigitsIsError4) {
  for (const char* text : {"1e", "1E+", "2.5e-x", "3end"}) {
    // Two spaces after '=' put each number at column 6, and the error points at the number's
    // start. In "3end" the e is followed by no digit, so it counts as an exponent without digits.
    Tokens(std::string("x =  ") + text + "\n");
    EXPECT_EQ(g_lastError.number, 4) << text;
    EXPECT_EQ(g_lastError.line, 1);
    EXPECT_EQ(g_lastError.column, 6) << text;
    TearDown();
  }
}

TEST_F(Scan, Strings) {
  struct Case {
    const char* literal;
    std::string text;
  } cases[] = {
      {R"("a""b")", "a\"b"},          {R"("\d065BC")", "ABC"},
      {R"("\D255")", "\xff"},         {R"("x\\y")", "x\\y"},
      {R"("")", ""},                  {R"("ab\d000cd")", "ab"},
      {R"("it's")", "it's"},          {R"("""")", "\""},
  };
  for (const auto& c : cases) {
    auto t = Tokens(std::string("s = ") + c.literal + " x\n");
    // s, =, the string, x and the end give 5 tokens, and no warning may be printed.
    ASSERT_EQ(t.size(), 5u) << c.literal << Out();
    EXPECT_EQ(t[2].code, tString);
    EXPECT_EQ(t[2].text, c.text) << c.literal;
    EXPECT_EQ(Out(), "") << c.literal;
    TearDown();
  }
}

TEST_F(Scan, BadEscapesAreError2) {
  // Each literal is refused: a value above 255, an unknown letter, fewer than three digits, a
  // non-digit among them, and a backslash just before the closing quote. Column 5 is the literal's
  // opening quote.
  for (const char* literal : {R"("\d256")", R"("\x")", R"("\d12")", R"("\d1a3")", R"("ab\")"}) {
    Tokens(std::string("s = ") + literal + "\n");
    EXPECT_EQ(g_lastError.number, 2) << literal;
    EXPECT_EQ(g_lastError.column, 5) << literal;
    EXPECT_NE(Out().find("prog.kss(1)(5): error 2, invalid special character encoding, < "
                         "\\d255 expected\nTerminated because of error\n"),
              std::string::npos)
        << Out();
    TearDown();
  }
}

TEST_F(Scan, MissingQuoteTakesTheRestOfTheLineWithWarning3) {
  // Without a closing quote the string runs to the end of the line. The apostrophe inside does not
  // start a comment and the CR LF is not part of the text. Only a warning results, and scanning
  // goes on with the next line.
  auto t = Tokens("s = \"open text ' no comment\r\nafter\r\n");
  ASSERT_EQ(t.size(), 5u) << Out();
  EXPECT_EQ(t[2].code, tString);
  EXPECT_EQ(t[2].text, "open text ' no comment");
  EXPECT_EQ(t[3].ident, "after");
  EXPECT_TRUE(t[3].first);
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Out(), "prog.kss(1)(5): warning 3, string quote missing\n\n");
  EXPECT_EQ(g_lastError.number, 3);
}

TEST_F(Scan, IdenticalStringsAreStoredOnce) {
  Start("");
  // The returned values are byte offsets in the pool: "alpha" plus its terminator is 6 bytes, so
  // beta starts at 6 and the empty text at 11. Repeated texts, the empty one included, return
  // their first offset.
  int32_t a = AddString("alpha");
  int32_t b = AddString("beta");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(AddString("alpha"), a);
  EXPECT_EQ(AddString(""), 11);
  EXPECT_EQ(AddString(""), 11);
  EXPECT_EQ(PoolCount(), 3);
  EXPECT_EQ(PoolSize(), 12);
  EXPECT_STREQ(PoolText(static_cast<uint16_t>(b)), "beta");
  EXPECT_EQ(PoolTextLength(static_cast<uint16_t>(b)), 4);
  EXPECT_EQ(memcmp(PoolData(), "alpha\0beta\0\0", 12), 0);
}

TEST_F(Scan, StringPoolOverflowIsError68) {
  Start("");
  // The first two characters vary with i so every text is new. 257 texts of 255 bytes fill 65535
  // exactly, and the 258th fails with error 68, which ends the loop.
  std::string text(254, 'a');  // 255 bytes with its terminator
  int stored = 0;
  for (int i = 0; i < 300 && !Failed(); ++i) {
    text[0] = static_cast<char>('A' + i % 26);
    text[1] = static_cast<char>('A' + i / 26);
    if (AddString(text.c_str()) >= 0) ++stored;
  }
  EXPECT_EQ(g_lastError.number, 68);
  EXPECT_EQ(stored, 65535 / 255);  // 257 texts fill 65535 bytes exactly
  EXPECT_EQ(PoolSize(), 65535);
}

TEST_F(Scan, NameTableOverflowIsError65) {
  Start("");
  EXPECT_EQ(NameCount(), 35);
  char name[16];
  int i = 0;
  // Fills the table with distinct names "n00000", "n00001" and so on up to kNameTableMax, all
  // accepted without error.
  while (NameCount() < kNameTableMax) {
    snprintf(name, sizeof name, "n%05d", i++);
    ASSERT_NE(LookupOrEnterName(name), nullptr);
  }
  EXPECT_FALSE(Failed());
  EXPECT_NE(LookupOrEnterName("N00007"), nullptr);  // a hit needs no room
  EXPECT_EQ(LookupOrEnterName("brandnew"), nullptr);
  EXPECT_EQ(g_lastError.number, 65);
  // The table stays sorted without regard to case.
  EXPECT_STREQ(LookupOrEnterName("N00007"), "n00007");
}

TEST_F(Scan, LineEndsLineNumbersAndColumns) {
  // CR, CR LF and LF end lines; empty, blank and comment lines are counted.
  auto t = Tokens("a\rb\r\n\r\n   \n' comment\r\n\tc  d 'rest\ne");
  ASSERT_EQ(t.size(), 6u);
  const int32_t lines[] = {1, 2, 6, 6, 7};
  const int32_t columns[] = {1, 1, 2, 5, 1};
  const bool first[] = {true, true, true, false, true};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t[i].line, lines[i]) << i;
    EXPECT_EQ(t[i].column, columns[i]) << i;
    EXPECT_EQ(t[i].first, first[i]) << i;
  }
  EXPECT_EQ(t[5].code, tEndOfSource);
}

TEST_F(Scan, LongLinesKeep256CharactersWithWarning95) {
  std::string exact = "x" + std::string(254, ' ') + "y";  // 256 characters
  auto t = Tokens(exact + "\r\nz\r\n");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].column, 256);
  EXPECT_EQ(Out(), "");
  TearDown();

  std::string longer = "x" + std::string(254, ' ') + "yw" + std::string(43, 'q');  // 300
  t = Tokens("a\r\n" + longer + "\r\nz\r\n");
  ASSERT_EQ(t.size(), 5u) << Out();
  EXPECT_EQ(t[2].ident, "y");  // cut after 256 characters
  EXPECT_EQ(t[3].ident, "z");
  EXPECT_EQ(t[3].line, 3);
  EXPECT_EQ(Out(), "prog.kss(2)(1): warning 95, line too long, ignoring extra characters\n\n");

  TearDown();
  // The 5000 k's are cut to the line limit and then to 40 significant characters, giving one word,
  // z and the end.
  t = Tokens(std::string(5000, 'k') + "\nz");  // a very long word on one line
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].ident, std::string(40, 'k'));
}

TEST_F(Scan, InvalidCharactersAreError1) {
  // Each line has a bad byte at column 3: punctuation outside the language, a non-ASCII byte and
  // DEL.
  for (std::string text : {std::string("a @"), std::string("a \xc3"), std::string("a ;"),
                           std::string("a ~"), std::string("a \x7f")}) {
    Tokens(text + "\n");
    EXPECT_EQ(g_lastError.number, 1) << text;
    EXPECT_EQ(g_lastError.column, 3) << text;
    TearDown();
  }
  // Inside strings and comments every byte is allowed.
  auto t = Tokens("\"@\xc3;\" ' @\xff\n");
  EXPECT_FALSE(Failed());
  ASSERT_EQ(t.size(), 2u);
}

// Words separated by spaces, with a CR LF after every seventh, grow past 5000 bytes. Tokens
// therefore cross several 1024-byte block boundaries, and each must come out intact.
TEST_F(Scan, BlocksAndDigest) {
  // Tokens across the 1024-byte block boundaries; the digest covers the file.
  std::string source;
  int words = 0;
  while (source.size() < 5000) {
    source += "word" + std::to_string(words++) + " ";
    if (words % 7 == 0) source += "\r\n";
  }
  auto t = Tokens(source);
  ASSERT_EQ(static_cast<int>(t.size()), words + 1);
  for (int i = 0; i < words; ++i) ASSERT_EQ(t[i].ident, "word" + std::to_string(i));
  MD5 md5;
  md5.Update(source.data(), source.size());
  const uint8_t* digest = SourceDigest();
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(memcmp(digest, md5.Digest(), 16), 0);
  TearDown();

  // Also when the compile stopped before the end of the file.
  Start(source);
  NextToken();
  MD5 whole;
  whole.Update(source.data(), source.size());
  ASSERT_NE(SourceDigest(), nullptr);
  EXPECT_EQ(memcmp(SourceDigest(), whole.Digest(), 16), 0);
  NextToken();
  EXPECT_EQ(std::string(g_token.ident), "word1");
}

TEST_F(Scan, IncludeReadsTheFileInPlaceOfTheDirective) {
  auto t = Tokens("a\r\n#include \"defs.ksi\"\r\nb\r\n",
                  {{"defs.ksi", "x\r\n\r\ny"}});
  // a, x, y, b and the end give 5 tokens. Lines inside the include count from 1, so y after a
  // blank line is on 3. The include is reported under its full directory path while the main
  // source keeps its given name.
  ASSERT_EQ(t.size(), 5u) << Out();
  EXPECT_EQ(t[1].ident, "x");
  EXPECT_EQ(t[1].line, 1);
  EXPECT_EQ(t[1].file, dir_ + "/defs.ksi");
  EXPECT_TRUE(t[1].first);
  EXPECT_EQ(t[2].ident, "y");
  EXPECT_EQ(t[2].line, 3);
  EXPECT_EQ(t[3].ident, "b");
  EXPECT_EQ(t[3].line, 3);  // the main line numbers go on where they were
  EXPECT_EQ(t[3].file, "prog.kss");
  EXPECT_EQ(Out(), "");
}

TEST_F(Scan, ErrorInsideAnIncludeNamesTheIncludeFile) {
  // The position points into the include file: its second line, column 3, where the '@' stands.
  Tokens("a\n#include \"defs.ksi\"\nb\n", {{"defs.ksi", "x\n  @"}});
  EXPECT_EQ(g_lastError.number, 1);
  EXPECT_EQ(g_lastError.line, 2);
  EXPECT_EQ(g_lastError.column, 3);
  EXPECT_EQ(std::string(g_lastError.file), dir_ + "/defs.ksi");
  long line;
  int column, number;
  EXPECT_EQ(std::string(ksc_get_last_error(&line, &column, &number)), dir_ + "/defs.ksi");
}

TEST_F(Scan, IncludeSearch) {
  // Beside the main source, with a Windows separator (an escaped
  // backslash in the literal) in the name.
  {
    // INCLUDE is unset so that only the source's directory src is searched. The C++ literal puts
    // "inc\\defs.ksi" into the source.
    ScopedEnv env("INCLUDE", nullptr);
    auto t = Tokens("#include \"inc\\\\defs.ksi\"\n", {{"src/inc/defs.ksi", "x\n"}}, "src/prog.kss");
    ASSERT_EQ(t.size(), 2u) << Out();
    EXPECT_EQ(t[0].file, "src/inc/defs.ksi");
    TearDown();
  }
  // A single backslash, as sources written on Windows have it.
  {
    ScopedEnv env("INCLUDE", nullptr);
    auto t = Tokens("#include \"inc\\defs.ksi\"\n", {{"src/inc/defs.ksi", "x\n"}}, "src/prog.kss");
    ASSERT_EQ(t.size(), 2u) << Out();
    EXPECT_EQ(t[0].file, "src/inc/defs.ksi");
    TearDown();
  }
  // Over INCLUDE, split at ':' and ';', before the source's directory.
  for (const char* include : {"nothere:lib", "nothere;lib", "lib/"}) {
    ScopedEnv env("INCLUDE", include);
    auto t = Tokens("#include \"defs.ksi\"\n",
                    {{"lib/defs.ksi", "fromlib\n"}, {"src/defs.ksi", "fromsrc\n"}},
                    "src/prog.kss");
    ASSERT_EQ(t.size(), 2u) << Out();
    EXPECT_EQ(t[0].ident, "fromlib") << include;
    EXPECT_EQ(t[0].file, "lib/defs.ksi") << include;
    TearDown();
  }
  // The working directory comes first.
  ScopedEnv env("INCLUDE", "lib");
  auto t = Tokens("#include \"defs.ksi\"\n", {{"lib/defs.ksi", "fromlib\n"}, {"defs.ksi", "here\n"}});
  ASSERT_EQ(t.size(), 2u) << Out();
  EXPECT_EQ(t[0].ident, "here");
}

TEST_F(Scan, IncludeErrors) {
  struct Case {
    std::string source;
    int number;
    int column;
  } cases[] = {
      {"a\n# include \"defs.ksi\"\n", 93, 1},
      {"a\n#includes \"defs.ksi\"\n", 84, 2},
      {"a\n#\n", 84, 1},
      {"a\n#include defs\n", 35, 10},
      {"a\n#include \"missing.ksi\"\n", 81, 10},
      {"a\n#include \"prog.kss\"\n", 94, 10},
      // A second directive where the name belongs is no name.
      {"a\n#include #include \"defs.ksi\"\n", 35, 10},
      {"a\n#include #include \"name.ksi\"\n", 35, 10},
  };
  for (const auto& c : cases) {
    Tokens(c.source, {{"defs.ksi", "x\n"}, {"name.ksi", "\"defs.ksi\"\n"}});
    EXPECT_EQ(g_lastError.number, c.number) << c.source;
    EXPECT_EQ(g_lastError.line, 2) << c.source;
    EXPECT_EQ(g_lastError.column, c.column) << c.source;
    EXPECT_EQ(std::string(g_lastError.file), "prog.kss") << c.source;
    TearDown();
  }
  Tokens("#include \"missing.ksi\"\n");
  // For a missing file, the message is the first line of the output.
  EXPECT_EQ(Out().rfind("could not open input file \"missing.ksi\".\n", 0), 0u) << Out();
  TearDown();
  // A one-character source name cannot name a directory to search.
  Tokens("#include \"missing.ksi\"\n", {}, "p");
  EXPECT_EQ(g_lastError.number, 82);
}

// File names are case-sensitive: only the main source itself, by its name
// or under another path, is a recursive include.
TEST_F(Scan, RecursiveIncludeIsTheSameFileNotTheSameLetters) {
  // PROG.KSS is a different file from prog.kss here, so it is included. "./prog.kss" reaches the
  // main source itself and gives error 94.
  auto t = Tokens("a\n#include \"PROG.KSS\"\n", {{"PROG.KSS", "other\n"}});
  ASSERT_EQ(t.size(), 3u) << Out();
  EXPECT_EQ(t[1].ident, "other");
  EXPECT_EQ(t[1].file, dir_ + "/PROG.KSS");
  TearDown();

  // The source under another path.
  Tokens("a\n#include \"./prog.kss\"\n");
  EXPECT_EQ(g_lastError.number, 94) << Out();
}

// A path that no file system call takes is a file error, not a full
// string table; it names the include as written.
TEST_F(Scan, OverlongIncludePathIsAFileError) {
  std::string dir(110, 'd');
  // 110 + 1 + 110 + 1 + 8 = 230 characters, plus "src/" + 20 + "/" = 25 for the source's
  // directory, makes 255.
  std::string name = dir + "/" + dir + "/defs.ksi";  // 230 characters, 255 beside the source
  Tokens("a\n#include \"" + name + "\"\n", {}, "src/" + std::string(20, 's') + "/prog.kss");
  EXPECT_EQ(g_lastError.number, 81) << Out();
  EXPECT_NE(Out().find("path for file \"" + name + "\" too long.\n"), std::string::npos) << Out();
}

// A named pipe (or any file that is not a regular file) is refused at once
// instead of waiting in the open for a writer that never comes.
TEST_F(Scan, IncludeOfANamedPipeIsRefusedWithoutBlocking) {
  Start("");
  // The fifo is created in one fresh directory. Its path is kept after TearDown, which leaves the
  // directory in place, for the scans below.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.ksi").c_str(), 0600), 0);
  std::string fifoDir = dir_;
  TearDown();
  // A fifo, a character device and a directory each fail with error 81 naming the file as written.
  for (const std::string& name : {fifoDir + "/pipe.ksi", std::string("/dev/null"), fifoDir}) {
    Tokens("a\n#include \"" + name + "\"\n");
    EXPECT_EQ(g_lastError.number, 81) << name << Out();
    EXPECT_NE(Out().find("could not open input file \"" + name + "\".\n"), std::string::npos) << Out();
    TearDown();
  }
}

TEST_F(Scan, SecondLevelIncludeIsIgnoredWithWarning85) {
  auto t = Tokens("#include \"a.ksi\"\nz\n",
                  {{"a.ksi", "x\n#include \"b.ksi\" more\ny\n"}, {"b.ksi", "never\n"}});
  ASSERT_EQ(t.size(), 4u) << Out();
  EXPECT_EQ(t[0].ident, "x");
  EXPECT_EQ(t[1].ident, "y");
  EXPECT_EQ(t[2].ident, "z");
  EXPECT_EQ(Out(), dir_ + "/a.ksi(2)(1): warning 85, Second level include statement ignored\n\n");
}

TEST_F(Scan, ArbitraryBytesNeverCrashOrHang) {
  std::mt19937 rng(12345);
  // Quotes, backslashes, '#', digits, exponent letters, line ends and bytes outside the language
  // drive the error paths. sizeof - 1 leaves out only the literal's terminator; the embedded zero
  // byte stays a choice.
  const char alphabet[] = "\"\\#'.eE0123456789abz()<>= \t\r\n\x00\xff@dD";
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    int len = static_cast<int>(rng() % 3000);
    for (int i = 0; i < len; ++i)
      bytes += rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
    // Every third round includes x.ksi, which holds the same bytes, so the include path meets the
    // same input.
    if (round % 3 == 0) bytes = "#include \"x.ksi\"\n" + bytes;
    auto t = Tokens(bytes, {{"x.ksi", bytes}});
    // Each round has under 3000 bytes plus a short directive, so 4000 tokens bounds any scan that
    // does not loop.
    EXPECT_LT(t.size(), 4000u);
    TearDown();
  }
}

}  // namespace

namespace {

TEST(Md5, KnownDigestsInPieces) {
  struct Case {
    std::string text, hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    MD5 md5;
    // The text is fed in 7-byte pieces so that updates split across the 64-byte blocks of the
    // digest.
    for (size_t i = 0; i < c.text.size(); i += 7) md5.Update(c.text.data() + i, std::min<size_t>(7, c.text.size() - i));
    EXPECT_EQ(md5.HexDigest(), c.hex) << c.text;
    EXPECT_EQ(md5.HexDigest(), c.hex);  // finalised once
    md5.Update("more", 4);              // ignored after the digest is made
    EXPECT_EQ(md5.HexDigest(), c.hex);
  }
}

}  // namespace
