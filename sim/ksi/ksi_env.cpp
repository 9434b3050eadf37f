/*
 * Builds, once and on first use, a table of the instrument's environment from the data rows: base
 * types, constants, string, array and record types with their sizes and field offsets, and system
 * routines with the stack slots of their parameters. Every lookup below reads that one static
 * table and matches names regardless of case. Predefined type numbers count down from -2, first
 * through the base types and then through the string, array and record types in row order.
 */
#include "ksi/ksi_env.h"

#include "ksclib/kscenvdata.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

namespace ksi {

// Standard functions that take more than one argument; every other number counts as taking one.
int StdArgumentCount(int number) {
  switch (number) {
    case kStdInStr: case kStdFill: case kStdLeft: case kStdRight: case kStdMid2:
    case kStdSFormat: case kStdGetBit:
      return 2;
    case kStdInStr3: case kStdMid3:
      return 3;
    case kStdIns:
      return 5;
    default:
      return 1;
  }
}

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// size is in bytes; maxLen is set only for string types, and fields keep the row order with
// offsets from the record's start.
struct TypeLayout {
  char letter = 'o';  // d i l t s u
  uint32_t size = 0;
  int32_t maxLen = 0;
  std::vector<std::pair<std::string, uint32_t>> fields;  // upper-case name, offset
};

struct Env {
  std::vector<SysRoutine> routines;
  std::unordered_map<int32_t, size_t> byNumber;
  std::unordered_map<std::string, int32_t> constants;  // upper-case name
  std::unordered_map<std::string, TypeLayout> types;   // upper-case name
  std::vector<uint32_t> predefinedSizes;               // by -2 - type number
  std::vector<char> predefinedLetters;                 // by -2 - type number
};

const Env& Environment() {
  // A function-local static, so the table is built once, on the first lookup.
  static const Env env = [] {
    Env e;
    for (const BaseTypeRow& b : BaseTypeRows()) {
      TypeLayout t;
      t.letter = b.letter;
      // Base sizes: 'd' takes 8 bytes, 'l' 2, and every other letter 4.
      t.size = b.letter == 'd' ? 8 : b.letter == 'l' ? 2 : 4;
      e.types[Upper(b.name)] = t;
      e.predefinedSizes.push_back(t.size);
      e.predefinedLetters.push_back(t.letter);
    }
    for (const LogicalConstantRow& c : LogicalConstantRows()) e.constants[Upper(c.name)] = c.value;
    TypeLayout* open = nullptr;
    std::string elementType;
    SysRoutine* routine = nullptr;
    for (const EnvRow& row : InstrumentRows()) {
      // A row that is not a member row closes the open array or record and the open routine, so
      // Dimension, Field and parameter rows attach only to the type or routine entered just above
      // them.
      if (!IsMemberRow(row.kind)) {
        open = nullptr;
        routine = nullptr;
      }
      switch (row.kind) {
        case EnvRowKind::Constant:
          e.constants[Upper(row.name)] = static_cast<int32_t>(row.value);
          break;
        case EnvRowKind::StringType: {
          TypeLayout t;
          t.letter = 's';
          t.maxLen = static_cast<int32_t>(row.value);
          // String room is maxLen plus a terminating byte, rounded up to an even count: maxLen 5
          // gives 6, maxLen 6 gives 8.
          t.size = static_cast<uint32_t>(row.value % 2 ? row.value + 1 : row.value + 2);
          e.types[Upper(row.name)] = t;
          break;
        }
        case EnvRowKind::ArrayType: {
          TypeLayout t;
          t.letter = 'u';
          auto it = e.types.find(Upper(row.type));
          // An array starts at its element's size (0 for an unknown element type), and each
          // Dimension row multiplies it: a 4-byte element with dimensions 10 and 3 gives 120.
          t.size = it != e.types.end() ? it->second.size : 0;
          open = &(e.types[Upper(row.name)] = t);
          break;
        }
        case EnvRowKind::Dimension:
          if (open) open->size *= static_cast<uint32_t>(row.value);
          break;
        case EnvRowKind::RecordType: {
          TypeLayout t;
          t.letter = 'u';
          open = &(e.types[Upper(row.name)] = t);
          break;
        }
        case EnvRowKind::Field:
          if (open) {
            auto it = e.types.find(Upper(row.type));
            // Fields are packed in row order without padding: an 8-byte field followed by a 4-byte
            // one lie at offsets 0 and 8, and the record's size is 12.
            open->fields.emplace_back(Upper(row.name), open->size);
            open->size += it != e.types.end() ? it->second.size : 0;
          }
          break;
        case EnvRowKind::Routine: {
          SysRoutine r;
          r.name = row.name;
          r.number = static_cast<int32_t>(row.value);
          r.stackEntries = 0;
          r.returnCode = -1;
          e.routines.push_back(r);
          // The pointer into the vector is used only until the next Routine row, which pushes a
          // new routine and takes the pointer to it.
          routine = &e.routines.back();
          break;
        }
        case EnvRowKind::ParamByValue:
        case EnvRowKind::ParamByRef:
          if (routine) {
            SysParam p;
            p.name = row.name;
            p.type = row.type;
            p.byRef = row.kind == EnvRowKind::ParamByRef;
            p.doubleTId = Upper(row.type) == "_DOUBLE_TID";
            // A by-reference parameter named ReturnCode, in any case, records its index among the
            // parameters.
            if (p.byRef && Upper(p.name) == "RETURNCODE")
              routine->returnCode = static_cast<int>(routine->params.size());
            // Each parameter's first stack entry: _DOUBLE_TID takes two entries and every other
            // type one, so Integer, _DOUBLE_TID, Integer get slots 0, 1 and 3 and stackEntries 4.
            routine->slot.push_back(routine->stackEntries);
            routine->stackEntries += p.doubleTId ? 2 : 1;
            routine->params.push_back(p);
          }
          break;
        default:
          break;
      }
      (void)elementType;
    }
    // Where two routines share a number, the later one wins.
    for (size_t k = 0; k < e.routines.size(); ++k) e.byNumber[e.routines[k].number] = k;
    // Predefined type numbers count down from the base types through the
    // string, array and record types in the order they are entered.
    for (const EnvRow& row : InstrumentRows())
      if (row.kind == EnvRowKind::StringType || row.kind == EnvRowKind::ArrayType ||
          row.kind == EnvRowKind::RecordType) {
        // A second pass over the rows, so that the sizes recorded include every Dimension and
        // Field row already applied.
        const TypeLayout& t = e.types[Upper(row.name)];
        e.predefinedSizes.push_back(t.size);
        e.predefinedLetters.push_back(t.letter);
      }
    return e;
  }();
  return env;
}

}  // namespace

