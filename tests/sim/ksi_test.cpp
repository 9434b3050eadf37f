// The interpreter runs programs compiled by our own compiler; every
// expected output below is worked out by hand from the language's rules.
#include "ksi/ksi_divide.h"
#include "ksi/ksi_image.h"
#include "ksi/ksi_instrument.h"
#include "ksi/ksi_machine.h"
#include "support/kscrun.h"
#include "support/ksidiff.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::string out;   // Write lines, each ended by "\n"
  ksi::State state;
  int32_t error = 0;
  int32_t line = 0;  // source line of an unhandled error
  int32_t address = -1;  // code address of an unhandled error
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Runs the first global sub of a loaded application on a fresh machine and
// instrument, in the fast loop or one instruction at a time.
Outcome RunOnce(const ksi::Image& image, const std::string& dir, const std::string& keys, bool fast) {
  ksi::Instrument instrument;
  instrument.SetRoot(dir);
  instrument.SetClock(1700000000, true);
  std::string error;
  EXPECT_TRUE(instrument.LoadKeys(keys, &error)) << error;
  ksi::Machine m(image, &instrument);
  Outcome r;
  m.onWrite = [&](const std::string& s) { r.out += s + "\n"; };
  EXPECT_TRUE(m.Start(0));
  if (fast) {
    r.state = m.Run();
  } else {
    while ((r.state = m.Step()) == ksi::State::Ready) {
    }
  }
  r.error = m.errorCode();
  r.address = m.errorAddress();
  ksi::SourcePos pos;
  if (r.state == ksi::State::Error && image.PositionOf(m.errorAddress(), &pos)) r.line = pos.line;
  return r;
}

// Compiles `source` (with debug information) and runs its first global
// sub; the fast loop and single steps must agree on everything.
Outcome Execute(const std::string& source, const std::string& keys = "") {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", source}});
  EXPECT_EQ(c.rc, 0) << c.out;
  ksi::Image image;
  std::string error, warning;
  EXPECT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, &warning)) << error;
  Outcome fast = RunOnce(image, c.dir, keys, true);
  Outcome stepped = RunOnce(image, c.dir, keys, false);
  EXPECT_EQ(fast.out, stepped.out);
  EXPECT_EQ(fast.state, stepped.state);
  EXPECT_EQ(fast.error, stepped.error);
  EXPECT_EQ(fast.line, stepped.line);
  EXPECT_EQ(fast.address, stepped.address);
  return fast;
}

std::string Program(const std::string& globals, const std::string& body,
                    const std::string& routines = "") {
  return "program T\n" + globals + routines + "global sub Main\n" + body + "end Main\nend T\n";
}

struct Case {
  const char* name;
  const char* globals;
  const char* body;
  const char* expected;
};

const Case kCases[] = {
    {"IntegerArithmetic", "",
     "  write 7 \\ 2\n  write -7 \\ 2\n  write -7 mod 2\n  write 7 mod (0 - 2)\n"
     "  write 2147483647 + 1\n  write -2147483647 - 2\n  write 65536 * 65536\n  write 1 + 2 * 3\n",
     "3\n-3\n-1\n1\n-2147483648\n2147483647\n0\n7\n"},
    {"DoubleArithmetic", "",
     "  write 7 / 2\n  write 0.1 + 0.2\n  write 2 ^ 3 ^ 2\n  write 1 + 2.5\n  write 1 / 3\n  write 1e20 * 10\n",
     "3.5\n0.30000000000000004\n512\n3.5\n0.3333333333333333\n1e+21\n"},
    {"RelationsAndLogic", "",
     "  write 1 < 2\n  write \"abc\" < \"abd\"\n  write not (1 = 1) or 2 >= 2\n  write 1.5 <> 1.5\n",
     "TRUE\nTRUE\nTRUE\nFALSE\n"},
    {"StringTruncationAndConcat", "dim s as String10\n",
     "  s = \"Hello, world\"\n  write s\n  write Len(s)\n  s = s + \"!\"\n  write s\n",
     "Hello, wor\n10\nHello, wor\n"},
    {"StringFunctions", "",
     "  write Left$(\"abcdef\", 2) + Right$(\"abcdef\", 2) + Mid$(\"abcdef\", 3) + Mid$(\"abcdef\", 2, 3)\n"
     "  write InStr(\"abcabc\", \"c\")\n  write InStr(4, \"abcabc\", \"c\")\n  write InStr(\"abc\", \"x\")\n"
     "  write UCase$(\"aB\") + LCase$(\"aB\")\n  write \"[\" + LTrim$(\"  x \") + \"|\" + RTrim$(\"  x \") + \"]\"\n"
     "  write Asc(\"A\")\n  write Chr$(66)\n  write String$(3, \"xy\") + String$(2, 65)\n"
     "  write Str$(42) + Str$(-1.5)\n  write Val(\" 12.5abc\") + 1\n  write SFormat(\"%05.1f|\", 3.14159)\n"
     "  write SFormat(\"%3d\", 7)\n",
     "abefcdefbcd\n3\n6\n0\nABab\n[x |  x]\n65\nB\nxxxAA\n 42-1.5\n13.5\n003.1|\n  7\n"},
    {"TextFunctionsAtTheEdges", "dim s as String20\n",
     "  s = \"abcdef\"\n  write Mid$(s, 6) + \"|\" + Mid$(s, 7) + \"|\" + Mid$(s, 8, 2) + \"|\" + Mid$(s, 2, 0) + \"|\"\n"
     "  write Mid$(s, 5, 9) + \"|\" + Left$(s, 0) + \"|\" + Left$(s, 9) + \"|\" + Right$(s, 9) + \"|\" + Right$(s, 0) + \"|\"\n"
     "  write InStr(s, \"\")\n  write InStr(7, s, \"\")\n  write InStr(8, s, \"\")\n  write InStr(0, s, \"b\")\n"
     "  write InStr(-5, s, \"f\")\n  write InStr(3, s, \"b\")\n  write Len(Mid$(s, 3))\n  write Len(s + s)\n"
     "  write Mid$(Left$(s, 4), 2, 2) + Right$(Mid$(s, 2), 2)\n",
     "f||||\nef||abcdef|abcdef||\n1\n7\n0\n2\n6\n0\n4\n12\nbcef\n"},
    {"MidAssignment", "dim s as String10\n",
     "  s = \"abcdef\"\n  Mid$(s, 2, 3) = \"XYZW\"\n  write s\n  Mid$(s, 5) = \"123456\"\n  write s\n",
     "aXYZef\naXYZ12\n"},
    {"NumericFunctions", "",
     "  write Abs(-3)\n  write Abs(-2.5)\n  write Int(-2.5)\n  write Round(2.5)\n  write Sgn(-4)\n"
     "  write Sqr(16)\n  write GetBit(5, 2)\n  write GetBit(5, 1)\n",
     "3\n2.5\n-3\n3\n-1\n4\nTRUE\nFALSE\n"},
    {"ForLoops", "",
     "dim i as Integer\n  for i = 1 to 3\n    write i\n  next\n  for i = 10 to 1 step -4\n    write i\n  next\n"
     "  for i = 5 to 1\n    write -1\n  next\n  write i\n",
     "1\n2\n3\n10\n6\n2\n5\n"},
    {"DoAndSelect", "",
     "dim i as Integer\n  i = 0\n  do while i < 3\n    i = i + 1\n  loop\n  write i\n"
     "  do\n    i = i - 1\n    if i = 1 then\n      exit\n    end if\n  loop\n  write i\n"
     "  select case \"b\"\n  case \"a\"\n    write 1\n  case \"b\", \"c\"\n    write 2\n  case else\n    write 3\n  end select\n",
     "3\n1\n2\n"},
    // Zero has no sign in a text; a Double beyond its range is infinite,
    // from Val as from arithmetic.
    {"SignlessZeroAndDoubleOverflow", "",
     "  write Str$(-0.0) + \"|\" + Str$(0)\n  write 0 * (0 - 1.5)\n  write Val(\"1e400\")\n  write Val(\"-1e400\")\n"
     "  write Val(\"1e-400\")\n  write 1e300 * 1e300\n",
     " 0| 0\n0\nInf\n-Inf\n0\nInf\n"},
};

class Statements : public ::testing::TestWithParam<Case> {};

