// The driver: the command line, the derived file names, the order of the
// compile phases and the close-down that keeps or deletes every output.
#include "ksc_util.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "ksclib/ksc.h"
#include "ksc_cxtb.h"
#include "kscapp.h"
#include "kscbase.h"
#include "kscdbg.h"
#include "kscdiag.h"
#include "kscenv.h"
#include "kscfile.h"
#include "kscgen.h"
#include "kscksa.h"
#include "kscparse.h"
#include "kscscan.h"

#ifndef KSC_BUILD_DATE
#define KSC_BUILD_DATE ""
#endif

namespace {

constexpr int kLanguageMax = 19;

// A ">name" or ">>name" argument: opened only once the command line has
// shown that it replaces none of the run's own files.
struct Redirection {
  const char* name;
  bool append;
};

// State of one run beyond the options.
struct RunState {
  int optionErrors;
  bool outputPathGiven, outputNameGiven, tempPathGiven;
  FILE* redirect;      // a ">file" argument's stream, closed at the end
  FILE* callerOut;     // the stream that was current before the run
  bool lngOpen, ksaOpen, scratchOpen, appOpen, dbgOpen, sourceOpen;
  char lngName[kPathMax + 8], ksaName[kPathMax + 8], appName[kPathMax + 8],
      dbgName[kPathMax + 8];
};
RunState g_run;

// Copies at most `max` characters and always terminates.
void CopyCut(char* dest, const char* src, size_t max) {
  size_t n = strnlen(src, max);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

// Sources written on Windows name their directories with backslashes.
void ToHostSeparators(char* s) {
  for (; *s; ++s)
    if (*s == '\\') *s = '/';
}

// A path option: the directory part of later names, so it ends in '/'
// when room is left for one.
void SetPath(char* dest, const char* value) {
  CopyCut(dest, value, kPathMax);
  ToHostSeparators(dest);
  size_t n = strlen(dest);
  if (n > 0 && dest[n - 1] != '/' && n < static_cast<size_t>(kPathMax)) {
    dest[n] = '/';
    dest[n + 1] = '\0';
  }
}

// Decimal value of an option's text: digits after an optional sign; a
// value beyond 32 bits keeps its low 32 bits.
int32_t DecimalValue(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

void PrintUsage() {
  KscPrintf("\n  ksc [options] <filename> \n");
  KscPrintf("    options:\n");
  KscPrintf("      /h        print this help\n");
  KscPrintf("      /s        print statistics\n");
  KscPrintf("      /l<name>  set language name of token database, default: \"ENGLISH\"\n");
  KscPrintf("      /c<num>   set character set of token database, default: 0\n");
  KscPrintf("      /a<num>   set article number of object file, default: 0\n");
  KscPrintf("      /p<name>  set output path name\n");
  KscPrintf("      /f<name>  set name for output, default: name of source file\n");
  KscPrintf("      /w<name>  set path for temporary files\n");
}

// An on/off switch: nothing or '+' is on, '-' is off.
bool SwitchValue(const char* arg, bool* value) {
  char c = arg[2];
  if (c == '\0' || c == '+') {
    *value = true;
    return true;
  }
  if (c == '-') {
    *value = false;
    return true;
  }
  KscPrintf("unrecognized option value: %c (should be + or -)\n", c);
  ++g_run.optionErrors;
  *value = false;
  return false;
}

bool IsOptionLetter(char c) {
  return c != '\0' && strchr("hHaAcClLpPwWfFiIsSgGeExX?", c) != nullptr;
}

// On Linux an argument that starts with '/' is a file name when it names
// an existing file or directory. A path to a file that is missing is a
// file name too, so that a deleted source is reported as the missing file
// it is: an argument with a further '/' whose letter is none of the
// options', or whose first part is an existing directory ("/home/me/x.kss",
// "/work/x.kss"). Options with a path value ("/p/tmp/out/") stay options.
bool IsOption(const char* arg) {
  if (arg[0] == '-') return arg[1] != '\0';
  if (arg[0] != '/') return false;
  struct stat st;
  if (stat(arg, &st) == 0) return false;
  const char* second = strchr(arg + 1, '/');
  if (second == nullptr) return true;
  if (!IsOptionLetter(arg[1])) return false;
  std::string top(arg, static_cast<size_t>(second - arg));
  return !(stat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

void Option(const char* arg) {
  if (strcmp(arg, "--help") == 0) {
    g_options.help = true;
    PrintUsage();
    return;
  }
  const char* rest = arg + 2;
  switch (tolower(static_cast<unsigned char>(arg[1]))) {
    case 'h':
    case '?':
      g_options.help = true;
      PrintUsage();
      break;
    case 'a':
      g_options.article = DecimalValue(rest);
      break;
    case 'c':
      g_options.charSet = static_cast<uint16_t>(DecimalValue(rest));
      break;
    case 'l':
      CopyCut(g_options.language, rest, kLanguageMax);
      break;
    case 'p':
      if (*rest) {
        SetPath(g_options.outputPath, rest);
        g_run.outputPathGiven = true;
      }
      break;
    case 'w':
      if (*rest) {
        SetPath(g_options.tempPath, rest);
        g_run.tempPathGiven = true;
      }
      break;
    case 'f':
      if (*rest) {
        CopyCut(g_options.outputName, rest, kPathMax);
        ToHostSeparators(g_options.outputName);
        g_run.outputNameGiven = true;
      }
      break;
    case 'i':
      // The search path of this run only: the process environment stays as
      // the caller left it, so the next run in the process never sees it.
      CopyCut(g_options.includePath, rest, kIncludePathMax);
      ToHostSeparators(g_options.includePath);
      g_options.includeGiven = true;
      break;
    case 's':
      SwitchValue(arg, &g_options.statistics);
      break;
    case 'g':
      if (SwitchValue(arg, &g_options.debugInfo) && g_options.debugInfo)
        g_options.sysSymbols = false;
      break;
    case 'e':
      if (SwitchValue(arg, &g_options.sysSymbols) && g_options.sysSymbols)
        g_options.debugInfo = false;
      break;
    case 'x':
      if (arg[2] == '1') g_options.genTables = true;
      break;
    default:
      if (arg[1]) KscPrintf("unknown option: %c\n", arg[1]);
      else KscPrintf("unknown option: \n");
      ++g_run.optionErrors;
      break;
  }
}

// Marks the redirection arguments (and the name after a lone '>') and
// collects them; nothing is opened yet.
void RedirectionPass(int argc, char** argv, std::vector<bool>& skip,
                     std::vector<Redirection>& redirections) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || arg[0] != '>') continue;
    skip[i] = true;
    bool append = arg[1] == '>';
    const char* name = arg + (append ? 2 : 1);
    if (*name == '\0') {
      if (i + 1 >= argc || !argv[i + 1]) return;  // '>' with nothing after it
      name = argv[++i];
      skip[i] = true;
    }
    redirections.push_back({name, append});
  }
}

// The directory part of a path ("." when it has none) and its last name.
void SplitPath(const char* path, std::string* dir, std::string* name) {
  const char* slash = strrchr(path, '/');
  *dir = slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string(".");
  *name = slash ? slash + 1 : path;
}

// Two names of one file, whether it exists yet or not.
bool SamePlace(const char* a, const char* b) {
  struct stat sa, sb;
  bool hasA = stat(a, &sa) == 0, hasB = stat(b, &sb) == 0;
  if (hasA || hasB) return hasA && hasB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::string dirA, nameA, dirB, nameB;
  SplitPath(a, &dirA, &nameA);
  SplitPath(b, &dirB, &nameB);
  return nameA == nameB && SameFile(dirA.c_str(), dirB.c_str());
}

// Opening a redirection empties the file: never the source, nor a file
// that the run writes itself.
bool ReplacesRunFile(const char* name, bool derived) {
  const char* source = g_options.sourceName;
  if (source[0] && SamePlace(name, source)) return true;
  if (!derived) return false;
  std::vector<std::string> outputs;
  for (const char* ext : {".lng", ".ksa", ".app"}) outputs.push_back(std::string(g_options.outputBase) + ext);
  if (g_options.debugInfo || g_options.sysSymbols) outputs.push_back(std::string(g_options.outputBase) + ".ksd");
  if (g_options.genTables)
    for (const char* table : {"KS_SysFun.inc", "KS_SysConst.inc", "KS_SysTypes.inc"}) outputs.push_back(table);
  for (const std::string& out : outputs)
    if (SamePlace(name, out.c_str())) return true;
  return false;
}

// Re-points the output at the last redirection file that opens.
void OpenRedirections(const std::vector<Redirection>& redirections) {
  for (const Redirection& r : redirections) {
    FILE* f = OpenForWriting(r.name, r.append ? "a" : "w");
    if (!f) continue;
    if (g_run.redirect) fclose(g_run.redirect);
    g_run.redirect = f;
    KscSetOut(f);
  }
}

void PrintBanner() {
  const char* date = KSC_BUILD_DATE[0] ? KSC_BUILD_DATE : __DATE__;
  KscPrintf("Marox - Kestrel Compiler Rel. %s - %s\n", ReleaseText(ReleaseForm::Banner).c_str(), date);
}

void ResetOptions(const char* argv0) {
  memset(&g_options, 0, sizeof g_options);
  strcpy(g_options.language, "ENGLISH");
  // Program name: after the last separator, up to the first '.'.
  const char* base = argv0;
  for (const char* p = argv0; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  size_t n = strcspn(base, ".");
  if (n > static_cast<size_t>(kPathMax)) n = kPathMax;
  memcpy(g_options.programName, base, n);
  g_options.programName[n] = '\0';
}

// Defaults that depend on the source, and the output base name. Returns
// false when the base name would be too long.
bool DeriveNames() {
  if (!g_run.tempPathGiven) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) && strlen(cwd) < static_cast<size_t>(kPathMax)) SetPath(g_options.tempPath, cwd);
    else strcpy(g_options.tempPath, "./");
  }
  const char* source = g_options.sourceName;
  const char* slash = strrchr(source, '/');
  const char* base = slash ? slash + 1 : source;
  if (!g_run.outputPathGiven) {
    if (slash) CopyCut(g_options.outputPath, source, static_cast<size_t>(base - source));
    else strcpy(g_options.outputPath, "./");
  }
  char name[kPathMax + 1];
  if (g_run.outputNameGiven) {
    strcpy(name, g_options.outputName);
  } else {
    strcpy(g_options.sourceRecordName, base);
    strcpy(name, base);
    // Only a '.' among the last four characters starts an extension.
    size_t len = strlen(name);
    char* dot = strrchr(name, '.');
    if (dot && static_cast<size_t>(dot - name) + 4 >= len) *dot = '\0';
    strcpy(g_options.outputName, name);
  }
  if (strlen(g_options.outputPath) + strlen(name) >= static_cast<size_t>(kPathMax)) return false;
  strcpy(g_options.outputBase, g_options.outputPath);
  strcat(g_options.outputBase, name);
  return true;
}