const SysRoutine* FindSysRoutine(int32_t number) {
  const Env& e = Environment();
  auto it = e.byNumber.find(number);
  return it == e.byNumber.end() ? nullptr : &e.routines[it->second];
}

const std::vector<SysRoutine>& SysRoutines() { return Environment().routines; }

bool FindConstant(const std::string& name, int32_t* value) {
  const Env& e = Environment();
  auto it = e.constants.find(Upper(name));
  if (it == e.constants.end()) return false;
  *value = it->second;
  return true;
}

uint32_t FieldOffset(const std::string& type, const std::string& field) {
  const Env& e = Environment();
  auto it = e.types.find(Upper(type));
  // UINT32_MAX marks an unknown type or field.
  if (it == e.types.end()) return UINT32_MAX;
  for (const auto& f : it->second.fields)
    if (f.first == Upper(field)) return f.second;
  return UINT32_MAX;
}

int32_t StringMaxLength(const std::string& type) {
  const Env& e = Environment();
  auto it = e.types.find(Upper(type));
  // 0 for a type that is unknown or is not a string type.
  return it != e.types.end() && it->second.letter == 's' ? it->second.maxLen : 0;
}

bool PredefinedTypeSize(int32_t typeNumber, uint32_t* size) {
  const Env& e = Environment();
  // Type number -2 maps to index 0 and -3 to index 1; any number above -2 gives a negative index
  // and false, and int64_t keeps INT32_MIN from overflowing.
  int64_t k = -2 - static_cast<int64_t>(typeNumber);
  if (k < 0 || k >= static_cast<int64_t>(e.predefinedSizes.size())) return false;
  *size = e.predefinedSizes[static_cast<size_t>(k)];
  return true;
}

char PredefinedTypeLetter(int32_t typeNumber) {
  const Env& e = Environment();
  int64_t k = -2 - static_cast<int64_t>(typeNumber);
  if (k < 0 || k >= static_cast<int64_t>(e.predefinedLetters.size())) return 0;
  char letter = e.predefinedLetters[static_cast<size_t>(k)];
  // The zero check is needed because strchr would otherwise match the terminator; the 'u' of
  // arrays and records also yields 0.
  return letter != 0 && std::strchr("dilts", letter) ? letter : 0;
}

}  // namespace ksi
