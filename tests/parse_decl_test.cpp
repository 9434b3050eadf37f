// Declarations and the program shape: storage layout, local string
// initialisation, the global routine table, debug records, and the
// declaration errors with their positions.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace {

// Declarations alone must compile to an empty code vector and an empty routine list while still
// giving every global its storage.
TEST(Declarations, ProgramOfOnlyDeclarations) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program Decls\n"
      "const N = 3\n"
      "type Rec\n"
      "  a as Integer\n"
      "  b as Logical\n"
      "  c as string * 10\n"
      "end Rec\n"
      "type dim Vec(3) as Double\n"
      "end\n"
      "dim r as Rec\n"
      "dim v as Vec\n"
      "dim grid(N, 2) as Rec\n"
      "dim flag as Logical\n"
      "end Decls\n");
  ASSERT_EQ(c.rc, 0) << c.out;
  ASSERT_TRUE(c.haveKsa);
  // Err 4..8, r 8 (18 bytes: offsets 0, 4, 6), v 26 (24), grid 50 (108), flag 158
  EXPECT_EQ(c.ksa.G, 160u);
  // The 160 follows from the offsets: grid holds 3 * 2 records of 18 bytes, so 108 bytes from 50
  // end at 158, and the Logical flag takes the last 2 bytes.
  EXPECT_EQ(c.ksa.K, 32u);  // the prologue only
  EXPECT_EQ(c.ksa.L, 0u);
  EXPECT_TRUE(c.code.empty());
  // With no routine bodies, every entry of the routine table keeps code address 0.
  for (const auto& r : c.ksa.table) EXPECT_EQ(r.codeAddress, 0u);
  EXPECT_TRUE(c.ksa.routines.empty());
  EXPECT_EQ(c.ksa.programName, "Decls");
}

// Both the refused and the accepted spelling of an array field are checked, then the subscript
// arithmetic through an array of records whose field is itself an array.
TEST(Declarations, FieldOffsetsAndNestedArrays) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "type Rec\n  a as Integer\n  b as Logical\n  c as string * 10\n  d as Double\nend\n"
      "type Q\n  v(3) as Integer\nend\n");
  // an array field is written with the type dim form only
  EXPECT_EQ(c.error.substr(0, 2), "36");
  // In qa(i).v(j), i is scaled by 14 (the size of Q) and j by 4 (the Integer size), and the
  // constant part of the address, 10, is qa at 8 plus v at 2 inside Q.
  Compiled ok = Compile(
      "program P\n"
      "type Rec\n  a as Integer\n  b as Logical\n  c as string * 10\n  d as Double\nend\n"
      "type dim V3(3) as Integer\nend\n"
      "type Q\n  x as Logical\n  v as V3\nend\n"
      "dim qa(2) as Q\n"
      "dim rr as Rec\n"
      "global sub T\n"
      "dim i as Integer\n"
      "dim j as Integer\n"
      "  i = qa(i).v(j)\n"
      "  rr.d = 1\n"
      "end\nend\n");
  // Q: x 0, v 2 (12 bytes) -> 14; qa at 8 (28); rr at 36 with d at 36 + 18
  EXPECT_TRUE(CodeIs(ok, {"CLoad 11 18", "CSubscr 00 14", "CLoad 11 22", "CSubscr 00 4",
                          "CAdd 10", "CLoad 14 10", "CStore 11 18", "CLdImm 10 1", "CConv 20",
                          "CStore 20 54", "CRetJmp 00"}));
}

// Each string local gets an initialising instruction at the start of the routine, before any
// statement runs; a string array gets one that also carries its element size and count.
TEST(Declarations, LocalStringsAreInitialisedWhereDeclared) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "dim gs as string * 30\n"
      "global sub T\n"
      "dim i as Integer\n"
      "dim ls as string * 10\n"
      "dim la(4) as string * 5\n"
      "  ls = gs\n"
      "end\n"
      "end\n");
  // ls lies at 22 after the 4-byte i at 18, and la lies at 34 after ls's 12 bytes. The pair 6 and
  // 4 before CStAIni matches four elements of 6 bytes, which gives the frame size 58 = 34 + 24.
  // The store into ls is preceded by ls's declared length 10.
  EXPECT_TRUE(CodeIs(c, {"CStrIni 41 22", "CLdImm 10 6", "CLdImm 10 4", "CStAIni 41 34",
                         "CLoad 40 8", "CLdImm 10 10", "CStore 41 22", "CRetJmp 00"}));
  ASSERT_TRUE(c.haveKsa);
  EXPECT_EQ(c.ksa.table[0].frameSize, 58u);
  // G is 40 because gs starts at 8 and takes 32 bytes for its 30 characters.
  EXPECT_EQ(c.ksa.G, 40u);
}

