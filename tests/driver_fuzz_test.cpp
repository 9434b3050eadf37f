// Whole compiles of arbitrary input: every run ends with a result code and
// its closing line, never a crash, a hang or an overrun.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/kscrun.h"

namespace {

// Runs 400 whole compiles of random sources and random include files and checks that each one ends
// with result 0 or 2 and a closing line, and leaves no scratch file behind. RandomSource joins up
// to 199 keyword and punctuation pieces, one in ten replaced by a random byte, with spaces in
// between. Odd rounds put a program header in front, and rounds 1, 5, 9 and so on also open a sub
// so statements land inside a routine. The fixed seed makes each failing source reproducible.
std::string RandomSource(std::mt19937& rng) {
  static const std::string kPieces[] = {
      "program P", "end", "sub", "function", "global", "dim", "as", "Integer", "String",
      "Double", "const", "type", "if", "then", "else", "elseif", "while", "loop", "do",
      "for", "to", "step", "next", "select", "case", "call", "on", "error", "goto", "label",
      "exit", "byval", "(", ")", ",", ".", ":", "=", "<>", "+", "-", "*", "/", "\\", "^",
      "\"txt\"", "\"", "1", "2.5", "1e", ".5", "x", "y", "a(1)", "r.f", "#include \"i.ksi\"",
      "APPINFO", "GENERAL", "'c", "\r\n", "\n", "\r", " ", "\t", "@", "\xff", "$", "_",
      std::string(300, 'w')};
  std::string s;
  int n = static_cast<int>(rng() % 200);
  for (int i = 0; i < n; ++i) {
    if (rng() % 10 == 0) s += static_cast<char>(rng());
    else s += kPieces[rng() % std::size(kPieces)];
    if (rng() % 3 == 0) s += ' ';
  }
  return s;
}

TEST(DriverFuzz, ArbitrarySourcesEndCleanly) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    std::string source = RandomSource(rng);
    std::string include = RandomSource(rng);
    // Prefixes let the random text get past the first lines into declarations and statement
    // parsing.
    if (round % 2) source = "program P\r\n" + source;
    if (round % 4 == 1) source = "program P\r\nglobal sub S()\r\ndim i as Integer\r\n" + source;
    // Every third round uses /e and the others /g, so both debug options run against random input.
    KscRun r = RunKsc({round % 3 ? "/g" : "/e", "/s", "prog.kss"},
                      {{"prog.kss", source}, {"i.ksi", include}});
    // Only success, 0, and error, 2, are valid results. Any other value or a crash fails the test.
    ASSERT_TRUE(r.rc == 0 || r.rc == 2) << source;
    bool closed = r.out.find("No errors found\n") != std::string::npos ||
                  r.out.find("Terminated because of error\n") != std::string::npos;
    EXPECT_TRUE(closed) << r.out;
    // The scratch code table must be removed on both outcomes, and a failed run must not leave the
    // object file behind.
    EXPECT_FALSE(FileExists(r.dir + "/codetab.tmp"));
    if (r.rc == 2) EXPECT_FALSE(FileExists(r.dir + "/prog.ksa"));
  }
}

}  // namespace
