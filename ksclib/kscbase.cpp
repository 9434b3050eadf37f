// Placeholder until this phase is written.
#include "kscbase.h"


void ResetTables() {}
void FreeTables() {}
Object* Declare(const char* name, int32_t kind, bool global) { return {}; }
Object* DeclareInChain(const char* name, int32_t kind, Object* record) { return {}; }
Object* MakeAnonymous(int32_t kind, Object* owner) { return {}; }
Object* Lookup(const char* name) { return {}; }
Object* LookupGlobal(const char* name) { return {}; }
Object* FindField(Object* recordType, const char* name) { return {}; }
Object* CloseScope() { return {}; }
Object* CurrentScope() { return {}; }
int32_t NextTypeNumber(bool predefined) { return {}; }
int GlobalCount() { return {}; }
Object* GlobalAt(int index) { return {}; }
int32_t TypeSize(const Object* type) { return {}; }
bool IsType(const Object* o) { return {}; }
bool IsDoubleBased(const Object* type) { return {}; }
bool IsStringType(const Object* type) { return {}; }
int32_t UnitCode(const Object* type) { return {}; }
bool SameRecord(const Object* a, const Object* b) { return {}; }
bool CompatibleArrays(const Object* a, const Object* b) { return {}; }
Object* g_typeInteger;
Object* g_typeDouble;
Object* g_typeLogical;
Object* g_typeToken;
Object* g_typeString;
Object* g_typeDoubleTId;
bool g_typeNumbers;