// The result is not a whole program: the caller must append the final "end" after any further
// routines.
std::string GlobalSubs(int count) {
  std::string s = "program P\n";
  for (int k = 0; k < count; ++k) s += "global sub G" + std::to_string(k) + "\nend\n";
  return s;
}

// Global subs are numbered in order of declaration. iNsTaLl and STOP are recognised regardless of
// case and kept apart from the plain routines list.
TEST(Declarations, GlobalRoutineNumbers) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(GlobalSubs(20) + "global sub iNsTaLl\nend\nglobal sub STOP\nend\nend\n");
  ASSERT_EQ(c.rc, 0) << c.out;
  ASSERT_EQ(c.ksa.routines.size(), 20u);
  EXPECT_EQ(c.ksa.routines[19].name, "G19");
  EXPECT_EQ(c.ksa.routines[19].number, 19);
  EXPECT_EQ(c.ksa.install.name, "iNsTaLl");
  EXPECT_EQ(c.ksa.install.number, 20);
  // STOP gets 22, not 21, while init stays unset.
  EXPECT_EQ(c.ksa.stop.number, 22);
  EXPECT_EQ(c.ksa.init.name, "");
  EXPECT_EQ(c.ksa.table[20].codeAddress, 36u);  // 20 subs of one CRetJmp each before it
  // The offsets go in steps of 18. STOP's area begins after 21 steps at 378, and L = 22 * 18 = 396
  // ends with it.
  EXPECT_EQ(c.ksa.table[22].memoryOffset, 21u * 18u);
  EXPECT_EQ(c.ksa.L, 22u * 18u);

  EXPECT_EQ(ErrorOf(GlobalSubs(21) + "end\n"), "69 at (42)(12)");
  // A 19-character name is refused for a global sub and for the program, whose name starts at
  // column 9 after "program ", but accepted for a plain sub.
  EXPECT_EQ(ErrorOf("program P\nglobal sub Abcdefghijklmnopqrs\nend\nend\n"), "80 at (2)(12)");
  EXPECT_EQ(ErrorOf("program P\nsub Abcdefghijklmnopqrs\nend\nend\n"), "");
  EXPECT_EQ(ErrorOf("program Abcdefghijklmnopqrs\nend\n"), "80 at (1)(9)");
  // Init and init collide, and the second declaration is reported at its name.
  EXPECT_EQ(ErrorOf("program P\nglobal sub Init\nend\nglobal sub init\nend\nend\n"),
            "58 at (4)(12)");
}

// GlobFctNbr becomes an immediate. B, the second ordinary global sub, yields 1 and Stop yields 22,
// and the two values are still added by CAdd at run time.
TEST(Declarations, GlobFctNbrReadsTheRoutineNumber) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\nglobal sub A\nend\nglobal sub Stop\nend\nglobal sub B\ndim i as Integer\n"
      "  i = GlobFctNbr(B) + GlobFctNbr(Stop)\nend\nend\n");
  EXPECT_TRUE(CodeIs(c, {"CRetJmp 00", "CRetJmp 00", "CLdImm 10 1", "CLdImm 10 22", "CAdd 10",
                         "CStore 11 18", "CRetJmp 00"}));
}

// One failing program and the prefix its error text must begin with: either the number with its
// position, or only the number where the position is not pinned.
struct DeclError {
  const char* source;
  const char* error;
};
// This lets gtest name each case after its source text.
void PrintTo(const DeclError& c, std::ostream* os) { *os << CaseName(c.source); }

class DeclarationError : public ::testing::TestWithParam<DeclError> {};

// Every case must end with return code 2. Only as much of the error text as the wanted string is
// long is compared.
TEST_P(DeclarationError, IsReported) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(GetParam().source);
  std::string want = GetParam().error;
  EXPECT_EQ(c.rc, 2);
  EXPECT_EQ(c.error.substr(0, want.size()), want) << GetParam().source << "\n" << c.out;
}

