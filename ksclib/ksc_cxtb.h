// Token table and token database (".lng"), the generated environment
// tables and the statistics.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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

// Token database layout, shared by the writer, its decoder and the tests.
constexpr int kLngHeaderLength = 114;
constexpr int kLngFormat = 100;
struct LngHeader {
  uint16_t headerLength = kLngHeaderLength, format = kLngFormat;
  uint16_t major = 0, minor = 0, build = 0;
  std::string language;     // at most 19 characters are kept
  int32_t article = 0;
  uint32_t textSize = 0;    // filled by the encoder / read by the decoder
  std::string programName;  // at most 19 characters are kept
  uint16_t tokenCount = 0;  // filled by the encoder / read by the decoder
  uint8_t charSet = 0;
  std::string stamp;        // 15 characters
};
// "G" day month year hour minute second "00", two digits each.
std::string TokenDatabaseStamp(const struct tm& when);
std::vector<uint8_t> EncodeTokenDatabase(const LngHeader& header,
                                         const std::vector<std::string>& texts);
bool DecodeTokenDatabase(const uint8_t* data, size_t size, LngHeader* header,
                         std::vector<std::string>* texts, std::string* error);

// Pieces of the generated tables.
// One line of "KS_SysFun.inc" for a system routine.
std::string SysFunLine(const Object* routine);
// Name lists packed into `  _T("a b ")` lines of at most about 70 characters.
std::string PackNameLines(const std::vector<const char*>& names);
// The comment block that opens a newly created table file.
std::string GeneratedTableHeader(const char* fileName, const struct tm& when);
// "Mon Sep  6 10:15:00 2004", the 24-character form, in the C locale.
std::string AscTime(const struct tm& when);
