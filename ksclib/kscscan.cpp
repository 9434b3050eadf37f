// Scanner: the block reader with one digest per file, the line reader,
// next token, the one-level include, the name table and the constant
// string pool.
#include "kscscan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <string>

#include "util/KSSearchList.h"
#include "util/MD5.h"
#include "kscconf.h"
#include "kscdiag.h"
#include "kscfile.h"

Token g_token;

namespace {

constexpr int kBlockSize = 1024;
constexpr int kEndOfData = -1;

// Reading state of one file: the main source, or the include file that
// stands in for it for a while.
struct Stream {
  FILE* file = nullptr;
  uint8_t block[kBlockSize];
  uint16_t pos = 0, count = 0;
  bool exhausted = false;      // a short or failed read: no more blocks
  bool afterCR = false;        // the last byte read was a carriage return
  std::unique_ptr<MD5> digest;
};

Stream g_main;
Stream g_include;
bool g_inInclude;
std::unique_ptr<MD5> g_finalMainDigest;  // kept until the next run for the writers

// Line and token position.
char g_line[kLineMax + 1];
int g_lineLength;
int g_pos;          // index of the next character to look at
int g_tokenColumn;  // 0-based column at which the current token begins
bool g_needLine;
bool g_endOfFile;
int32_t g_mainLine, g_includeLine;
// The last line of the main source that held any byte, and its length:
// where the end of the source is.
int32_t g_mainLastLine;
int g_mainLastLength;
IncludeObserver g_includeObserver;

char g_includePath[kPathMax + 1];     // resolved path of the include file
char g_includeWritten[kPathMax + 1];  // the name as written after #include
int32_t g_previousCode;               // code of the token before the current one
bool g_readingIncludeName;            // between "#include" and its file name

Stream& Current() { return g_inInclude ? g_include : g_main; }

// Returns the next byte of the current file, or kEndOfData.
int GetByte() {
  Stream& s = Current();
  if (s.pos >= s.count) {
    if (s.exhausted || !s.file) return kEndOfData;
    size_t n = fread(s.block, 1, kBlockSize, s.file);
    s.count = static_cast<uint16_t>(n);
    s.pos = 0;
    if (n < static_cast<size_t>(kBlockSize)) s.exhausted = true;
    if (n == 0) return kEndOfData;
    if (s.digest) s.digest->Update(s.block, n);
  }
  return s.block[s.pos++];
}

// One line into the line buffer. A carriage return ends a line; a line
// feed right after one is dropped, any other line feed ends a line too.
// Returns the length, or kEndOfData when no byte was left.
int ReadLine(bool* tooLong) {
  Stream& s = Current();
  int len = 0;
  bool any = false;
  *tooLong = false;
  for (;;) {
    if (s.pos >= s.count) {
      if (GetByte() == kEndOfData) {  // reads the next block
        if (!any) {
          g_line[0] = '\0';
          return kEndOfData;
        }
        break;
      }
      --s.pos;
    }
    const uint8_t* p = s.block + s.pos;
    size_t avail = static_cast<size_t>(s.count - s.pos);
    // A carriage return always ends a line, so only a line's first byte
    // can be the line feed of a CR LF pair.
    if (s.afterCR) {
      s.afterCR = false;
      if (*p == '\n') {
        ++s.pos;
        continue;
      }
    }
    // The bytes up to the first line end in this block, copied as a run.
    size_t run = avail;
    if (const void* lf = memchr(p, '\n', avail)) run = static_cast<size_t>(static_cast<const uint8_t*>(lf) - p);
    if (const void* cr = memchr(p, '\r', run)) run = static_cast<size_t>(static_cast<const uint8_t*>(cr) - p);
    size_t room = static_cast<size_t>(kLineMax - len);
    size_t kept = run < room ? run : room;
    memcpy(g_line + len, p, kept);
    len += static_cast<int>(kept);
    if (run > room) *tooLong = true;
    if (run > 0) any = true;
    s.pos = static_cast<uint16_t>(s.pos + run);
    if (run < avail) {
      s.afterCR = p[run] == '\r';
      ++s.pos;
      any = true;
      break;
    }
  }
  g_line[len] = '\0';
  return len;
}

int32_t& LineCounter() { return g_inInclude ? g_includeLine : g_mainLine; }

// Skips and counts empty lines; sets the end-of-file flag at the end.
void GetNextLine() {
  g_pos = 0;
  g_tokenColumn = 0;
  for (;;) {
    bool tooLong = false;
    int len = ReadLine(&tooLong);
    ++LineCounter();
    if (tooLong) ReportWarning(95);
    if (len == kEndOfData) {
      g_lineLength = 0;
      g_endOfFile = true;
      return;
    }
    if (!g_inInclude) {
      g_mainLastLine = g_mainLine;
      g_mainLastLength = len;
    }
    if (len > 0) {
      g_lineLength = len;
      g_needLine = false;
      return;
    }
  }
}

// ---- name table ----

struct NameEntry {
  char* text;
  int32_t length;
  int32_t code;
  int32_t sub;
};

// Entries in the order they were made; a hash index without regard to case
// finds them. Nothing reads the names in sorted order, so none is kept.
// Slots hold the entry number + 1, 0 marks an empty slot; the index has
// more than twice the slots the table can fill, so probing always ends.
NameEntry g_names[kNameTableMax];
int g_nameCount;
constexpr uint32_t kNameIndexSlots = 1u << 15;
static_assert(kNameIndexSlots > 2 * kNameTableMax, "the name index must stay sparse");
uint16_t g_nameIndex[kNameIndexSlots];

// The name copies live in blocks that are freed together at the close-down
// instead of one allocation per name.
constexpr size_t kNameBlockSize = 16384;
struct NameBlock {
  NameBlock* previous;
  size_t used;
  char text[kNameBlockSize];
};
NameBlock* g_nameBlocks;
// The entry found or made last and its hash, which the next table to look
// the name up needs too.
const char* g_lastName;
uint32_t g_lastNameHash;

char* CopyName(const char* text, size_t len) {
  if (!g_nameBlocks || g_nameBlocks->used + len + 1 > kNameBlockSize) {
    NameBlock* b = new (std::nothrow) NameBlock;
    if (!b) return nullptr;
    b->previous = g_nameBlocks;
    b->used = 0;
    g_nameBlocks = b;
  }
  char* copy = g_nameBlocks->text + g_nameBlocks->used;
  memcpy(copy, text, len + 1);
  g_nameBlocks->used += len + 1;
  return copy;
}

// FNV-1a over `len` bytes, optionally with ASCII letters folded to lower
// case (names are found without regard to case, pooled texts exactly).
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr struct LowerCase {
  uint8_t of[256] = {};
  constexpr LowerCase() {
    for (int c = 0; c < 256; ++c) of[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
} kLowerCase;

uint32_t Fnv1a(const char* text, size_t len, bool foldCase) {
  uint32_t h = kFnvBasis;
  if (foldCase) {
    for (size_t i = 0; i < len; ++i) h = (h ^ kLowerCase.of[static_cast<unsigned char>(text[i])]) * kFnvPrime;
  } else {
    for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * kFnvPrime;
  }
  return h;
}

// The slot that holds the name (of `len` characters, hashed with its case
// folded), or the empty slot where it belongs.
uint32_t NameSlot(const char* text, size_t len, uint32_t hash) {
  uint32_t slot = hash & (kNameIndexSlots - 1);
  for (;; slot = (slot + 1) & (kNameIndexSlots - 1)) {
    uint16_t at = g_nameIndex[slot];
    if (at == 0) return slot;
    const NameEntry& e = g_names[at - 1];
    // A name is mostly written as it was first spelled: exact bytes first.
    if (static_cast<size_t>(e.length) == len &&
        (memcmp(e.text, text, len) == 0 || CompareNoCase(e.text, text) == 0))
      return slot;
  }
}

uint32_t NameSlot(const char* text, size_t len) { return NameSlot(text, len, Fnv1a(text, len, true)); }

// Makes a new entry in the empty index slot `slot`.
NameEntry* AddName(uint32_t slot, const char* text, size_t len, int32_t code, int32_t sub) {
  if (g_nameCount >= kNameTableMax) {
    ReportError(65);
    return nullptr;
  }
  char* copy = CopyName(text, len);
  if (!copy) {
    ReportError(77);
    return nullptr;
  }
  g_names[g_nameCount] = {copy, static_cast<int32_t>(len), code, sub};
  g_nameIndex[slot] = static_cast<uint16_t>(g_nameCount + 1);
  return &g_names[g_nameCount++];
}

void EnterKeyword(const char* text, int32_t code, int32_t sub) {
  size_t len = strlen(text);
  uint32_t slot = NameSlot(text, len);
  if (g_nameIndex[slot] != 0) {
    ReportError(72);
    return;
  }
  AddName(slot, text, len, code, sub);
}

struct Keyword {
  const char* text;
  int32_t code, sub;
};
const Keyword kKeywords[] = {
    {"and", tLogicOp, sAnd},   {"as", tAs, 0},          {"byval", tByval, 0},
    {"call", tCall, 0},        {"case", tCase, 0},      {"const", tConst, 0},
    {"dim", tDim, 0},          {"do", tDo, 0},          {"else", tElse, 0},
    {"elseif", tElseif, 0},    {"end", tEnd, 0},        {"exit", tExit, 0},
    {"for", tFor, 0},          {"function", tFunction, 0}, {"global", tGlobal, 0},
    {"if", tIf, 0},            {"include", tInclude, 0}, {"label", tLabel, 0},
    {"loop", tLoop, 0},        {"mod", tArithOp, sMod}, {"next", tNext, 0},
    {"not", tLogicOp, sNot},   {"on", tOn, 0},          {"or", tLogicOp, sOr},
    {"program", tProgram, 0},  {"select", tSelect, 0},  {"step", tStep, 0},
    {"string", tStringKw, 0},  {"sub", tSub, 0},        {"then", tThen, 0},
    {"to", tTo, 0},            {"type", tType, 0},      {"until", tUntil, 0},
    {"while", tWhile, 0},      {"write", tWrite, 0},
};

// ---- constant string pool ----

char g_pool[kStringPoolSize];
// Identical texts are stored once and the first one stored wins; a hash
// index over the pool finds it without walking every text. Slots hold
// offset + 1, 0 marks an empty slot; the pool holds fewer texts than half
// the slots, so probing always ends.
constexpr uint32_t kPoolIndexSlots = 1u << 17;
static_assert(kPoolIndexSlots >= 2 * kStringPoolSize, "the pool index must stay sparse");
uint32_t g_poolIndex[kPoolIndexSlots];
uint32_t g_poolSize;  // never above 65535
uint16_t g_poolCount;

// Empties the pool, clearing only the index slots its texts took: most
// programs store few texts, and the index is large.
void ClearPool() {
  for (uint32_t at = 0; at < g_poolSize;) {
    size_t len = strlen(g_pool + at);
    uint32_t slot = Fnv1a(g_pool + at, len, false) & (kPoolIndexSlots - 1);
    // Slots cleared before may lie on the way: walk on to the text's own.
    for (uint32_t step = 0; step < kPoolIndexSlots && g_poolIndex[slot] != at + 1; ++step)
      slot = (slot + 1) & (kPoolIndexSlots - 1);
    if (g_poolIndex[slot] == at + 1) g_poolIndex[slot] = 0;
    at += static_cast<uint32_t>(len) + 1;
  }
  g_poolSize = 0;
  g_poolCount = 0;
}

// ---- tokens ----

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
int At(int i) { return i < g_lineLength ? static_cast<unsigned char>(g_line[i]) : 0; }

// Bytes that continue a word: 1, and 2 for the upper-case letters, whose
// case the name index folds.
constexpr struct WordClass {
  uint8_t of[256] = {};
  constexpr WordClass() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = 2;
    for (int c = '0'; c <= '9'; ++c) of[c] = 1;
    of[static_cast<int>('_')] = 1;
    of[static_cast<int>('$')] = 1;
  }
} kWordClass;

const char* EnterWord(const char* name, size_t length, uint32_t hash);

// The word is hashed as it is read: the name table needs no second pass.
void ScanWord() {
  char* word = g_token.text;
  int n = 0;
  uint32_t hash = kFnvBasis;
  int pos = g_pos;
  for (; pos < g_lineLength; ++pos) {
    unsigned char c = static_cast<unsigned char>(g_line[pos]);
    uint8_t cls = kWordClass.of[c];
    if (cls == 0) break;
    if (n < kNameMax) {
      word[n++] = static_cast<char>(c);
      hash = (hash ^ (cls == 2 ? c + ('a' - 'A') : c)) * kFnvPrime;
    }
  }
  g_pos = pos;
  word[n] = '\0';
  EnterWord(word, static_cast<size_t>(n), hash);
}

// The decimal point is always ".", whatever locale the caller (the
// environment runs under the user's) has set.
double ParseReal(const char* text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale ? strtod_l(text, nullptr, cLocale) : strtod(text, nullptr);
}

void ScanNumber() {
  int start = g_pos;
  bool real = false;
  while (IsDigit(At(g_pos))) ++g_pos;
  if (At(g_pos) == '.') {
    real = true;
    ++g_pos;
    while (IsDigit(At(g_pos))) ++g_pos;
  }
  if (At(g_pos) == 'E' || At(g_pos) == 'e') {
    real = true;
    ++g_pos;
    if (At(g_pos) == '+' || At(g_pos) == '-') ++g_pos;
    if (!IsDigit(At(g_pos))) {
      ReportError(4);
      return;
    }
    while (IsDigit(At(g_pos))) ++g_pos;
  }
  int len = g_pos - start;  // a line holds at most kLineMax characters
  memcpy(g_token.text, g_line + start, static_cast<size_t>(len));
  g_token.text[len] = '\0';
  if (real) {
    g_token.code = tReal;
    g_token.realValue = ParseReal(g_token.text);
  } else {
    // Out-of-range values take the nearest representable one.
    int64_t value = 0;
    for (const char* p = g_token.text; *p; ++p) {
      value = value * 10 + (*p - '0');
      if (value > INT32_MAX) {
        value = INT32_MAX;
        break;
      }
    }
    g_token.code = tInteger;
    g_token.intValue = static_cast<int32_t>(value);
  }
}

// A string literal from the opening quote at g_pos.
void ScanString() {
  int i = g_pos + 1;
  int close = -1;
  for (int j = i; j < g_lineLength && g_line[j]; ++j) {
    if (g_line[j] != '"') continue;
    if (At(j + 1) == '"') {
      ++j;
      continue;
    }
    close = j;
    break;
  }
  int end = close >= 0 ? close : static_cast<int>(strnlen(g_line + i, static_cast<size_t>(g_lineLength - i))) + i;
  int n = 0;
  bool ended = false;  // a decoded zero byte ends the text
  // Sources written on Windows name include files with single backslashes
  // ("inc\defs.ksi"): there a backslash that starts no escape is kept.
  const bool includeName = g_previousCode == tInclude;
  while (i < end) {
    int c = static_cast<unsigned char>(g_line[i]);
    if (c == '"') {
      i += 2;  // a doubled quote stands for one
    } else if (c == '\\') {
      // \\ is one backslash, \dNNN the byte NNN (below 256).
      int e = i + 1 < end ? At(i + 1) : 0;
      if (e == '\\') {
        i += 2;
      } else if ((e == 'd' || e == 'D') && i + 4 < end && IsDigit(At(i + 2)) &&
                 IsDigit(At(i + 3)) && IsDigit(At(i + 4))) {
        c = (At(i + 2) - '0') * 100 + (At(i + 3) - '0') * 10 + (At(i + 4) - '0');
        if (c > 255) {
          ReportError(2);
          return;
        }
        i += 5;
      } else if (includeName) {
        ++i;  // a Windows path separator in an include name stays itself
      } else {
        ReportError(2);
        return;
      }
    } else {
      ++i;
    }
    if (c == 0) ended = true;
    if (!ended && n < kTokenTextMax) g_token.text[n++] = static_cast<char>(c);
  }
  g_token.text[n] = '\0';
  if (close >= 0) {
    g_pos = close + 1;
  } else {
    g_pos = g_lineLength;
    ReportWarning(3);
  }
  if (g_previousCode == tInclude) {
    strncpy(g_includeWritten, g_token.text, kPathMax);
    g_includeWritten[kPathMax] = '\0';
  }
  int32_t offset = AddString(g_token.text);
  if (offset < 0) return;
  g_token.code = tString;
  g_token.stringRef = static_cast<uint16_t>(offset);
}

// Opens `path` on `s` from its first byte with a digest of its own;
// `failure` starts the message printed before error 81.
bool StartStream(Stream& s, const char* path, const char* failure) {
  // A directory, a named pipe or a device is no source: refused before
  // anything can wait on it.
  FILE* f = OpenSourceInput(path);
  if (!f) {
    KscPrintf("%s \"%s\".\n", failure, path);
    ReportError(81);
    return false;
  }
  s.file = f;
  s.pos = s.count = 0;
  s.exhausted = false;
  s.afterCR = false;
  s.digest.reset(new (std::nothrow) MD5());
  if (!s.digest) {
    fclose(s.file);
    s.file = nullptr;
    ReportError(77);
    return false;
  }
  return true;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  return SourceHeldByReader(path) || (stat(path, &st) == 0 && S_ISREG(st.st_mode));
}

// Joins a directory and a name with one '/'; false when the result would
// not fit the path buffer.
bool JoinPath(std::string* out, const std::string& dir, const char* name) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  *out = d.empty() ? std::string(name) : (d == "/" ? d : d + "/") + name;
  return out->size() < static_cast<size_t>(kPathMax);
}

// The include search: the working directory, each directory of INCLUDE,
// then beside the main source. Returns false after an error.
bool ResolveInclude(const char* name) {
  std::string found;
  std::string candidate;
  if (name[0] != '\0') {
    if (name[0] == '/') {
      if (IsRegularFile(name)) found = name;
    } else {
      char cwd[PATH_MAX];
      if (IsRegularFile(name) && getcwd(cwd, sizeof cwd) && JoinPath(&candidate, cwd, name))
        found = candidate;
      std::string dirs = IncludeSearchPath();
      size_t start = 0;
      while (found.empty() && start <= dirs.size()) {
        size_t stop = dirs.find_first_of(kSearchListSeparators, start);
        if (stop == std::string::npos) stop = dirs.size();
        std::string dir = dirs.substr(start, stop - start);
        if (!dir.empty() && JoinPath(&candidate, dir, name) && IsRegularFile(candidate.c_str()))
          found = candidate;
        start = stop + 1;
      }
    }
  }
  if (found.empty()) {
    const char* source = g_options.sourceName;
    if (strlen(source) < 2) {
      ReportError(82);
      return false;
    }
    const char* slash = strrchr(source, '/');
    if (slash) JoinPath(&found, std::string(source, static_cast<size_t>(slash - source + 1)), name);
    else found = name;
  }
  if (found.size() >= static_cast<size_t>(kPathMax)) {
    // A name that no file system call can take: a file error, as for a
    // scratch path that is too long.
    KscPrintf("path for file \"%s\" too long.\n", name);
    ReportError(81);
    return false;
  }
  strcpy(g_includePath, found.c_str());
  return true;
}

// The include file is the main source itself: by its very name, or by
// being the same file under another name. Names differ by case on Linux.
bool IsMainSource(const char* path) {
  return strcmp(path, g_options.sourceName) == 0 || SameFile(path, g_options.sourceName);
}

void BeginInclude() {
  char name[kPathMax + 1];
  strcpy(name, g_includeWritten);
  for (char* p = name; *p; ++p)
    if (*p == '\\') *p = '/';
  if (!ResolveInclude(name)) return;
  if (IsMainSource(g_includePath)) {
    ReportError(94);
    return;
  }
  if (g_includeObserver.begin) g_includeObserver.begin(g_includeWritten);
  if (!StartStream(g_include, g_includePath, "could not open input file")) return;
  g_inInclude = true;
  g_includeLine = 0;
}

void EndInclude() {
  if (g_include.file) fclose(g_include.file);
  g_include.file = nullptr;
  if (g_includeObserver.end) {
    std::string hex = g_include.digest ? g_include.digest->HexDigest() : std::string(32, '0');
    g_includeObserver.end(g_includeWritten, hex.c_str());
  }
  g_include.digest.reset();
  g_inInclude = false;
  g_endOfFile = false;
}

// "#" at g_pos in the main source: the directive up to its string; the
// include file then stands in for the main source's following lines.
void IncludeDirective() {
  ++g_pos;
  int c = At(g_pos);
  if (c >= 1 && c <= ' ') {
    ReportError(93);
    return;
  }
  if (!IsLetter(c)) {
    ReportError(84);
    return;
  }
  g_tokenColumn = g_pos;
  ScanWord();
  if (g_token.code != tInclude) {
    ReportError(84);
    return;
  }
  g_previousCode = tInclude;
  g_includeWritten[0] = '\0';
  g_readingIncludeName = true;
  NextToken();
  g_readingIncludeName = false;
  if (Failed()) return;
  if (g_token.code != tString) {
    ReportError(35);
    return;
  }
  BeginInclude();
}

}  // namespace

