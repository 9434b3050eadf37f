// Statements: the instruction sequences with their resolved jump chains,
// the call depth bookkeeping, and the statement errors.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace {

// Locals of T: i 18, j 22, b 26; the global s at 8.
const char* const kDecls = "dim s as string * 10\n";
// The label L1 is declared here, so every body must place it somewhere. EmitsTheInstructions
// appends a placement when needed, and LabelNeverPlacedIsNamedAtTheRoutinesEnd shows the error
// when it is missing.
const char* const kLocals =
    "dim i as Integer\n"
    "dim j as Integer\n"
    "dim b as Logical\n"
    "label L1\n";

// Every body is compiled as sub T of a program with the global s and the locals above, so the
// offsets in the expected code stay fixed.
Compiled Body(const std::string& body) { return CompileBody(body, kDecls, kLocals); }

// One code case: name becomes the gtest name through the lambda of the instantiation, and code is
// the expected listing in ShowInstruction form, where an entry ending in "*" matches by prefix.
struct CodeCase {
  const char* name;
  const char* body;
  std::vector<std::string> code;
};
// gtest uses this overload to print a parameter in failure output, giving a shortened,
// identifier-safe form of the body.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << CaseName(c.body); }


class StatementCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(StatementCode, EmitsTheInstructions) {
  REQUIRE_ENVIRONMENT();
  std::string body = GetParam().body;
  // The label of the locals must be placed somewhere; placing emits nothing.
  if (body.find("L1") == std::string::npos) body += "\nL1:";
  Compiled c = Body(body);
  EXPECT_TRUE(CodeIs(c, GetParam().code)) << GetParam().body;
}

