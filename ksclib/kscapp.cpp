// Application configuration file: the optional APPINFO block after the
// program, read with the scanner's tokens and written section by section.
#include "kscapp.h"

#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>

#include "kscconf.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "kscfile.h"
#include "kscksa.h"
#include "kscscan.h"

namespace {

OutputFile s_app;
bool s_written;

constexpr int kOrdinaryRoutines = 20;
constexpr int kFirstSection = 30000;

// A part's keys in alphabetical order, with the key written to the file.
struct Key {
  const char* word;
  const char* written;
};
constexpr Key kGeneralKeys[] = {{"Author", "Author"}, {"Desc", "Desc"}, {"TheoModel", "Theo Model"}};
constexpr Key kEntryKeys[] = {{"CapLg", "CapLg"}, {"CapSh", "CapSh"}, {"Desc", "Desc"}, {"Help", "Help"}};
constexpr int kMaxKeys = 4;

void Line(const std::string& text) {
  fputs(text.c_str(), s_app.stream);
  fputc('\n', s_app.stream);
}

// SET lines of one part: each key at most once, written as it is read.
// Keys are tried in alphabetical order up to the first that is not smaller.
bool ReadSetLines(const Key* keys, int count, bool set[kMaxKeys]) {
  while (TokenIsWord("SET")) {
    NextToken();
    if (Failed()) return false;
    if (g_token.code != tIdent || !g_token.ident) {
      ReportError(86);
      return false;
    }
    int found = -1;
    for (int i = 0; i < count; ++i) {
      int c = strcasecmp(keys[i].word, g_token.ident);
      if (c < 0) continue;
      if (c == 0) found = i;
      break;
    }
    if (found < 0 || set[found]) {
      ReportError(86);
      return false;
    }
    set[found] = true;
    NextToken();
    if (Failed()) return false;
    if (g_token.code != tString) {
      ReportError(35);
      return false;
    }
    Line(std::string(keys[found].written) + "=" + g_token.text);
    NextToken();
    if (Failed()) return false;
  }
  return true;
}

void WriteGeneralRest(const bool set[kMaxKeys]) {
  std::string date = AppDate(KscLocalTime());
  Line("Create Date=" + date);
  Line("Tool Version=" + ReleaseText(ReleaseForm::Plain));
  Line("Modify Date=" + date);
  if (!set[0]) Line("Author=");
  if (!set[1]) Line("Desc=No Description Available");
  if (!set[2]) Line("Theo Model=");
  Line("");
}

void WriteEntryRest(const char* name, const bool set[kMaxKeys]) {
  Line(std::string("Internal=") + name);
  if (!set[0]) Line(std::string("CapLg=") + name);
  if (!set[1]) Line("CapSh=" + std::string(name).substr(0, 4));
  if (!set[2]) Line("Desc=No Description Available");
  if (!set[3]) Line("Help=No Help Available");
  Line("");
}

// "END" and the word of the part it closes; each missing one is its own error.
bool ExpectEndOf(const char* word, int noEnd, int noWord) {
  if (g_token.code != tEnd) {
    ReportError(noEnd);
    return false;
  }
  NextToken();
  if (Failed()) return false;
  if (!TokenIsWord(word)) {
    ReportError(noWord);
    return false;
  }
  NextToken();
  return !Failed();
}

int OrdinaryRoutineNamed(const char* name) {
  for (int i = 0; i < kOrdinaryRoutines; ++i)
    if (g_globalRoutines[i].used && strcasecmp(g_globalRoutines[i].name, name) == 0) return i;
  return -1;
}

}  // namespace

std::string AppDate(const struct tm& t) {
  char out[64];
  int hour = ((t.tm_hour % 24) + 24) % 24;
  const char* half = "AM";
  if (hour > 12) {
    hour -= 12;
    half = "PM";
  }
  snprintf(out, 32, "%02d/%02d/%02d - %02d:%02d:%02d %s", (t.tm_mon + 1) % 100,
           t.tm_mday % 100, (t.tm_year + 1900) % 10000, hour, t.tm_min % 100,
           t.tm_sec % 100, half);
  return out;
}

