// Object tables: the sorted global table, the pool of anonymous and local
// records, the one local scope chain, and the storage layout rules.
#include "kscbase.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "kscdiag.h"
#include "kscgen.h"
#include "kscscan.h"

Object* g_typeInteger;
Object* g_typeDouble;
Object* g_typeLogical;
Object* g_typeToken;
Object* g_typeString;
Object* g_typeDoubleTId;
bool g_typeNumbers;

namespace {

// The global table is sorted by name without regard to case; the pool owns
// every record that is not in the global table, so that the records of a
// closed scope can be freed and everything else at the close-down.
Object* s_global[kGlobalTableMax];
int s_globalCount;
Object* s_pool[kObjectPoolMax];
int s_poolCount;
Object* s_scopeFirst;
Object* s_scopeLast;
int32_t s_nextPredefinedType = -2;
int32_t s_nextProgramType = 1;

// The global table is ordered like the name table.
inline int CompareNames(const char* a, const char* b) { return CompareNoCase(a, b); }

// Field chains: equal pointers are the fast path.
bool SameName(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return CompareNames(a, b) == 0;
}

Object* NewRecord(const char* name, int32_t kind) {
  Object* o = new (std::nothrow) Object{};
  if (o == nullptr) {
    ReportError(77);
    return nullptr;
  }
  o->name = name;
  o->kind = kind;
  o->letter = 'o';
  o->globalNo = -1;
  o->poolIndex = -1;
  if (kind == kLabel) o->value = kNoChain;
  return o;
}

Object* NewPooled(const char* name, int32_t kind) {
  if (s_poolCount >= kObjectPoolMax) {
    ReportError(77);
    return nullptr;
  }
  Object* o = NewRecord(name, kind);
  if (o == nullptr) return nullptr;
  o->poolIndex = s_poolCount;
  s_pool[s_poolCount++] = o;
  return o;
}

void FreePooled(Object* o) {
  int i = o->poolIndex;
  if (i >= 0 && i < s_poolCount && s_pool[i] == o) {
    Object* last = s_pool[--s_poolCount];
    s_pool[i] = last;
    last->poolIndex = i;
  }
  delete o;
}

// Position of the name in the global table, or where it would be inserted.
int GlobalSearch(const char* name, bool* found) {
  int lo = 0, hi = s_globalCount;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareNames(s_global[mid]->name, name);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0) lo = mid + 1; else hi = mid;
  }
  *found = false;
  return lo;
}

// The local scope holds name-table pointers, one per name, so pointers are
// compared; record fields are compared by text without regard to case.
Object* FindLocal(Object* first, const char* name) {
  for (Object* o = first; o != nullptr; o = o->next)
    if (o->name == name) return o;
  return nullptr;
}

Object* FindInChain(Object* first, const char* name) {
  for (Object* o = first; o != nullptr; o = o->next)
    if (SameName(o->name, name)) return o;
  return nullptr;
}

}  // namespace

void FreeTables() {
  for (int i = 0; i < s_poolCount; ++i) delete s_pool[i];
  for (int i = 0; i < s_globalCount; ++i) delete s_global[i];
  s_poolCount = 0;
  s_globalCount = 0;
  s_scopeFirst = s_scopeLast = nullptr;
  g_typeInteger = g_typeDouble = g_typeLogical = nullptr;
  g_typeToken = g_typeString = g_typeDoubleTId = nullptr;
}

void ResetTables() {
  FreeTables();  // a run that stopped before its close-down left records behind
  s_nextPredefinedType = -2;
  s_nextProgramType = 1;
}

Object* Declare(const char* name, int32_t kind, bool global) {
  if (Failed()) return nullptr;
  if (name == nullptr) {
    ReportError(72);
    return nullptr;
  }
  if (global) {
    bool found;
    int at = GlobalSearch(name, &found);
    if (found) {
      ReportError(58);
      return nullptr;
    }
    if (s_globalCount >= kGlobalTableMax) {
      ReportError(63);
      return nullptr;
    }
    Object* o = NewRecord(name, kind);
    if (o == nullptr) return nullptr;
    std::memmove(&s_global[at + 1], &s_global[at], sizeof(Object*) * (s_globalCount - at));
    s_global[at] = o;
    ++s_globalCount;
    return o;
  }
  if (FindLocal(s_scopeFirst, name) != nullptr) {
    ReportError(58);
    return nullptr;
  }
  Object* o = NewPooled(name, kind);
  if (o == nullptr) return nullptr;
  if (s_scopeLast != nullptr) s_scopeLast->next = o; else s_scopeFirst = o;
  s_scopeLast = o;
  return o;
}

Object* DeclareInChain(const char* name, int32_t kind, Object* record) {
  if (Failed()) return nullptr;
  if (name == nullptr || record == nullptr) {
    ReportError(72);
    return nullptr;
  }
  Object* last = nullptr;
  for (Object* f = record->type; f != nullptr; f = f->next) {
    if (SameName(f->name, name)) {
      ReportError(58);
      return nullptr;
    }
    last = f;
  }
  Object* o = NewPooled(name, kind);
  if (o == nullptr) return nullptr;
  if (last != nullptr) last->next = o; else record->type = o;
  return o;
}

