// The predefined environment: its rows, checked from the tables
// themselves, and the declaration operations that enter them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ksc_cxtb.h"
#include "ksc_util.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "kscenv.h"
#include "ksclib/kscenvdata.h"
#include "kscscan.h"
#include "support/kscrun.h"

namespace {

// Checks the predefined environment in two ways: first by reading its row tables directly, then by
// entering them into the global tables and inspecting the objects that result. The row checks
// rebuild each item from the flat InstrumentRows sequence, where a non-member row opens an item
// and the member rows after it belong to that item. The Env fixture rebuilds the driver's start
// state for each test, and EnterBuiltins must run before EnterInstrumentEnvironment or any
// declaration operation. The error and limit tests show that once one failure is reported, every
// later operation does nothing. The EnvRun tests run the whole compiler and search the written
// .ksd file for the environment's records.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One parameter or field as it appears in the rows; the defaulted == lets whole vectors be
// compared with EXPECT_EQ.
struct Member {
  std::string name;
  std::string type;
  bool byRef;
  bool operator==(const Member&) const = default;
};

// The item a row opens, with the rows that belong to it.
struct Item {
  // Stays null for the empty Item that ItemNamed returns for an unknown name, so callers assert on
  // it before dereferencing.
  const EnvRow* row = nullptr;
  std::vector<Member> members;
  // Counts taken from Dimension rows, in row order.
  std::vector<int64_t> dims;
};

// Relies on the first row opening an item, because open starts null and a member row dereferences
// it. A repeated name would reuse the same map entry and append to its members.
std::map<std::string, Item> Items() {
  std::map<std::string, Item> items;
  Item* open = nullptr;
  for (const EnvRow& row : InstrumentRows()) {
    if (IsMemberRow(row.kind)) {
      // Dimension rows carry their count in value; every other member kind becomes a Member whose
      // byRef is set only for ParamByRef.
      if (row.kind == EnvRowKind::Dimension) open->dims.push_back(row.value);
      else open->members.push_back({row.name, row.type, row.kind == EnvRowKind::ParamByRef});
      continue;
    }
    // Any non-member row, whether a type, constant or routine, becomes the new owner of the member
    // rows that follow it.
    open = &items[row.name];
    open->row = &row;
  }
  return items;
}

const Item& ItemNamed(const std::string& name) {
  // Built once on the first call and kept for the rest of the test binary, since the row tables do
  // not change.
  static const std::map<std::string, Item> items = Items();
  static const Item none;
  auto it = items.find(name);
  return it == items.end() ? none : it->second;
}

// The base types are compared by index, so both their order and their count are fixed.
TEST(EnvRows, BaseTypesInTheirOrder) {
  struct Expected {
    const char* name;
    char letter;
    int32_t unit;
    const char* base;
  };
  const Expected expected[] = {
      {"_String", 's', 0, nullptr},     {"Integer", 'i', 0, nullptr},
      {"Double", 'd', 0, nullptr},      {"_Double_TId", 'd', 0, "Double"},
      {"Logical", 'l', 0, nullptr},     {"_Token", 't', 0, nullptr},
      {"Distance", 'd', 2, "Double"},   {"Subdistance", 'd', 3, "Double"},
      {"Angle", 'd', 1, "Double"},      {"HzAngle", 'd', 6, "Double"},
      {"VAngle", 'd', 7, "Double"},     {"Pressure", 'd', 5, "Double"},
      {"Temperature", 'd', 4, "Double"}, {"FileId", 'i', 0, nullptr},
      {"CIdType", 'i', 0, nullptr},
  };
  ASSERT_EQ(BaseTypeRows().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const BaseTypeRow& row = BaseTypeRows()[i];
    EXPECT_STREQ(row.name, expected[i].name);
    EXPECT_EQ(row.letter, expected[i].letter) << row.name;
    EXPECT_EQ(row.unitCode, expected[i].unit) << row.name;
    // A null base name must match a null expectation before the texts are compared, so a missing
    // base never reaches EXPECT_STREQ.
    EXPECT_EQ(row.baseName == nullptr, expected[i].base == nullptr) << row.name;
    if (row.baseName && expected[i].base) EXPECT_STREQ(row.baseName, expected[i].base);
  }
}

TEST(EnvRows, LogicalConstantsAndStandardFunctions) {
  ASSERT_EQ(LogicalConstantRows().size(), 2u);
  EXPECT_STREQ(LogicalConstantRows()[0].name, "True");
  EXPECT_EQ(LogicalConstantRows()[0].value, 1);
  EXPECT_STREQ(LogicalConstantRows()[1].name, "False");
  EXPECT_EQ(LogicalConstantRows()[1].value, 0);

  // Numbers 13, 22 and 27 are absent, so the function numbers are not dense; this map holds the 32
  // entries that the entered table must also count.
  const std::map<std::string, int> expected = {
      {"Abs", 0},     {"Int", 1},      {"Round", 2},    {"Sgn", 3},       {"Cos", 4},
      {"Sin", 5},     {"Atn", 6},      {"Tan", 7},      {"Exp", 8},       {"Log", 9},
      {"Sqr", 10},    {"Asc", 11},     {"InStr", 12},   {"Len", 14},      {"Val", 15},
      {"Chr$", 16},   {"String$", 17}, {"Str$", 18},    {"LCase$", 19},   {"UCase$", 20},
      {"Left$", 21},  {"Mid$", 23},    {"Right$", 24},  {"LTrim$", 25},   {"RTrim$", 26},
      {"GlobFctNbr", 28}, {"Rnd", 29}, {"Srnd", 30},    {"SFormat", 31},  {"EOF", 32},
      {"GetBit", 33}, {"GetTokenText", 34}};
  std::map<std::string, int> actual;
  // Keyed by name, so the comparison ignores row order; a repeated name would keep only its last
  // number.
  for (const StandardFunctionRow& row : StandardFunctionRows()) actual[row.name] = row.number;
  EXPECT_EQ(actual, expected);
}

TEST(EnvRows, StringAndArrayTypes) {
  const std::vector<std::pair<std::string, int>> strings = {
      {"String10", 10}, {"String18", 18}, {"FileName", 64},    {"FilePath", 64},
      {"String20", 20}, {"String30", 30}, {"String255", 255},  {"DisplayLine", 29},
      {"String11", 11}, {"FILE_EXT_Type", 12}};
  std::vector<std::pair<std::string, int>> actual;
  for (const EnvRow& row : InstrumentRows())
    if (row.kind == EnvRowKind::StringType) actual.emplace_back(row.name, static_cast<int>(row.value));
  EXPECT_EQ(actual, strings);  // in this order: String30's type number is -22

  struct Array {
    const char* name;
    const char* element;
    int64_t count;
  };
  // Each array has exactly one dimension; its element may be a base type, a string type or a
  // record declared earlier.
  for (const Array& a : {Array{"ListArray", "String30", 200}, Array{"WI_LIST", "GSI_WIDLG_ENTRY_Type", 12},
                         Array{"GSI_REC_ID_LIST", "Integer", 12}, Array{"MOT_AXES_INTARR_Type", "Integer", 2}}) {
    const Item& item = ItemNamed(a.name);
    ASSERT_NE(item.row, nullptr) << a.name;
    EXPECT_EQ(item.row->kind, EnvRowKind::ArrayType);
    EXPECT_STREQ(item.row->type, a.element);
    EXPECT_EQ(item.dims, std::vector<int64_t>{a.count}) << a.name;
  }
}

TEST(EnvRows, RecordTypesAndTheirTellingFields) {
  const std::vector<std::string> records = {
      "GM_MEAN_STDDEV_Type", "GM_EXCENTER_ELEMS_Type", "GM_4TRANSFORM_PARAM_Type",
      "GM_MEASUREMENTS_Type", "GM_QXX_MATRIX_Type", "GM_POINT_Type", "GM_CIRCLE_Type",
      "GM_LINE_Type", "GM_TRIANGLE_VALUES_Type", "GM_TRIANGLE_ACCURACY_Type", "TMC_INCLINE_Type",
      "TMC_ANGLE_Type", "TMC_DISTANCE_Type", "TMC_COORDINATE_Type", "TMC_HZ_V_ANG_Type",
      "TMC_PPM_CORR_Type", "TMC_STATION_Type", "TMC_REFRACTION_Type", "DATE_Type", "TIME_Type",
      "DATE_TIME_Type", "ORV_FAM_Type", "GSI_WIDLG_ENTRY_Type", "GSI_POINT_COORD_Type",
      "BAP_FUNCTIONALITY_Type", "MOT_KNOB_PAR_Type", "TMC_DIST_SWITCH_Type", "TMC_ANG_SWITCH_Type",
      "TMC_OFFSET_DIST_Type", "MEM_CARD_INFO_Type", "FILE_STAT_Type", "TMC_GEOM_PROJECTION_Type",
      "TMC_GEOM_REDUCTION_Type", "TMC_ATM_TEMPERATURE_Type"};
  std::vector<std::string> actual;
  for (const EnvRow& row : InstrumentRows())
    if (row.kind == EnvRowKind::RecordType) actual.push_back(row.name);
  EXPECT_EQ(actual, records);

  using M = std::vector<Member>;
  // A field's type may be another record, as with Koeff and DATE_TIME_Type, so nested records are
  // compared by type name only.
  const std::map<std::string, M> telling = {
      {"GM_POINT_Type", M{{"dE", "Double", false}, {"dN", "Double", false}, {"dHeight", "Double", false},
                          {"bHeightValid", "Logical", false}, {"Koeff", "GM_QXX_MATRIX_Type", false}}},
      {"DATE_Type", M{{"iYear", "Integer", false}, {"iMonth", "Integer", false}, {"iDay", "Integer", false}}},
      {"TIME_Type", M{{"iHour", "Integer", false}, {"iMinute", "Integer", false}, {"iSecond", "Integer", false}}},
      {"DATE_TIME_Type", M{{"Date", "DATE_Type", false}, {"Time", "TIME_Type", false}}},
      {"GSI_WIDLG_ENTRY_Type", M{{"iId", "Integer", false}, {"iDataType", "Integer", false},
                                 {"lValid", "Logical", false}, {"dValue", "Double", false},
                                 {"sValue", "String18", false}}},
      {"FILE_STAT_Type", M{{"sFileName", "FILE_EXT_Type", false}, {"DateTime", "DATE_TIME_Type", false},
                           {"iSize", "Integer", false}, {"lReadOnly", "Logical", false},
                           {"lSubDir", "Logical", false}, {"lArchive", "Logical", false}}},
  };
  for (const auto& [name, fields] : telling) EXPECT_EQ(ItemNamed(name).members, fields) << name;
  // Koeff takes 56 bytes: seven Doubles.
  const Item& qxx = ItemNamed("GM_QXX_MATRIX_Type");
  // Seven Doubles of 8 bytes give the 56 bytes mentioned above.
  EXPECT_EQ(qxx.members.size(), 7u);
  for (const Member& m : qxx.members) EXPECT_EQ(m.type, "Double");
}

TEST(EnvRows, RoutinesTheInterfaceFixes) {
  using M = std::vector<Member>;
  struct Expected {
    const char* name;
    int64_t number;
    M params;
  };
  // Parameter order and passing mode are both part of the comparison; for example, Open's FileId
  // is the only parameter passed by reference.
  const Expected expected[] = {
      {"Open", 401, M{{"FileName", "FileName", false}, {"Mode", "String20", false},
                      {"FileId", "FileId", true}, {"RecLen", "Integer", false}}},
      {"Close", 402, M{{"fileId", "FileId", false}}},
      {"MMI_CreateTextDialog", 234, M{{"nLines", "Integer", false}, {"CaptionLeft", "_Token", false},
                                      {"CaptionRight", "_Token", false}, {"HelpText", "_Token", false}}},
      {"TMC_GetAngle", 605, M{{"Angle", "TMC_ANGLE_Type", true}, {"ReturnCode", "Integer", true}}},
      {"CSV_GetDateTime", 701, M{{"DaTime", "DATE_TIME_Type", true}}},
      {"BAP_FineAdjust", 309, M{{"dSearchHz", "Angle", false}, {"dSearchV", "Angle", false}}},
  };
  for (const Expected& e : expected) {
    const Item& item = ItemNamed(e.name);
    ASSERT_NE(item.row, nullptr) << e.name;
    EXPECT_EQ(item.row->kind, EnvRowKind::Routine);
    EXPECT_EQ(item.row->value, e.number) << e.name;
    EXPECT_EQ(item.members, e.params) << e.name;
  }
  const std::map<std::string, int64_t> numbers = {
      {"Close", 402}, {"Print", 403}, {"Input", 404}, {"Seek", 405}, {"Tell", 406},
      {"GetByte", 407}, {"GetLogical", 408}, {"GetInt", 409}, {"GetDouble", 410},
      {"GetString", 411}, {"PutByte", 412}, {"PutLogical", 413}, {"PutInt", 414},
      {"PutDouble", 415}, {"PutString", 416}, {"CurDir$", 417}, {"ChDir", 418}, {"MkDir", 419},
      {"RmDir", 420}, {"Kill", 421}, {"GetMemoryCardInfo", 422}, {"GetDirectoryList", 423},
      {"GetFileStat", 424}, {"RenameFile", 425}, {"FileCopy", 426}, {"RenameDir", 427},
      {"Send", 901}, {"Receive", 902}, {"COM_SetTimeOut", 903}, {"COM_ExecCmd", 904},
      {"MMI_GetVAngleMode", 28}, {"MMI_SetVAngleMode", 29}};
  for (const auto& [name, number] : numbers) {
    const Item& item = ItemNamed(name);
    ASSERT_NE(item.row, nullptr) << name;
    EXPECT_EQ(item.row->value, number) << name;
  }
}

// Each routine's number lies in the range of its interface; the numbers
// are unique and not in ascending order.
TEST(EnvRows, SystemFunctionNumbersByInterface) {
  // Both bounds are inclusive; a single number is written as a one-element range such as {1202,
  // 1202}.
  auto inRanges = [](int64_t n, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [lo, hi] : ranges)
      if (n >= lo && n <= hi) return true;
    return false;
  };
  std::set<int64_t> seen;
  int64_t previous = 0;
  bool descends = false;
  int unprefixed = 0;
  for (const EnvRow& row : InstrumentRows()) {
    if (row.kind != EnvRowKind::Routine) continue;
    const std::string name = row.name;
    const int64_t n = row.value;
    // insert returns false for a number already seen, so a duplicate fails here together with the
    // routine's name.
    EXPECT_TRUE(seen.insert(n).second) << name << " " << n;
    // Set when any routine has a smaller number than the one before it; the final check requires
    // that this happens at least once.
    descends |= n < previous;
    previous = n;
    // rfind with position 0 only matches at the start, so it works as a starts-with test.
    auto prefix = [&](const char* p) { return name.rfind(p, 0) == 0; };
    // These two are skipped only for the range check; their numbers 28 and 29 lie outside MMI's
    // 201 to 258, but they are still counted for uniqueness and order.
    if (name == "MMI_GetVAngleMode" || name == "MMI_SetVAngleMode") continue;
    if (prefix("GSI_")) EXPECT_TRUE(inRanges(n, {{2, 30}, {501, 508}, {1202, 1202}, {1301, 1304}, {1401, 1406}})) << name;
    else if (prefix("GM_")) EXPECT_TRUE(inRanges(n, {{101, 146}})) << name;
    else if (prefix("MMI_")) EXPECT_TRUE(inRanges(n, {{201, 258}})) << name;
    else if (prefix("BAP_")) EXPECT_TRUE(inRanges(n, {{301, 316}})) << name;
    else if (prefix("TMC_")) EXPECT_TRUE(inRanges(n, {{601, 644}})) << name;
    else if (prefix("CSV_")) EXPECT_TRUE(inRanges(n, {{701, 725}, {801, 803}, {1001, 1002}, {1101, 1108}, {1202, 1202}, {1301, 1304}, {1401, 1406}})) << name;
    else if (prefix("COM_")) EXPECT_TRUE(inRanges(n, {{903, 904}})) << name;
    else {
      ++unprefixed;
      EXPECT_TRUE(inRanges(n, {{401, 427}, {901, 902}})) << name;
    }
  }
  // The 27 file routines numbered 401 to 427 plus Send and Receive.
  EXPECT_EQ(unprefixed, 29);
  EXPECT_EQ(*seen.begin(), 2);
  EXPECT_EQ(*seen.rbegin(), 1406);
  EXPECT_TRUE(descends);
}