// The option pass: options, the source name and the counted errors.
void OptionPass(int argc, char** argv, const std::vector<bool>& skip) {
  bool haveSource = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (skip[i] || !arg) continue;
    if (IsOption(arg)) {
      Option(arg);
    } else if (!haveSource) {
      haveSource = true;
      if (strlen(arg) > static_cast<size_t>(kPathMax)) {
        KscPrintf("file name too long\n");
        ++g_run.optionErrors;
        continue;
      }
      strcpy(g_options.sourceName, arg);
      ToHostSeparators(g_options.sourceName);
    } else {
      KscPrintf("more than one file name\n");
      ++g_run.optionErrors;
    }
  }
}

// The command line. Returns false when the run ends here (help or error).
bool CommandLine(int argc, char** argv) {
  std::vector<bool> skip(static_cast<size_t>(argc), false);
  std::vector<Redirection> redirections;
  RedirectionPass(argc, argv, skip, redirections);
  // Whether a redirection may be opened is known only after the option
  // pass; what that pass prints is held until the banner is out.
  char* held = nullptr;
  size_t heldSize = 0;
  FILE* hold = nullptr;
  if (redirections.empty()) {
    PrintBanner();
  } else {
    hold = open_memstream(&held, &heldSize);
    if (!hold) throw std::bad_alloc();
    KscSetOut(hold);
  }
  OptionPass(argc, argv, skip);
  bool derived = false;
  if (!g_options.help && g_run.optionErrors == 0 && g_options.sourceName[0] != '\0') {
    derived = DeriveNames();
    if (!derived) ++g_run.optionErrors;
  }
  if (hold) {
    KscSetOut(g_run.callerOut);
    fclose(hold);
  }
  const char* refused = nullptr;
  for (const Redirection& r : redirections)
    if (!refused && ReplacesRunFile(r.name, derived)) refused = r.name;
  if (hold) {
    if (!refused) OpenRedirections(redirections);
    PrintBanner();
    fwrite(held, 1, heldSize, KscOut());
    free(held);
  }
  if (refused) {
    KscPrintf("could not create file \"%s\".\n", refused);
    ReportError(81);
    return false;
  }
  if (g_options.help) return false;
  if (g_run.optionErrors != 0) {
    ReportError(92);
    return false;
  }
  if (g_options.sourceName[0] == '\0') {
    KscPrintf("error: no input file specified\n");
    ++g_run.optionErrors;
    ReportError(92);
    return false;
  }
  return true;
}

