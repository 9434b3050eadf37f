// Debug information file (".ksd"): a line-oriented text file of stabs
// records for the source-level debugger, and the code listing at its end.
// Every writer does nothing while no file is open.
#pragma once
#include <cstdint>
#include <cstdio>

struct Object;

bool DbgOpen(const char* path);          // false when it cannot be created
void DbgClose(bool remove);
bool DbgActive();                        // a file is open
void DbgReset();                         // start of a run: name lists emptied
void DbgFree();                          // close-down: name lists freed
// After the last record: false, with error 81, when the file did not take it all.
bool DbgFinish();

void DbgSourceRecord(const char* sourceName);        // "|name|", ST_SFILE
void DbgVersionRecord(const char* programName, bool systemFile);  // :z / :Z
void DbgProgramRecord(const char* name, int32_t address);  // digest placeholder
void DbgPatchDigest(const char* hex32);  // overwrites the placeholder in place
void DbgIncludeBegin(const char* nameAsWritten);
void DbgIncludeEnd(const char* nameAsWritten, const char* hex32);
void DbgLine(int32_t address, int32_t line);
// From the keyword that starts a declaration until its symbol record is
// written, include records are held back and follow that record.
void DbgBeginDeclaration();

void DbgRoutine(const Object* routine, bool globalSub, int32_t line);  // sub or function
void DbgFunctionResult(const Object* result);
void DbgParameter(const Object* param, int32_t line);
void DbgVariable(const Object* var, bool local, int32_t line);
void DbgConstant(const Object* constant, bool local, int32_t line);
void DbgType(const Object* type, bool local, int32_t line);   // array and record types
void DbgBaseType(const Object* type);                         // predefined scalar and string types

// Name lists of the code listing.
void DbgAddRoutineName(int32_t address, const char* name);
void DbgAddSystemRoutineName(int32_t number, const char* name);
// Appends the code listing; the scratch file holds the code from word 0.
void DbgCodeListing(FILE* scratch);

// Pieces of the records, for the writers and the tests.
#include <string>
struct CodeSizes;
// A text in angle brackets: bytes 1..31, '<', '>' and '\' as "\hh".
std::string DbgBracketText(const char* text);
// At most six significant digits, trailing zeros dropped ("3.14159", "0.78").
std::string DbgDouble(double value);
std::string DbgTypeReference(const Object* type);
std::string DbgTypeDefinition(const Object* type);
// The listing from word 0 of `code`; `poolText` gives the CLdImm texts.
void DbgWriteListing(FILE* out, const uint8_t* code, size_t codeBytes, const CodeSizes& sizes,
                     const char* (*poolText)(uint16_t));