// Jump operands are word addresses, and the code starts at 16. From the expectations, an
// instruction with an operand takes 3 words and one without takes 1. In IfAlone, CLoad 16, CJmp
// 19, CLdImm 22, CStore 25 and CRetJmp 28 match the jump target 28.
INSTANTIATE_TEST_SUITE_P(
    Control, StatementCode,
    ::testing::Values(
        CodeCase{"IfElseifElse",
                 "if b then\n  i = 1\nelseif i > 2 then\n  i = 2\nelse\n  i = 3\nend if",
                 {"CLoad 31 26", "CJmp 00 31", "CLdImm 10 1", "CStore 11 18", "CJmp 02 56",
                  "CLoad 11 18", "CLdImm 10 2", "CGt 10", "CJmp 00 50", "CLdImm 10 2",
                  "CStore 11 18", "CJmp 02 56", "CLdImm 10 3", "CStore 11 18", "CRetJmp 00"}},
        CodeCase{"IfAlone", "if b then\n  i = 1\nend if",
                 {"CLoad 31 26", "CJmp 00 28", "CLdImm 10 1", "CStore 11 18", "CRetJmp 00"}},
        CodeCase{"SelectOnNumbers",
                 "select case i\ncase 1, 2\n  j = 1\ncase 3\n  j = 2\ncase else\n  j = 3\n"
                 "end select",
                 {"CLoad 11 18", "CLdImm 10 1", "CCaseJmp 11 31", "CLdImm 10 2", "CCaseJmp 10 42",
                  "CPop 00 1", "CLdImm 10 1", "CStore 11 22", "CJmp 02 67", "CLdImm 10 3",
                  "CCaseJmp 10 59", "CPop 00 1", "CLdImm 10 2", "CStore 11 22", "CJmp 02 67",
                  "CPop 00 1", "CLdImm 10 3", "CStore 11 22", "CRetJmp 00"}},
        CodeCase{"SelectOnStrings", "select case s\ncase \"a\"\n  i = 1\nend select",
                 {"CLoad 40 8", "CLdImm 40*", "CCaseJmp 40 35", "CPop 00 1", "CLdImm 10 1",
                  "CStore 11 18", "CJmp 02 37", "CPop 00 1", "CRetJmp 00"}},
        CodeCase{"DoWhileWithExit",
                 "do while i < 10\n  i = i + 1\n  if b then\n    exit\n  end if\nloop",
                 {"CLoad 11 18", "CLdImm 10 10", "CLt 10", "CJmp 00 48", "CLoad 11 18",
                  "CLdImm 10 1", "CAdd 10", "CStore 11 18", "CLoad 31 26", "CJmp 00 45",
                  "CJmp 02 48", "CJmp 02 16", "CRetJmp 00"}},
        CodeCase{"DoLoopUntil", "do\n  i = 1\nloop until b",
                 {"CLdImm 10 1", "CStore 11 18", "CLoad 31 26", "CJmp 00 16", "CRetJmp 00"}},
        CodeCase{"DoLoop", "do\nloop", {"CJmp 02 16", "CRetJmp 00"}},
        CodeCase{"NestedForWithExitSub",
                 "for i = 1 to 10 step 2\n  for j = i to 3\n    exit sub\n  next j\nnext",
                 {"CLdImm 10 1", "CStore 11 18", "CLdImm 10 10", "CLdImm 10 2", "CLdAddr 01 18",
                  "CForBeg 00 63", "CLoad 11 18", "CStore 11 22", "CLdImm 10 3", "CLdImm 10 1",
                  "CLdAddr 01 22", "CForBeg 00 58", "CPop 00 6", "CRetJmp 00", "CForTst 00 52",
                  "CPop 00 3", "CForTst 00 34", "CPop 00 3", "CRetJmp 00"}},
        CodeCase{"ExitLeavesTheInnermostLoop", "for i = 1 to 2\n  do\n    exit\n  loop\nnext i",
                 {"CLdImm 10 1", "CStore 11 18", "CLdImm 10 2", "CLdImm 10 1", "CLdAddr 01 18",
                  "CForBeg 00 43", "CJmp 02 40", "CJmp 02 34", "CForTst 00 34", "CPop 00 3",
                  "CRetJmp 00"}},
        CodeCase{"CounterIsAnOrdinaryVariableAfterItsLoop", "for i = 1 to 2\nnext\ni = 5",
                 {"CLdImm 10 1", "CStore 11 18", "CLdImm 10 2", "CLdImm 10 1", "CLdAddr 01 18",
                  "CForBeg 00 37", "CForTst 00 34", "CPop 00 3", "CLdImm 10 5", "CStore 11 18",
                  "CRetJmp 00"}},
        CodeCase{"ErrorHandling",
                 "on error goto L1\nL1: i = 1\non Error GoTo L1\non error goto 0\n"
                 "on error resume next",
                 {"CSetErr 00 19", "CLdImm 10 1", "CStore 11 18", "CSetErr 00 19", "CClrErr 00",
                  "CResm 00", "CRetJmp 00"}},
        CodeCase{"LabelAloneOnItsLine", "L1:\ni = 1",
                 {"CLdImm 10 1", "CStore 11 18", "CRetJmp 00"}},
        CodeCase{"Write", "write i\nwrite 2.5\nwrite s\nwrite b",
                 {"CLoad 11 18", "CWrite 10", "CLdImm 20 2.5", "CWrite 20", "CLoad 40 8",
                  "CWrite 40", "CLoad 31 26", "CWrite 30", "CRetJmp 00"}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// A record of Integer a (4 bytes) and Double f (8 bytes) and an array u(3) of Integer both take 12
// bytes. x = y and u = v therefore each become CGetSrc of the source, CLdAddr of the destination
// and one CMove of 12.
TEST(Statements, StructuredAssignmentMovesTheBlock) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "type R\n  a as Integer\n  f as Double\nend\n"
      "dim x as R\ndim y as R\ndim u(3) as Integer\ndim v(3) as Integer\n"
      "sub T\n  x = y\n  u = v\nend\nend\n");
  // x 8, y 20, u 32, v 44
  EXPECT_TRUE(CodeIs(c, {"CGetSrc 00 20", "CLdAddr 00 8", "CMove 00 12", "CGetSrc 00 44",
                         "CLdAddr 00 32", "CMove 00 12", "CRetJmp 00"}));
  // Two record types with identical fields are still distinct types, so assigning one to the other
  // is refused with error 25.
  EXPECT_EQ(ErrorOf("program P\ntype R\n  a as Integer\nend\ntype Q\n  a as Integer\nend\n"
                    "dim x as R\ndim y as Q\nsub T\n  x = y\nend\nend\n")
                .substr(0, 2),
            "25");
}

// Call depth: a routine's area holds its frame plus the largest storage
// that the routines it calls need at one time.
TEST(Statements, CallDepthAndGlobalRoutineTable) {
  // A takes one parameter (frame 18 + 4 = 22), B has no locals (frame 18), and Install has k
  // (frame 22). Before each call, CAlloc reserves the callee's frame and arguments are stored into
  // it with CStore 12 at their offset.
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "sub A(byval n as Integer)\n"
      "end\n"
      "sub B\n"
      "  A(1)\n"
      "end\n"
      "global sub Install\n"
      "dim k as Integer\n"
      "  B\n"
      "  call B()\n"
      "end Install\n"
      "global sub Work\n"
      "end\n"
      "global sub init\n"
      "end\n"
      "end P\n");
  // Addresses traced: A's CRetJmp is at 16 and B runs 17 to 29, with CCall 00 16 calling A.
  // Install starts at 30 and calls B at 17 twice, Work is at 43 and init at 44.
  EXPECT_TRUE(CodeIs(c, {"CRetJmp 00", "CAlloc 00 22", "CLdImm 10 1", "CStore 12 18",
                         "CCall 00 16", "CRetJmp 00", "CAlloc 00 18", "CCall 00 17",
                         "CAlloc 00 18", "CCall 00 17", "CRetJmp 00", "CRetJmp 00",
                         "CRetJmp 00"}));
  ASSERT_TRUE(c.haveKsa);
  // Install's area begins at 0. Work's begins at 62, after Install's frame of 22 plus the deepest
  // storage its calls need at once: B's 18 while B holds A's 22.
  EXPECT_EQ(c.ksa.table[20].codeAddress, 30u);
  EXPECT_EQ(c.ksa.table[20].memoryOffset, 0u);
  EXPECT_EQ(c.ksa.table[20].frameSize, 22u);
  EXPECT_EQ(c.ksa.table[0].codeAddress, 43u);
  EXPECT_EQ(c.ksa.table[0].memoryOffset, 62u);  // 22 + call depth 18 + 22
  EXPECT_EQ(c.ksa.table[0].frameSize, 18u);
  EXPECT_EQ(c.ksa.table[21].codeAddress, 44u);
  // Work's offset 62 plus its frame of 18 gives init's 80. Init's frame of 18 then gives the total
  // L of 98.
  EXPECT_EQ(c.ksa.table[21].memoryOffset, 80u);
  EXPECT_EQ(c.ksa.L, 98u);
  // With no globals G is 8, the offset at which the first global lands (x and s at 8 in the other
  // tests).
  EXPECT_EQ(c.ksa.G, 8u);
  EXPECT_EQ(c.ksa.install.name, "Install");
  EXPECT_EQ(c.ksa.init.name, "init");
  // Install and init are held apart in their own fields, so only Work is listed among the
  // routines.
  ASSERT_EQ(c.ksa.routines.size(), 1u);
  EXPECT_EQ(c.ksa.routines[0].name, "Work");
}

