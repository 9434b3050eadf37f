// Token table and token database (".lng"), the generated environment
// tables and the statistics.  The token database's layout and decoder are
// public (ksclngfile.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ksclib/ksclngfile.h"

struct Object;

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

// "G" day month year hour minute second "00", two digits each.
std::string TokenDatabaseStamp(const struct tm& when);
std::vector<uint8_t> EncodeTokenDatabase(const LngHeader& header,
                                         const std::vector<std::string>& texts);

// Pieces of the generated tables.
// One line of "KS_SysFun.inc" for a system routine.
std::string SysFunLine(const Object* routine);
// Name lists packed into `  _T("a b ")` lines of at most about 70 characters.
std::string PackNameLines(const std::vector<const char*>& names);
// The comment block that opens a newly created table file.
std::string GeneratedTableHeader(const char* fileName, const struct tm& when);
// "Mon Sep  6 10:15:00 2004", the 24-character form, in the C locale.
std::string AscTime(const struct tm& when);
