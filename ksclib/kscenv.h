// The predefined environment: base types, logical constants, standard
// functions, token 0, and the instrument's constants, types and system
// routines. The rows are data (kscenvdata.h); one loop feeds them through
// the declaration operations below, which the tests call directly too.
#pragma once
#include <cstdint>

struct Object;

// Each operation does nothing once an error has been reported and reports
// its own failures (71, 58, 61, 63, 65, 77, 5, 72).
Object* DeclareBaseType(const char* name, char letter, int32_t unitCode = 0,
                        Object* base = nullptr);
// A Double constant takes `real`; the other letters take `value` (a
// String's pool offset, a Logical in its low byte).
Object* DeclareConstant(const char* name, char letter, int32_t value, double real = 0.0);
Object* DeclareDoubleConstant(const char* name, uint32_t lowWord, uint32_t highWord);
Object* DeclareStandardFunction(const char* name, int32_t number);
Object* DeclareStringType(const char* name, int32_t maxLength);
void BeginArrayType(const char* name, const char* elementTypeName);
void AddArrayDimension(int32_t count);
Object* EndArrayType();
void BeginRecordType(const char* name);
void AddRecordField(const char* name, const char* typeName);
Object* EndRecordType();
void BeginSystemRoutine(const char* name, int32_t sysFunctionNumber);
void AddRoutineParameter(const char* name, const char* typeName, bool byReference);
Object* EndSystemRoutine();

// Base types, True and False, the standard functions and token 0.
void EnterBuiltins();
// The instrument environment from its tables: constants, then the types
// and routines in their fixed order.
void EnterInstrumentEnvironment();