TEST(EnvRows, TellingConstants) {
  std::map<std::string, const EnvRow*> constants;
  for (const EnvRow& row : InstrumentRows())
    if (row.kind == EnvRowKind::Constant || row.kind == EnvRowKind::DoubleConstant ||
        row.kind == EnvRowKind::StringConstant)
      constants[row.name] = &row;
  // A missing name fails the EXPECT and returns -99999, so the later comparisons still run and
  // report their own failures.
  auto value = [&](const char* name) -> int64_t {
    auto it = constants.find(name);
    EXPECT_NE(it, constants.end()) << name;
    return it == constants.end() ? -99999 : it->second->value;
  };
  EXPECT_EQ(value("MMI_F1_KEY"), 0);
  const std::pair<const char*, int> returnCodes[] = {
      {"RC_OK", 0},           {"RC_UNDEFINED", 1},  {"RC_IVPARAM", 2},      {"RC_IVRESULT", 3},
      {"RC_FATAL", 4},        {"RC_NOT_IMPL", 5},   {"RC_TIME_OUT", 6},     {"RC_SET_INCOMPL", 7},
      {"RC_ABORT", 8},        {"RC_NOMEMORY", 9},   {"RC_NOTINIT", 10},     {"RC_SHUT_DOWN", 12},
      {"RC_SYSBUSY", 13},     {"RC_HWFAILURE", 14}, {"RC_ABORT_APPL", 15},  {"RC_LOW_POWER", 16},
      {"RC_IVVERSION", 17},   {"RC_BATT_EMPTY", 18}, {"RC_NO_EVENT", 20},   {"RC_OUT_OF_TEMP", 21},
      {"RC_INSTRUMENT_TILT", 22}, {"RC_COM_SETTING", 23}, {"RC_NO_ACTION", 24}, {"RC_SLEEP_MODE", 25}};
  for (auto [name, number] : returnCodes) EXPECT_EQ(value(name), number) << name;

  ASSERT_TRUE(constants.count("Pi") && constants.count("CSV_ROT_MAX_SPEED"));
  EXPECT_EQ(constants["Pi"]->kind, EnvRowKind::DoubleConstant);
  // A Double constant keeps the 64-bit pattern of its value in the integer value field.
  EXPECT_EQ(static_cast<uint64_t>(value("Pi")), 0x400921FB54442D11u);
  double speed;
  const uint64_t bits = static_cast<uint64_t>(value("CSV_ROT_MAX_SPEED"));
  // memcpy moves the stored bits into a double without breaking aliasing rules; exact equality
  // means the row holds the same pattern as the literal 0.78.
  std::memcpy(&speed, &bits, sizeof speed);
  EXPECT_EQ(speed, 0.78);

  ASSERT_TRUE(constants.count("MMI_INVERSE_ON") && constants.count("MMI_INVERSE_OFF"));
  EXPECT_EQ(constants["MMI_INVERSE_ON"]->kind, EnvRowKind::StringConstant);
  // String constants keep their text in the type field, which is why TypesComeBeforeTheirUse
  // excludes them.
  EXPECT_STREQ(constants["MMI_INVERSE_ON"]->type, "\vR+\v");
  EXPECT_STREQ(constants["MMI_INVERSE_OFF"]->type, "\vR-\v");
}

