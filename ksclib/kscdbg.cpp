// Placeholder until this phase is written.
#include "kscdbg.h"
#include "kscbase.h"

bool DbgOpen(const char* path) { return {}; }
void DbgClose(bool remove) {}
bool DbgActive() { return {}; }
void DbgReset() {}
void DbgFree() {}
void DbgSourceRecord(const char* sourceName) {}
void DbgVersionRecord(const char* programName, bool systemFile) {}
void DbgProgramRecord(const char* name, int32_t address) {}
void DbgPatchDigest(const char* hex32) {}
void DbgIncludeBegin(const char* nameAsWritten) {}
void DbgIncludeEnd(const char* nameAsWritten, const char* hex32) {}
void DbgLine(int32_t address, int32_t line) {}
void DbgBeginDeclaration() {}
void DbgRoutine(const Object* routine, bool globalSub, int32_t line) {}
void DbgFunctionResult(const Object* result) {}
void DbgParameter(const Object* param, int32_t line) {}
void DbgVariable(const Object* var, bool local, int32_t line) {}
void DbgConstant(const Object* constant, bool local, int32_t line) {}
void DbgType(const Object* type, bool local, int32_t line) {}
void DbgBaseType(const Object* type) {}
void DbgAddRoutineName(int32_t address, const char* name) {}
void DbgAddSystemRoutineName(int32_t number, const char* name) {}
void DbgCodeListing(FILE* scratch) {}