// Positions are (line)(column) counted from 1, and several land on the token after the fault. For
// example, "dim s as string" without a length is reported at (3)(1), the start of the next line,
// and "program P end" at column 11, the stray end.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeclarationError,
    ::testing::Values(
        DeclError{"progra P\nend\n", "48 at (1)(1)"},
        DeclError{"program\nend\n", "15 at (2)(1)"},
        DeclError{"program P end\n", "37 at (1)(11)"},
        DeclError{"program P\ndim Err as Integer\nend\n", "96 at (2)(5)"},
        DeclError{"program P\nsub S\ndim ERR as Integer\nend\nend\n", "96 at (3)(5)"},
        DeclError{"program P\ndim Integer as Double\nend\n", "78 at (2)(5)"},
        DeclError{"program P\nsub S\ndim Distance as Double\nend\nend\n", "78"},
        DeclError{"program P\ndim s as string\nend\n", "12 at (3)(1)"},
        DeclError{"program P\ndim s as string * 256\nend\n", "5 at (2)(19)"},
        DeclError{"program P\nconst N = -1\ndim s as string * N\nend\n", "5 at (3)(19)"},
        DeclError{"program P\ndim s as string * 2.5\nend\n", "13"},
        DeclError{"program P\nlabel L\nend\n", "56 at (2)(1)"},
        DeclError{"program P\nglobal x\nend\n", "18 at (2)(8)"},
        DeclError{"program P\nglobal sub 5\nend\n", "15"},
        DeclError{"program P\ntype 5\nend\n", "16 at (2)(6)"},
        DeclError{"program P\ntype R\n a as Integer\n A as Double\nend\nend\n", "58 at (4)(2)"},
        DeclError{"program P\ntype R\nend\nend\n", "15 at (3)(1)"},
        DeclError{"program P\ntype R\n a Integer\nend\nend\n", "36"},
        DeclError{"program P\ntype R\n a as R\nend\nend\n", "7 at (3)(7)"},
        DeclError{"program P\ntype dim V(2) as V\nend\nend\n", "7 at (2)(18)"},
        DeclError{"program P\ntype dim V(3) as Double\ndim x as Integer\nend\n", "42 at (3)(1)"},
        DeclError{"program P\ntype dim V 3 as Double\nend\nend\n", "10"},
        DeclError{"program P\ntype dim V(3) Double\nend\nend\n", "36"},
        DeclError{"program P\ntype R\n a as Integer\nend\nfunction F() as R\nend\nend\n", "8"},
        DeclError{"program P\nfunction F() Integer\nend\nend\n", "36"},
        DeclError{"program P\nfunction F() as string * 5\nend\nend\n", "15"},
        DeclError{"program P\ntype R\n a as Integer\nend\nsub S(byval x as R)\nend\nend\n",
                  "22"},
        DeclError{"program P\nsub S(x as 5)\nend\nend\n", "7"},
        DeclError{"program P\nsub S(x as True)\nend\nend\n", "7"},
        DeclError{"program P\nsub S(byval s as string)\nend\nend\n", "12"},
        DeclError{"program P\nsub S(a as Integer, A as Double)\nend\nend\n", "58"},
        DeclError{"program P\nsub S(a as Integer\nend\nend\n", "11"},
        DeclError{"program P\nsub S(a Integer)\nend\nend\n", "36"},
        DeclError{"program P\nsub S(5)\nend\nend\n", "15"},
        DeclError{"program P\ndim a(2.5) as Integer\nend\n", "13"},
        DeclError{"program P\ndim x as Integer\ndim a(x) as Integer\nend\n", "14"},
        DeclError{"program P\ndim a(0) as Integer\nend\n", "13 at (2)(7)"},
        DeclError{"program P\nconst N = -2\ndim a(3, N) as Integer\nend\n", "13 at (3)(10)"},
        DeclError{"program P\ndim a(3 as Integer\nend\n", "11"},
        DeclError{"program P\ndim a(100000, 100000) as Double\nend\n", "77"},
        DeclError{"program P\ndim x as Integer dim\nend\n", "37 at (2)(18)"},
        DeclError{"program P\ndim x Integer\nend\n", "36"},
        DeclError{"program P\ndim x as Nothing\nend\n", "61"},
        DeclError{"program P\ndim x as True\nend\n", "7"},
        DeclError{"program P\ndim x as Integer\n", "42"},
        DeclError{"program P\nx = 1\nend\n", "42 at (2)(1)"},
        DeclError{"program P\nsub A\nend B\nend\n", "46 at (3)(5)"},
        DeclError{"program P\nsub A\nend\nend Q\n", "46 at (4)(5)"},
        DeclError{"program P\nsub A\n  B\nend\nsub B\nend\nend\n", "61 at (3)(3)"},
        DeclError{"program P\nconst 5 = 3\nend\n", "15"},
        DeclError{"program P\nfunction F(byval n as Integer) as Integer\n  F = F(n)\nend\nend\n",
                  "19"},
        DeclError{"program P\nsub A\nsub B\nend\nend\n", "47 at (3)(1)"},
        DeclError{"program P\nsub A\nend\nsub A\nend\nend\n", "58 at (4)(5)"},
        DeclError{"program P\ndim x as Integer\nsub S\ndim x as Double\ndim X as Integer\nend\nend\n",
                  "58 at (5)(5)"}));