TEST_P(Statements, PrintWhatTheRulesSay) {
  const Case& c = GetParam();
  Outcome r = Execute(Program(c.globals, c.body));
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ksi, Statements, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole programs with routines, worked out by hand: block moves of records
// in every form the compiler writes, bounds of arrays wherever they lie,
// and "On Error Resume Next".
struct Whole {
  const char* name;
  const char* globals;
  const char* routines;
  const char* body;
  const char* expected;
  int32_t error;  // 0: the program ends normally
};

const char kRecordTypes[] =
    "type P\n  n as Integer\n  s as String10\nend P\n"
    "type dim PS(3) as P\nend\n"
    "type Box\n  k as Integer\n  ps as PS\nend Box\n"
    "dim a(3) as P\ndim x as P\ndim b as Box\n";

const char kNestedTypes[] =
    "type dim V2(2) as Integer\nend\n"
    "type dim M23(2, 3) as Integer\nend\n"
    "type Rec\n  v as V2\n  m as M23\n  tag as Integer\nend Rec\n"
    "type dim Recs(2) as Rec\nend\n"
    "type Outer\n  rs as Recs\n  last as Integer\nend Outer\n"
    "dim r(2) as Rec\ndim o as Outer\n";

const Whole kWholes[] = {
    {"BlockMovesIntoAndOutOfElements", kRecordTypes,
     "sub Swap(q as P)\n  a(3) = q\n  q = a(1)\nend Swap\n"
     "sub Fill(bx as Box)\n  bx.ps(3) = a(3)\n  a(2) = bx.ps(3)\nend Fill\n"
     "sub PutAll(w as PS)\n  w(1) = x\n  x = w(3)\nend PutAll\n",
     "dim la(2) as P\n"
     "  x.n = 7\n  x.s = \"seven\"\n  a(3) = x\n  a(1) = a(3)\n  a(1).n = a(1).n + 1\n"
     "  write a(3).n\n  write a(1).n\n  write a(1).s\n"
     "  b.ps(2) = a(1)\n  b.k = 5\n  write b.ps(2).n\n  write b.ps(1).n\n  write b.k\n"
     "  x = b.ps(2)\n  write x.n\n"
     "  x.n = 9\n  x.s = \"nine\"\n  Swap(x)\n  write a(3).n\n  write a(3).s\n  write x.n\n  write x.s\n"
     "  Fill(b)\n  write b.ps(3).n\n  write a(2).s\n"
     "  la(2) = x\n  write la(2).n\n  write la(1).n\n"
     "  PutAll(b.ps)\n  write b.ps(1).s\n  write x.n\n",
     "7\n8\nseven\n8\n0\n5\n8\n9\nnine\n8\nseven\n9\nnine\n8\n0\nseven\n9\n", 0},
    {"BlockMoveToAnElementPastTheEnd", kRecordTypes, "",
     "dim i as Integer\n  x.n = 1\n  i = 4\n  a(i - 1) = x\n  write a(3).n\n  a(i) = x\n  write 0\n",
     "1\n", 10024},
    {"ArrayInRecordElementPastItsEnd", kNestedTypes, "",
     "  r(1).v(2) = 5\n  write r(1).v(2)\n  r(1).v(3) = -1\n  write r(1).tag\n", "5\n", 10024},
    {"ArrayInRecordElementZero", kNestedTypes, "", "  r(2).v(0) = 1\n", "", 10024},
    {"FirstDimensionOfATwoDimensionalField", kNestedTypes, "",
     "  r(1).m(2, 3) = 6\n  write r(1).m(2, 3)\n  r(1).m(3, 1) = 1\n", "6\n", 10024},
    {"SecondDimensionOfATwoDimensionalField", kNestedTypes, "", "  r(1).m(1, 4) = 1\n", "", 10024},
    {"ArrayOfRecordsInARecord", kNestedTypes, "",
     "  o.rs(2).v(1) = 3\n  o.last = 9\n  write o.rs(2).v(1) + o.last\n  o.rs(3).v(1) = 1\n", "12\n", 10024},
    {"ArrayInRecordInsideAnArrayOfRecordsInARecord", kNestedTypes, "",
     "  o.rs(2).v(3) = 1\n", "", 10024},
    {"LocalRecordWithArray", kNestedTypes, "",
     "dim lr as Rec\n  lr.v(1) = 4\n  write lr.v(1)\n  lr.v(3) = 1\n", "4\n", 10024},
    {"ArrayParameterByReference", kNestedTypes,
     "sub Put(w as V2, byval at as Integer)\n  w(at) = at\nend Put\n",
     "  Put(r(1).v, 2)\n  write r(1).v(2)\n  Put(r(1).v, 3)\n  write r(1).tag\n", "2\n", 10024},
    {"RecordParameterByReference", kNestedTypes,
     "sub Mark(q as Rec, byval at as Integer)\n  q.v(at) = 7\nend Mark\n",
     "  Mark(r(2), 1)\n  write r(2).v(1)\n  Mark(r(2), 3)\n", "7\n", 10024},
    // Fields, Integers and Doubles through by-reference parameters; the
    // addresses of global elements, global scalars and locals passed on.
    {"RecordsAndScalarsByReference",
     "type Pt\n  x as Double\n  n as Integer\nend Pt\ndim g as Integer\ndim qs(3) as Pt\n",
     "sub Touch(p as Pt, k as Integer, d as Double)\n  p.x = p.x + d\n  p.n = p.n + k\n  k = k * 2\n  d = -d\nend Touch\n",
     "dim i as Integer\ndim q as Pt\ndim d as Double\n"
     "  d = 1.5\n  g = 1\n  for i = 1 to 3\n    Touch(qs(i), g, d)\n  next\n  Touch(q, i, d)\n"
     "  write qs(1).x + qs(2).x + qs(3).x\n  write qs(1).n * 100 + qs(2).n * 10 + qs(3).n\n"
     "  write q.x\n  write q.n + i\n  write g\n  write d\n",
     "1.5\n124\n-1.5\n12\n8\n1.5\n", 0},
    // Calls whose arguments are local Integer variables, with none, one,
    // two and three of them, and a recursion with a local argument that
    // runs out of room.
    {"CallsWithLocalArguments", "dim depth as Integer\n",
     "function Zero() as Integer\n  Zero = 5\nend Zero\n"
     "function One(byval a as Integer) as Integer\n  One = a + 1\nend One\n"
     "sub Two(byval a as Integer, byval b as Integer)\n  write a - b\nend Two\n"
     "function Three(byval a as Integer, byval b as Integer, byval c as Integer) as Integer\n"
     "  Three = a * 100 + b * 10 + c\nend Three\n"
     "sub Sink(byval n as Integer)\ndim m as Integer\n  depth = n\n  m = n + 1\n  Sink(m)\nend Sink\n",
     "dim x as Integer\ndim y as Integer\ndim z as Integer\n"
     "  x = 7\n  y = 3\n  z = 1\n  write Zero()\n  write One(x)\n  Two(x, y)\n  Two(y, x)\n  write Three(x, y, z)\n"
     "  write One(One(y))\n  Sink(z)\n",
     "5\n8\n4\n-4\n731\n5\n", 9987},
    // Rows and columns of a two-dimensional array with the subscripts in
    // variables, to a second index past its dimension.
    {"TwoDimensionalWalk", "dim m(3, 4) as Integer\n", "",
     "dim i as Integer\ndim j as Integer\ndim s as Integer\n"
     "  for i = 1 to 3\n    for j = 1 to 4\n      m(i, j) = i * 10 + j\n    next\n  next\n"
     "  for j = 1 to 4\n    for i = 1 to 3\n      s = s + m(i, j) * j\n    next\n  next\n"
     "  write s\n  write m(2, 3) - m(3, 2)\n  write -m(1, 1)\n  i = 3\n  j = 4\n  write m(i, j) + m(j - 1, i)\n  i = 1\n  j = 5\n  write m(i, j)\n",
     "690\n-9\n-11\n67\n", 10024},
    // Updates of by-reference Integers and of fields through by-reference
    // records, with addresses and constants as arguments; updates of the
    // fields of a global array's elements with a constant and with another
    // field, an Integer wrapping around, and an element past the end.
    {"UpdatesThroughReferencesAndOfElementFields",
     "type R\n  n as Integer\n  x as Double\n  m as Integer\nend R\ndim rs(3) as R\ndim g as Integer\n",
     "sub Upd(p as R, k as Integer, byval d as Integer)\n  p.x = p.x + 0.5\n  p.n = p.n * 3\n  p.m = p.m - 2\n"
     "  k = k + 1\n  k = k + d\n  k = k mod 100\nend Upd\n",
     "dim i as Integer\ndim c as Integer\n"
     "  c = 5\n  g = 1\n  for i = 1 to 3\n    rs(i).n = i\n    rs(i).m = 10 * i\n    rs(i).x = i\n  next\n"
     "  for i = 1 to 3\n    Upd(rs(i), c, i)\n  next\n  Upd(rs(2), g, 7)\n"
     "  for i = 1 to 3\n    rs(i).x = rs(i).x * 2\n    rs(i).n = rs(i).n - 1\n    rs(i).m = rs(i).m \\ 3\n"
     "    rs(i).x = rs(i).x - rs(i).n\n    rs(i).x = rs(i).x * rs(i).x\n    rs(i).m = rs(i).m * rs(i).n\n  next\n"
     "  write c\n  write g\n  for i = 1 to 3\n    write rs(i).x\n    write rs(i).n\n    write rs(i).m\n  next\n"
     "  rs(1).n = 2147483647\n  i = 1\n  rs(i).n = rs(i).n + 1\n  write rs(i).n\n"
     "  i = 4\n  rs(i).m = rs(i).m + 1\n  write 0\n",
     "14\n9\n1\n2\n4\n121\n17\n85\n1\n8\n72\n-2147483648\n", 10024},
    // Expressions of by-reference Integers, Doubles and fields stored
    // through references, and an element with a computed index passed by
    // reference, last past the end.
    {"ExpressionsThroughReferences",
     "type Q\n  a as Integer\n  b as Integer\n  w as Double\nend Q\ndim qs(4) as Q\n",
     "sub Advance(p as Q, k as Integer, d as Double)\n  p.b = p.b + p.a mod 3\n  p.a = k * 2 - p.a\n"
     "  p.w = p.w * d\n  d = d - p.w\nend Advance\n",
     "dim i as Integer\ndim k as Integer\ndim d as Double\n"
     "  d = 0.5\n  for i = 1 to 4\n    qs(i).a = i\n    qs(i).b = 10\n    qs(i).w = 2\n  next\n"
     "  for i = 0 to 3\n    k = i * 3\n    Advance(qs(i mod 4 + 1), k, d)\n  next\n  write d\n"
     "  for i = 1 to 4\n    write qs(i).a * 100 + qs(i).b\n    write qs(i).w\n  next\n"
     "  i = 4\n  Advance(qs(i + 1), k, d)\n  write 0\n",
     "0.5\n-89\n1\n412\n-1\n910\n1\n1411\n-1\n", 10024},
    // Elements of a two-dimensional array updated in place and combined
    // with the value below, to a second index past its dimension.
    {"TwoDimensionalUpdates", "dim m(2, 3) as Integer\n", "",
     "dim i as Integer\ndim j as Integer\ndim s as Integer\n"
     "  for i = 1 to 2\n    for j = 1 to 3\n      m(i, j) = m(i, j) + i * 10 + j\n    next\n  next\n"
     "  for i = 1 to 2\n    for j = 1 to 3\n      m(i, j) = m(i, j) * 2 - j\n    next\n  next\n"
     "  for j = 1 to 3\n    for i = 1 to 2\n      s = s - m(i, j)\n    next\n  next\n"
     "  write s\n  write m(2, 3) - m(1, 1)\n  i = 2\n  j = 4\n  m(i, j) = m(i, j) + 1\n",
     "-192\n22\n", 10024},
    // A local two-dimensional array filled and summed by columns, then an
    // element with the first index 0.
    {"LocalTwoDimensionalArray", "", "",
     "dim w(3, 2) as Integer\ndim i as Integer\ndim j as Integer\ndim s as Integer\n"
     "  for i = 1 to 3\n    for j = 1 to 2\n      w(i, j) = i * 10 + j\n    next\n  next\n"
     "  for j = 1 to 2\n    for i = 1 to 3\n      s = s * 2 + w(i, j)\n    next\n  next\n"
     "  write s\n  i = 0\n  j = 1\n  write w(i, j)\n",
     "1060\n", 10024},
    {"DoubleFunctionsAndNegation", "", "",
     "dim d as Double\n  d = 1.5\n  write Int(Sqr(2) * 1000)\n  write Int(-d / 4)\n  write Round(Exp(Log(10)) * 100)\n"
     "  write Int(Atn(1) * 4 * 1000)\n  write Int(Cos(0) + Sin(0) + Tan(0))\n  write Int(7)\n  write -(d * 2)\n"
     "  write Log(0)\n",
     "1414\n-1\n1000\n3141\n1\n7\n-3\n", 9984},
    // Texts loaded from and stored into the rooms of global and local
    // Strings, cut at the room, compared and taken apart to nothing.
    {"TextsInTheirRooms", "dim g as String10\n", "",
     "dim s as String11\ndim t as String255\n"
     "  s = \"abcdefghijklmno\"\n  g = s\n  t = g + \"|\" + s\n  write t\n  write Len(t)\n"
     "  write \"ab\" < \"abc\"\n  write s = \"abcdefghijk\"\n  write g >= s\n  t = \"\"\n  write Len(t)\n"
     "  write \"[\" + LTrim$(\"   \") + RTrim$(\"   \") + UCase$(Left$(g, 3)) + \"]\"\n"
     "  write Mid$(s, 12) + \".\" + Mid$(s, 10, 5) + \".\" + Right$(s, 20)\n  write Left$(t + \"xyz\", 0) + \"!\"\n",
     "abcdefghij|abcdefghijk\n22\nTRUE\nTRUE\nFALSE\n0\n[ABC]\n.jk.abcdefghijk\n!\n", 0},
    // Len, Left$, Right$, Mid$ and InStr of global and local String
    // variables, their arguments constants and local variables, at and past
    // the ends; appendings of variables and constants; Str$ of Integers.
    {"TextFunctionsOfVariables", "dim g as String10\n", "",
     "dim l as String20\ndim e as String10\ndim k as Integer\ndim n as Integer\n"
     "  g = \"abcdefgh\"\n  l = \"cdXcd\"\n  write Len(g)\n  write Len(e)\n"
     "  write Left$(g, 0) + \"|\"\n  write Left$(g, 3)\n  write Left$(g, 100)\n  k = 2\n  write Left$(l, k)\n"
     "  write Right$(g, 2)\n  k = 6\n  write Right$(l, k)\n  write Right$(g, 0) + \"|\"\n"
     "  write Mid$(g, 8)\n  k = 9\n  write Mid$(g, k) + \"|\"\n  k = 10\n  write Mid$(g, k) + \"|\"\n"
     "  n = 0\n  write Mid$(l, 2, n) + \"|\"\n  n = 50\n  k = 3\n  write Mid$(l, k, n)\n"
     "  write Mid$(g, 7, 5)\n  write Mid$(g, 9, 1) + \"|\"\n"
     "  write InStr(g, l)\n  l = \"cd\"\n  write InStr(g, l)\n  write InStr(l, g)\n  l = \"\"\n  write InStr(g, l)\n"
     "  write InStr(l, g)\n  write InStr(l, l)\n  write InStr(g, g)\n  write InStr(g, \"fg\")\n  write InStr(g, \"z\")\n"
     "  k = 0\n  write InStr(k, g, \"a\")\n  k = 2\n  write InStr(k, g, \"a\")\n  k = 9\n  write InStr(k, g, \"\")\n"
     "  k = 10\n  write InStr(k, g, \"\")\n"
     "  l = \"xy\"\n  write l + g\n  write \"<\" + l + \">\"\n  write Str$(0) + Str$(-5) + Str$(k)\n"
     "  k = -2147483647\n  write Str$(k - 1)\n  write Str$(2147483647)\n  write Len(Str$(k))\n",
     "8\n0\n|\nabc\nabcdefgh\ncd\ngh\ncdXcd\n|\nh\n|\n|\n|\nXcd\ngh\n|\n"
     "0\n3\n0\n1\n0\n1\n1\n6\n0\n1\n0\n9\n0\n"
     "xyabcdefgh\n<xy>\n 0-5 10\n-2147483648\n 2147483647\n11\n", 0},
    // Parts of String variables stored into others and into themselves,
    // cut at the room, and compared with texts (a zero byte ends one).
    {"TextPartsStoredAndCompared", "dim g as String10\n", "",
     "dim l as String20\ndim k as Integer\n"
     "  l = \"abcdefghijklmnop\"\n  g = Left$(l, 15)\n  write g\n  l = Mid$(l, 3, 4)\n  write l\n"
     "  k = 2\n  l = Right$(g, k)\n  write l\n  g = Mid$(g, k)\n  write g\n  g = Mid$(l, 5, 1)\n  write Len(g)\n"
     "  write \"ij\" = Left$(l, 2)\n  write \"i\" < Left$(l, 2)\n  write \"ij\" > Mid$(l, 1, 1)\n"
     "  write \"ik\" >= Right$(l, k)\n  write \"ij\" >= Right$(l, k)\n  write \"\" <= Mid$(l, 3)\n  write \"a\" <> Mid$(l, 3)\n"
     "  write \"ij\" <> Left$(l, 5)\n  write \"j\" <= Left$(l, 1)\n  write \"i\" + Chr$(0) + \"z\" = Left$(l, 1)\n"
     "  write \"<\" + Right$(l, 1) + Left$(l, 0) + Mid$(l, 1, 5)\n",
     "abcdefghij\ncdef\nij\nbcdefghij\n0\nTRUE\nTRUE\nTRUE\nTRUE\nTRUE\nTRUE\nTRUE\nFALSE\nFALSE\nTRUE\n<jij\n", 0},
    // Every Integer operation in the sequences that run fused: with a
    // constant, of two local variables, into and out of elements of a
    // global array; truncation toward zero of negative dividends, divisors
    // 1 and -5, and the smallest Integer divided by a constant.
    {"FusedIntegerOperations", "dim g(3) as Integer\n", "",
     "dim x as Integer\ndim t as Integer\ndim s as Integer\ndim i as Integer\n"
     "  x = -17\n  t = 100\n"
     "  write x + 5\n  write x - 5\n  write x * 5\n  write x mod 5\n  write x \\ 5\n  write x \\ (-5)\n  write x mod (-5)\n"
     "  s = t + x mod 7\n  write s\n  s = t - x \\ 4\n  write s\n  s = t * x mod 3\n  write s\n"
     "  s = t + x * 3\n  write s\n  s = t * (x + 2)\n  write s\n  s = t - (x - 3)\n  write s\n"
     "  s = s + (t + x) mod 10\n  write s\n  s = s - (t + x) \\ 10\n  write s\n  s = s * (t + x) \\ (-10)\n  write s\n"
     "  i = 1\n  g(i) = t * x\n  i = 2\n  g(i) = t - x\n  i = 3\n  g(i) = t + x\n"
     "  s = 0\n  i = 1\n  s = s + g(i) mod 13\n  write s\n  i = 2\n  s = s - g(i) \\ 10\n  write s\n"
     "  i = 3\n  s = s * g(i) mod 7\n  write s\n  g(i - 1) = t * x\n  write g(2)\n"
     "  s = (t + 1) * (x - 1)\n  write s\n"
     "  x = -2147483647 - 1\n  write x \\ 7\n  write x mod 7\n  write x mod 1\n  write x \\ 1\n",
     "-12\n-22\n-85\n-2\n-3\n3\n-2\n97\n104\n-2\n49\n-1500\n120\n123\n115\n-954\n-10\n-21\n0\n-1700\n-1818\n"
     "-306783378\n-2\n0\n-2147483648\n", 0},
    // Loops whose bodies run straight through, so that their test need
    // not check the stack again on every turn: a step past the bound, a
    // loop to the largest Integer, a negative step, texts,
    // nested loops, calls of a function with a loop of its own, and a
    // fault on the third turn.
    {"StraightLoopBodies", "",
     "function Odd(byval n as Integer) as Integer\ndim k as Integer\ndim t as Integer\n"
     "  for k = 1 to n step 2\n    t = t + k\n  next\n  Odd = t\nend Odd\n",
     "dim i as Integer\ndim j as Integer\ndim s as Integer\ndim d as Double\ndim t as String20\n"
     "  for i = 1 to 5\n    s = s + i * 2\n    d = d + i / 2\n  next\n  write s\n  write d\n"
     "  for i = 1 to 10 step 3\n    s = s + 1\n  next\n  write s\n  write i\n"
     "  for i = 2147483645 to 2147483647\n    s = s + 1\n  next\n  write s\n  write i\n"
     "  j = 3\n  for i = 1 to j\n    j = j + 10\n  next\n  write i\n"
     "  for i = 5 to 1 step -2\n    t = t + \"x\"\n  next\n  write t\n"
     "  for i = 1 to 3\n    for j = 1 to i\n      s = s + j\n    next\n  next\n  write s\n"
     "  for i = 1 to 4\n    s = s + Odd(i)\n  next\n  write s\n"
     "  for i = 1 to 5\n    s = s + 10 \\ (3 - i)\n  next\n",
     "30\n7.5\n34\n13\n37\n-2147483648\n4\nxxx\n47\n57\n", 9985},
    // Loop bodies that end in a running sum or an element's update, whose
    // loop test runs without its own dispatch: to the last turn, to the
    // largest Integer, and past the end of the array.
    {"LoopTestsAfterSumsAndUpdates", "dim g(5) as Integer\n", "",
     "dim i as Integer\ndim r as Integer\ndim s as Integer\n"
     "  for i = 1 to 10\n    s = s + i mod 7\n  next\n  write s\n  write i\n"
     "  r = 3\n  for i = 1 to 5\n    g(i) = i * r\n  next\n  write g(1) + g(5)\n"
     "  for i = 1 to 5\n    s = s - g(i) mod 4\n  next\n  write s\n"
     "  for i = 1 to 5\n    s = (s + i) mod 11\n  next\n  write s\n"
     "  for i = 1 to 5\n    g(i) = (s + i) \\ 2\n  next\n  write g(1) * 10 + g(5)\n"
     "  for i = 2147483646 to 2147483647\n    s = s + i mod 7\n  next\n  write s\n  write i\n"
     "  for i = 1 to 6\n    g(i) = i * r\n  next\n",
     "27\n11\n18\n18\n0\n2\n1\n-2147483648\n", 10024},
    // Operations with a constant stored at once into a local variable, a
    // function's result or an element of a global array; a local variable
    // applied to the value below; Integer results of functions stored into
    // a local variable on return.
    {"FusedStoresOfOperations", "dim g(3) as Integer\n",
     "function Wrap(byval a as Integer, byval b as Integer) as Integer\n  Wrap = (a + b) mod 10\nend Wrap\n"
     "function Half(byval a as Integer) as Integer\n  Half = (a - 1) \\ 2\nend Half\n",
     "dim i as Integer\ndim s as Integer\ndim t as Integer\n"
     "  t = 7\n  s = (t + 5) mod 5\n  write s\n  s = (s - t) * 3\n  write s\n  s = s * t + t\n  write s\n"
     "  s = s - t - t\n  write s\n"
     "  for i = 1 to 3\n    g(i) = (s + i) mod 4\n  next\n  write g(1) * 100 + g(2) * 10 + g(3)\n"
     "  write Wrap(t, 8)\n  write Wrap(s, t)\n  write Half(t)\n  write Half(s)\n"
     "  t = Wrap(t, t) + Half(t)\n  write t\n  s = Half(s)\n  write s\n"
     "  i = 4\n  g(i) = (s + i) \\ 2\n",
     "2\n-15\n-98\n-112\n-321\n5\n-5\n3\n-56\n7\n-56\n", 10024},
    // Standard functions of local Double variables, Integer constants
    // made Doubles, an operation of two local variables combined with the
    // value below, and a local variable combined with an element of a
    // global array with a constant applied, to an element past the end.
    {"FunctionsOfLocalsAndElements", "dim g(3) as Integer\n", "",
     "dim x as Double\ndim i as Integer\ndim s as Integer\n"
     "  write Sin(x) + Cos(x) + Tan(x) + Atn(x) + Exp(x)\n  x = 6.25\n  write Sqr(x)\n  x = 1\n  write Log(x) + 1\n"
     "  x = x + 1\n  write x * 3\n  write 1 + x\n  write -x\n  i = 3\n  write i * 0.5\n"
     "  for i = 1 to 3\n    g(i) = i * 7\n  next\n  for i = 1 to 3\n    s = s - g(i) \\ 2\n  next\n  write s\n"
     "  write 100 - s * i\n  write 7 * (s + i)\n"
     "  i = 4\n  s = s + g(i) mod 3\n",
     "2\n2.5\n1\n6\n3\n-2\n1.5\n-20\n180\n-112\n", 10024},
    // Functions whose body is one operation of their arguments with a
    // constant applied, called from a loop, their results stored or used.
    {"FunctionsOfOneOperation", "",
     "function Mix(byval a as Integer, byval b as Integer) as Integer\n  Mix = (a * b) mod 7\nend Mix\n"
     "function Diff(byval a as Integer, byval b as Integer) as Integer\n  Diff = (a - b) \\ 3\nend Diff\n",
     "dim i as Integer\ndim s as Integer\ndim t as Integer\n"
     "  s = 5\n  for i = 1 to 4\n    t = Mix(s, i)\n    s = s + t\n  next\n  write s\n  write t\n"
     "  write Diff(t, s) * 2\n  t = Diff(s, t)\n  write t\n  write Mix(s, i) - Diff(i, s)\n",
     "26\n4\n-14\n7\n11\n", 0},
    // Calls whose arguments are local Integers, constants and the
    // addresses of local variables, to a sub and to a function, the same
    // variable passed twice, and a recursion of such calls until the
    // frames run out.
    {"CallsOfLocalsConstantsAndAddresses", "dim g as Integer\n",
     "sub Put(p as Integer, byval k as Integer, q as Integer)\n  p = p + k\n  q = q * 2 - k\nend Put\n"
     "function Sum3(byval a as Integer, byval b as Integer, c as Integer) as Integer\n  c = c + 1\n"
     "  Sum3 = a * 100 + b * 10 + c\nend Sum3\n"
     "sub Deep(byval d as Integer, byval k as Integer)\ndim x as Integer\n  x = d + k\n  g = x\n  Deep(x, 3)\nend Deep\n",
     "dim a as Integer\ndim b as Integer\ndim i as Integer\n"
     "  a = 5\n  b = 3\n  Put(a, 4, b)\n  write a\n  write b\n  Put(b, 1, b)\n  write b\n"
     "  i = 2\n  write Sum3(i, 7, a)\n  write a\n"
     "  for i = 1 to 3\n    Put(a, i, b)\n  next\n  write a\n  write b\n"
     "  Deep(i, 3)\n",
     "9\n2\n5\n280\n10\n16\n29\n", 9987},
    // Elements with a computed index and values with a constant applied
    // as arguments of such calls, to an element past the end.
    {"CallsWithElementAndExpressionArguments", "dim g2(4) as Integer\n",
     "sub Add(p as Integer, byval k as Integer, q as Integer)\n  p = p + k\n  q = q + 1\nend Add\n",
     "dim i as Integer\ndim n as Integer\n"
     "  for i = 1 to 9\n    Add(g2(i mod 4 + 1), i mod 3, n)\n  next\n"
     "  write g2(1)\n  write g2(2)\n  write g2(3)\n  write g2(4)\n  write n\n"
     "  i = 7\n  Add(g2(i mod 4 + 2), 1, n)\n",
     "3\n3\n2\n1\n9\n", 10024},
    // A field of a record passed by reference updated with another field
    // of it with a constant applied, with - and *, negative remainders.
    {"FieldsUpdatedWithOtherFieldsThroughReferences",
     "type Rec\n  a as Integer\n  b as Integer\nend Rec\ndim rs(2) as Rec\n",
     "sub Upd(r as Rec, byval k as Integer)\n  r.b = r.b - r.a mod 4\n  r.a = r.a + k\n  r.b = r.b * (r.a mod 5)\nend Upd\n",
     "dim q as Rec\n  q.a = 7\n  q.b = 1\n  Upd(q, 2)\n  write q.a\n  write q.b\n"
     "  rs(2).a = -9\n  rs(2).b = 3\n  Upd(rs(2), 1)\n  write rs(2).a\n  write rs(2).b\n",
     "9\n-8\n-8\n-12\n", 0},
    {"ResumeNextSkipsTheFaultingStatement",
     "dim a(3) as Integer\ndim z as Integer\ndim x as Integer\ndim s as String10\n",
     "sub Show(byval n as Integer)\n  write n\nend Show\n"
     "function Div(byval p as Integer, byval q as Integer) as Integer\n  Div = p \\ q\nend Div\n",
     "dim i as Integer\n"
     "  on error resume next\n"
     "  i = 0\n  a(i) = 99\n  write a(1)\n"
     "  x = 5\n  x = 7 \\ z\n  write x\n  write Err\n"
     "  for i = 0 to 2\n    a(i) = i * 10\n  next\n  write a(1) + a(2)\n"
     "  x = Div(8, 2) + Div(1, z)\n  write x\n"
     "  Show(a(0))\n  Show(a(1))\n"
     "  s = \"abc\"\n  s = Left$(s, -1)\n  write s\n"
     "  if 1 \\ z = 0 then\n    write 11\n  end if\n  write 12\n",
     "0\n5\n9985\n30\n5\n10\nabc\n11\n12\n", 0},
};

class Wholes : public ::testing::TestWithParam<Whole> {};

TEST_P(Wholes, RunAsWorkedOutByHand) {
  const Whole& w = GetParam();
  Outcome r = Execute(Program(w.globals, w.body, w.routines));
  EXPECT_EQ(r.out, w.expected);
  EXPECT_EQ(r.state, w.error ? ksi::State::Error : ksi::State::Finished);
  EXPECT_EQ(r.error, w.error);
}

INSTANTIATE_TEST_SUITE_P(Ksi, Wholes, ::testing::ValuesIn(kWholes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ksi, ArraysOfRecordsIndexFromOne) {
  Outcome r = Execute(Program(
      "type P\n  n as Integer\n  s as String10\nend P\ndim ps(3) as P\ndim m(2, 3) as Integer\n", R"(dim i as Integer
dim j as Integer
  for i = 1 to 3
    ps(i).n = i * 10
    ps(i).s = "p" + Str$(i)
  next
  for i = 1 to 2
    for j = 1 to 3
      m(i, j) = i * 10 + j
    next
  next
  write ps(1).n + ps(3).n
  write ps(2).s
  write m(2, 1)
  write m(1, 3)
)"));
  EXPECT_EQ(r.state, ksi::State::Finished);
  EXPECT_EQ(r.out, "40\np 2\n21\n13\n");
}

// The shapes of the most frequent loops, which the fast loop runs fused.
TEST(Ksi, HotLoopShapes) {
  std::string routines = "function Add(byval a as Integer, byval b as Integer) as Integer\n  Add = a + b\nend Add\n";
  Outcome r = Execute(Program("", R"(dim i as Integer
dim s as Integer
dim t as Integer
dim a(4) as Integer
dim d(3) as Double
  s = 0
  for i = 1 to 10
    s = s + i mod 3
  next
  write s
  t = 0
  for i = 1 to 4
    a(i) = i * i
    t = Add(t, a(i))
  next
  write t
  write a(4) - a(1)
  for i = 1 to 3
    d(i) = i * 0.5 + 1.5
  next
  write d(1) + d(2) + d(3)
  t = s
  write t * 2
  write a(5)
)", routines));
  EXPECT_EQ(r.out, "10\n30\n15\n7.5\n20\n");
  EXPECT_EQ(r.error, 10024);  // a(5) of a local Dim a(4)
}

// A computed value stored into a global array, and an operation with a
// constant combined with the value below it, including the element that
// lies past the array's end.
TEST(Ksi, FusedGlobalStoresAndConstantOperations) {
  Outcome r = Execute(Program("dim g(3) as Integer\n", R"(dim i as Integer
dim r as Integer
dim s as Integer
  r = 3
  s = 100
  for i = 1 to 3
    g(i) = i * r
    s = s - g(i) * 2
  next
  write s
  for i = 1 to 3
    s = s + g(i) mod 4
  next
  write s
  write g(1) + g(3)
  i = 4
  g(i) = i - r
  write i
)"));
  EXPECT_EQ(r.out, "64\n70\n12\n");
  EXPECT_EQ(r.error, 10024);
  EXPECT_EQ(r.line, 20);
}

TEST(Ksi, ReferenceParametersAndNestedCalls) {
  std::string routines = R"(function Twice(byval x as Integer) as Integer
  Twice = x * 2
end Twice
function Sum3(byval a as Integer, byval b as Integer, byval c as Integer) as Integer
  Sum3 = a + b + c
end Sum3
sub Bump(v as Integer, s as String10)
  v = v + Twice(v)
  s = s + "!"
end Bump
function Fact(byval n as Integer) as Integer
dim i as Integer
  Fact = 1
  for i = 2 to n
    Fact = Fact * i
    if i = 5 then
      exit function
    end if
  next
end Fact
)";
  Outcome r = Execute(Program("dim g as Integer\ndim t as String10\n",
                          "  g = 3\n  t = \"hi\"\n  Bump(g, t)\n  write g\n  write t\n"
                          "  write Sum3(Twice(1), Twice(Twice(2)), 3)\n  write Fact(4)\n  write Fact(9)\n",
                          routines));
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, "9\nhi!\n13\n24\n120\n");
}

// Each level of the recursion keeps its loop's values on the evaluation
// stack until it overflows; the fused sequences must overflow where single
// steps do.
TEST(Ksi, EvaluationStackOverflowsWhereSingleStepsDo) {
  std::string routines = R"(sub Deep(byval n as Integer)
dim i as Integer
  for i = 1 to 1
    Deep(n - 1)
  next
end Deep
)";
  Outcome r = Execute(Program("", "  write 1\n  Deep(0)\n  write 2\n", routines));
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.error, 9987);
}

TEST(Ksi, ErrorHandlerTakesRuntimeFaultsAndSetsErr) {
  std::string routines = "function Div(byval a as Integer, byval b as Integer) as Integer\n  Div = a \\ b\nend Div\n";
  Outcome r = Execute(Program("dim z as Integer\n", R"(label Failed
  on error goto Failed
  write 1
  write Div(4, z)
  write 2
  exit sub
Failed:
  write Err
)", routines));
  EXPECT_EQ(r.state, ksi::State::Finished);
  EXPECT_EQ(r.out, "1\n9985\n");
}

// A routine whose error ended in its handler, without Resume, leaves
// nothing behind for the next routine called at the same depth: that
// one's own handler takes its fault.
TEST(Ksi, ErrorHandlersBelongToTheirOwnCall) {
  std::string routines =
      "sub S1\nlabel H1\n  on error goto H1\n  write 1 \\ z\n  exit sub\nH1:\n  write 11\nend S1\n"
      "sub S2\nlabel H2\n  on error goto H2\n  write 2 \\ z\n  exit sub\nH2:\n  write 22\nend S2\n";
  Outcome r = Execute(Program("dim z as Integer\n", "  S1\n  S2\n  S1\n  write 3\n", routines));
  EXPECT_EQ(r.state, ksi::State::Finished);
  EXPECT_EQ(r.out, "11\n22\n11\n3\n");
}

struct Fault {
  const char* name;
  const char* globals;
  const char* body;
  int32_t code;
  int32_t line;  // in the program, counting "program T" as 1
};

const Fault kFaults[] = {
    {"DivisionByZero", "dim z as Integer\n", "  write 1 \\ z\n", 9985, 4},
    {"DoubleDivisionByZero", "dim z as Double\n", "  write 1 / z\n", 9985, 4},
    {"IndexPastTheEnd", "dim a(5) as Integer\n", "  a(6) = 1\n", 10024, 4},
    {"IndexZero", "dim a(5) as Integer\n", "  write a(0)\n", 10024, 4},
    {"SecondIndexPastItsDimension", "dim a(2, 3) as Integer\n", "  a(1, 4) = 1\n", 10024, 4},
    {"SqrOfNegative", "", "  write Sqr(-1)\n", 9984, 3},
    {"LogOfNegative", "dim d as Double\n", "  d = -2\n  write Log(d)\n", 9984, 5},
    {"SqrOfANegativeLocal", "", "dim x as Double\n  x = -1\n  write Sqr(x)\n", 9984, 5},
    // Elements outside their arrays in the fused element sequences.
    {"ElementZeroOfAComputedStore", "dim g(3) as Integer\n", "dim i as Integer\ndim r as Integer\n  g(i) = i * r\n", 10024, 6},
    {"FirstIndexPastItsDimensionInASum", "dim m(2, 3) as Integer\n",
     "dim i as Integer\ndim j as Integer\ndim s as Integer\n  i = 3\n  j = 1\n  s = s + m(i, j)\n", 10024, 9},
    {"IndexZeroOfATwoDimensionalUpdate", "dim m(2, 3) as Integer\n",
     "dim i as Integer\ndim j as Integer\n  i = 1\n  m(i, j) = m(i, j) + 1\n", 10024, 7},
    {"NegativeSecondIndexOfAnElementLoad", "dim m(2, 3) as Integer\n",
     "dim i as Integer\ndim j as Integer\n  i = 2\n  j = -1\n  write m(i, j)\n", 10024, 8},
    {"NegativeIndexOfAnElementWithAConstant", "dim g(3) as Integer\n",
     "dim i as Integer\ndim s as Integer\n  i = -1\n  s = s + g(i) mod 3\n", 10024, 7},
    {"LogOfANegativeLocalTimesAValue", "", "dim x as Double\ndim y as Double\n  x = -1\n  write y * Log(x)\n", 9984, 6},
    // A Double that is no Integer where an Integer is needed.
    {"RoundOfAHugeDouble", "", "  write Round(1e20)\n", 9984, 3},
    {"IntOfNotANumber", "", "  write Int(Val(\"nan\"))\n", 9984, 3},
    {"IntegerFormatOfAHugeDouble", "", "  write SFormat(\"%d\", 3e9)\n", 9984, 3},
    {"IntOfInfinity", "", "  write Int(Val(\"1e400\"))\n", 9984, 3},
    // The text functions' arguments they refuse, from variables.
    {"MidFromZero", "dim s as String20\ndim k as Integer\n", "  s = \"abc\"\n  write Mid$(s, k, 1)\n", 9984, 6},
    {"MidOfNegativeLength", "dim s as String20\ndim k as Integer\n", "  k = -1\n  write Mid$(s, 1, k)\n", 9984, 6},
    {"LeftOfNegativeLength", "dim s as String20\ndim k as Integer\n", "  k = -2\n  write Left$(s, k)\n", 9984, 6},
    {"RightOfNegativeLength", "dim s as String20\ndim k as Integer\n", "  k = -2\n  write Right$(s, k)\n", 9984, 6},
    // A field of an element updated in place, the index from a variable.
    {"FieldOfAnElementPastTheEnd", "type R\n  n as Integer\n  x as Double\nend R\ndim rs(3) as R\ndim i as Integer\n",
     "  i = 4\n  rs(i).x = rs(i).x + 1.5\n", 10024, 10},
    {"FieldOfElementZero", "type R\n  n as Integer\n  x as Double\nend R\ndim rs(3) as R\ndim i as Integer\n",
     "  rs(i).n = rs(i).n * rs(i).n\n", 10024, 9},
    {"MidFromALocalZero", "dim s as String20\n", "dim k as Integer\n  write Mid$(s, k)\n", 9984, 5},
    {"MidOfANegativeLocalLength", "dim s as String20\n", "dim k as Integer\n  k = -1\n  write Mid$(s, 1, k)\n", 9984, 6},
    {"LeftOfANegativeLocalLength", "dim s as String20\n", "dim k as Integer\n  k = -2\n  write Left$(s, k)\n", 9984, 6},
    {"RightOfANegativeLocalLength", "dim s as String20\n", "dim k as Integer\n  k = -2\n  write Right$(s, k)\n", 9984, 6},
    {"FileNotOpen", "", "  Close(3)\n", 9999, 3},
    {"PathOutsideTheSandbox", "dim f as FileId\n", "  Open(\"../escape.txt\", \"w\", f, 0)\n", 9997, 4},
    {"InvalidFileMode", "dim f as FileId\n", "  Open(\"x.txt\", \"q\", f, 0)\n", 9995, 4},
};

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, EndTheRunWithTheirCodeAndLine) {
  const Fault& f = GetParam();
  Outcome r = Execute(Program(f.globals, f.body));
  EXPECT_EQ(r.state, ksi::State::Error);
  EXPECT_EQ(r.error, f.code);
  EXPECT_EQ(r.line, f.line);
}

INSTANTIATE_TEST_SUITE_P(Ksi, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ksi, KeyRoutinesWaitForKeysAndReadTheScript) {
  std::string body = "dim k as Integer\n  MMI_WaitKey(0, k)\n  write k\n  MMI_WaitKey(0, k)\n  write k\n";
  Outcome r = Execute(Program("", body), "ESC # the escape key\n13\n");
  EXPECT_EQ(r.state, ksi::State::Finished);
  EXPECT_EQ(r.out, "12\n13\n");
  r = Execute(Program("", body), "ESC\n");
  EXPECT_EQ(r.state, ksi::State::KeyWait);
  EXPECT_EQ(r.out, "12\n");
}

TEST(Ksi, KeyScriptCommentsFollowEntries) {
  ksi::Instrument instrument;
  std::string error;
  EXPECT_TRUE(instrument.LoadKeys("# keys\nESC # leaves\n  13\t# enter\n\"a # b\" # a text\n", &error)) << error;
  EXPECT_FALSE(instrument.LoadKeys("\"a\" b\n", &error));
  EXPECT_FALSE(instrument.LoadKeys("\"a # b\n", &error));
}

// Integer input fields take only numbers inside their bounds (given in
// either order); anything else leaves the variable as it was.
TEST(Ksi, IntegerInputRefusesTextOutsideItsRange) {
  std::string body = "dim v as Integer\ndim k as Integer\n  v = 42\n";
  for (int n = 0; n < 4; ++n) body += "  MMI_GetInt(1, 1, 1, 100, v, k)\n  write v\n";
  body += "  MMI_GetInt(1, 1, 100, 1, v, k)\n  write v\n";
  Outcome r = Execute(Program("", body),
                      "\"nan\"\nENTER\n\"1e20\"\nENTER\n\"150\"\nENTER\n\"-5\"\nENTER\n\"50\"\nENTER\n");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, "42\n42\n42\n42\n50\n");
}