bool CreateOutput(bool (*open)(const char*), const char* name, bool* isOpen) {
  // Creating an output empties it: never the source under an output's name.
  *isOpen = !SameFile(name, g_options.sourceName) && open(name);
  if (!*isOpen) {
    KscPrintf("could not create file \"%s\".\n", name);
    ReportError(81);
  }
  return *isOpen;
}

void OpenFiles() {
  RunState& r = g_run;
  const char* base = g_options.outputBase;
  snprintf(r.lngName, sizeof r.lngName, "%s.lng", base);
  snprintf(r.ksaName, sizeof r.ksaName, "%s.ksa", base);
  snprintf(r.appName, sizeof r.appName, "%s.app", base);
  snprintf(r.dbgName, sizeof r.dbgName, "%s.ksd", base);
  OpenSource(g_options.sourceName);
  if (Failed()) return;
  r.sourceOpen = true;
  if (!CreateOutput(LngOpen, r.lngName, &r.lngOpen)) return;
  if (!CreateOutput(KsaOpen, r.ksaName, &r.ksaOpen)) return;
  if (strlen(g_options.tempPath) + strlen("codetab.tmp") >= 256) {
    KscPrintf("path for file \"codetab.tmp\" too long.\n");
    ReportError(81);
    return;
  }
  // Each run has a scratch file of its own, so that two compiles in one
  // directory never write into each other's code.
  r.scratchOpen = GenOpenScratch(g_options.tempPath);
  if (!r.scratchOpen) {
    KscPrintf("could not create file \"%scodetab.tmp\".\n", g_options.tempPath);
    ReportError(81);
    return;
  }
  if (!CreateOutput(AppOpen, r.appName, &r.appOpen)) return;
  if (g_options.debugInfo || g_options.sysSymbols) {
    if (!CreateOutput(DbgOpen, r.dbgName, &r.dbgOpen)) return;
    if (g_options.debugInfo) DbgSourceRecord(g_options.sourceRecordName);
    if (g_options.sysSymbols) DbgVersionRecord(g_options.programName, true);
  }
}