void OpenSource(const char* sourceName) {
  ResetSource();
  if (!StartStream(g_main, sourceName, "could not open source file")) return;
  // The first block now, so that the digest starts with the file.
  int c = GetByte();
  if (c != kEndOfData) --g_main.pos;
}

void CloseSource() {
  if (g_include.file) fclose(g_include.file);
  g_include.file = nullptr;
  g_include.digest.reset();
  if (g_main.file) fclose(g_main.file);
  g_main.file = nullptr;
  g_inInclude = false;
}

void ResetSource() {
  CloseSource();
  g_main.digest.reset();
  g_finalMainDigest.reset();
  g_main.pos = g_main.count = 0;
  g_main.exhausted = false;
  g_main.afterCR = false;
  g_mainLine = g_includeLine = 0;
  g_mainLastLine = 0;
  g_mainLastLength = 0;
  g_line[0] = '\0';
  g_lineLength = 0;
  g_pos = 0;
  g_tokenColumn = 0;
  g_needLine = true;
  g_endOfFile = false;
  g_includePath[0] = '\0';
  g_includeWritten[0] = '\0';
  g_previousCode = tInvalid;
  g_readingIncludeName = false;
  g_token = Token{};
}

void InitLexer() {
  g_mainLine = g_includeLine = 0;
  g_needLine = true;
  g_endOfFile = false;
  FreeNameTable();
  ClearPool();
  for (const Keyword& k : kKeywords) {
    EnterKeyword(k.text, k.code, k.sub);
    if (Failed()) return;
  }
}