// Dialog fields take typed text only inside their range; a Double field
// read as an Integer must fit one.
TEST(Ksi, DialogFieldsKeepTheirRange) {
  Outcome r = Execute(Program("", R"(dim v as Integer
dim d as Double
dim k as Integer
  MMI_CreateDialog("C", "H", 2)
  MMI_AddIntField(1, "I", 5, 1, 10)
  MMI_AddDoubleField(2, "D", 0.25, 2, 0, 1)
  MMI_ShowDialog(k)
  MMI_GetIntField(1, v)
  MMI_GetDoubleField(2, d)
  write v
  write d
  MMI_ShowDialog(k)
  MMI_GetIntField(1, v)
  MMI_GetDoubleField(2, d)
  write v
  write d
  MMI_GetIntField(2, v)
  write v
  MMI_SetDoubleField(2, 1e20)
  MMI_GetIntField(2, v)
  write v
)"), "\"20\"\n\"nan\"\nENTER\n\"7\"\n\"0.5\"\nENTER\n");
  EXPECT_EQ(r.out, "5\n0.25\n7\n0.5\n0\n");
  EXPECT_EQ(r.error, 9984);
  EXPECT_EQ(r.line, 22);
}

TEST(Ksi, FilesAreWrittenAndReadInTheSandbox) {
  Outcome r = Execute(Program("dim f as FileId\ndim t as String255\n", R"(  Open("a.txt", "w", f, 0)
  Print(f, "one", True)
  Print(f, "two", True)
  Close(f)
  Open("a.txt", "r", f, 0)
  do while not EOF(f)
    Input(f, t)
    write t
  loop
  Close(f)
)"));
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, "one\ntwo\n");
}