// Every Integer constant carries a subsystem prefix or is a model number.
TEST(EnvRows, ConstantPrefixes) {
  const std::set<std::string> prefixes = {
      "GSI", "MMI", "CSV", "RC",  "GM",  "TMC", "DPL", "BAP", "ANG", "EDM", "CNF", "ATA", "LDR",
      "FIL", "WIR", "BMM", "BAS", "AUT", "TXT", "IOS", "MOT", "MEM", "COD", "COM", "MC",  "LIST"};
  std::map<std::string, int> counts;
  for (const EnvRow& row : InstrumentRows()) {
    if (row.kind != EnvRowKind::Constant) continue;
    const std::string name = row.name;
    // Model numbers are matched on their full ORV_MODEL_ start, because ORV alone is not in the
    // prefix set.
    if (name.rfind("ORV_MODEL_", 0) == 0) {
      ++counts["ORV_MODEL"];
      continue;
    }
    // The prefix is the text before the first underscore; a name with no underscore yields the
    // whole name, which then has to be in the set.
    const std::string prefix = name.substr(0, name.find('_'));
    EXPECT_TRUE(prefixes.count(prefix)) << name;
    ++counts[prefix];
  }
  EXPECT_EQ(counts["ORV_MODEL"], 4);
  EXPECT_EQ(counts["RC"], 82);
  EXPECT_EQ(counts["BAS"], 14);
}