void NextToken() {
  if (Failed()) return;
  g_previousCode = g_token.code;
  g_token.firstOfLine = false;
  g_token.code = tInvalid;
  g_token.sub = 0;
  g_token.text[0] = '\0';
  for (;;) {
    if (g_needLine) {
      GetNextLine();
      if (Failed()) return;
      g_token.firstOfLine = true;
    }
    if (g_endOfFile) {
      if (!g_inInclude) {
        g_needLine = true;
        g_tokenColumn = 0;
        g_token.code = tEndOfSource;
        return;
      }
      EndInclude();
      if (Failed()) return;
      g_needLine = true;
      continue;
    }
    // Bytes 1 to 32 are blanks; the line ends with a zero byte.
    int pos = g_pos;
    while (static_cast<unsigned char>(g_line[pos] - 1) < ' ') ++pos;
    g_pos = pos;
    int c = At(g_pos);
    if (c == 0 || c == '\'') {  // end of line or comment
      g_needLine = true;
      continue;
    }
    g_tokenColumn = g_pos;
    if (IsLetter(c)) {
      ScanWord();
      return;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(At(g_pos + 1)))) {
      ScanNumber();
      return;
    }
    if (c == '"') {
      ScanString();
      return;
    }
    if (c == '#') {
      // Another directive where the file name belongs is no name.
      if (g_readingIncludeName) {
        ReportError(35);
        return;
      }
      if (g_inInclude) {
        ReportWarning(85);
        g_needLine = true;
        continue;
      }
      bool first = g_token.firstOfLine;
      IncludeDirective();
      if (Failed()) return;
      // The directive is no token: go on with the rest of its line.
      g_previousCode = tInvalid;
      g_token.firstOfLine = first;
      g_token.code = tInvalid;
      continue;
    }
    ++g_pos;
    int next = At(g_pos);
    g_token.sub = 0;
    switch (c) {
      case '(': g_token.code = tLParen; break;
      case ')': g_token.code = tRParen; break;
      case ',': g_token.code = tComma; break;
      case '.': g_token.code = tPeriod; break;
      case ':': g_token.code = tColon; break;
      case '+': g_token.code = tArithOp; g_token.sub = sPlus; break;
      case '-': g_token.code = tArithOp; g_token.sub = sMinus; break;
      case '*': g_token.code = tArithOp; g_token.sub = sTimes; break;
      case '\\': g_token.code = tArithOp; g_token.sub = sIntDiv; break;
      case '/': g_token.code = tArithOp; g_token.sub = sDiv; break;
      case '^': g_token.code = tArithOp; g_token.sub = sPower; break;
      case '=': g_token.code = tRelOp; g_token.sub = sEq; break;
      case '<':
        g_token.code = tRelOp;
        if (next == '=') g_token.sub = sLe, ++g_pos;
        else if (next == '>') g_token.sub = sNe, ++g_pos;
        else g_token.sub = sLt;
        break;
      case '>':
        g_token.code = tRelOp;
        if (next == '=') g_token.sub = sGe, ++g_pos;
        else g_token.sub = sGt;
        break;
      default:
        g_token.code = tInvalid;
        ReportError(1);
        return;
    }
    int len = g_pos - g_tokenColumn;
    memcpy(g_token.text, g_line + g_tokenColumn, static_cast<size_t>(len));
    g_token.text[len] = '\0';
    return;
  }
}