const char* AppBanner() {
  // Ten lines, each padded with blanks to 58 characters, then three empty lines.
  static const char* const kLines[] = {
      ";*********************************************************",
      ";WARNING!",
      ";",
      ";Do not edit this Application Configuration file manually ",
      ";(with Notepad, WordPad, etc.)",
      ";Doing so may produce unexpected and undesirable results. ",
      ";",
      ";Always use the Marox Workbench Tools to edit this        ",
      ";Configuration File.",
      ";*********************************************************",
  };
  static std::string banner;
  if (banner.empty()) {
    for (const char* line : kLines) {
      std::string padded = line;
      padded.resize(58, ' ');
      banner += padded + "\n";
    }
    banner += "\n\n\n";
  }
  return banner.c_str();
}

bool AppOpen(const char* path) {
  s_written = false;
  return s_app.Open(path, "w");
}

void AppClose(bool remove) { s_app.Close(remove); }

bool AppWritten() { return s_written; }

// appinfo = "APPINFO" [general] {entrypoint} "END" "APPINFO" end-of-source
void AppWrite(const char* programName) {
  if (Failed() || !s_app.stream) return;
  if (g_token.code == tEndOfSource) return;
  if (!TokenIsWord("APPINFO")) {
    ReportError(88);
    return;
  }
  fputs(AppBanner(), s_app.stream);
  NextToken();
  if (Failed()) return;

  // general = "GENERAL" {set} "END" "GENERAL"
  Line("[General Information]");
  bool generalSet[kMaxKeys] = {};
  if (TokenIsWord("GENERAL")) {
    NextToken();
    if (Failed() || !ReadSetLines(kGeneralKeys, 3, generalSet)) return;
    WriteGeneralRest(generalSet);
    if (!ExpectEndOf("GENERAL", 42, 87)) return;
  } else {
    WriteGeneralRest(generalSet);
  }

  // entrypoint = "ENTRYPOINT" name {set} "END" name
  bool described[kOrdinaryRoutines] = {};
  int section = kFirstSection;
  while (TokenIsWord("ENTRYPOINT")) {
    NextToken();
    if (Failed()) return;
    int routine = g_token.code == tIdent && g_token.ident ? OrdinaryRoutineNamed(g_token.ident) : -1;
    if (routine < 0 || described[routine]) {
      ReportError(70);
      return;
    }
    described[routine] = true;
    Line("[" + std::to_string(section++) + "]");
    NextToken();
    if (Failed()) return;
    bool set[kMaxKeys] = {};
    if (!ReadSetLines(kEntryKeys, 4, set)) return;
    WriteEntryRest(g_globalRoutines[routine].name, set);
    if (g_token.code != tEnd) {
      ReportError(70);
      return;
    }
    NextToken();
    if (Failed()) return;
    if (OrdinaryRoutineNamed(g_token.code == tIdent && g_token.ident ? g_token.ident : "") != routine) {
      ReportError(70);
      return;
    }
    NextToken();
    if (Failed()) return;
  }
  for (int i = 0; i < kOrdinaryRoutines; ++i) {
    if (!g_globalRoutines[i].used || described[i]) continue;
    Line("[" + std::to_string(section++) + "]");
    bool none[kMaxKeys] = {};
    WriteEntryRest(g_globalRoutines[i].name, none);
  }

  if (!ExpectEndOf("APPINFO", 88, 88)) return;
  if (g_token.code != tEndOfSource) {
    ReportError(38);
    return;
  }
  const char* name = programName ? programName : "";
  Line("[Appl Information]");
  Line("Version=" + ReleaseText(ReleaseForm::Plain));
  Line(std::string("Name=") + name);
  Line(std::string("Internal=") + name);
  Line("");
  Line("[Content]");
  Line("Application Function=" + std::to_string(section - kFirstSection));
  Line("Application Parameter=0");
  Line("");
  PointAtEndOfSource();  // a failed write is reported after the whole source
  if (s_app.Finish()) s_written = true;
}