TEST(Ksi, ClockFollowsTheGivenEpoch) {
  Outcome r = Execute(Program("dim now as DATE_TIME_Type\n",
                          "  CSV_GetDateTime(now)\n  write now.Date.iYear * 10000 + now.Date.iMonth * 100 + now.Date.iDay\n"
                          "  write now.Time.iHour\n"));
  EXPECT_EQ(r.out, "20231114\n22\n");  // 1700000000 is 2023-11-14 22:13:20 UTC
}

TEST(Ksi, DebuggerStepsHaltsAndReadsMemory) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("dim g as Integer\n", "  g = 5\n  g = g + 1\n")}});
  ASSERT_EQ(c.rc, 0);
  ksi::Image image;
  std::string error;
  ASSERT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, nullptr)) << error;
  ksi::Machine m(image, nullptr);
  ASSERT_TRUE(m.Start(0));
  int32_t start = m.CurrentAddress();
  EXPECT_EQ(m.Step(), ksi::State::Ready);  // CLdImm 5
  EXPECT_EQ(m.Step(), ksi::State::Ready);  // CStore g
  int32_t g = 0;
  ASSERT_TRUE(m.ReadMemory(ksi::StorageClass::Global, 0, 8, 4, &g));
  EXPECT_EQ(g, 5);
  int32_t seven = 7;
  ASSERT_TRUE(m.WriteMemory(ksi::StorageClass::Global, 0, 8, 4, &seven));
  EXPECT_FALSE(m.ReadMemory(ksi::StorageClass::Global, 0, image.ksa.G - 2, 4, &g));
  EXPECT_EQ(m.Frames().size(), 1u);
  EXPECT_EQ(m.Frames()[0].entry, start);
  EXPECT_EQ(m.Run(), ksi::State::Finished);
  ASSERT_TRUE(m.ReadMemory(ksi::StorageClass::Global, 0, 8, 4, &g));
  EXPECT_EQ(g, 8);
  // A halt point stops before its instruction; running on passes it.
  ASSERT_TRUE(m.Start(0));
  m.SetHaltPoint(m.CurrentAddress() + 3);
  EXPECT_EQ(m.Run(), ksi::State::Halted);
  EXPECT_EQ(m.CurrentAddress(), start + 3);
  EXPECT_EQ(m.Run(), ksi::State::Finished);
}