// The local of the same name wins: the Double value is stored at frame offset 18 rather than into
// the global Integer x.
TEST(Declarations, LocalsHideGlobals) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\ndim x as Integer\nsub S\ndim x as Double\n  x = 1.5\nend\nend\n");
  EXPECT_TRUE(CodeIs(c, {"CLdImm 20 1.5", "CStore 21 18", "CRetJmp 00"}));
}

// With /g the compiler writes prog.ksd. Each wanted piece is a whole line or a stable part of one.
TEST(Declarations, DebugRecordsFollowTheDeclarations) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program Dbg\n"
      "dim n as Integer\n"
      "dim t as string * 5\n"
      "const K = 7\n"
      "function F(byval a as Integer, s as string) as Double\n"
      "  F = a\n"
      "end\n"
      "global sub Main\n"
      "dim d as Double\n"
      "  d = F(K, t)\n"
      "end\n"
      "end\n",
      {}, {"/g"});
  ASSERT_EQ(c.rc, 0) << c.out;
  std::string ksd = ReadFile(c.dir + "/prog.ksd");
  // in this order, each line whole
  const char* const want[] = {
      ":Z<",
      "\n.stabs \"Dbg:P",
      ", ST_PROG, 0, 16\n",
      "\n.stabs \"n:v=-3\", ST_GSYM, 2, 8\n",
      "\n.stabs \"K:c-3=7\", ST_GSYM, 4, 0\n",
      "\n\n.stabs \"F:f\", ST_FUNC, 5, 16\n",
      "\n.stabs   \"F:R=-4\", ST_FRET, 0, 30\n",
      "\n.stabs   \"a:v=-3\", ST_PSYM, 5, 18\n",
      "\n.stabs   \"s:r=",
      "\", ST_PSYM, 5, 22\n",
      "\n.stabn   ST_LINENO, 16, 6\n",
      "\n.stabn   ST_LINENO, 23, 7\n",
      "\n\n.stabs \"Main:S\", ST_FUNC, 8, 27\n",
      "\n.stabs   \"d:v=-4\", ST_LSYM, 9, 18\n",
      "\n.stabn   ST_LINENO, 27, 10\n",
  };
  // Each piece is searched from one past the start of the previous match, so the list checks
  // order. Split pieces such as "Dbg:P" and ", ST_PROG, 0, 16" leave the text between them free.
  size_t at = 0;
  for (const char* w : want) {
    size_t found = ksd.find(w, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << w << "\n" << ksd;
    at = found + 1;
  }
}

}  // namespace

namespace {

// With /e the symbol file is marked ":z<" instead of the ":Z<" of /g. It carries no records of the
// program's routines, lines, globals or name.
TEST(Declarations, SystemSymbolFileHoldsNothingOfTheProgram) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile("program P\ndim n as Integer\nglobal sub Main\n  n = 1\nend\nend\n", {},
                       {"/e"});
  ASSERT_EQ(c.rc, 0) << c.out;
  std::string ksd = ReadFile(c.dir + "/prog.ksd");
  EXPECT_NE(ksd.find(":z<"), std::string::npos);
  EXPECT_EQ(ksd.find("ST_FUNC"), std::string::npos);
  EXPECT_EQ(ksd.find("ST_LINENO"), std::string::npos);
  EXPECT_EQ(ksd.find("\"n:v="), std::string::npos);
  EXPECT_EQ(ksd.find("ST_PROG"), std::string::npos);
}

}  // namespace

namespace {

// Line records stand before statements and before the conditions of
// elseif, while and until, each with the address of its first instruction.
TEST(Declarations, LineRecordsOfConditions) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "global sub T\n"
      "dim b as Logical\n"
      "  if b then\n"
      "  elseif b then\n"
      "  end if\n"
      "  do while b\n"
      "  loop\n"
      "  do\n"
      "  loop until b\n"
      "end\n"
      "end\n",
      {}, {"/g"});
  ASSERT_EQ(c.rc, 0) << c.out;
  std::string ksd = ReadFile(c.dir + "/prog.ksd");
  std::string lines;
  // This gathers each .stabn line whole, in file order, up to its newline.
  for (size_t at = ksd.find(".stabn"); at != std::string::npos; at = ksd.find(".stabn", at + 1)) {
    lines += ksd.substr(at, ksd.find('\n', at) - at) + "\n";
  }
  EXPECT_EQ(lines,
            ".stabn   ST_LINENO, 16, 4\n"
            ".stabn   ST_LINENO, 25, 5\n"
            ".stabn   ST_LINENO, 31, 7\n"
            ".stabn   ST_LINENO, 40, 10\n"
            ".stabn   ST_LINENO, 46, 11\n");
}

}  // namespace
