// The declaration operations of the predefined environment, and the two
// loops that feed the rows of kscenvdata through them at the start of every
// compile.
#include "kscenv.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "ksc_cxtb.h"
#include "kscconf.h"
#include "kscbase.h"
#include "kscdbg.h"
#include "kscdiag.h"
#include "ksclib/kscenvdata.h"
#include "kscscan.h"

namespace {

// The one open item: the array type, record type or system routine between
// its Begin and End operation, with the chain of its members so far.
struct OpenItem {
  Object* object;
  Object* first;  // first dimension, field or parameter
  Object* last;
  int64_t size;   // a record's running size
};
OpenItem g_open;

constexpr int32_t kMaxStringLength = 255;

// The slots of the types that the type rules name directly.
struct WellKnownType {
  const char* name;
  Object** slot;
};
const WellKnownType kWellKnownTypes[] = {
    {"_String", &g_typeString}, {"Integer", &g_typeInteger},
    {"Double", &g_typeDouble},  {"_Double_TId", &g_typeDoubleTId},
    {"Logical", &g_typeLogical}, {"_Token", &g_typeToken},
};

bool IsOpen(int32_t kind) { return g_open.object && g_open.object->kind == kind; }

void Close() { g_open = {}; }

// An operation that finds the open slot in the wrong state.
void OutOfSequence() { ReportError(71); }

void TakeTypeNumber(Object* type) {
  if (g_typeNumbers) type->typeNo = NextTypeNumber(true);
}

// Byte size of a value of a declared type: every type keeps it in value.
int64_t SizeOf(const Object* type) { return type->value; }

// The name table entry of the name, then a new object of the global table.
Object* DeclareGlobal(const char* name, int32_t kind) {
  if (!name) {
    ReportError(72);
    return nullptr;
  }
  const char* entry = LookupOrEnterName(name);
  if (Failed() || !entry) return nullptr;
  Object* o = Declare(entry, kind, true);
  if (Failed()) return nullptr;
  return o;
}

// While the instrument environment is entered, the types its rows name
// are looked up once each: its rows name a few dozen types some eight
// hundred times, and nothing can take a type away within the loop. Rows
// that name the same type share the one text, so the cache is keyed by the
// text's address; another copy of a text only takes a second slot.
struct TypeCacheEntry {
  const char* text;
  Object* type;
};
constexpr uint32_t kTypeCacheSlots = 256;
TypeCacheEntry g_typeCache[kTypeCacheSlots];
int g_typeCacheCount = -1;  // entries in use; -1: no loop is running

// A parameter or field type by name, without regard to case; a name that
// is not declared, or that names no type, is error 61.
Object* LookupTypeUncached(const char* typeName);

Object* LookupType(const char* typeName) {
  if (g_typeCacheCount < 0 || !typeName) return LookupTypeUncached(typeName);
  uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(typeName) >> 3) & (kTypeCacheSlots - 1);
  for (; g_typeCache[slot].text != nullptr; slot = (slot + 1) & (kTypeCacheSlots - 1))
    if (g_typeCache[slot].text == typeName) return g_typeCache[slot].type;
  Object* type = LookupTypeUncached(typeName);
  // Half full at most, so that a probe always ends at an empty slot.
  if (type && g_typeCacheCount < static_cast<int>(kTypeCacheSlots / 2)) {
    g_typeCache[slot] = {typeName, type};
    ++g_typeCacheCount;
  }
  return type;
}

Object* LookupTypeUncached(const char* typeName) {
  if (!typeName) {
    ReportError(61);
    return nullptr;
  }
  const char* entry = LookupOrEnterName(typeName);
  if (Failed() || !entry) return nullptr;
  Object* type = Lookup(entry);
  if (Failed()) return nullptr;
  if (!IsType(type)) {
    ReportError(61);
    return nullptr;
  }
  return type;
}

// Appends a member to the open item's chain, unless the object tables
// linked it already (a record's fields).
void Append(Object* member) {
  if (!g_open.first) {
    g_open.first = member;
  } else if (g_open.last != member && g_open.last->next != member) {
    g_open.last->next = member;
  }
  g_open.last = member;
}

