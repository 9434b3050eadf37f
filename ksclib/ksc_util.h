// Driver state shared by the phases: the options of the run and the
// derived names, and the one clock every time stamp comes from.
#pragma once
#include <cstdint>
#include <ctime>

constexpr int kPathMax = 255;

struct KscOptions {
  char sourceName[kPathMax + 1];
  char language[20];
  uint16_t charSet;
  int32_t article;
  char outputPath[kPathMax + 1];
  char outputName[kPathMax + 1];
  char tempPath[kPathMax + 1];
  bool statistics;   // /s
  bool debugInfo;    // /g
  bool sysSymbols;   // /e
  bool genTables;    // /x1
  bool help;
  char programName[kPathMax + 1];      // base name of argument 0
  char outputBase[kPathMax + 1];       // output path + output name
  char sourceRecordName[kPathMax + 1]; // source base name with extension, without /f
};
extern KscOptions g_options;

constexpr int kReleaseMajor = 2, kReleaseMinor = 13, kReleaseBuild = 2;

// True when both names lead to one existing file.
bool SameFile(const char* a, const char* b);

// Local time of "now", or of SOURCE_DATE_EPOCH when that is set, so that
// outputs are reproducible.
struct tm KscLocalTime();
