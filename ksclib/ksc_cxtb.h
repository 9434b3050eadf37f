// Token table and token database (".lng"), the generated environment
// tables and the statistics.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int kTokenTableMax = 2000;

void ResetTokens();
// Token number of a pooled text: its number when already entered, else
// appended; -1 after error 76.
int32_t EnterToken(uint16_t poolOffset);
int32_t TokenCount();
uint16_t TokenText(int32_t number);  // pool offset

bool LngOpen(const char* path);   // false when it cannot be created
void LngClose(bool remove);
void FillTokenHeader(const char* programName);  // stamps the creation time
void WriteTokenDatabase();

// "KS_SysFun.inc", "KS_SysConst.inc", "KS_SysTypes.inc" in the current directory.
void WriteGeneratedTables();

// Statistics of /s; `ok` when the compile ended without error.
void PrintStatistics(bool ok);