// Sizes past what a 32-bit size holds cannot be laid out.
bool StoreSize(Object* type, int64_t size) {
  if (size > INT32_MAX) {
    ReportError(77);
    return false;
  }
  type->value = static_cast<int32_t>(size);
  return true;
}

}  // namespace

Object* DeclareBaseType(const char* name, char letter, int32_t unitCode, Object* base) {
  if (Failed()) return nullptr;
  int32_t size;
  switch (letter) {
    case 'd': size = 8; break;
    case 'i': size = 4; break;
    case 'l': size = 2; break;
    case 't': size = 4; break;
    case 's': size = 4; break;  // the open string type: a reference
    default: ReportError(72); return nullptr;
  }
  Object* type = DeclareGlobal(name, letter == 's' ? kStringType : kScalarType);
  if (!type) return nullptr;
  type->letter = letter;
  type->value = size;
  type->extra = letter == 's' ? 0 : unitCode;  // a string type's extra is its maximum length
  type->type = base ? base : type;
  TakeTypeNumber(type);
  if (g_options.sysSymbols) DbgBaseType(type);
  return type;
}

// The name is entered first; only then are the letter and a text's
// length looked at, so a name used twice is 58 whatever else is wrong.
Object* DeclareConstant(const char* name, char letter, int32_t value, double real) {
  if (Failed()) return nullptr;
  Object* constant = DeclareGlobal(name, kConst);
  if (!constant) return nullptr;
  switch (letter) {
    case 'i':
      constant->type = g_typeInteger;
      constant->value = value;
      break;
    case 'l':
      constant->type = g_typeLogical;
      constant->value = value & 0xFF;
      break;
    case 'd':
      constant->type = g_typeDouble;
      SetConstDouble(constant, real);
      break;
    case 's': {
      const int32_t length = static_cast<int32_t>(std::strlen(PoolText(static_cast<uint16_t>(value))));
      if (length > kMaxStringLength) {
        ReportError(5);
        return nullptr;
      }
      constant->type = g_typeString;
      constant->value = value & 0xFFFF;
      constant->extra = length;
      break;
    }
    default: ReportError(72); return nullptr;
  }
  constant->letter = letter;
  if (g_options.sysSymbols) DbgConstant(constant, false, 0);
  return constant;
}

Object* DeclareDoubleConstant(const char* name, uint32_t lowWord, uint32_t highWord) {
  if (Failed()) return nullptr;
  Object* constant = DeclareGlobal(name, kConst);
  if (!constant) return nullptr;
  constant->letter = 'd';
  constant->type = g_typeDouble;
  constant->value = static_cast<int32_t>(lowWord);
  constant->value2 = static_cast<int32_t>(highWord);
  if (g_options.sysSymbols) DbgConstant(constant, false, 0);
  return constant;
}

Object* DeclareStandardFunction(const char* name, int32_t number) {
  if (Failed()) return nullptr;
  Object* function = DeclareGlobal(name, kStdFunction);
  if (!function) return nullptr;
  function->letter = 'o';
  function->value = number;
  return function;
}

Object* DeclareStringType(const char* name, int32_t maxLength) {
  if (Failed()) return nullptr;
  if (g_open.object) {
    OutOfSequence();
    return nullptr;
  }
  if (maxLength > kMaxStringLength) {
    ReportError(5);
    return nullptr;
  }
  if (maxLength < 1) {
    ReportError(72);
    return nullptr;
  }
  Object* type = DeclareGlobal(name, kStringType);
  if (!type) return nullptr;
  type->letter = 's';
  type->extra = maxLength;
  type->value = StringSize(maxLength);
  type->type = type;
  TakeTypeNumber(type);
  if (g_options.sysSymbols) DbgBaseType(type);
  return type;
}