const char* LookupOrEnterName(const char* text) {
  char name[kNameMax + 1];
  size_t n = strnlen(text, kNameMax);
  memcpy(name, text, n);
  name[n] = '\0';
  return EnterWord(name, n, Fnv1a(name, n, true));
}

namespace {

const char* EnterWord(const char* name, size_t n, uint32_t hash) {
  const NameEntry* e;
  uint32_t slot = NameSlot(name, n, hash);
  if (g_nameIndex[slot] != 0) {
    e = &g_names[g_nameIndex[slot] - 1];
  } else {
    e = AddName(slot, name, n, tIdent, 0);
    if (!e) return nullptr;
  }
  g_token.code = e->code;
  g_token.sub = e->sub;
  g_token.ident = e->text;
  g_lastName = e->text;
  g_lastNameHash = hash;
  return e->text;
}

}  // namespace

uint32_t NameHash(const char* text) {
  return text == g_lastName ? g_lastNameHash : Fnv1a(text, strlen(text), true);
}

int NameCount() { return g_nameCount; }

void FreeNameTable() {
  if (g_nameCount > 0) memset(g_nameIndex, 0, sizeof g_nameIndex);
  g_nameCount = 0;
  g_lastName = nullptr;  // its block goes now
  while (NameBlock* b = g_nameBlocks) {
    g_nameBlocks = b->previous;
    delete b;
  }
}