// Division and remainder by a constant multiply instead of dividing: for
// every divisor of the table, dividends at the ends of the range, around
// multiples of the divisor and at random give what C's truncating / and %
// give.
TEST(Ksi, ConstantDivisorsGiveTheQuotientsAndRemaindersOfDivision) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const int32_t divisors[] = {1,  2,  3,   7,    10,    13,       641,     1000,        65536, 1 << 30, 1000003,
                              1000000007, kMax, -2, -3, -7, -13, -65536, -1000000007, kMin + 1, kMin};
  std::mt19937 rng(5);
  for (int32_t d : divisors) {
    const uint64_t magic = ksi::DivisorMagic(d);
    std::vector<int64_t> dividends = {0, 1, -1, 2, -2, kMax, kMax - 1, kMin, kMin + 1};
    const int64_t m = ksi::Magnitude(d);
    for (int64_t q : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, (int64_t{1} << 31) / m - 1, (int64_t{1} << 31) / m})
      for (int64_t near = -1; near <= 1; ++near) {
        dividends.push_back(q * m + near);
        dividends.push_back(-q * m + near);
      }
    for (int k = 0; k < 2000; ++k) dividends.push_back(static_cast<int32_t>(rng()));
    for (int64_t wide : dividends) {
      if (wide < kMin || wide > kMax) continue;
      const int32_t n = static_cast<int32_t>(wide);
      EXPECT_EQ(ksi::RemainderBy(n, magic, ksi::Magnitude(d)), n % d) << n << " mod " << d;
      if (d != 1) EXPECT_EQ(ksi::DivideBy(n, magic, d < 0), n / d) << n << " \\ " << d;
    }
  }
}

