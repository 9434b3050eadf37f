// Expressions: operator levels, conversions, designators, constant
// folding, standard functions and calls, through the compiled code.
#include <gtest/gtest.h>

#include "parse_util.h"

namespace {

// Globals: Err at 4, s at 8 (12 bytes), w at 20 (22), arr at 42 (5 x 12),
// m at 102 (3 x 5 x 8). Locals of T: i 18, j 22, d 26, b 34.
const char* const kDecls =
    "type R\n"
    "  a as Integer\n"
    "  f as Double\n"
    "end R\n"
    "dim s as string * 10\n"
    "dim w as string * 20\n"
    "dim arr(5) as R\n"
    "dim m(3, 5) as Double\n"
    "dim g as Integer\n";
// These are T's locals; together with kDecls they give the offsets listed above.
const char* const kLocals =
    "dim i as Integer\n"
    "dim j as Integer\n"
    "dim d as Double\n"
    "dim b as Logical\n";

// The body is compiled inside routine T, with any extra declarations placed after kDecls.
Compiled Body(const std::string& body, const std::string& more = "") {
  return CompileBody(body, std::string(kDecls) + more, kLocals);
}

struct CodeCase {
  const char* body;
  std::vector<std::string> code;  // without the closing CRetJmp
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << CaseName(c.body); }


class ExpressionCode : public ::testing::TestWithParam<CodeCase> {};

// The closing CRetJmp that every routine ends with is appended, and then the whole instruction
// list is compared.
TEST_P(ExpressionCode, EmitsTheInstructions) {
  REQUIRE_ENVIRONMENT();
  std::vector<std::string> want = GetParam().code;
  want.push_back("CRetJmp 00");
  EXPECT_TRUE(CodeIs(Body(GetParam().body), want)) << GetParam().body;
}

// / divides as Double even for two Integers, and a mixed pair converts its Integer operand in
// either position. An even run of not vanishes, while an odd run leaves one CNot. 2 ^ 3 ^ 2 groups
// to the right: 3 ^ 2 is computed on Integers first, then the left 2 is converted for the Double
// power. In -i * j the negation follows the product. g lies at 222, after m's 120 bytes from 102.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionCode,
    ::testing::Values(
        CodeCase{"d = 7 / 2", {"CLdImm 10 7", "CLdImm 10 2", "CDivD 10", "CStore 21 26"}},
        CodeCase{"i = 7 \\ 2", {"CLdImm 10 7", "CLdImm 10 2", "CDivI 10", "CStore 11 18"}},
        CodeCase{"d = 1 + 2.5",
                 {"CLdImm 10 1", "CLdImm 20 2.5", "CConv 28", "CAdd 20", "CStore 21 26"}},
        CodeCase{"d = 2.5 - i",
                 {"CLdImm 20 2.5", "CLoad 11 18", "CConv 20", "CSub 20", "CStore 21 26"}},
        CodeCase{"d = i", {"CLoad 11 18", "CConv 20", "CStore 21 26"}},
        CodeCase{"b = not not b", {"CLoad 31 34", "CStore 31 34"}},
        CodeCase{"b = not not not b", {"CLoad 31 34", "CNot 30", "CStore 31 34"}},
        CodeCase{"d = 2 ^ 3 ^ 2",
                 {"CLdImm 10 2", "CLdImm 10 3", "CLdImm 10 2", "CPot 10", "CConv 28", "CPot 20",
                  "CStore 21 26"}},
        CodeCase{"i = -i * j", {"CLoad 11 18", "CLoad 11 22", "CMul 10", "CNeg 10", "CStore 11 18"}},
        CodeCase{"i = 7 mod j", {"CLdImm 10 7", "CLoad 11 22", "CMod 10", "CStore 11 18"}},
        CodeCase{"b = i = j and b or b",
                 {"CLoad 11 18", "CLoad 11 22", "CEq 10", "CLoad 31 34", "CAnd 30", "CLoad 31 34",
                  "COr 30", "CStore 31 34"}},
        CodeCase{"b = d >= i", {"CLoad 21 26", "CLoad 11 18", "CConv 20", "CGe 20", "CStore 31 34"}},
        CodeCase{"b = i <> j", {"CLoad 11 18", "CLoad 11 22", "CNeq 10", "CStore 31 34"}},
        CodeCase{"b = s < w", {"CLoad 40 8", "CLoad 40 20", "CLt 40", "CStore 31 34"}},
        CodeCase{"s = \"ab\" + w",
                 {"CLdImm 40*", "CLoad 40 20", "CCat 40", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"d = (d + 1) * 2",
                 {"CLoad 21 26", "CLdImm 10 1", "CConv 20", "CAdd 20", "CLdImm 10 2", "CConv 20",
                  "CMul 20", "CStore 21 26"}},
        CodeCase{"g = Err", {"CLoad 10 4", "CStore 10 222"}}));

// In arr(i).f, i is scaled by 12 (the size of R), and 46 is arr at 42 plus f at 4. In m(i, j), 5
// is the second extent and 8 the Double size. In arr(j).a, the address is computed before the
// value, and a adds nothing to 42.
INSTANTIATE_TEST_SUITE_P(
    Designators, ExpressionCode,
    ::testing::Values(
        // a field of an array element: the subscript at run time, the field
        // offset folded into the address
        CodeCase{"d = arr(i).f", {"CLoad 11 18", "CSubscr 00 12", "CLoad 24 46", "CStore 21 26"}},
        CodeCase{"d = m(i, j)",
                 {"CLoad 11 18", "CSubscr 00 5", "CLoad 11 22", "CSubscr 04 8", "CLoad 24 102",
                  "CStore 21 26"}},
        CodeCase{"arr(j).a = i + 1",
                 {"CLoad 11 22", "CSubscr 00 12", "CLoad 11 18", "CLdImm 10 1", "CAdd 10",
                  "CStore 14 42"}}));

// Forms with more arguments get their own function codes, as do String$ with a text and String$
// with a number. Each string result is followed by 10, the length of s, before the store.
// GetTokenText("Hello") becomes token 1.
INSTANTIATE_TEST_SUITE_P(
    StandardFunctions, ExpressionCode,
    ::testing::Values(
        CodeCase{"s = Left$(w, 2)",
                 {"CLoad 40 20", "CLdImm 10 2", "CStdFct d5", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"i = InStr(s, w)", {"CLoad 40 8", "CLoad 40 20", "CStdFct 4c", "CStore 11 18"}},
        CodeCase{"i = InStr(2, s, w)",
                 {"CLdImm 10 2", "CLoad 40 8", "CLoad 40 20", "CStdFct 4d", "CStore 11 18"}},
        CodeCase{"s = Mid$(w, 2)",
                 {"CLoad 40 20", "CLdImm 10 2", "CStdFct d6", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"s = Mid$(w, 2, j)",
                 {"CLoad 40 20", "CLdImm 10 2", "CLoad 11 22", "CStdFct d7", "CLdImm 10 10",
                  "CStore 40 8"}},
        CodeCase{"d = Abs(i)", {"CLoad 11 18", "CStdFct 40", "CConv 20", "CStore 21 26"}},
        CodeCase{"d = Sqr(d)", {"CLoad 21 26", "CStdFct 8a", "CStore 21 26"}},
        CodeCase{"i = Round(d)", {"CLoad 21 26", "CStdFct 42", "CStore 11 18"}},
        CodeCase{"s = String$(3, \"x\")",
                 {"CLdImm 10 3", "CLdImm 40*", "CStdFct d1", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"s = String$(3, 65)",
                 {"CLdImm 10 3", "CLdImm 10 65", "CStdFct 51", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"b = GetBit(i, 2)", {"CLoad 11 18", "CLdImm 10 2", "CStdFct 21", "CStore 31 34"}},
        CodeCase{"b = EOF(i)", {"CLoad 11 18", "CStdFct 20", "CStore 31 34"}},
        CodeCase{"s = SFormat(w, b)",
                 {"CLoad 40 20", "CLoad 31 34", "CStdFct df", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"s = GetTokenText(\"Hello\")",
                 {"CLdImm 10 1", "CStdFct e2", "CLdImm 10 10", "CStore 40 8"}},
        CodeCase{"Mid$(s, 2) = w",
                 {"CLdAddr 00 8", "CLdImm 10 10", "CLdImm 10 2", "CLdImm 10 256", "CLoad 40 20",
                  "CStdFct 1b"}}));

struct ErrorCase {
  const char* body;
  int error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << CaseName(c.body); }


class ExpressionError : public ::testing::TestWithParam<ErrorCase> {};

// Only the text before the first space, the bare error number, is compared.
TEST_P(ExpressionError, IsReported) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Body(GetParam().body);
  EXPECT_EQ(c.rc, 2);
  EXPECT_EQ(c.error.substr(0, c.error.find(' ')), std::to_string(GetParam().error))
      << GetParam().body << "\n" << c.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExpressionError,
    ::testing::Values(
        ErrorCase{"d = 7.0 \\ 2", 6}, ErrorCase{"i = 2.5", 25}, ErrorCase{"i = 4 / 2", 25},
        ErrorCase{"i = 2 ^ 2", 25}, ErrorCase{"i = d * 2", 25},
        ErrorCase{"b = i < j < 3", 37},  // a relation cannot continue
        ErrorCase{"b = not i", 6}, ErrorCase{"s = \"ab\" - \"cd\"", 6},
        ErrorCase{"d = d mod 2", 6}, ErrorCase{"i = i \\ d", 25}, ErrorCase{"i = i + b", 25},
        ErrorCase{"i = b + 1", 6}, ErrorCase{"s = s + 1", 25}, ErrorCase{"b = b and i", 25},
        ErrorCase{"b = i or b", 6}, ErrorCase{"d = (1 + 2", 9}, ErrorCase{"d = -b", 6},
        ErrorCase{"b = s = 1", 25}, ErrorCase{"d = arr(i, j).f", 20}, ErrorCase{"d = arr.f", 23}, ErrorCase{"d = i(1)", 19},
        ErrorCase{"d = i.f", 23}, ErrorCase{"d = arr(i).zz", 24}, ErrorCase{"d = arr(i).", 15},
        ErrorCase{"d = m(d, i)", 27}, ErrorCase{"d = m(i)", 20}, ErrorCase{"d = m(i, j", 11},
        ErrorCase{"i = )", 38}, ErrorCase{"i = T", 32}, ErrorCase{"i = Integer", 32},
        ErrorCase{"i = nothing", 61}, ErrorCase{"s = arr", 25}, ErrorCase{"d = arr(1)", 25}));

// The cases cover wrong argument counts, an argument list without parentheses, wrong argument
// types, GlobFctNbr on a non-global routine or on a non-routine, and Left$ or Mid$ misused on the
// left of an assignment.
INSTANTIATE_TEST_SUITE_P(
    StandardFunctions, ExpressionError,
    ::testing::Values(
        ErrorCase{"s = Left$(s)", 21}, ErrorCase{"i = Abs(1, 2)", 11}, ErrorCase{"i = Abs()", 21},
        ErrorCase{"i = Abs 1", 10}, ErrorCase{"i = Len(5)", 35}, ErrorCase{"d = Sin(s)", 28},
        ErrorCase{"s = Chr$(d)", 27}, ErrorCase{"b = EOF(d)", 74}, ErrorCase{"i = GlobFctNbr(T)", 70},
        ErrorCase{"i = GlobFctNbr(i)", 18}, ErrorCase{"i = GlobFctNbr(3)", 18},
        ErrorCase{"i = Abs(d)", 25}, ErrorCase{"s = GetTokenText(s)", 14},
        ErrorCase{"s = GetTokenText(3)", 14}, ErrorCase{"Left$(s, 1) = w", 89},
        ErrorCase{"Mid$ = w", 89}, ErrorCase{"Mid$(i, 1) = w", 90}, ErrorCase{"Mid$(s, 1) = 3", 25},
        ErrorCase{"s = InStr(b, s)", 35}));

// Integer meets FileId and CIdType either way; those two do not meet.
TEST(Expressions, IntegerLetteredTypesMeetOnlyInteger) {
  REQUIRE_ENVIRONMENT();
  const std::string more = "dim fi as FileId\ndim ci as CIdType\n";
  // Integer combines with each lettered type in assignment, arithmetic and comparison, in either
  // order, so this body must compile.
  Compiled ok = Body("fi = i\ni = ci + 1\ni = fi * i\nb = ci = 1", more);
  EXPECT_EQ(ok.error, "") << ok.out;
  // Every pairing of FileId with CIdType, whether direct or through an operator, must fail with
  // 25.
  for (const char* body : {"fi = ci", "ci = fi", "i = fi + ci", "b = fi = ci"}) {
    EXPECT_EQ(Body(body, more).error.substr(0, 2), "25") << body;
  }
}

TEST(Constants, AreFoldedAtCompileTime) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Body("d = TwoPi\ni = CM\ni = CQ\nb = CL\ni = CW\ns = S2\nd = CH",
                    "const TwoPi = 2 * Pi\n"
                    "const CM = (-7) mod 2\n"
                    "const CQ = (-7) \\ 2\n"
                    "const CL = 1 < 2\n"
                    "const CW = 2147483647 + 1\n"
                    "const S2 = \"ab\" + \"cd\"\n"
                    "const CH as Double = 3\n");
  EXPECT_TRUE(CodeIs(c, {"CLdImm 20 6.28319", "CStore 21 26", "CLdImm 10 -1", "CStore 11 18",
                         "CLdImm 10 -3", "CStore 11 18", "CLdImm 30 1", "CStore 31 34",
                         "CLdImm 10 -2147483648", "CStore 11 18", "CLdImm 40*", "CLdImm 10 10",
                         "CStore 40 8", "CLdImm 20 3", "CStore 21 26", "CRetJmp 00"}));
}

TEST(Constants, Errors) {
  REQUIRE_ENVIRONMENT();
  // A constant may not use a variable or a call. The error points at x in column 15 and at Sin in
  // column 11.
  EXPECT_EQ(ErrorOf("program P\ndim x as Integer\nconst Y = 2 * x\nend\n"), "75 at (3)(15)");
  EXPECT_EQ(ErrorOf("program P\nconst V = Sin(1)\nend\n"), "75 at (2)(11)");
  // Division by zero while folding is an illegal operation, never a crash.
  EXPECT_EQ(ErrorOf("program P\nconst Z = 1 \\ 0\nend\n").substr(0, 2), "6 ");
  EXPECT_EQ(ErrorOf("program P\nconst Z = 1 mod (2 - 2)\nend\n").substr(0, 2), "6 ");
  // A declared type must accept the value, a declared string length must hold the text, the = is
  // required, and a type name cannot be a constant name.
  EXPECT_EQ(ErrorOf("program P\nconst K as Integer = 1.5\nend\n").substr(0, 2), "25");
  EXPECT_EQ(ErrorOf("program P\nconst K as string * 3 = \"abcd\"\nend\n").substr(0, 2), "83");
  EXPECT_EQ(ErrorOf("program P\nconst K 3\nend\n").substr(0, 2), "39");
  EXPECT_EQ(ErrorOf("program P\nconst Integer = 3\nend\n").substr(0, 2), "78");
}

// Functions of the program: frame allocated before the arguments, each
// argument stored into the callee's parameter area, the call last.
TEST(Calls, FunctionOfTheProgram) {
  // F's frame holds n at 18, x as an 8-byte reference at 22 and the result at 30, so it is 38
  // bytes, the CAlloc size in T. n is copied into 18, while x is passed as its address into 22.
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "function F(byval n as Integer, x as Double) as Double\n"
      "  F = n * x\n"
      "end F\n"
      "sub T\n"
      "dim i as Integer\n"
      "dim d as Double\n"
      "  d = F(i, d) + 1\n"
      "end\n"
      "end\n");
  EXPECT_TRUE(CodeIs(c, {"CLoad 11 18", "CLoad 29 22", "CConv 28", "CMul 20", "CStore 21 30",
                         "CLoad 21 30", "CRetJmp 00",
                         // T at 31
                         "CAlloc 00 38", "CLoad 11 18", "CStore 12 18", "CLdAddr 01 22",
                         "CStore 52 22", "CCallFct 00 16", "CLdImm 10 1", "CConv 20", "CAdd 20",
                         "CStore 21 22", "CRetJmp 00"}));
}

TEST(Calls, StringParametersByReferenceAndByValue) {
  REQUIRE_ENVIRONMENT();
  const std::string decls =
      "sub S(r as string * 20, byval v as string * 5, o as string)\n"
      "end\n"
      "dim s20 as string * 20\n"
      "dim s30 as string * 30\n"
      "dim s10 as string * 10\n";
  // The globals lie at s20 8, s30 30 and s10 62. r and o receive addresses, and v receives a copy
  // of s10's value together with its own length 5.
  Compiled ok = CompileBody("S(s30, s10, s10)", decls);
  // frame of S: r 18, v 26 (6 bytes), o 32 -> 40
  EXPECT_TRUE(CodeIs(ok, {"CRetJmp 00", "CAlloc 00 40", "CLdAddr 00 30", "CStore 52 18",
                          "CLoad 40 62", "CLdImm 10 5", "CStore 42 26", "CLdAddr 00 62",
                          "CStore 52 32", "CCall 00 16", "CRetJmp 00"}));
  // The string*20 reference parameter accepts the longer s30 but not the shorter s10. A literal
  // cannot be passed by reference, S itself is not a value, and exactly three arguments are
  // required.
  EXPECT_EQ(CompileBody("S(s10, s10, s10)", decls).error.substr(0, 2), "79");
  EXPECT_EQ(CompileBody("S(s20, 3, s10)", decls).error.substr(0, 2), "25");
  EXPECT_EQ(CompileBody("S(\"x\", s10, s10)", decls).error.substr(0, 2), "15");
  EXPECT_EQ(CompileBody("S(S, s10, s10)", decls).error.substr(0, 2), "32");
  EXPECT_EQ(CompileBody("S(s20, s10)", decls).error.substr(0, 2), "21");
  EXPECT_EQ(CompileBody("S(s20, s10, s10, s10)", decls).error.substr(0, 2), "21");
  EXPECT_EQ(CompileBody("S(s20 s10)", decls).error.substr(0, 2), "11");
  EXPECT_EQ(CompileBody("S", decls).error.substr(0, 2), "21");
}

// For a record passed by reference, the field offset cannot be folded: f's 4 is loaded and added
// at run time, while a at offset 0 loads straight through the reference.
TEST(Calls, ByReferenceParameterFieldsAddTheirOffsetAtRunTime) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "type R\n  a as Integer\n  f as Double\nend\n"
      "sub U(p as R)\n"
      "dim d as Double\n"
      "  d = p.f\n"
      "  d = p.a\n"
      "end\n"
      "end\n");
  EXPECT_TRUE(CodeIs(c, {"CLdImm 10 4", "CLoad 2d 18", "CStore 21 26", "CLoad 19 18",
                         "CConv 20", "CStore 21 26", "CRetJmp 00"}));
}

// A call without parentheses is reported at (7)(1), the start of the line after "i = F". A
// declaration without them is reported at column 12, the "as".
TEST(Calls, FunctionNeedsParentheses) {
  REQUIRE_ENVIRONMENT();
  EXPECT_EQ(ErrorOf("program P\nfunction F() as Integer\nend\nsub T\ndim i as Integer\n"
                    "i = F\nend\nend\n"),
            "10 at (7)(1)");
  EXPECT_EQ(ErrorOf("program P\nfunction F as Integer\nend\nend\n"), "10 at (2)(12)");
}

// An expression may run over several lines; `Repeat` breaks its pieces
// into lines of 50.
std::string Repeat(const std::string& piece, int count) {
  std::string s;
  // A newline follows every 50th piece, so 5000 pieces span 100 lines.
  for (int k = 0; k < count; ++k) s += piece + (k % 50 == 49 ? "\n" : "");
  return s;
}

// 5000 parentheses or 3000 powers are reported as 66, while 150 of each compile. The 5000 nots, an
// even number, fold away entirely.
TEST(Nesting, DeepExpressionsAreBoundedNotACrash) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Body("i = " + Repeat("(", 5000) + "1" + Repeat(")", 5000));
  EXPECT_EQ(c.error.substr(0, 2), "66");
  EXPECT_EQ(Body("d = 2" + Repeat(" ^ 2", 3000)).error.substr(0, 2), "66");
  std::string nots = "b = " + Repeat("not ", 5000);
  EXPECT_TRUE(CodeIs(Body(nots + "b"), {"CLoad 31 34", "CStore 31 34", "CRetJmp 00"}));
  EXPECT_EQ(Body("i = " + Repeat("(", 150) + "1" + Repeat(")", 150)).error, "");
  EXPECT_EQ(Body("d = 2" + Repeat(" ^ 2", 150)).error, "");
}

}  // namespace

