// The table and code limits seen through whole compiles: the global
// table shared with the predefined environment, the routine buffer with
// its prologue, and the scratch file's life.
#include <gtest/gtest.h>

#include <string>

#include "kscksa.h"
#include "support/kscrun.h"

namespace {

std::string Repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// The environment holds 1356 global names and "Err" one more, so a program
// may add 2943 of its own before the table's 4300 are full.
TEST(GenCompile, GlobalTableIsSharedWithTheEnvironment) {
  std::string dims;
  for (int i = 0; i < 2943; ++i) dims += "dim v" + std::to_string(i) + " as Integer\n";
  KscRun full = RunKsc({"g.kss"}, {{"g.kss", "program P\n" + dims + "end\n"}});
  EXPECT_EQ(full.rc, 0) << full.out;
  KscRun over = RunKsc({"g.kss"}, {{"g.kss", "program P\n" + dims + "dim last as Integer\nend\n"}});
  EXPECT_EQ(over.rc, 2);
  EXPECT_NE(over.out.find("g.kss(2945)(5): error 63, object table overflow\n"), std::string::npos)
      << over.out;
}

// "i = 1" is six words, write "x" three; with the prologue of 16 and the
// closing CRetJmp the first routine below fills the buffer exactly.
TEST(GenCompile, FirstRoutineMayFillTheBufferExactly) {
  const std::string head = "program P\nsub T\n  dim i as Integer\n" + Repeat("  i = 1\n", 830);
  KscRun exact = RunKsc({"c.kss"}, {{"c.kss", head + "  write \"x\"\nend\nend\n"}});
  EXPECT_EQ(exact.rc, 0) << exact.out;
  EXPECT_FALSE(FileExists(exact.dir + "/codetab.tmp"));  // the scratch file is gone
  std::string bytes = ReadFile(exact.dir + "/c.ksa");
  KsaFile ksa{};
  std::string why;
  ASSERT_TRUE(DecodeKsa(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &ksa, &why))
      << why;
  EXPECT_EQ(ksa.K, 10000u);  // code length in bytes, prologue included

  KscRun over = RunKsc({"c.kss"}, {{"c.kss", head + Repeat("  write \"x\"\n", 2) + "end\nend\n"}});
  EXPECT_EQ(over.rc, 2);
  EXPECT_NE(over.out.find("error 67, code table overflow\n"), std::string::npos) << over.out;
  EXPECT_FALSE(FileExists(over.dir + "/codetab.tmp"));
  EXPECT_FALSE(FileExists(over.dir + "/c.ksa"));
}

// Only the first routine shares the buffer with the prologue: after it is
// flushed, a routine of 4999 words fits, which as the first would not.
TEST(GenCompile, LaterRoutinesHaveTheWholeBuffer) {
  const std::string big = "  dim i as Integer\n" + Repeat("  i = 1\n", 833) + "end\n";
  KscRun later = RunKsc({"c.kss"}, {{"c.kss", "program P\nsub A\nend\nsub B\n" + big + "end\n"}});
  EXPECT_EQ(later.rc, 0) << later.out;
  KscRun first = RunKsc({"c.kss"}, {{"c.kss", "program P\nsub B\n" + big + "end\n"}});
  EXPECT_NE(first.out.find("error 67, code table overflow\n"), std::string::npos) << first.out;
}

}  // namespace