int32_t AddString(const char* text) {
  size_t len = strlen(text);
  uint32_t slot = Fnv1a(text, len, false) & (kPoolIndexSlots - 1);
  for (; g_poolIndex[slot] != 0; slot = (slot + 1) & (kPoolIndexSlots - 1)) {
    const char* stored = g_pool + (g_poolIndex[slot] - 1);
    if (strlen(stored) == len && memcmp(stored, text, len) == 0)
      return static_cast<int32_t>(g_poolIndex[slot] - 1);
  }
  if (g_poolSize + len + 1 > kStringPoolSize - 1) {
    ReportError(68);
    return -1;
  }
  int32_t offset = static_cast<int32_t>(g_poolSize);
  memcpy(g_pool + g_poolSize, text, len + 1);
  g_poolSize += static_cast<uint32_t>(len) + 1;
  ++g_poolCount;
  g_poolIndex[slot] = static_cast<uint32_t>(offset) + 1;
  return offset;
}

const char* PoolText(uint16_t offset) { return offset < g_poolSize ? g_pool + offset : ""; }

int PoolTextLength(uint16_t offset) { return static_cast<int>(strlen(PoolText(offset))); }

uint16_t PoolSize() { return static_cast<uint16_t>(g_poolSize); }

uint16_t PoolCount() { return g_poolCount; }