// Global names are unique without regard to case; no name of the
// environment is a keyword, and each fits the 40 significant characters.
TEST(EnvRows, NamesAreUniqueWordsAndNoKeywords) {
  // Compared after Upper, so a name in any case that matches a keyword fails.
  const std::set<std::string> keywords = {
      "AND", "AS", "BYVAL", "CALL", "CASE", "CONST", "DIM", "DO", "ELSE", "ELSEIF", "END", "EXIT",
      "FOR", "FUNCTION", "GLOBAL", "IF", "INCLUDE", "LABEL", "LOOP", "MOD", "NEXT", "NOT", "ON",
      "OR", "PROGRAM", "SELECT", "STEP", "STRING", "SUB", "THEN", "TO", "TYPE", "UNTIL", "WHILE",
      "WRITE", "ERR"};
  // Any name in the environment, global or member, must pass these checks.
  auto check = [&](const std::string& name) {
    EXPECT_FALSE(keywords.count(Upper(name))) << name;
    EXPECT_LE(name.size(), 40u) << name;
    // An ASSERT inside the lambda returns only from the lambda, so an empty name is reported and
    // name[0] is never read.
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') << name;
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') << name;
  };
  std::set<std::string> globals;
  auto global = [&](const std::string& name) {
    check(name);
    // Uppercased before insertion, so two globals that differ only in case count as a duplicate.
    EXPECT_TRUE(globals.insert(Upper(name)).second) << "twice: " << name;
  };
  for (const BaseTypeRow& row : BaseTypeRows()) global(row.name);
  for (const LogicalConstantRow& row : LogicalConstantRows()) global(row.name);
  for (const StandardFunctionRow& row : StandardFunctionRows()) global(row.name);
  std::set<std::string> members;
  for (const EnvRow& row : InstrumentRows()) {
    // Dimension rows carry only a count, so they take part in neither check.
    if (row.kind == EnvRowKind::Dimension) continue;
    if (!IsMemberRow(row.kind)) {
      global(row.name);
      // Each new owner starts an empty set, which lets a field name recur in another record or
      // routine.
      members.clear();
      continue;
    }
    check(row.name);
    EXPECT_TRUE(members.insert(Upper(row.name)).second) << "twice in one owner: " << row.name;
  }
  // 15 base types, 2 logical constants, 32 standard functions, 10 string types, 4 arrays, 34
  // records, 985 constants and 274 routines add up to 1356.
  EXPECT_EQ(globals.size(), 1356u);
}