struct ErrorCase {
  const char* body;
  const char* error;  // number, or number and position
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << CaseName(c.body); }


class StatementError : public ::testing::TestWithParam<ErrorCase> {};

// Every body must fail with rc 2. The expected text is compared as a prefix, so a case may give
// just the number or the number and position.
TEST_P(StatementError, IsReported) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Body(GetParam().body);
  EXPECT_EQ(c.rc, 2);
  std::string want = GetParam().error;
  EXPECT_EQ(c.error.substr(0, want.size()), want) << GetParam().body << "\n" << c.out;
}

// The body starts on line 8.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatementError,
    ::testing::Values(
        ErrorCase{"L1: i = 1\nL1: i = 2", "59 at (9)(1)"},
        ErrorCase{"L1 i = 1", "49 at (8)(4)"},
        ErrorCase{"on error goto 1", "17 at (8)(15)"}, ErrorCase{"on error goto i", "17"},
        ErrorCase{"on foo", "50 at (8)(4)"}, ErrorCase{"on error resume", "54"},
        ErrorCase{"on error stop", "50"}, ErrorCase{"exit", "55 at (9)(1)"},
        ErrorCase{"exit function", "57 at (8)(6)"}, ErrorCase{"for s = 1 to 2\nnext", "29"},
        ErrorCase{"for b = 1 to 2\nnext", "30"}, ErrorCase{"for L1 = 1 to 2\nnext", "31"},
        ErrorCase{"for i = 1 to 2\n  i = 3\nnext", "33 at (9)(3)"},
        ErrorCase{"for i = 1 to 2\n  for i = 1 to 2\n  next\nnext", "33"},
        ErrorCase{"for i = 1 to 2\nnext j", "46 at (9)(6)"},
        ErrorCase{"for i = 1.5 to 2\nnext", "27"}, ErrorCase{"for i = 1 2\nnext", "53"},
        ErrorCase{"for i 1 to 2\nnext", "39"}, ErrorCase{"for i = 1 to 2\nend", "54"},
        ErrorCase{"for 3 = 1 to 2\nnext", "15"},
        ErrorCase{"do while b\nloop until b", "51 at (9)(6)"}, ErrorCase{"do\nend", "52"},
        ErrorCase{"if b\nend if", "40"}, ErrorCase{"if i then\nend if", "26 at (8)(6)"},
        ErrorCase{"if b then\nend", "41"}, ErrorCase{"if b then i = 1\nend if", "37 at (8)(11)"},
        ErrorCase{"if b then\nelse\nelseif b then\nend if", "42"},
        ErrorCase{"select i", "43"}, ErrorCase{"select case i\ncase 1.5\nend select", "25 at (9)(6)"},
        ErrorCase{"select case i\ncase j\nend select", "14"},
        ErrorCase{"select case i\ncase -1\nend select", "14"},
        ErrorCase{"select case s\ncase 1\nend select", "25"},
        ErrorCase{"select case i\ncase else\ncase 1\nend select", "45 at (10)(1)"},
        ErrorCase{"select case i\ncase 1\nend if", "44"},
        ErrorCase{"i = 1\ndim x as Integer", "47 at (9)(1)"}, ErrorCase{"sub X", "47"},
        ErrorCase{"i", "39"}, ErrorCase{"i 1", "39"}, ErrorCase{"Integer = 1", "34 at (8)(1)"},
        ErrorCase{"True = 1", "34"}, ErrorCase{"call i", "18 at (8)(6)"}, ErrorCase{"call 3", "18"},
        ErrorCase{"call Later", "61 at (8)(6)"}, ErrorCase{"i = 1 j = 2", "37 at (8)(7)"},
        ErrorCase{"write", "38"}, ErrorCase{"T(1)", "21"}, ErrorCase{"L1: i = 1\nend sub", "37"}));