// Run with an instruction count stops where as many single steps stop,
// also inside the sequences the fast loop runs as one.
TEST(Ksi, RunCountsInstructionsLikeSteps) {
  std::string routines = "function Twice(byval x as Integer) as Integer\n  Twice = x * 2\nend Twice\n";
  const std::string sources[] = {
      Program("dim a(5) as Integer\n", R"(dim i as Integer
dim s as Integer
  for i = 1 to 5
    a(i) = i * i
    s = s + a(i) mod 3
    s = s - i * 3
    s = s + Twice(i)
  next
  write s
  for i = 1 to 4
    s = s + i mod 3
  next
  write s
)", routines),
      // By-reference arguments and fields, fields of elements, texts.
      Program("type R\n  n as Integer\n  x as Double\nend R\ndim rs(3) as R\n", R"(dim i as Integer
dim c as Integer
dim t as String20
  for i = 1 to 3
    rs(i).x = rs(i).x + 1.5
    rs(i).n = rs(i).n + rs(i).n
    Upd(rs(i), c, 2)
    t = Mid$(t + "ab", i, 3)
    t = Left$(t, 5) + Mid$(t, 2, 1)
    c = c + Len(t) + InStr(t, "b")
    if "a" < Right$(t, 2) then
      c = c + 1
    end if
    t = Left$(t, 4)
  next
  write c
  write t
)", "sub Upd(p as R, k as Integer, byval d as Integer)\n  p.x = p.x * 2\n  p.n = p.n + 1\n  k = k + d\n  k = k + 1\nend Upd\n")};
  for (const std::string& source : sources) {
    KscRun c = RunKsc({"t.kss"}, {{"t.kss", source}});
    ASSERT_EQ(c.rc, 0) << c.out;
    ksi::Image image;
    std::string error;
    ASSERT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, nullptr)) << error;
    bool finished = false;
    for (uint64_t k = 1; k < 400 && !finished; ++k) {
      ksi::Machine run(image, nullptr), step(image, nullptr);
      ASSERT_TRUE(run.Start(0));
      ASSERT_TRUE(step.Start(0));
      ksi::State st = run.Run(k);
      for (uint64_t j = 0; j < k && step.Step() == ksi::State::Ready; ++j) {
      }
      EXPECT_EQ(run.CurrentAddress(), step.CurrentAddress()) << k;
      if (st != ksi::State::StepLimit) {
        EXPECT_EQ(st, ksi::State::Finished);
        finished = true;
      }
    }
    EXPECT_TRUE(finished);
  }
}

