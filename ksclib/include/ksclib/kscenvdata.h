// The predefined environment as data: one row per item. EnterBuiltins and
// EnterInstrumentEnvironment (kscenv.h) feed these rows through the
// declaration operations in one loop each; the generated environment
// tables, the syntax colouring and the simulator read the same rows, so
// nothing here is ever repeated elsewhere.
//
// How the counts add up. The environment makes 1356 global names:
//   15 base types (_String ... CIdType; they hold the predefined type
//      numbers -2 to -16, so the first string type String10 is -17),
//    2 logical constants (True, False),
//   32 standard functions,
//  985 constants: 981 Integer, 2 Double (Pi, CSV_ROT_MAX_SPEED) and
//      2 String (MMI_INVERSE_ON, MMI_INVERSE_OFF),
//   10 string types, 4 array types, 34 record types (156 fields),
//  274 system routines (607 parameters: 327 by value, 280 by reference).
// The editor colours `String` among the scalar type names, but that word is
// a keyword of the language and never a global name: the base types are the
// fifteen above, and the constants count 985. Of the constants, 980 carry a
// subsystem prefix, four are instrument model numbers (ORV_MODEL_) and one
// is Pi.
#pragma once
#include <cstdint>
#include <span>

// Base types, entered first and in this order.
struct BaseTypeRow {
  const char* name;
  char letter;           // 'd', 'i', 'l', 't', or 's' for the open string type
  int32_t unitCode;      // unit of a Double-based type, else 0
  const char* baseName;  // nullptr: the type is its own base
};

struct LogicalConstantRow {
  const char* name;
  int32_t value;
};

// Standard function numbers: the sub-operation of the standard function
// instruction. 13, 22 and 27 have no name of the language (the
// three-argument InStr, the two-argument Mid$ and the Mid$ statement).
enum StdNumber : int32_t {
  kStdAbs = 0, kStdInt = 1, kStdRound = 2, kStdSgn = 3, kStdCos = 4, kStdSin = 5,
  kStdAtn = 6, kStdTan = 7, kStdExp = 8, kStdLog = 9, kStdSqr = 10,
  kStdAsc = 11, kStdInStr = 12, kStdInStr3 = 13, kStdLen = 14, kStdVal = 15,
  kStdChr = 16, kStdFill = 17, kStdStr = 18, kStdLCase = 19, kStdUCase = 20,
  kStdLeft = 21, kStdMid2 = 22, kStdMid3 = 23, kStdRight = 24, kStdLTrim = 25,
  kStdRTrim = 26, kStdIns = 27, kStdGlobFctNbr = 28, kStdRnd = 29, kStdSrnd = 30,
  kStdSFormat = 31, kStdEof = 32, kStdGetBit = 33, kStdGetTokenText = 34,
  kStdNumberCount
};
// Listing names by number ("StdAbs" ...); 34 has none ("").
extern const char* const kStdFunctionNames[kStdNumberCount];

struct StandardFunctionRow {
  const char* name;
  int32_t number;  // sub-operation of the standard function instruction
};

// Rows of the instrument environment. An array, record or routine row
// opens its item; the dimension, field or parameter rows right after it
// belong to it, and the next row of any other kind closes it.
enum class EnvRowKind : uint8_t {
  Constant,        // Integer constant: value
  DoubleConstant,  // value: the Double's 64-bit pattern
  StringConstant,  // text: the string's text
  StringType,      // value: maximum length
  ArrayType,       // type: element type name
  Dimension,       // value: element count
  RecordType,
  Field,           // type: field type name
  Routine,         // value: system function number
  ParamByValue,    // type: parameter type name
  ParamByRef,      // type: parameter type name
};

struct EnvRow {
  EnvRowKind kind;
  const char* name;  // nullptr for a dimension
  const char* type;  // type name; for a string constant its text
  int64_t value;
};

inline bool IsMemberRow(EnvRowKind kind) {
  return kind == EnvRowKind::Dimension || kind == EnvRowKind::Field ||
         kind == EnvRowKind::ParamByValue || kind == EnvRowKind::ParamByRef;
}

std::span<const BaseTypeRow> BaseTypeRows();
std::span<const LogicalConstantRow> LogicalConstantRows();
std::span<const StandardFunctionRow> StandardFunctionRows();
// Constants first, then the types and the system routines in their order.
std::span<const EnvRow> InstrumentRows();

// Token 0: form feed, "X1", form feed.
inline constexpr const char kToken0Text[] = "\f" "X1" "\f";

// The counts the rows are checked against when they are compiled.
inline constexpr int kEnvBaseTypes = 15;
inline constexpr int kEnvLogicalConstants = 2;
inline constexpr int kEnvStandardFunctions = 32;
inline constexpr int kEnvConstants = 985;
inline constexpr int kEnvIntegerConstants = 981;
inline constexpr int kEnvStringTypes = 10;
inline constexpr int kEnvArrayTypes = 4;
inline constexpr int kEnvRecordTypes = 34;
inline constexpr int kEnvFields = 156;
inline constexpr int kEnvRoutines = 274;
inline constexpr int kEnvParamsByValue = 327;
inline constexpr int kEnvParamsByRef = 280;
inline constexpr int kEnvGlobalNames = kEnvBaseTypes + kEnvLogicalConstants +
    kEnvStandardFunctions + kEnvConstants + kEnvStringTypes + kEnvArrayTypes +
    kEnvRecordTypes + kEnvRoutines;
static_assert(kEnvGlobalNames == 1356);