namespace {

// System routines: the arguments stay on the stack for CSysCall; unit
// codes follow Double values of `_Double_TId` parameters; texts of
// `_Token` parameters become token numbers.
TEST(SystemCalls, ArgumentsUnitCodesAndTokens) {
  REQUIRE_ENVIRONMENT();
  Compiled c = Compile(
      "program P\n"
      "sub T\n"
      "dim d as Double\n"        // 18
      "dim dist as Distance\n"   // 26
      "dim n as Integer\n"       // 34
      "  MMI_PrintVal(2, 1, 12, 4, dist, True)\n"
      "  MMI_PrintVal(2, 1, 12, 4, n, False)\n"
      "  MMI_GetDoubleField(1, dist)\n"
      "  MMI_ShowMessage(1, \"Hello\", 2)\n"
      "  call MMI_ShowMessage(1, \"Hello\", n)\n"
      "  MMI_FlushKeys\n"
      "end\nend\n");
  // Each Double argument to PrintVal is followed by a unit code: 2 after dist and 0 after the
  // converted Integer n. GetDoubleField receives dist's address. Both "Hello" texts become token
  // 1, so a repeated text shares its token, and the call form compiles the same as the bare form.
  EXPECT_TRUE(CodeIs(c, {
      "CLdImm 10 2", "CLdImm 10 1", "CLdImm 10 12", "CLdImm 10 4", "CLoad 21 26", "CLdImm 10 2",
      "CLdImm 30 1", "CSysCall 00 239",
      "CLdImm 10 2", "CLdImm 10 1", "CLdImm 10 12", "CLdImm 10 4", "CLoad 11 34", "CConv 20",
      "CLdImm 10 0", "CLdImm 30 0", "CSysCall 00 239",
      "CLdImm 10 1", "CLdAddr 01 26", "CLdImm 10 2", "CSysCall 00 214",
      "CLdImm 10 1", "CLdImm 10 1", "CLdImm 10 2", "CSysCall 00 233",
      "CLdImm 10 1", "CLdImm 10 1", "CLoad 11 34", "CSysCall 00 233",
      "CSysCall 00 231", "CRetJmp 00"}));
}

TEST(SystemCalls, ArgumentErrors) {
  REQUIRE_ENVIRONMENT();
  // These locals serve every case, and each body is compiled inside T.
  const char* const locals =
      "dim s as String30\ndim hzv as TMC_HZ_V_ANG_Type\ndim rc as Integer\ndim d as Double\n";
  struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"MMI_ShowMessage(1, s, 2)", "14"},           // a variable is no text
      {"MMI_ShowMessage(1, 5, 2)", "14"},
      {"MMI_ShowMessage(1, MMI_F1_KEY, 2)", "25"},  // a constant of another type
      {"MMI_ShowMessage(1, \"a\" + \"b\", 2)", "11"},
      {"TMC_GetAngle(hzv, rc)", "25"},              // another record
      {"TMC_GetAngle(hzv)", "25"},
      {"MMI_Beep(1)", "21"},
      {"MMI_Beep", "21"},
      {"MMI_Beep(1, d)", "25"},                     // no Double to Integer
      {"MMI_FlushKeys(1)", "21"},
      {"Close(rc)", ""},                            // FileId and Integer by value
  };
  for (const auto& k : cases) {
    Compiled c = CompileBody(k.body, "", locals);
    // Only as many characters as the wanted error has are compared.
    EXPECT_EQ(c.error.substr(0, std::string(k.error).size()), k.error) << k.body << "\n" << c.out;
  }
}

}  // namespace

namespace {

// Token 0 is predefined: 1999 texts of the program fit, the 2000th does not.
TEST(SystemCalls, TokenTableOverflow) {
  REQUIRE_ENVIRONMENT();
  // Each call gets its own text. A new sub opens before every 400th call and closes after the last
  // call of its group or of the whole program.
  auto program = [](int texts) {
    std::string s = "program P\n";
    for (int k = 0; k < texts; ++k) {
      if (k % 400 == 0) s += "sub S" + std::to_string(k) + "\n";
      s += "  MMI_ShowMessage(1, \"text " + std::to_string(k) + "\", 2)\n";
      if (k % 400 == 399 || k == texts - 1) s += "end\n";
    }
    return s + "end\n";
  };
  EXPECT_EQ(Compile(program(1999)).error, "");
  // Column 22 is the opening quote of the text, after "  MMI_ShowMessage(1, ".
  Compiled c = Compile(program(2000));
  // the 2000th call follows the program line, 5 sub lines, 4 end lines and 1999 calls
  EXPECT_EQ(c.error, "76 at (2010)(22)") << c.out;
}

}  // namespace
