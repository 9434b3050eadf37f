// Hostile input: random token soup and deeply nested blocks end at the
// first error, never in a crash or an endless loop.
#include <gtest/gtest.h>

#include <random>

#include "parse_util.h"

namespace {

// Vocabulary for the random sources: keywords, type names, operators, literals and names. Soup
// draws each word uniformly from it, so most sequences are ungrammatical but still touch many
// parser paths.
const char* const kWords[] = {
    "program", "P", "end", "sub", "function", "global", "dim", "as", "Integer", "Double",
    "Logical", "string", "*", "10", "const", "=", "type", "label", "L", "x", "y", "(", ")", ",",
    ".", ":", "if", "then", "elseif", "else", "select", "case", "do", "loop", "while", "until",
    "for", "to", "step", "next", "exit", "call", "on", "Error", "Goto", "Resume", "write",
    "+", "-", "/", "\\", "mod", "^", "<", "<>", ">=", "and", "or", "not", "byval", "1", "2.5",
    "\"s\"", "Mid$", "Abs", "Left$", "GlobFctNbr", "Pi", "True", "Err", "APPINFO", "0",
};

std::string Soup(std::mt19937& rng, bool withHeader) {
  // Both bounds of uniform_int_distribution are inclusive, hence size minus one.
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> length(1, 120);
  std::uniform_int_distribution<int> newline(0, 4);
  std::string s = withHeader ? "program P\ndim x as Integer\nsub S\ndim y as Integer\n" : "";
  int n = length(rng);
  for (int k = 0; k < n; ++k) {
    s += kWords[word(rng)];
    s += newline(rng) == 0 ? "\n" : " ";
  }
  return s;
}

TEST(Robustness, RandomTokenSoupStopsAtTheFirstError) {
  // A fixed seed makes every run produce the same 300 sources, so a failing source printed by the
  // assertion can be reproduced.
  std::mt19937 rng(20261212);
  for (int k = 0; k < 300; ++k) {
    std::string source = Soup(rng, k % 2 == 1);
    Compiled c = Compile(source);
    // Only a clean compile (0) or a reported error (2) is acceptable; any other code fails with
    // the offending source.
    ASSERT_TRUE(c.rc == 0 || c.rc == 2) << source;
    if (c.rc == 2) {
      ASSERT_FALSE(c.error.empty()) << source << "\n" << c.out;
      // c.error is set only when a diagnostic matched, so there is at least one. Equal first and
      // last positions then mean exactly one "): error " line: compilation stopped at the first
      // error.
      ASSERT_EQ(c.out.find("): error "), c.out.rfind("): error ")) << "one error only\n" << c.out;
    }
  }
}

TEST(Robustness, DeeplyNestedBlocksAreBounded) {
  REQUIRE_ENVIRONMENT();
  std::string body;
  // 2000 unclosed ifs must end in error 66 rather than exhausting the stack; the same holds below
  // for 2000 unclosed do loops.
  for (int k = 0; k < 2000; ++k) body += "if b then\n";
  // b is passed as a local of T so that each condition is a Logical.
  Compiled c = CompileBody(body, "", "dim b as Logical\n");
  EXPECT_EQ(c.error.substr(0, 2), "66");
  std::string loops;
  for (int k = 0; k < 2000; ++k) loops += "do\n";
  EXPECT_EQ(CompileBody(loops).error.substr(0, 2), "66");
  // moderate nesting compiles
  std::string nested;
  // 60 levels, each properly closed, must still compile without error, so the nesting bound lies
  // above this depth.
  for (int k = 0; k < 60; ++k) nested += "do while b\n";
  for (int k = 0; k < 60; ++k) nested += "loop\n";
  EXPECT_EQ(CompileBody(nested, "", "dim b as Logical\n").error, "");
}

}  // namespace
