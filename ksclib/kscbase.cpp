// Object tables: the global table with its name index, the pool of anonymous and local
// records, the one local scope chain, and the storage layout rules.
#include "kscbase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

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

// The global table holds its records in the order they were declared and
// finds them through a hash index without regard to case; the sorted order
// (the generated tables list names in it) is made when it is asked for.
// The pool owns every record that is not in the global table, so that the
// records of a closed scope can be freed and everything else at the
// close-down.
Object* s_global[kGlobalTableMax];
int s_globalCount;
Object* s_sorted[kGlobalTableMax];
int s_sortedCount;  // entries of s_global that s_sorted reflects
// Slots hold the table position + 1, 0 marks an empty slot; more than twice
// the slots the table can fill, so probing always ends.
constexpr uint32_t kGlobalIndexSlots = 1u << 14;
static_assert(kGlobalIndexSlots > 2 * kGlobalTableMax, "the global index must stay sparse");
uint16_t s_globalIndex[kGlobalIndexSlots];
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

// Records come from blocks that are freed together at the close-down; a
// record freed with its scope is kept for the next one. Under the address
// sanitizer a kept record is poisoned, so that a use after its scope ended
// is still caught.
constexpr int kObjectsPerBlock = 1024;
struct ObjectBlock {
  ObjectBlock* previous;
  Object objects[kObjectsPerBlock];
};
ObjectBlock* s_blocks;
int s_blockUsed;
Object* s_freeRecords[kObjectPoolMax];  // only pooled records are freed singly
int s_freeCount;

Object* AllocateRecord() {
  Object* o;
  if (s_freeCount > 0) {
    o = s_freeRecords[--s_freeCount];
    ASAN_UNPOISON_MEMORY_REGION(o, sizeof *o);
  } else {
    if (s_blocks == nullptr || s_blockUsed == kObjectsPerBlock) {
      ObjectBlock* b = new (std::nothrow) ObjectBlock;
      if (b == nullptr) return nullptr;
      b->previous = s_blocks;
      s_blocks = b;
      s_blockUsed = 0;
    }
    o = &s_blocks->objects[s_blockUsed++];
  }
  *o = Object{};
  return o;
}

void ReleaseRecord(Object* o) {
  if (s_freeCount >= kObjectPoolMax) return;  // cannot happen: the pool is no larger
  s_freeRecords[s_freeCount++] = o;
  ASAN_POISON_MEMORY_REGION(o, sizeof *o);
}

Object* NewRecord(const char* name, int32_t kind) {
  Object* o = AllocateRecord();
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
  ReleaseRecord(o);
}

// The index slot that holds the name, or the empty slot where it belongs.
// Names from the name table are one pointer per name: equal pointers are
// the fast path.
uint32_t GlobalSlot(const char* name) {
  uint32_t slot = NameHash(name) & (kGlobalIndexSlots - 1);
  for (;;) {
    uint16_t at = s_globalIndex[slot];
    if (at == 0) return slot;
    const char* held = s_global[at - 1]->name;
    if (held == name || CompareNames(held, name) == 0) return slot;
    slot = (slot + 1) & (kGlobalIndexSlots - 1);
  }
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
  while (s_freeCount > 0) ASAN_UNPOISON_MEMORY_REGION(s_freeRecords[--s_freeCount], sizeof(Object));
  while (ObjectBlock* b = s_blocks) {
    s_blocks = b->previous;
    delete b;
  }
  s_blockUsed = 0;
  if (s_globalCount > 0) memset(s_globalIndex, 0, sizeof s_globalIndex);
  s_poolCount = 0;
  s_globalCount = 0;
  s_sortedCount = 0;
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
    uint32_t slot = GlobalSlot(name);
    if (s_globalIndex[slot] != 0) {
      ReportError(58);
      return nullptr;
    }
    if (s_globalCount >= kGlobalTableMax) {
      ReportError(63);
      return nullptr;
    }
    Object* o = NewRecord(name, kind);
    if (o == nullptr) return nullptr;
    s_global[s_globalCount] = o;
    s_globalIndex[slot] = static_cast<uint16_t>(++s_globalCount);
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
  uint16_t at = s_globalIndex[GlobalSlot(name)];
  return at != 0 ? s_global[at - 1] : nullptr;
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
  if (index < 0 || index >= s_globalCount) return nullptr;
  if (s_sortedCount != s_globalCount) {
    // Names are unique without regard to case, so the order is total.
    std::copy(s_global, s_global + s_globalCount, s_sorted);
    std::sort(s_sorted, s_sorted + s_globalCount,
              [](const Object* a, const Object* b) { return CompareNames(a->name, b->name) < 0; });
    s_sortedCount = s_globalCount;
  }
  return s_sorted[index];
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
