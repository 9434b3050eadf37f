// Object tables: the global table, the local scope, the pool, the storage
// layout rules, type numbers and the type compatibility tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "kscbase.h"
#include "kscdiag.h"

namespace {

// One stable pointer per name without regard to case, as the name table
// hands them out (first spelling kept).
const char* N(const std::string& text) {
  // Tests of the object tables: the sorted global table, the local scope, the object pool, storage
  // layout, type numbers, type compatibility and double constants. The Tables fixture resets
  // tables and diagnostics around each test and sends compiler output to a temporary file that
  // Output reads back. Its helpers build scalar, string and array type objects by hand as the
  // environment enters them, and N interns names so that spellings differing only in case share
  // one pointer. The tests check case-insensitive sorting and lookup, scopes and what closing them
  // keeps, field chains, table and pool limits, Allocate's rounding and overflow refusal, type
  // sizes and compatibility, and that nothing changes once an error is set.
  static std::deque<std::string> storage;
  // Keyed by the upper-cased text, so N("alpha") after N("Alpha") returns the stored "Alpha".
  static std::map<std::string, const char*> byFolded;
  std::string folded = text;
  for (char& c : folded) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  auto it = byFolded.find(folded);
  if (it != byFolded.end()) return it->second;
  // A deque keeps earlier elements in place on push_back, so the pointers already handed out stay
  // valid.
  storage.push_back(text);
  return byFolded[folded] = storage.back().c_str();
}

class Tables : public ::testing::Test {
protected:
  // Type numbering is switched off before ResetTables, so each test starts with it off; only
  // TypeNumbersOnlyWithDebugInformation turns it on.
  void SetUp() override {
    out_ = tmpfile();
    KscSetOut(out_);
    ResetDiagnostics();
    g_typeNumbers = false;
    ResetTables();
  }
  void TearDown() override {
    FreeTables();
    KscSetOut(nullptr);
    fclose(out_);
    ResetDiagnostics();
    g_typeNumbers = false;
  }
  // Flushes and rewinds the temporary file, then reads everything the compiler wrote during the
  // test.
  std::string Output() {
    fflush(out_);
    rewind(out_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
    return s;
  }
  // A scalar type as the environment enters it.
  Object* Scalar(const char* name, char letter, int32_t size) {
    Object* t = Declare(N(name), kScalarType, true);
    t->letter = letter;
    t->value = size;
    // A scalar type is its own type; Angle and Distance in TypeCompatibility repoint this at
    // Double.
    t->type = t;
    return t;
  }
  Object* StringType(const char* name, int32_t maxLength) {
    Object* t = Declare(N(name), kStringType, true);
    t->letter = 's';
    t->extra = maxLength;
    // The storage size comes from the maximum length: 30 characters give 32 bytes, as the
    // StorageLayout table shows.
    t->value = StringSize(maxLength);
    return t;
  }
  // An array type with its descriptor and dimension chain.
  Object* ArrayType(const char* name, Object* element, std::initializer_list<int32_t> counts) {
    // Named arrays are declared in the global table; a null name makes an anonymous object outside
    // it.
    Object* a = name ? Declare(N(name), kArrayType, true) : MakeAnonymous(kArrayType, nullptr);
    a->letter = 'u';
    Object* desc = MakeAnonymous(kArrayDesc, nullptr);
    desc->type = element;
    Object* last = nullptr;
    for (int32_t c : counts) {
      // MakeAnonymous links each new dimension after the previous one, so the chain keeps the
      // order of counts, with the first one hung on desc->dims.
      Object* d = MakeAnonymous(kDimension, last);
      d->letter = 'i';
      d->value = c;
      if (last == nullptr) desc->dims = d;
      last = d;
    }
    a->type = desc;
    // Size is element count times element size: 200 strings of 32 bytes give 6400.
    a->value = static_cast<int32_t>(ElementCount(a) * TypeSize(element));
    return a;
  }
  void ExpectError(int number) {
    EXPECT_TRUE(Failed());
    EXPECT_EQ(g_lastError.number, number);
  }
  FILE* out_ = nullptr;
};

TEST_F(Tables, GlobalTableIsSortedWithoutRegardToCase) {
  for (const char* name : {"zeta", "Alpha", "mid", "BETA", "_under"}) {
    Object* o = Declare(N(name), kGlobalVar, true);
    ASSERT_NE(o, nullptr);
    // A newly declared global has letter 'o' and no global number (-1).
    EXPECT_EQ(o->letter, 'o');
    EXPECT_EQ(o->globalNo, -1);
  }
  ASSERT_EQ(GlobalCount(), 5);
  // Letters fold to lower case, so "_" sorts before them, as in the name table.
  const char* expected[] = {"_under", "Alpha", "BETA", "mid", "zeta"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(GlobalAt(i)->name, expected[i]);
  EXPECT_EQ(GlobalAt(5), nullptr);
  EXPECT_EQ(LookupGlobal("ALPHA"), LookupGlobal("alpha"));
  EXPECT_NE(LookupGlobal("alpha"), nullptr);
  EXPECT_EQ(LookupGlobal("gamma"), nullptr);
  EXPECT_FALSE(Failed());  // a miss of the global lookup is no error

  // A spelling that differs only in case is the same name.
  EXPECT_EQ(Declare("ZETA", kConst, true), nullptr);
  ExpectError(58);
}

TEST_F(Tables, LocalNamesHideGlobalOnesUntilTheScopeCloses) {
  Object* global = Declare(N("count"), kGlobalVar, true);
  Object* local = Declare(N("Count"), kLocalVar, false);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(Lookup(N("COUNT")), local);
  EXPECT_EQ(LookupGlobal(N("count")), global);
  EXPECT_EQ(CurrentScope(), local);
  CloseScope();
  EXPECT_EQ(Lookup(N("count")), global);
  EXPECT_EQ(CurrentScope(), nullptr);
  EXPECT_FALSE(Failed());

  // Unlike LookupGlobal, a miss of the scoped Lookup reports an error.
  EXPECT_EQ(Lookup(N("nowhere")), nullptr);
  ExpectError(61);
}

TEST_F(Tables, DuplicateLocalIsAnError) {
  ASSERT_NE(Declare(N("x"), kLocalVar, false), nullptr);
  EXPECT_EQ(Declare(N("X"), kConst, false), nullptr);
  ExpectError(58);
}

// Closing the scope keeps the result and the parameters chained in declaration order and frees the
// local, the constant and the label: six pool places in use drop to three.
TEST_F(Tables, CloseScopeKeepsTheParameterChainAndFreesTheRest) {
  int before = ObjectPoolCount();
  Object* result = Declare(N("f"), kFuncResult, false);
  Object* p1 = Declare(N("a"), kRefParam, false);
  Object* p2 = Declare(N("b"), kValParam, false);
  Declare(N("local1"), kLocalVar, false);
  Declare(N("c1"), kConst, false);
  Object* label = Declare(N("here"), kLabel, false);
  // value starts at -1 for a label with no forward references; setting extra to 1 marks it placed,
  // so CloseScope does not report it.
  EXPECT_EQ(label->value, -1);  // the empty forward chain
  label->extra = 1;             // placed
  EXPECT_EQ(ObjectPoolCount(), before + 6);

  Object* params = CloseScope();
  EXPECT_FALSE(Failed());
  EXPECT_EQ(params, result);
  EXPECT_EQ(result->next, p1);
  EXPECT_EQ(p1->next, p2);
  EXPECT_EQ(p2->next, nullptr);
  EXPECT_EQ(ObjectPoolCount(), before + 3);
  EXPECT_EQ(CurrentScope(), nullptr);
  EXPECT_EQ(Output(), "");
}

// An unplaced label still lets CloseScope return the parameter chain, but its name goes to the
// output before the error line.
TEST_F(Tables, UnplacedLabelIsReportedByName) {
  Declare(N("p"), kValParam, false);
  Declare(N("Again"), kLabel, false);
  Object* params = CloseScope();
  EXPECT_NE(params, nullptr);
  ExpectError(60);
  std::string out = Output();
  EXPECT_EQ(out.find("Again\n"), 0u) << out;
  EXPECT_NE(out.find("error 60, undefined label\n"), std::string::npos) << out;
  EXPECT_EQ(CurrentScope(), nullptr);
}

// The record's type points at its first field and fields follow through next; each record has its
// own chain, and a miss in FindField reports an error.
TEST_F(Tables, FieldsAreChainedPerRecord) {
  Object* r1 = Declare(N("R1"), kRecordType, true);
  Object* r2 = Declare(N("R2"), kRecordType, true);
  Object* a = DeclareInChain(N("iValue"), kField, r1);
  Object* b = DeclareInChain(N("lFlag"), kField, r1);
  ASSERT_NE(DeclareInChain(N("iValue"), kField, r2), nullptr);  // another record may reuse it
  EXPECT_EQ(r1->type, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(FindField(r1, N("LFLAG")), b);
  EXPECT_FALSE(Failed());

  EXPECT_EQ(FindField(r1, N("missing")), nullptr);
  ExpectError(24);
}

TEST_F(Tables, DuplicateFieldIsAnError) {
  Object* r = Declare(N("R"), kRecordType, true);
  DeclareInChain(N("dE"), kField, r);
  EXPECT_EQ(DeclareInChain(N("DE"), kField, r), nullptr);
  ExpectError(58);
}

TEST_F(Tables, MakeAnonymousLinksItsOwner) {
  Object* frame = MakeAnonymous(kFrame, nullptr);
  Object* number = MakeAnonymous(kConst, frame);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(frame->next, number);
  EXPECT_EQ(number->name, nullptr);
  EXPECT_EQ(number->kind, kConst);
}

// One declaration past kGlobalTableMax is refused; strictly increasing strcasecmp results also
// prove no name went in twice.
TEST_F(Tables, GlobalTableLimit) {
  for (int i = 0; i < kGlobalTableMax; ++i)
    ASSERT_NE(Declare(N("g" + std::to_string(i)), kGlobalVar, true), nullptr) << i;
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Declare(N("oneMore"), kGlobalVar, true), nullptr);
  ExpectError(63);
  // Still sorted after thousands of inserts.
  for (int i = 1; i < GlobalCount(); ++i)
    ASSERT_LT(strcasecmp(GlobalAt(i - 1)->name, GlobalAt(i)->name), 0);
}

// Once anonymous objects fill the pool, even a local declaration finds no place.
TEST_F(Tables, ObjectPoolLimit) {
  for (int i = 0; i < kObjectPoolMax; ++i) ASSERT_NE(MakeAnonymous(kDimension, nullptr), nullptr) << i;
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Declare(N("local"), kLocalVar, false), nullptr);
  ExpectError(77);
}

// A thousand locals freed by CloseScope leave the pool empty, so all of it can be filled again.
TEST_F(Tables, ClosedScopeGivesItsPlacesBackToThePool) {
  for (int i = 0; i < 1000; ++i) ASSERT_NE(Declare(N("v" + std::to_string(i)), kLocalVar, false), nullptr);
  CloseScope();
  ASSERT_FALSE(Failed());
  EXPECT_EQ(ObjectPoolCount(), 0);
  for (int i = 0; i < kObjectPoolMax; ++i) ASSERT_NE(MakeAnonymous(kDimension, nullptr), nullptr) << i;
  EXPECT_FALSE(Failed());
}

// An area cannot pass the 32-bit range: the size that would carry it
// past is refused whole.
TEST_F(Tables, StorageAreaStaysWithinItsRange) {
  // Allocate returns the old offset and advances it by the size: INT32_MAX - 5 plus 4 leaves
  // INT32_MAX - 1, and a further 2 would pass INT32_MAX, so it returns -1 and leaves the area
  // where it was.
  int32_t nearlyFull = INT32_MAX - 5;
  EXPECT_EQ(Allocate(&nearlyFull, 4), INT32_MAX - 5);
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Allocate(&nearlyFull, 2), -1);
  EXPECT_EQ(nearlyFull, INT32_MAX - 1);
  ExpectError(77);
}

TEST_F(Tables, StorageLayout) {
  Object* integer = Scalar("Integer", 'i', 4);
  Object* logical = Scalar("Logical", 'l', 2);
  // A string takes its maximum length plus one byte, rounded up to even: 9 gives 10, 10 gives 12,
  // 0 gives 2.
  struct { int32_t maxLength, size; } strings[] = {{9, 10}, {10, 12}, {18, 20}, {11, 12}, {255, 256}, {0, 2}};
  for (auto s : strings) EXPECT_EQ(StringSize(s.maxLength), s.size) << s.maxLength;

  // A record of an Integer, a Logical and a 10-character string.
  Object* string10 = StringType("String10", 10);
  Object* rec = Declare(N("Rec"), kRecordType, true);
  int32_t running = 0;
  for (auto [name, type] : {std::pair{"i", integer}, {"l", logical}, {"s", string10}}) {
    Object* f = DeclareInChain(N(name), kField, rec);
    f->type = type;
    f->letter = type->letter;
    // Offsets run on: the Integer at 0 (4 bytes), the Logical at 4 (2), the string at 6 (12), 18
    // bytes in all.
    f->offset = Allocate(&running, TypeSize(type));
  }
  rec->value = running;
  EXPECT_EQ(FindField(rec, N("i"))->offset, 0);
  EXPECT_EQ(FindField(rec, N("l"))->offset, 4);
  EXPECT_EQ(FindField(rec, N("s"))->offset, 6);
  EXPECT_EQ(TypeSize(rec), 18);

  // Global data starts at 4 with Err; odd sizes are rounded up.
  int32_t global = 4;
  EXPECT_EQ(Allocate(&global, 4), 4);
  EXPECT_EQ(Allocate(&global, 9), 8);
  EXPECT_EQ(Allocate(&global, 2), 18);
  EXPECT_EQ(global, 20);

  Object* string30 = StringType("String30", 30);
  Object* list = ArrayType("ListArray", string30, {200});
  EXPECT_EQ(TypeSize(list), 6400);
  EXPECT_EQ(ElementType(list), string30);
  // Three dimensions of 3, 4 and 5 give 60 Integers of 4 bytes, 240 bytes.
  Object* grid = ArrayType(nullptr, integer, {3, 4, 5});
  EXPECT_EQ(ElementCount(grid), 60);
  EXPECT_EQ(TypeSize(grid), 240);
  // A missing type has size 0.
  EXPECT_EQ(TypeSize(nullptr), 0);
}

TEST_F(Tables, TypeNumbersOnlyWithDebugInformation) {
  // With type numbers off both counters give 0; with them on, one counts down from -2 and the
  // other up from 1, and ResetTables starts both again.
  EXPECT_EQ(NextTypeNumber(true), 0);
  EXPECT_EQ(NextTypeNumber(false), 0);
  g_typeNumbers = true;
  ResetTables();
  EXPECT_EQ(NextTypeNumber(true), -2);
  EXPECT_EQ(NextTypeNumber(true), -3);
  EXPECT_EQ(NextTypeNumber(false), 1);
  EXPECT_EQ(NextTypeNumber(false), 2);
  ResetTables();
  EXPECT_EQ(NextTypeNumber(true), -2);
  EXPECT_EQ(NextTypeNumber(false), 1);
}

TEST_F(Tables, TypeCompatibility) {
  Object* integer = g_typeInteger = Scalar("Integer", 'i', 4);
  Object* fileId = Scalar("FileId", 'i', 4);
  Object* cid = Scalar("CIdType", 'i', 4);
  Object* dbl = Scalar("Double", 'd', 8);
  Object* angle = Scalar("Angle", 'd', 8);
  angle->type = dbl;
  angle->extra = 1;
  Object* distance = Scalar("Distance", 'd', 8);
  distance->type = dbl;
  distance->extra = 2;
  Object* logical = Scalar("Logical", 'l', 2);
  Object* s10 = StringType("String10", 10);
  Object* s20 = StringType("String20", 20);
  Object* r1 = Declare(N("R1"), kRecordType, true);
  Object* r2 = Declare(N("R2"), kRecordType, true);
  Object* a34 = ArrayType("A34", integer, {3, 4});
  Object* b34 = ArrayType(nullptr, integer, {3, 4});
  Object* c43 = ArrayType(nullptr, integer, {4, 3});
  Object* d3 = ArrayType(nullptr, integer, {3});
  Object* e34 = ArrayType(nullptr, fileId, {3, 4});

  EXPECT_TRUE(IsDoubleBased(angle));
  EXPECT_EQ(UnitCode(angle), 1);
  EXPECT_EQ(UnitCode(integer), 0);
  // Angle and Distance share the Double base despite their unit codes; Integer matches other 'i'
  // scalars, but FileId and CIdType do not match each other; strings match whatever their length;
  // a record matches only itself; arrays need the same dimensions in the same order and the same
  // element type; a null type matches nothing.
  struct { Object *a, *b; bool ok; } cases[] = {
      {angle, distance, true}, {dbl, angle, true},   {integer, fileId, true},
      {cid, integer, true},    {fileId, cid, false}, {integer, dbl, false},
      {logical, integer, false}, {s10, s20, true},  {r1, r1, true},
      {r1, r2, false},         {a34, b34, true},     {a34, c43, false},
      {a34, d3, false},        {a34, e34, false},    {nullptr, integer, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(CompatibleTypes(c.a, c.b), c.ok)
        << (c.a ? c.a->name : "-") << " / " << (c.b ? c.b->name : "-");
  // An anonymous array matches a named one of the same shape and element type.
  EXPECT_TRUE(CompatibleArrays(b34, a34));
  EXPECT_FALSE(CompatibleArrays(a34, c43));
}

TEST_F(Tables, DoubleConstantHalves) {
  Object* pi = Declare(N("Pi"), kConst, true);
  pi->value = 0x54442D11;
  pi->value2 = 0x400921FB;
  EXPECT_EQ(ConstDouble(pi), 3.14159265358979);  // the stored pattern, 7 units below pi
  SetConstDouble(pi, -2.5);
  EXPECT_EQ(ConstDouble(pi), -2.5);
  // SetConstDouble puts the high 32 bits of the double in value2 and the low 32 bits, all zero for
  // -2.5, in value.
  EXPECT_EQ(static_cast<uint32_t>(pi->value2), 0xC0040000u);
  EXPECT_EQ(pi->value, 0);
}

TEST_F(Tables, NothingHappensAfterAnError) {
  // Once an error is set, Declare and MakeAnonymous return null, nothing enters the tables, and
  // the first error number stays.
  ReportError(61);
  EXPECT_EQ(Declare(N("late"), kGlobalVar, true), nullptr);
  EXPECT_EQ(GlobalCount(), 0);
  EXPECT_EQ(MakeAnonymous(kFrame, nullptr), nullptr);
  EXPECT_EQ(g_lastError.number, 61);
}

}  // namespace