Object* MakeAnonymous(int32_t kind, Object* owner) {
  if (Failed()) return nullptr;
  Object* o = NewPooled(nullptr, kind);
  if (o != nullptr && owner != nullptr) owner->next = o;
  return o;
}

Object* LookupGlobal(const char* name) {
  if (name == nullptr) return nullptr;
  bool found;
  int at = GlobalSearch(name, &found);
  return found ? s_global[at] : nullptr;
}

Object* Lookup(const char* name) {
  if (Failed()) return nullptr;
  if (name != nullptr) {
    if (Object* o = FindLocal(s_scopeFirst, name)) return o;
    if (Object* o = LookupGlobal(name)) return o;
  }
  ReportError(61);
  return nullptr;
}

Object* FindField(Object* recordType, const char* name) {
  if (Failed()) return nullptr;
  if (recordType != nullptr && recordType->kind == kRecordType && name != nullptr) {
    if (Object* f = FindInChain(recordType->type, name)) return f;
  }
  ReportError(24);
  return nullptr;
}

Object* CloseScope() {
  Object* params = nullptr;
  Object* lastParam = nullptr;
  Object* o = s_scopeFirst;
  while (o != nullptr && o->kind >= kRefParam && o->kind <= kFuncResult) {
    if (params == nullptr) params = o;
    lastParam = o;
    o = o->next;
  }
  if (lastParam != nullptr) lastParam->next = nullptr;
  s_scopeFirst = s_scopeLast = nullptr;
  // Records after the cut: locals, local constants and types, labels. On an
  // unplaced label the rest stays in the pool and goes at the close-down.
  while (o != nullptr) {
    Object* next = o->next;
    if (o->kind == kLabel && o->extra == 0) {
      if (!Failed()) {
        KscPrintf("%s\n", o->name != nullptr ? o->name : "");
        ReportError(60);
      }
      return params;
    }
    FreePooled(o);
    o = next;
  }
  return params;
}

Object* CurrentScope() { return s_scopeFirst; }

int32_t NextTypeNumber(bool predefined) {
  if (!g_typeNumbers) return 0;
  return predefined ? s_nextPredefinedType-- : s_nextProgramType++;
}

int GlobalCount() { return s_globalCount; }
int ObjectPoolCount() { return s_poolCount; }

Object* GlobalAt(int index) {
  return index >= 0 && index < s_globalCount ? s_global[index] : nullptr;
}

int32_t Allocate(int32_t* runningSize, int64_t size) {
  const int32_t at = *runningSize;
  const int64_t grown = int64_t{at} + ((size + 1) & ~int64_t{1});
  if (size < 0 || grown > INT32_MAX) {
    if (!Failed()) ReportError(77);
    return -1;
  }
  *runningSize = static_cast<int32_t>(grown);
  return at;
}

bool IsType(const Object* o) {
  return o != nullptr && (o->kind == kArrayType || o->kind == kStringType ||
                          o->kind == kRecordType || o->kind == kScalarType);
}

int32_t TypeSize(const Object* type) { return IsType(type) ? type->value : 0; }

bool IsDoubleBased(const Object* type) {
  return type != nullptr && type->kind == kScalarType && type->letter == 'd';
}

bool IsStringType(const Object* type) { return type != nullptr && type->kind == kStringType; }

int32_t UnitCode(const Object* type) { return IsDoubleBased(type) ? type->extra : 0; }

int64_t ElementCount(const Object* arrayType) {
  if (arrayType == nullptr || arrayType->kind != kArrayType || arrayType->type == nullptr) return 0;
  int64_t n = 1;
  for (const Object* d = arrayType->type->dims; d != nullptr; d = d->next) {
    n *= d->value;
    if (n > INT32_MAX || n < 0) return n;  // far too large already; the caller reports it
  }
  return n;
}

const Object* ElementType(const Object* arrayType) {
  if (arrayType == nullptr || arrayType->kind != kArrayType || arrayType->type == nullptr)
    return nullptr;
  return arrayType->type->type;
}

bool CompatibleArrays(const Object* a, const Object* b) {
  if (a == nullptr || b == nullptr || a->kind != kArrayType || b->kind != kArrayType) return false;
  if (a == b) return true;
  if (a->type == nullptr || b->type == nullptr || a->type->type != b->type->type) return false;
  const Object* da = a->type->dims;
  const Object* db = b->type->dims;
  for (; da != nullptr && db != nullptr; da = da->next, db = db->next)
    if (da->value != db->value) return false;
  return da == nullptr && db == nullptr;
}

bool CompatibleTypes(const Object* a, const Object* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return true;
  if (IsDoubleBased(a) && IsDoubleBased(b)) return true;
  // Integer meets every Integer-lettered type (FileId, CIdType), but those
  // two are not interchangeable with each other.
  if (a->kind == kScalarType && b->kind == kScalarType && a->letter == 'i' && b->letter == 'i' &&
      (a == g_typeInteger || b == g_typeInteger))
    return true;
  if (IsStringType(a) && IsStringType(b)) return true;
  return CompatibleArrays(a, b);
}

double ConstDouble(const Object* constant) {
  uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(constant->value)) |
                  static_cast<uint64_t>(static_cast<uint32_t>(constant->value2)) << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void SetConstDouble(Object* constant, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  constant->value = static_cast<int32_t>(static_cast<uint32_t>(bits));
  constant->value2 = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}