const char* PoolData() { return g_pool; }

bool TokenIsWord(const char* word) {
  return g_token.code == tIdent && g_token.ident && CompareNoCase(g_token.ident, word) == 0;
}

void SetIncludeObserver(IncludeObserver observer) { g_includeObserver = observer; }

void PointAtEndOfSource() {
  g_inInclude = false;
  g_mainLine = g_mainLastLine;
  g_tokenColumn = g_mainLastLength;
}

int32_t CurrentLine() { return LineCounter(); }

const char* CurrentFileName() { return g_inInclude ? g_includePath : g_options.sourceName; }

const uint8_t* SourceDigest() {
  if (!g_finalMainDigest) {
    if (!g_main.digest) return nullptr;
    // The digest covers the whole file even where the compile stopped
    // reading early; the stream is left where it was.
    if (g_main.file && !g_main.exhausted) {
      long here = ftell(g_main.file);
      uint8_t buf[kBlockSize];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, g_main.file)) > 0) g_main.digest->Update(buf, n);
      if (here >= 0) fseek(g_main.file, here, SEEK_SET);
    }
    g_finalMainDigest = std::move(g_main.digest);
  }
  return g_finalMainDigest->Digest();
}

DiagPosition CurrentDiagPosition() {
  return {CurrentFileName(), LineCounter(), g_tokenColumn + 1};
}