TEST(Statements, LabelNeverPlacedIsNamedAtTheRoutinesEnd) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Body("i = 1");
  EXPECT_EQ(c.error, "60 at (10)(1)");
  EXPECT_NE(c.out.find("L1\n"), std::string::npos) << c.out;
}

// Parameter n is at 18, the result variable F at 22 and the counter k at 26. The for has no step,
// so a step of 1 is loaded before CForBeg.
TEST(Statements, ExitMatchesTheRoutineKind) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "function F(byval n as Integer) as Integer\n"
      "dim k as Integer\n"
      "  for k = 1 to n\n"
      "    F = k\n"
      "    exit function\n"
      "  next\n"
      "end\n"
      "end\n");
  // n 18, F 22, k 26
  EXPECT_TRUE(CodeIs(c, {"CLdImm 10 1", "CStore 11 26", "CLoad 11 18", "CLdImm 10 1",
                         "CLdAddr 01 26", "CForBeg 00 49", "CLoad 11 26", "CStore 11 22",
                         "CLoad 11 22", "CPop 00 3", "CRetJmp 00", "CForTst 00 34", "CPop 00 3",
                         "CLoad 11 22", "CRetJmp 00"}));
}

}  // namespace

namespace {

// The recursive call reserves R's own frame of 26 (n 18, k 22, plus 4) and calls R's start at 16,
// storing n - 1 into the new frame's parameter slot.
TEST(Statements, SubCallingItselfUsesItsOwnFrameAndParameters) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "sub R(byval n as Integer)\n"
      "dim k as Integer\n"
      "  if n > 0 then\n"
      "    R(n - 1)\n"
      "  end if\n"
      "end\n"
      "end\n");
  // The if's false branch jumps to 42, the CRetJmp, past the 26 words of the call sequence.
  EXPECT_TRUE(CodeIs(c, {"CLoad 11 18", "CLdImm 10 0", "CGt 10", "CJmp 00 42", "CAlloc 00 26",
                         "CLoad 11 18", "CLdImm 10 1", "CSub 10", "CStore 12 18", "CCall 00 16",
                         "CRetJmp 00"}));
}

}  // namespace

