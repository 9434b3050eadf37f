// Placeholder until this phase is written.
#include "ksc_cxtb.h"
#include "kscbase.h"

void ResetTokens() {}
int32_t EnterToken(uint16_t poolOffset) { return {}; }
int32_t TokenCount() { return {}; }
uint16_t TokenText(int32_t number) { return {}; }
bool LngOpen(const char* path) { return {}; }
void LngClose(bool remove) {}
void FillTokenHeader(const char* programName) {}
void WriteTokenDatabase() {}
void WriteGeneratedTables() {}
void PrintStatistics(bool ok) {}