// Each type a row names is a base type or declared by an earlier row; a
// record or array travels to a system routine only by reference, since
// no expression has such a value.
TEST(EnvRows, TypesComeBeforeTheirUse) {
  std::set<std::string> types, structured;
  for (const BaseTypeRow& row : BaseTypeRows()) types.insert(Upper(row.name));
  for (const EnvRow& row : InstrumentRows()) {
    // A row's type must already be known when the row is reached, so a type cannot refer to one
    // declared later.
    if (row.type && row.kind != EnvRowKind::StringConstant)
      EXPECT_TRUE(types.count(Upper(row.type))) << row.type << " used before it is declared";
    // The structured set is checked before this row's own name is added, and it holds only arrays
    // and records, so string types may still be passed by value.
    if (row.kind == EnvRowKind::ParamByValue)
      EXPECT_FALSE(structured.count(Upper(row.type))) << row.name << " As " << row.type;
    if (row.kind == EnvRowKind::StringType || row.kind == EnvRowKind::ArrayType ||
        row.kind == EnvRowKind::RecordType)
      types.insert(Upper(row.name));
    if (row.kind == EnvRowKind::ArrayType || row.kind == EnvRowKind::RecordType)
      structured.insert(Upper(row.name));
  }
}

// ---- entering the environment ----

// A run's start as the driver makes it, up to the built-in part.
class Env : public ::testing::Test {
protected:
  // Output goes to a temporary file that Output reads back. Type numbers and the symbol and debug
  // options are turned off, and the tables and tokens are reset, so each test starts from the same
  // empty state.
  void SetUp() override {
    out_ = tmpfile();
    KscSetOut(out_);
    ResetDiagnostics();
    g_options.sysSymbols = g_options.debugInfo = false;
    InitLexer();
    g_typeNumbers = false;
    ResetTables();
    ResetTokens();
  }
  // The output stream is detached before the file is closed, so nothing writes to a closed stream.
  // Tests that call TearDown and SetUp themselves are still paired, because the framework's final
  // TearDown matches their last SetUp.
  void TearDown() override {
    FreeTables();
    FreeNameTable();
    KscSetOut(nullptr);
    fclose(out_);
    ResetDiagnostics();
    g_typeNumbers = false;
  }
  // Built-ins come first, since the instrument rows refer to their types; each step stops the test
  // with the written diagnostics if it fails.
  void EnterAll(bool typeNumbers = false) {
    g_typeNumbers = typeNumbers;
    EnterBuiltins();
    ASSERT_FALSE(Failed()) << Output();
    EnterInstrumentEnvironment();
    ASSERT_FALSE(Failed()) << Output();
  }
  std::string Output() { return ReadStream(out_); }
  // Lookup ignores case, as Global("open") and Global("PI") show; LookupOrEnterName may add the
  // name to the name table even when no global has it.
  static Object* Global(const char* name) { return LookupGlobal(LookupOrEnterName(name)); }
  static const Object* Field(const char* record, const char* field) {
    // A record's type field points to its first field, and fields are chained through next; the
    // record must exist, because Global's result is dereferenced.
    for (const Object* f = Global(record)->type; f; f = f->next)
      if (strcasecmp(f->name, field) == 0) return f;
    return nullptr;
  }
  FILE* out_ = nullptr;
};

TEST_F(Env, EnteredTablesHoldEveryRow) {
  EnterAll();
  EXPECT_EQ(GlobalCount(), 1356);
  EXPECT_EQ(TokenCount(), 1);
  // The one token present is token 0, entered by EnterBuiltins.
  EXPECT_STREQ(PoolText(TokenText(0)), "\f" "X1" "\f");
  std::map<int32_t, int> kinds;
  int fields = 0, byValue = 0, byRef = 0;
  for (int i = 0; i < GlobalCount(); ++i) {
    const Object* o = GlobalAt(i);
    ++kinds[o->kind];
    if (o->kind == kRecordType)
      for (const Object* f = o->type; f; f = f->next) ++fields;
    if (o->kind == kSysRoutine)
      for (const Object* p = o->params; p; p = p->next) (p->kind == kRefParam ? byRef : byValue)++;
  }
  // 14 scalar types are the 15 base types without _String, which counts as a string type; the
  // seven kinds add up to the 1356 globals.
  EXPECT_EQ(kinds[kScalarType], 14);
  EXPECT_EQ(kinds[kStringType], 11);  // _String and the ten string types
  EXPECT_EQ(kinds[kConst], 987);      // True, False and the 985
  EXPECT_EQ(kinds[kStdFunction], 32);
  EXPECT_EQ(kinds[kArrayType], 4);
  EXPECT_EQ(kinds[kRecordType], 34);
  EXPECT_EQ(kinds[kSysRoutine], 274);
  EXPECT_EQ(fields, 156);
  EXPECT_EQ(byValue, 327);
  EXPECT_EQ(byRef, 280);
}

