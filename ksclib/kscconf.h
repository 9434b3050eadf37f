// Settings of one run, filled by the driver and read by every phase below
// it: the options and the derived names, the release of the compiler in
// every form it is written, and the one clock every time stamp comes from.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

constexpr int kPathMax = 255;
constexpr int kIncludePathMax = 247;  // characters of the /i value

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
  // /i: the include search path of this run in place of INCLUDE; the
  // process environment is never changed.
  bool includeGiven;
  char includePath[kIncludePathMax + 1];
  char programName[kPathMax + 1];      // base name of argument 0
  char outputBase[kPathMax + 1];       // output path + output name
  char sourceRecordName[kPathMax + 1]; // source base name with extension, without /f
};
extern KscOptions g_options;

// The include search path of the run: the /i value, else INCLUDE.
const char* IncludeSearchPath();

// The release of the compiler, and the forms in which the outputs write it.
struct KscRelease {
  int major, minor, build;
};
inline constexpr KscRelease kRelease{2, 13, 2};
enum class ReleaseForm {
  Banner,  // "2.13.02"
  Plain,   // "2.13.2": configuration file, generated tables
  Padded,  // "02.13.02": debug information
};
std::string ReleaseText(ReleaseForm form);

// True when both names lead to one existing file.
bool SameFile(const char* a, const char* b);

// Local time of "now", or of SOURCE_DATE_EPOCH when that is set, so that
// outputs are reproducible.
struct tm KscLocalTime();
