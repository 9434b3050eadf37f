// Placeholder until this phase is written.
#include "kscscan.h"
#include "kscbase.h"

void OpenSource(const char* sourceName) {}
void CloseSource() {}
void ResetSource() {}
#include "kscdiag.h"
#include "ksc_util.h"
DiagPosition CurrentDiagPosition() { return {g_options.sourceName, 0, 1}; }
void InitLexer() {}
void NextToken() {}
const char* LookupOrEnterName(const char* text) { return {}; }
int NameCount() { return {}; }
void FreeNameTable() {}
int32_t AddString(const char* text) { return {}; }
const char* PoolText(uint16_t offset) { return {}; }
int PoolTextLength(uint16_t offset) { return {}; }
uint16_t PoolSize() { return {}; }
uint16_t PoolCount() { return {}; }
const char* PoolData() { return {}; }
bool InIncludeFile() { return {}; }
int32_t CurrentLine() { return {}; }
const char* CurrentFileName() { return {}; }
const uint8_t* SourceDigest() { return {}; }
Token g_token;