TEST_F(Env, StorageRules) {
  EnterAll();
  // The string sizes fit their length plus one rounded up to even: String10 gives 12, String11
  // gives 12, DisplayLine's 29 gives 30. Records and arrays sum their parts: ListArray is 200 × 32
  // and WI_LIST is 12 × 38.
  const std::pair<const char*, int32_t> sizes[] = {
      {"_String", 4},     {"Integer", 4},      {"Double", 8},         {"Logical", 2},
      {"_Token", 4},      {"String10", 12},    {"String18", 20},      {"String11", 12},
      {"String255", 256}, {"DisplayLine", 30}, {"FileName", 66},      {"FILE_EXT_Type", 14},
      {"GM_QXX_MATRIX_Type", 56}, {"GM_POINT_Type", 82}, {"DATE_TIME_Type", 24},
      {"GSI_WIDLG_ENTRY_Type", 38}, {"FILE_STAT_Type", 48}, {"ListArray", 6400},
      {"WI_LIST", 12 * 38}, {"GSI_REC_ID_LIST", 48}, {"MOT_AXES_INTARR_Type", 8}};
  for (auto [name, size] : sizes) {
    const Object* type = Global(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->value, size) << name;
    // The stored size and the size TypeSize computes must agree.
    EXPECT_EQ(TypeSize(type), size) << name;
  }
  EXPECT_EQ(Global("_String")->extra, 0);
  EXPECT_EQ(Global("String255")->extra, 255);
  // dE, dN and dHeight take 8 bytes each, giving 24, and the 2-byte Logical then puts Koeff at 26,
  // for 26 + 56 = 82 in all.
  EXPECT_EQ(Field("GM_POINT_Type", "bHeightValid")->offset, 24);
  EXPECT_EQ(Field("GM_POINT_Type", "Koeff")->offset, 26);
  EXPECT_EQ(Field("GM_POINT_Type", "Koeff")->type, Global("GM_QXX_MATRIX_Type"));
  // sFileName takes 14 bytes, so DateTime starts at 14. Its 24 bytes end at 38, iSize ends at 42,
  // the two Logicals before lArchive end at 46, and the total is 48.
  EXPECT_EQ(Field("FILE_STAT_Type", "DateTime")->offset, 14);
  EXPECT_EQ(Field("FILE_STAT_Type", "lArchive")->offset, 46);
  EXPECT_EQ(Field("FILE_STAT_Type", "lArchive")->letter, 'l');

  const Object* list = Global("ListArray");
  // An array type gets letter u, and its type points to an array descriptor that holds the element
  // type and a chain of dimensions.
  EXPECT_EQ(list->letter, 'u');
  EXPECT_EQ(list->type->kind, kArrayDesc);
  EXPECT_EQ(list->type->type, Global("String30"));
  ASSERT_NE(list->type->dims, nullptr);
  EXPECT_EQ(list->type->dims->value, 200);
  EXPECT_EQ(list->type->dims->next, nullptr);

  const Object* distance = Global("Distance");
  EXPECT_EQ(distance->kind, kScalarType);
  EXPECT_EQ(distance->type, g_typeDouble);
  // A unit type such as Distance shares Double as its type and keeps its unit code, here 2, in
  // extra.
  EXPECT_EQ(distance->extra, 2);
  // A base type without a base name points to itself.
  EXPECT_EQ(Global("FileId")->type, Global("FileId"));
  EXPECT_EQ(g_typeString, Global("_String"));
  EXPECT_EQ(g_typeDoubleTId, Global("_Double_TId"));
  EXPECT_EQ(g_typeToken, Global("_Token"));
}

TEST_F(Env, TypeNumbersOnlyWhenAskedFor) {
  EnterAll(true);
  const std::pair<const char*, int32_t> numbers[] = {
      {"_String", -2},   {"Integer", -3},   {"Temperature", -14}, {"CIdType", -16},
      {"String10", -17}, {"String30", -22}, {"ListArray", -25}};
  for (auto [name, number] : numbers) EXPECT_EQ(Global(name)->typeNo, number) << name;
  // Numbers go down from -2 in entry order across 15 base, 10 string, 4 array and 34 record types,
  // so the last record gets -64 and the next free number is -65.
  EXPECT_EQ(Global("TMC_ATM_TEMPERATURE_Type")->typeNo, -16 - 10 - 4 - 34);
  EXPECT_EQ(NextTypeNumber(true), -16 - 10 - 4 - 34 - 1);

  // A fresh start with numbering off must leave typeNo at 0 for the same types.
  TearDown();
  SetUp();
  EnterAll(false);
  for (auto [name, number] : numbers) EXPECT_EQ(Global(name)->typeNo, 0) << name;
}

TEST_F(Env, ConstantsAndRoutines) {
  EnterAll();
  const Object* pi = Global("PI");
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(pi->letter, 'd');
  EXPECT_EQ(pi->type, g_typeDouble);
  // The Double's 64 bits are split, with the high word in value2 and the low word in value.
  EXPECT_EQ(static_cast<uint32_t>(pi->value2), 0x400921FBu);
  EXPECT_EQ(static_cast<uint32_t>(pi->value), 0x54442D11u);
  EXPECT_EQ(ConstDouble(Global("CSV_ROT_MAX_SPEED")), 0.78);
  const Object* on = Global("MMI_INVERSE_ON");
  EXPECT_EQ(on->letter, 's');
  // A string constant's value is an index into the string pool, and extra holds its length, here
  // the 4 characters of the text.
  EXPECT_STREQ(PoolText(static_cast<uint16_t>(on->value)), "\vR+\v");
  EXPECT_EQ(on->extra, 4);
  const Object* yes = Global("True");
  EXPECT_EQ(yes->letter, 'l');
  EXPECT_EQ(yes->value, 1);
  EXPECT_EQ(yes->type, g_typeLogical);
  EXPECT_EQ(Global("MMI_F1_KEY")->value, 0);
  EXPECT_EQ(Global("MMI_F1_KEY")->type, g_typeInteger);
  EXPECT_EQ(Global("RC_SLEEP_MODE")->value, 25);
  EXPECT_EQ(Global("Mid$")->kind, kStdFunction);
  EXPECT_EQ(Global("Mid$")->value, 23);

  const Object* open = Global("open");
  ASSERT_EQ(open->kind, kSysRoutine);
  EXPECT_EQ(open->value, 401);
  struct P {
    const char* name;
    int32_t kind;
    char letter;
    const char* type;
  };
  // A parameter's letter follows its type's storage class, s for string types and i for FileId and
  // Integer; a by-reference parameter has kind kRefParam.
  const P expected[] = {{"FileName", kValParam, 's', "FileName"}, {"Mode", kValParam, 's', "String20"},
                        {"FileId", kRefParam, 'i', "FileId"}, {"RecLen", kValParam, 'i', "Integer"}};
  const Object* p = open->params;
  for (const P& e : expected) {
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, e.name);
    EXPECT_EQ(p->kind, e.kind) << e.name;
    EXPECT_EQ(p->letter, e.letter) << e.name;
    EXPECT_EQ(p->type, Global(e.type)) << e.name;
    p = p->next;
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Global("GM_Init4Transform")->params->kind, kValParam);
  EXPECT_EQ(Global("MMI_DeleteDialog")->params, nullptr);
}