// Damaged files: every truncation and random byte flips are refused or
// load cleanly, and whatever loads runs without reading out of bounds.
TEST(Ksi, DamagedApplicationsNeverCrashTheLoader) {
  KscRun c = RunKsc({"t.kss"}, {{"t.kss", Program("dim a(3) as Integer\n", "  a(2) = 7\n  write a(2) * 3\n")}});
  ASSERT_EQ(c.rc, 0);
  std::string bytes = ReadFile(c.dir + "/t.ksa");
  ksi::Image image;
  std::string error;
  ASSERT_TRUE(ksi::LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error)) << error;
  for (size_t n = 0; n < bytes.size(); ++n) {
    ksi::Image cut;
    EXPECT_FALSE(ksi::LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), n, &cut, &error)) << n;
    EXPECT_FALSE(error.empty());
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> d = Bytes(bytes);
    for (int k = 0; k < 3; ++k) d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    ksi::Image img;
    if (!ksi::LoadImage(d.data(), d.size(), &img, &error)) continue;
    ksi::Instrument instrument;
    instrument.SetRoot(c.dir);
    ksi::Machine m(img, &instrument);
    if (m.Start(0)) m.Run(10000);
    ksi::Machine stepped(img, &instrument);
    if (stepped.Start(0))
      for (int k = 0; k < 2000 && stepped.Step() == ksi::State::Ready; ++k) {
      }
  }
}