void BeginArrayType(const char* name, const char* elementTypeName) {
  if (Failed()) return;
  if (g_open.object) return OutOfSequence();
  Object* element = LookupType(elementTypeName);
  if (!element) return;
  Object* array = DeclareGlobal(name, kArrayType);
  if (!array) return;
  Object* descriptor = MakeAnonymous(kArrayDesc, nullptr);
  if (Failed() || !descriptor) return;
  descriptor->letter = 'o';
  descriptor->type = element;
  descriptor->value = static_cast<int32_t>(SizeOf(element));
  array->letter = 'u';
  array->type = descriptor;
  TakeTypeNumber(array);
  g_open = {array, nullptr, nullptr, 0};
}

void AddArrayDimension(int32_t count) {
  if (Failed()) return;
  if (!IsOpen(kArrayType) || count < 1) return OutOfSequence();
  Object* dimension = MakeAnonymous(kDimension, g_open.last);
  if (Failed() || !dimension) return;
  dimension->letter = 'i';
  dimension->value = count;
  Append(dimension);
}

Object* EndArrayType() {
  if (Failed()) return nullptr;
  if (!IsOpen(kArrayType) || !g_open.first) {
    OutOfSequence();
    return nullptr;
  }
  Object* array = g_open.object;
  Object* descriptor = array->type;
  descriptor->dims = g_open.first;
  int64_t size = SizeOf(descriptor->type);
  for (Object* d = g_open.first; d && size <= INT32_MAX; d = d->next) size *= d->value;
  Close();
  if (!StoreSize(array, size)) return nullptr;
  if (g_options.sysSymbols) DbgType(array, false, 0);
  return array;
}

void BeginRecordType(const char* name) {
  if (Failed()) return;
  if (g_open.object) return OutOfSequence();
  Object* record = DeclareGlobal(name, kRecordType);
  if (!record) return;
  record->letter = 'u';
  TakeTypeNumber(record);
  g_open = {record, nullptr, nullptr, 0};
}

void AddRecordField(const char* name, const char* typeName) {
  if (Failed()) return;
  if (!IsOpen(kRecordType)) return OutOfSequence();
  if (!name) return ReportError(72);
  Object* type = LookupType(typeName);
  if (!type) return;
  // The open record has no size yet: as its own field it would contain itself.
  if (type == g_open.object) return OutOfSequence();
  const char* entry = LookupOrEnterName(name);
  if (Failed() || !entry) return;
  Object* field = DeclareInChain(entry, kField, g_open.object);  // 58 for a name used twice
  if (Failed() || !field) return;
  field->letter = type->letter;
  field->type = type;
  field->offset = static_cast<int32_t>(g_open.size);
  field->value = RoundEven(static_cast<int32_t>(SizeOf(type)));
  g_open.size += field->value;
  Append(field);
  g_open.object->type = g_open.first;
}

Object* EndRecordType() {
  if (Failed()) return nullptr;
  if (!IsOpen(kRecordType)) {
    OutOfSequence();
    return nullptr;
  }
  Object* record = g_open.object;
  record->type = g_open.first;
  const int64_t size = g_open.size;
  Close();
  if (!StoreSize(record, size)) return nullptr;
  if (g_options.sysSymbols) DbgType(record, false, 0);
  return record;
}

void BeginSystemRoutine(const char* name, int32_t sysFunctionNumber) {
  if (Failed()) return;
  if (g_open.object) return OutOfSequence();
  Object* routine = DeclareGlobal(name, kSysRoutine);
  if (!routine) return;
  routine->letter = 'o';
  routine->value = sysFunctionNumber & 0xFFFF;
  if (g_options.debugInfo) DbgAddSystemRoutineName(routine->value, routine->name);
  g_open = {routine, nullptr, nullptr, 0};
}

// Parameter names keep the spelling of their row: a program never names a
// system routine's parameter, and the generated signatures show them as
// written. The text must therefore live as long as the run.
void AddRoutineParameter(const char* name, const char* typeName, bool byReference) {
  if (Failed()) return;
  if (!IsOpen(kSysRoutine)) return OutOfSequence();
  if (!name) return ReportError(72);
  Object* type = LookupType(typeName);
  if (!type) return;
  for (Object* p = g_open.first; p; p = p->next) {
    if (strcasecmp(p->name, name) == 0) return ReportError(58);
  }
  Object* param = MakeAnonymous(byReference ? kRefParam : kValParam, g_open.last);
  if (Failed() || !param) return;
  param->name = name;
  param->letter = type->letter;
  param->type = type;
  Append(param);
  g_open.object->params = g_open.first;
}