// Type names are found without regard to case; a field name may recur in
// other records but not in its own.
TEST_F(Env, LookupsOfTheOperations) {
  EnterAll();
  // Parameter type names resolve regardless of case, so _TOKEN and integer find the built-in
  // types.
  BeginSystemRoutine("Beep2", 1500);
  AddRoutineParameter("Text", "_TOKEN", false);
  AddRoutineParameter("Count", "integer", true);
  const Object* routine = EndSystemRoutine();
  ASSERT_FALSE(Failed()) << Output();
  EXPECT_EQ(routine->params->type, g_typeToken);
  EXPECT_EQ(routine->params->next->type, g_typeInteger);
  BeginRecordType("My_Type");
  AddRecordField("dE", "double");
  AddRecordField("Date", "date_type");
  const Object* record = EndRecordType();
  ASSERT_FALSE(Failed()) << Output();
  // A Double of 8 bytes plus DATE_Type's three Integers of 4 bytes each give 20.
  EXPECT_EQ(record->value, 20);
  // A Double constant takes the Double it is given, whatever token was read last.
  g_token.realValue = 7.0;
  const Object* d = DeclareConstant("D1", 'd', 0, 2.5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, g_typeDouble);
  EXPECT_EQ(ConstDouble(d), 2.5);
  // 1356 plus Beep2, My_Type and D1.
  EXPECT_EQ(GlobalCount(), 1359);
}

// Each failure of the operations, with the number it reports.
TEST_F(Env, Errors) {
  struct Case {
    const char* what;
    int error;
    void (*run)();
  };
  // Each case runs on a state holding only the built-ins. The expected number shows which check
  // fires, for example 71 for an operation out of order, 58 for a name used twice and 61 for an
  // unknown type.
  const Case cases[] = {
      {"field with nothing open", 71, [] { AddRecordField("a", "Integer"); }},
      {"dimension in a record", 71, [] { BeginRecordType("R1"); AddArrayDimension(3); }},
      {"parameter in an array", 71, [] { BeginArrayType("A1", "Integer"); AddRoutineParameter("p", "Integer", false); }},
      {"record while a routine is open", 71, [] { BeginSystemRoutine("S1", 1500); BeginRecordType("R1"); }},
      {"string type while a record is open", 71, [] { BeginRecordType("R1"); DeclareStringType("S1", 5); }},
      {"end of an array never begun", 71, [] { EndArrayType(); }},
      {"array without a dimension", 71, [] { BeginArrayType("A1", "Integer"); EndArrayType(); }},
      {"end of a routine while a record is open", 71, [] { BeginRecordType("R1"); EndSystemRoutine(); }},
      {"global name again", 58, [] { DeclareConstant("INTEGER", 'i', 1); }},
      {"field twice in one record", 58, [] { BeginRecordType("R1"); AddRecordField("dx", "Double"); AddRecordField("DX", "Integer"); }},
      {"parameter twice", 58, [] { BeginSystemRoutine("S1", 1500); AddRoutineParameter("p", "Integer", false); AddRoutineParameter("P", "Double", true); }},
      {"unknown type", 61, [] { BeginRecordType("R1"); AddRecordField("a", "NoSuchType"); }},
      {"a constant is no type", 61, [] { BeginArrayType("A1", "True"); }},
      {"long string constant", 5, [] { DeclareConstant("S1", 's', AddString(std::string(256, 'x').c_str())); }},
      {"long string type", 5, [] { DeclareStringType("S1", 256); }},
      {"constant of letter x", 72, [] { DeclareConstant("C1", 'x', 0); }},
      // The name is entered before the letter and the text are looked at.
      {"used name, letter x", 58, [] { DeclareConstant("Integer", 'x', 0); }},
      {"used name, long text", 58, [] { DeclareConstant("True", 's', AddString(std::string(256, 'x').c_str())); }},
      {"record as its own field", 71, [] { BeginRecordType("R1"); AddRecordField("self", "r1"); }},
      {"base type of letter u", 72, [] { DeclareBaseType("B1", 'u'); }},
  };
  for (const Case& c : cases) {
    // A full reset per case, because after an error every further operation is ignored.
    TearDown();
    SetUp();
    EnterBuiltins();
    ASSERT_FALSE(Failed());
    c.run();
    EXPECT_TRUE(Failed()) << c.what;
    EXPECT_EQ(g_lastError.number, c.error) << c.what;
    // Once an error is reported every operation does nothing.
    const int globals = GlobalCount();
    // None of these three may add a global once an error has been reported.
    DeclareConstant("AfterError", 'i', 1);
    DeclareStringType("AfterError2", 3);
    BeginRecordType("AfterError3");
    EXPECT_EQ(GlobalCount(), globals) << c.what;
    EXPECT_EQ(LookupGlobal(LookupOrEnterName("AfterError")), nullptr) << c.what;
  }
  // A field name used in another record is no error; a string constant of
  // 255 characters is none either.
  TearDown();
  SetUp();
  EnterBuiltins();
  // Shows that the checks above are scoped: a field name repeats freely across records, and a
  // 255-character string is accepted where 256 fails.
  BeginRecordType("R1");
  AddRecordField("dx", "Double");
  EndRecordType();
  BeginRecordType("R2");
  AddRecordField("dx", "Double");
  EndRecordType();
  DeclareConstant("S1", 's', AddString(std::string(255, 'x').c_str()));
  EXPECT_FALSE(Failed()) << Output();
}

