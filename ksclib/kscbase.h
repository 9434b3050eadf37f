// Object tables: every variable, constant, type, field, routine,
// parameter and label of a compile is one Object record; the global table
// (found by name without regard to case), the one local scope chain and the pool
// of anonymous and local records. Storage layout rules live here too.
#pragma once
#include <cstdint>

enum ObjectKind : int32_t {
  kGlobalVar = 0,
  kLocalVar = 1,
  kGlobalCounter = 2,  // a global variable while it counts an enclosing for loop
  kLocalCounter = 3,   // a local variable while it counts an enclosing for loop
  kConst = 4,
  kArrayType = 5,
  kArrayDesc = 6,    // anonymous: element type, chain of dimensions
  kDimension = 7,    // anonymous, letter 'i': element count
  kStringType = 8,   // maximum length 0..255 in `extra`
  kRecordType = 9,
  kField = 10,
  kScalarType = 11,
  kFunction = 12,
  kSub = 13,
  kFrame = 14,       // anonymous: frame size, maximum call depth
  kStdFunction = 15,
  kSysRoutine = 16,
  kRefParam = 17,
  kValParam = 18,
  kFuncResult = 19,
  kLabel = 20,
};

struct Object {
  const char* name;  // entry text in the name table; nullptr when anonymous
  Object* next;      // chain: local scope, parameters, fields, dimensions
  int32_t kind;
  char letter;       // 'd','i','l','t','s','u', 'o' not yet typed
  int32_t typeNo;    // debug type number, 0 without /g or /e
  // by kind: constant value (Integer; first half of a Double; Logical in
  // the low byte; pool offset of a String), variable or parameter address,
  // type size, dimension count (a field keeps its offset in `offset`),
  // routine or label code address (label: its forward chain until placed),
  // standard function number, system function number, frame size
  int32_t value;
  int32_t value2;    // second half of a Double constant
  Object* type;      // variable/const/field/param: its type; array type: its
                     // descriptor; record type: first field; descriptor:
                     // element type; routine: its frame record; scalar
                     // type: its base (itself, or Double for unit types)
  int32_t extra;     // string type: maximum length; string constant: text
                     // length; Double-based scalar type: unit code; frame:
                     // maximum call depth; label: 1 once placed
  // Additions beyond the classic record, named for what they hold:
  int32_t offset;    // field: byte offset in its record
  Object* params;    // routine: parameter chain (a function's result first)
  Object* dims;      // array descriptor: first dimension
  int32_t globalNo;  // global sub: routine number 0..22, else -1
  int32_t line;      // source line of the declaration
  int32_t poolIndex; // place in the object pool, -1 when not pooled
};

constexpr int kGlobalTableMax = 4300;
constexpr int kObjectPoolMax = 25800;

// Well-known types, set while the base types are entered.
extern Object* g_typeInteger;
extern Object* g_typeDouble;
extern Object* g_typeLogical;
extern Object* g_typeToken;
extern Object* g_typeString;     // `_String`: open string type, max length 0
extern Object* g_typeDoubleTId;  // `_Double_TId`

// Type numbers are handed out only with the debug information or system
// symbol option; the driver sets this at the start of a run.
extern bool g_typeNumbers;

void ResetTables();  // start of a run: tables empty, type numbers -2 and 1
void FreeTables();   // close-down: every record freed

// Declares a named object (type letter 'o', other fields 0, globalNo -1;
// a label starts with its value at kNoChain, the empty forward chain).
// Global: entered into the global table; local: appended to the
// current scope chain. Existing name: error 58. Returns nullptr on error.
Object* Declare(const char* name, int32_t kind, bool global);
// Appends to a record type's field chain (duplicates: error 58).
Object* DeclareInChain(const char* name, int32_t kind, Object* record);
// A new anonymous record in the pool; when owner is given, owner->next
// points at it.
Object* MakeAnonymous(int32_t kind, Object* owner);
// Current scope first, then the global table; not found: error 61.
Object* Lookup(const char* name);
// The global table only; no error.
Object* LookupGlobal(const char* name);
// Field of a record type by name without regard to case; error 24.
Object* FindField(Object* recordType, const char* name);
// End of a routine: cuts off the parameter chain (kinds 17..19) and
// returns it; unplaced labels print their name and report error 60;
// everything else of the scope is freed.
Object* CloseScope();
Object* CurrentScope();  // first record of the local chain

// The next predefined (-2, -3, ...) or program (1, 2, ...) type number;
// 0 while type numbers are not handed out (g_typeNumbers off).
int32_t NextTypeNumber(bool predefined);

int GlobalCount();
Object* GlobalAt(int index);  // sorted by name without regard to case
int ObjectPoolCount();        // records of the pool (anonymous, local, fields)

// Storage layout.
inline int32_t RoundEven(int32_t size) { return (size + 1) & ~1; }
// Size of a string type of the given maximum length: room for the
// terminator, rounded up to even (the open `_String` is 4, set apart).
inline int32_t StringSize(int32_t maxLength) { return RoundEven(maxLength + 1); }
// Gives the next place of a storage area (global data, a frame, a
// record's fields) and grows the running size by the size rounded to even.
// An area that would pass the 32-bit range cannot be addressed: error 77,
// and the result is -1.
int32_t Allocate(int32_t* runningSize, int64_t size);
// Product of an array type's element counts (64-bit: callers check range).
int64_t ElementCount(const Object* arrayType);
const Object* ElementType(const Object* arrayType);
int32_t TypeSize(const Object* type);   // bytes of a value of this type
bool IsType(const Object* o);           // scalar, string, array or record type
bool IsDoubleBased(const Object* type);
bool IsStringType(const Object* type);
int32_t UnitCode(const Object* type);   // 0 when the type carries none
// Compatibility without conversion: same record, both Double-based, both
// Integer-lettered, both strings, or arrays with the same element type
// record and the same element counts.
bool CompatibleArrays(const Object* a, const Object* b);
bool CompatibleTypes(const Object* a, const Object* b);  // all of the above

// A Double constant keeps the low 32 bits of its IEEE pattern in `value`
// and the high 32 bits in `value2`.
double ConstDouble(const Object* constant);
void SetConstDouble(Object* constant, double v);