// Damaged code: whatever loads runs to the same end in the fast loop and in
// single steps (the same result, the same error at the same address),
// with and without the debug information beside it.
TEST(Ksi, DamagedCodeRunsAlikeFastAndStepped) {
  std::vector<std::string> sources;
  for (const Whole& w : kWholes) sources.push_back(Program(w.globals, w.body, w.routines));
  for (const Case& c : kCases) sources.push_back(Program(c.globals, c.body));
  sources.push_back(Program("dim g(3) as Integer\n", R"(dim i as Integer
dim r as Integer
dim s as Integer
  r = 3
  for i = 1 to 3
    g(i) = i * r
    s = s - g(i) * 2 + i mod 7
  next
  select case s
  case 1, 2
    write 1
  case else
    write s
  end select
)"));
  std::mt19937 rng(21);
  int differ = 0, ran = 0;
  for (const std::string& source : sources) {
    KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", source}});
    ASSERT_EQ(c.rc, 0) << c.out;
    const std::string bytes = ReadFile(c.dir + "/t.ksa");
    const std::string ksd = ReadFile(c.dir + "/t.ksd");
    const size_t h = static_cast<uint8_t>(bytes[0]) | static_cast<size_t>(static_cast<uint8_t>(bytes[1])) << 8;
    const size_t from = h + 308, to = bytes.size() - 2;
    ASSERT_LT(from, to);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> d = Bytes(bytes);
      // A few bits, or a whole word, of the code.
      if (round % 3 == 0) {
        size_t at = from + (rng() % ((to - from) / 2)) * 2;
        d[at] = static_cast<uint8_t>(rng());
        d[at + 1] = static_cast<uint8_t>(rng());
      } else {
        for (int k = 0; k <= round % 3; ++k) d[from + rng() % (to - from)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      ksi::Image image;
      std::string error;
      if (!ksi::LoadImage(d.data(), d.size(), &image, &error)) continue;
      if (round % 2) ksi::LoadDebugInfo(ksd, &image);
      ++ran;
      std::string why = FastAndSteppedDiffer(image, 0, 5000);
      if (!why.empty() && ++differ <= 5) ADD_FAILURE() << "round " << round << ": " << why;
      if (!why.empty() && getenv("KSI_DIFF_DUMP")) { WriteFile("/tmp/ksidiff_" + std::to_string(differ) + ".ksa", std::string(d.begin(), d.end())); WriteFile("/tmp/ksidiff_" + std::to_string(differ) + ".txt", why + (round % 2 ? " ksd" : "")); }
    }
  }
  EXPECT_EQ(differ, 0) << "of " << ran;
  // The seeds of the loader's fuzz harness, among them what it once found.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KSC_SOURCE_DIR) + "/tests/fuzz/corpus/ksa")) {
    const std::string bytes = ReadFile(entry.path().string());
    ksi::Image image;
    std::string error;
    if (!ksi::LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error)) continue;
    EXPECT_EQ(FastAndSteppedDiffer(image, 0, 100000), "") << entry.path();
  }
}

// Without the debug information the first subscript of a two-dimensional
// array has no bound of its own: its elements run on through the global
// area up to the area's end, alike in the fast loop and in single steps,
// for the loads, updates and sums of elements.
TEST(Ksi, TwoDimensionalElementsWithoutDebugInformationRunAlike) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("dim d(2, 3) as Double\ndim m(2, 3) as Integer\n", R"(dim i as Integer
dim j as Integer
dim s as Integer
dim x as Double
  for i = 1 to 100000
    for j = 1 to 3
      m(i, j) = m(i, j) + i
      s = s + m(i, j)
    next
  next
)")}});
  ASSERT_EQ(c.rc, 0) << c.out;
  const std::string bytes = ReadFile(c.dir + "/t.ksa");
  ksi::Image image;
  std::string error;
  ASSERT_TRUE(ksi::LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, &error)) << error;
  EXPECT_EQ(FastAndSteppedDiffer(image, 0, 10000000), "");
  ksi::Machine m(image, nullptr);
  ASSERT_TRUE(m.Start(0));
  EXPECT_EQ(m.Run(), ksi::State::Error);
  EXPECT_EQ(m.errorCode(), 10024);
}

// A stop signal ends a loop whose loop test runs at the end of its body's
// entry at an instruction boundary, from which the run goes on to the
// same result as an uninterrupted one: 7142857 turns of 0 + 1 + ... + 6.
volatile std::sig_atomic_t gStop = 0;
extern "C" void SetStop(int) { gStop = 1; }

TEST(Ksi, StopSignalEndsARunningSumAtABoundary) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("", R"(dim i as Integer
dim s as Integer
  for i = 1 to 49999999
    s = s + i mod 7
  next
  write s
)")}});
  ASSERT_EQ(c.rc, 0) << c.out;
  ksi::Image image;
  std::string error;
  ASSERT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, nullptr)) << error;
  ksi::Machine m(image, nullptr);
  std::string out;
  m.onWrite = [&](const std::string& s) { out += s + "\n"; };
  gStop = 0;
  m.stopFlag = &gStop;
  struct sigaction sa = {};
  sa.sa_handler = SetStop;
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval t = {};
  t.it_value.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &t, nullptr), 0);
  ASSERT_TRUE(m.Start(0));
  const ksi::State first = m.Run();
  t = {};
  setitimer(ITIMER_REAL, &t, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(first, ksi::State::StepLimit);
  EXPECT_EQ(out, "");
  gStop = 0;
  EXPECT_EQ(m.Run(), ksi::State::Finished);
  EXPECT_EQ(out, "149999997\n");
}

// ksrun as a user runs it: its exit statuses and messages.
int Shell(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Ksrun, ExitStatusesAndMessages) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("dim z as Integer\n", "  write \"go\"\n  write 1 \\ z\n")}});
  ASSERT_EQ(c.rc, 0);
  std::string out;
  std::string ksrun = KSRUN_BINARY;
  EXPECT_EQ(Shell(ksrun + " " + c.dir + "/t.ksa 2>&1", &out), 3);
  EXPECT_NE(out.find("go\n"), std::string::npos);
  EXPECT_NE(out.find("BAS_DIV_BY_ZERO"), std::string::npos) << out;
  EXPECT_NE(out.find("t.kss(5)"), std::string::npos) << out;
  WriteFile(c.dir + "/bad.ksa", "not an application");
  EXPECT_EQ(Shell(ksrun + " " + c.dir + "/bad.ksa 2>&1", &out), 2);
  EXPECT_EQ(Shell(ksrun + " --help", &out), 0);
  EXPECT_NE(out.find("Usage: ksrun"), std::string::npos);
  EXPECT_EQ(Shell(ksrun + " --bogus 2>&1", &out), 64);
}

// Every example runs to its end, with a key script where it waits for keys.
TEST(Ksrun, EveryExampleRunsToItsEnd) {
  const std::string ex = std::string(KSC_SOURCE_DIR) + "/examples";
  struct { const char* name; const char* keys; const char* firstLine; } runs[] = {
      {"hello", "", ""},
      {"geometry", "", "1527.63\n"},
      {"export", "", "3\n"},
      {"measure", "REC\nDIST\nESC\n", ""},
      {"stakeout", "\"1010\"\n\"2020\"\nENTER\nDIST\nESC\n", ""},
      {"settings", "\"1\"\nENTER\n\"2\"\nENTER\n\"7\"\nENTER\nESC\n", "14.11. 2023 22:13\n"},
  };
  for (const auto& r : runs) {
    KscRun c = RunKsc({std::string(r.name) + ".kss", "/g", "/i" + ex},
                      {{std::string(r.name) + ".kss", ReadFile(ex + "/" + r.name + ".kss")}});
    ASSERT_EQ(c.rc, 0) << r.name << c.out;
    WriteFile(c.dir + "/keys", r.keys);
    std::string out;
    int st = Shell("SOURCE_DATE_EPOCH=1700000000 " + std::string(KSRUN_BINARY) + " " + c.dir + "/" + r.name +
                       ".ksa --keys " + c.dir + "/keys --root " + c.dir,
                   &out);
    EXPECT_EQ(st, 0) << r.name << out;
    EXPECT_EQ(out.substr(0, std::string(r.firstLine).size()), r.firstLine) << r.name;
  }
}

}  // namespace