TEST_F(Env, TableLimits) {
  EnterBuiltins();
  // The 4301st global name.
  char name[32];
  // The loop stops at the first failure, so GlobalCount shows exactly where the table filled up.
  for (int i = 0; !Failed() && i < 5000; ++i) {
    snprintf(name, sizeof name, "C%d", i);
    DeclareConstant(name, 'i', i);
  }
  EXPECT_EQ(g_lastError.number, 63);
  EXPECT_EQ(GlobalCount(), kGlobalTableMax);

  // The 25801st object of the pool.
  TearDown();
  SetUp();
  EnterBuiltins();
  BeginArrayType("A1", "Integer");
  // Each dimension takes one pool object, so 30000 dimensions run past the pool's limit.
  for (int i = 0; !Failed() && i < 30000; ++i) AddArrayDimension(1);
  EXPECT_EQ(g_lastError.number, 77);
  EXPECT_EQ(ObjectPoolCount(), kObjectPoolMax);

  // The 12001st name of the name table.
  TearDown();
  SetUp();
  EnterBuiltins();
  // 20 records of 1000 fields put more than 20000 names into the name table, so the limit is
  // reached inside the loop and the outer loop then stops.
  for (int r = 0; !Failed() && r < 20; ++r) {
    snprintf(name, sizeof name, "R%d", r);
    BeginRecordType(name);
    for (int i = 0; !Failed() && i < 1000; ++i) {
      snprintf(name, sizeof name, "F%d_%d", r, i);
      AddRecordField(name, "Integer");
    }
    EndRecordType();
  }
  EXPECT_EQ(g_lastError.number, 65);
  EXPECT_EQ(NameCount(), kNameTableMax);
}

TEST_F(Env, TokenZeroMustBeTheFirstToken) {
  // Entering a token before the built-ins means the built-in token can no longer get number 0.
  EnterToken(static_cast<uint16_t>(AddString("earlier")));
  EnterBuiltins();
  EXPECT_EQ(g_lastError.number, 72);
  // The failed condition appears in the diagnostic output.
  EXPECT_NE(Output().find("lTokenNr == nToken"), std::string::npos) << Output();
}

// With the system symbol option the run writes the records of the
// predefined environment; with debug information the routine names for
// the listing.
TEST(EnvRun, SystemSymbolFile) {
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "0");
  ScopedEnv tz("TZ", "UTC");
  KscRun run = RunKsc({"/e", "p.kss"}, {{"p.kss", "Program p\nEnd\n"}});
  ASSERT_EQ(run.rc, 0) << run.out;
  const std::string ksd = ReadFile(run.dir + "/p.ksd");
  // Adjacent string literals join into one, so the last expectation also requires WI_LIST's record
  // to follow directly after GSI_WIDLG_ENTRY_Type's last field.
  for (const char* line : {
           ".stabs \"Integer:t-3=b@s4:i\", ST_GSYM, 0, 0\n",
           ".stabs \"String10:t-17=b@s12(10):s\", ST_GSYM, 0, 0\n",
           ".stabs \"True:c-6=1\", ST_GSYM, 0, 0\n",
           ".stabs \"MMI_INVERSE_ON:c-2=<\\0bR+\\0b>\", ST_GSYM, 0, 0\n",
           ".stabs \"ListArray:t-25=a200;-22;@s32(30);@s6400\", ST_GSYM, 0, 0\n",
           ".stabs \"Distance:t-8=b@s8:d\", ST_GSYM, 0, 0\n",
           ".stabs \"MMI_NO_KEY:c-3=-1\", ST_GSYM, 0, 0\n",
           // Records continue over one line per field; fields lie without gaps.
           ".stabs \"GM_POINT_Type:t-31=s\n"
           "            dE:-4,0,@s8;\n"
           "            dN:-4,8,@s8;\n"
           "            dHeight:-4,16,@s8;\n"
           "            bHeightValid:-6,24,@s2;\n"
           "            Koeff:-30,26,@s56;;@s82\", ST_GSYM, 0, 0\n",
           "            sValue:-18,18,@s20(18);;@s38\", ST_GSYM, 0, 0\n"
           ".stabs \"WI_LIST:t-49=a12;-48;@s38;@s456\", ST_GSYM, 0, 0\n"})
    EXPECT_NE(ksd.find(line), std::string::npos) << line;
  // One line per base type, string type and constant, one per array, and
  // one per record plus one per field, after the version record.
  size_t lines = 0;
  for (char c : ksd) lines += c == '\n';
  // One version line, 15 base types, 2 logical constants, 985 constants, 10 string types, 4
  // arrays, 34 records and 156 fields give 1207 lines.
  EXPECT_EQ(lines, 1u + 15 + 2 + 985 + 10 + 4 + 34 + 156);
}

TEST(EnvRun, ListingNamesSystemRoutines) {
  // Calling the two routines is enough for their numbers and names to appear in the listing part
  // of the .ksd file.
  KscRun run = RunKsc({"/g", "p.kss"},
                      {{"p.kss",
                        "Program p\n"
                        "Global Sub Init\n"
                        "  Dim rc As Integer\n"
                        "  Dim a As TMC_ANGLE_Type\n"
                        "  Call TMC_GetAngle(a, rc)\n"
                        "  MMI_CreateTextDialog(4, \"Left\", \"Right\", \"Help\")\n"
                        "End Init\n"
                        "End p\n"}});
  ASSERT_EQ(run.rc, 0) << run.out;
  const std::string ksd = ReadFile(run.dir + "/p.ksd");
  EXPECT_NE(ksd.find(" 605 -> TMC_GetAngle\n"), std::string::npos) << ksd;
  EXPECT_NE(ksd.find(" 234 -> MMI_CreateTextDialog\n"), std::string::npos) << ksd;
}

}  // namespace