void IncludeBegins(const char* nameAsWritten) { DbgIncludeBegin(nameAsWritten); }
void IncludeEnds(const char* nameAsWritten, const char* hex32) { DbgIncludeEnd(nameAsWritten, hex32); }

void Compile() {
  // The include records of the debug information and the statistics at
  // the end belong to phases above the scanner and the diagnostics.
  if (g_options.debugInfo) SetIncludeObserver({IncludeBegins, IncludeEnds});
  if (g_options.statistics) SetStatisticsPrinter(PrintStatistics);
  InitLexer();
  if (Failed()) return;
  g_typeNumbers = g_options.debugInfo || g_options.sysSymbols;
  ResetTables();
  ResetTokens();
  KsaReset();
  EnterBuiltins();
  if (Failed()) return;
  DbgReset();
  EnterInstrumentEnvironment();
  if (Failed()) return;
  if (g_options.genTables) {
    WriteGeneratedTables();
    if (Failed()) return;
  }
  GenReset();
  ParserReset();
  LookupOrEnterName("Err");
  if (Failed()) return;
  NextToken();
  if (Failed()) return;
  ParseProgram();
}

void Announce(bool kept, const char* name) {
  if (kept) KscPrintf("%s created\n", name);
}

void CloseDown(bool compiled) {
  RunState& r = g_run;
  if (compiled) {
    // The verdict comes after every output has been written and checked:
    // a run whose outputs did not reach the disk never says it succeeded.
    if (!Failed()) {
      PointAtEndOfSource();
      KsaWrite();
      if (!Failed()) ReportError(0);
    }
    DbgFree();
    FreeTables();
  }
  bool remove = Failed();
  if (r.ksaOpen) {
    KsaClose(remove);
    Announce(!remove, r.ksaName);
  }
  GenCloseScratch(true);
  if (r.lngOpen) {
    LngClose(remove);
    Announce(!remove, r.lngName);
  }
  if (r.sourceOpen) CloseSource();
  if (r.appOpen) {
    bool removeApp = remove || !AppWritten();
    AppClose(removeApp);
    Announce(!removeApp, r.appName);
  }
  if (r.dbgOpen) {
    DbgClose(remove);
    Announce(!remove, r.dbgName);
  }
  // The writers above still needed the names.
  FreeNameTable();
}