namespace {

// A record or array assignment copies its bytes with one CMove, whose
// size is a 16-bit operand.
TEST(Statements, BlockMoveSizeFitsItsOperand) {
  // a(16383) of Integer takes 16383 × 4 = 65532 bytes, which fits the 16-bit size operand, and b
  // therefore lands at 8 + 65532 = 65540.
  REQUIRE_ENVIRONMENT();
  Compiled fits = CompileBody("a = b", "dim a(16383) as Integer\ndim b(16383) as Integer\n");
  EXPECT_TRUE(CodeIs(fits, {"CGetSrc 00 65540", "CLdAddr 00 8", "CMove 00 65532", "CRetJmp 00"}));
  // 16384 elements take 65536 bytes, one more than a 16-bit operand holds, so the compile stops
  // with error 77.
  Compiled big = CompileBody("a = b", "dim a(16384) as Integer\ndim b(16384) as Integer\n");
  EXPECT_EQ(big.error.substr(0, 2), "77") << big.out;
}

// One routine's code is limited by the code buffer; routines are flushed
// one by one, so many routines of moderate size compile.
TEST(Statements, CodeTableLimitsOneRoutine) {
  REQUIRE_ENVIRONMENT();
  std::string big;
  for (int k = 0; k < 1000; ++k) big += "i = 1\n";  // 6 words each
  // 1000 statements of 6 words (CLdImm and CStore, 3 each) plus the return exceed one routine's
  // code buffer, giving error 67.
  EXPECT_EQ(CompileBody(big, "", "dim i as Integer\n").error.substr(0, 2), "67");
  std::string many = "program P\n";
  for (int k = 0; k < 5; ++k) {
    many += "sub S" + std::to_string(k) + "\ndim i as Integer\n";
    for (int n = 0; n < 600; ++n) many += "i = 1\n";
    many += "end\n";
  }
  Compiled c = Compile(many + "end\n");
  EXPECT_EQ(c.error, "");
  // K is in bytes: 16 prologue words plus 5 routines of 600 × 6 words and one CRetJmp, times 2
  // bytes per word.
  EXPECT_EQ(c.ksa.K, 2u * (16 + 5 * (600 * 6 + 1)));
}

}  // namespace
