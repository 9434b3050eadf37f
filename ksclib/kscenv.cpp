// Placeholder until this phase is written.
#include "kscenv.h"
#include "kscbase.h"

Object* DeclareBaseType(const char* name, char letter, int32_t unitCode,
                        Object* base) { return {}; }
Object* DeclareConstant(const char* name, char letter, int32_t value) { return {}; }
Object* DeclareDoubleConstant(const char* name, uint32_t lowWord, uint32_t highWord) { return {}; }
Object* DeclareStandardFunction(const char* name, int32_t number) { return {}; }
Object* DeclareStringType(const char* name, int32_t maxLength) { return {}; }
void BeginArrayType(const char* name, const char* elementTypeName) {}
void AddArrayDimension(int32_t count) {}
Object* EndArrayType() { return {}; }
void BeginRecordType(const char* name) {}
void AddRecordField(const char* name, const char* typeName) {}
Object* EndRecordType() { return {}; }
void BeginSystemRoutine(const char* name, int32_t sysFunctionNumber) {}
void AddRoutineParameter(const char* name, const char* typeName, bool byReference) {}
Object* EndSystemRoutine() { return {}; }
void EnterBuiltins() {}
void EnterInstrumentEnvironment() {}