void EndRun() {
  fflush(KscOut());
  if (g_run.redirect) {
    fclose(g_run.redirect);
    g_run.redirect = nullptr;
  }
  KscSetOut(g_run.callerOut);
  SetIncludeObserver({});
  SetStatisticsPrinter(nullptr);
}

// Every piece of process-wide state that a run reads, back to where a
// fresh process starts, so that one run never depends on the one before.
void ResetRun() {
  SetIncludeObserver({});
  SetStatisticsPrinter(nullptr);
  ResetDiagnostics();
  ResetSource();
  GenCloseScratch(true);
  GenReset();
  g_run = RunState{};
  g_run.callerOut = KscOut() == stdout ? nullptr : KscOut();
}

int Run(int argc, char** argv) {
  ResetRun();
  if (argc < 1 || !argv || !argv[0]) {
    KscPrintf("Assertion failed: argv[0] != NULL, file ksc_util.cpp, line %d\n", __LINE__);
    fflush(KscOut());
    return 2;
  }
  ResetOptions(argv[0]);
  if (CommandLine(argc, argv)) {
    OpenFiles();
    bool compiled = false;
    if (!Failed()) {
      compiled = true;
      Compile();
    }
    CloseDown(compiled);
  }
  EndRun();
  return g_resultCode;
}

// A failed allocation anywhere below ends the run like any other error:
// the diagnostic, every file closed and every partial output deleted.
int OutOfMemory() {
  try {
    ReportError(77);
  } catch (const std::bad_alloc&) {
    g_resultCode = 2;
  }
  try {
    CloseDown(false);
  } catch (const std::bad_alloc&) {
    RemovePartialFiles();
  }
  DbgFree();
  FreeTables();
  FreeNameTable();
  GenCloseScratch(true);
  CloseSource();
  EndRun();
  return 2;
}

// The run reads and writes numbers with a decimal point whatever locale
// the caller has set (the environment runs under the user's, whose
// separator may be a comma). The switch holds for this thread and this run
// only, and is undone on every way out.
class CLocaleScope {
public:
  CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_) caller_ = uselocale(c_);
  }
  ~CLocaleScope() {
    if (!c_) return;
    uselocale(caller_);
    freelocale(c_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
  locale_t c_;
  locale_t caller_ = static_cast<locale_t>(nullptr);
};

}  // namespace

int ksc_main(int argc, char** argv) {
  CLocaleScope locale;
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

void ksc_remove_partial_outputs(void) { RemovePartialFiles(); }

const char* ksc_get_last_error(long* line, int* column, int* errorNumber) {
  if (line) *line = g_lastError.line;
  if (column) *column = g_lastError.column;
  if (errorNumber) *errorNumber = g_lastError.number;
  return g_lastError.number != 0 ? g_lastError.file : nullptr;
}

void ksc_set_output(FILE* stream) { KscSetOut(stream); }

std::mutex& ksc_run_lock() {
  static std::mutex lock;
  return lock;
}