Object* EndSystemRoutine() {
  if (Failed()) return nullptr;
  if (!IsOpen(kSysRoutine)) {
    OutOfSequence();
    return nullptr;
  }
  Object* routine = g_open.object;
  routine->params = g_open.first;
  Close();
  return routine;
}

void EnterBuiltins() {
  Close();  // a run that ended with an item open leaves nothing behind
  for (const BaseTypeRow& row : BaseTypeRows()) {
    Object* base = nullptr;
    if (row.baseName) {
      const char* entry = LookupOrEnterName(row.baseName);
      if (Failed()) return;
      base = LookupGlobal(entry);
    }
    Object* type = DeclareBaseType(row.name, row.letter, row.unitCode, base);
    if (Failed()) return;
    for (const WellKnownType& known : kWellKnownTypes) {
      if (std::strcmp(known.name, row.name) == 0) *known.slot = type;
    }
  }
  for (const LogicalConstantRow& row : LogicalConstantRows()) {
    DeclareConstant(row.name, 'l', row.value);
    if (Failed()) return;
  }
  for (const StandardFunctionRow& row : StandardFunctionRows()) {
    DeclareStandardFunction(row.name, row.number);
    if (Failed()) return;
  }
  const int32_t text = AddString(kToken0Text);
  if (Failed() || text < 0) return;
  const int32_t token = EnterToken(static_cast<uint16_t>(text));
  if (Failed()) return;
  if (token != 0) {
    KscPrintf("Assertion failed: lTokenNr == nToken, file kscenv.cpp, line %d\n", __LINE__);
    ReportError(72);
  }
}

namespace {

// Closes the array, record or routine that the rows before opened.
void CloseOpenItem() {
  if (!g_open.object) return;
  switch (g_open.object->kind) {
    case kArrayType: EndArrayType(); break;
    case kRecordType: EndRecordType(); break;
    case kSysRoutine: EndSystemRoutine(); break;
  }
}

void EnterRow(const EnvRow& row) {
  switch (row.kind) {
    case EnvRowKind::Constant:
      DeclareConstant(row.name, 'i', static_cast<int32_t>(row.value));
      break;
    case EnvRowKind::DoubleConstant: {
      const uint64_t bits = static_cast<uint64_t>(row.value);
      DeclareDoubleConstant(row.name, static_cast<uint32_t>(bits),
                            static_cast<uint32_t>(bits >> 32));
      break;
    }
    case EnvRowKind::StringConstant: {
      const int32_t text = AddString(row.type);
      if (!Failed() && text >= 0) DeclareConstant(row.name, 's', text);
      break;
    }
    case EnvRowKind::StringType: DeclareStringType(row.name, static_cast<int32_t>(row.value)); break;
    case EnvRowKind::ArrayType: BeginArrayType(row.name, row.type); break;
    case EnvRowKind::Dimension: AddArrayDimension(static_cast<int32_t>(row.value)); break;
    case EnvRowKind::RecordType: BeginRecordType(row.name); break;
    case EnvRowKind::Field: AddRecordField(row.name, row.type); break;
    case EnvRowKind::Routine: BeginSystemRoutine(row.name, static_cast<int32_t>(row.value)); break;
    case EnvRowKind::ParamByValue: AddRoutineParameter(row.name, row.type, false); break;
    case EnvRowKind::ParamByRef: AddRoutineParameter(row.name, row.type, true); break;
  }
}

}  // namespace

void EnterInstrumentEnvironment() {
  for (TypeCacheEntry& e : g_typeCache) e = {};
  g_typeCacheCount = 0;
  for (const EnvRow& row : InstrumentRows()) {
    if (!IsMemberRow(row.kind)) CloseOpenItem();
    if (Failed()) break;
    EnterRow(row);
    if (Failed()) break;
  }
  CloseOpenItem();
  g_typeCacheCount = -1;
}
