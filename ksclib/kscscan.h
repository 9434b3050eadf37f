// Scanner: source and include input with their digests, the line reader,
// tokens, the name table and the constant string pool.
#pragma once
#include <cstdint>

// Token codes. Keywords and operator words carry their code in the name
// table; the parser reads the current token's fields after NextToken().
enum TokenCode : int32_t {
  tInvalid = 0, tEndOfSource = 1, tInteger = 2, tReal = 3, tString = 4, tIdent = 5,
  tRelOp = 6, tArithOp = 7, tLogicOp = 8,
  tCase = 9, tSelect = 10, tElse = 11, tIf = 12, tElseif = 13, tThen = 14, tEnd = 15,
  tWhile = 16, tUntil = 17, tLoop = 18, tExit = 19, tDo = 20, tFor = 21, tTo = 22,
  tStep = 23, tNext = 24, tCall = 25, tOn = 26,
  tLParen = 27, tRParen = 28, tComma = 29, tPeriod = 30, tColon = 31,
  tDim = 32, tAs = 33, tByval = 34, tConst = 35, tStringKw = 36, tType = 37, tLabel = 38,
  tGlobal = 39, tSub = 40, tFunction = 41, tProgram = 42, tInclude = 43, tWrite = 44,
};

// Sub-codes of the operator tokens.
enum OperatorSub : int32_t {
  sPlus = 1, sMinus = 2, sTimes = 3, sIntDiv = 4, sDiv = 5, sMod = 6, sPower = 7,
  sEq = 8, sNe = 9, sLe = 10, sLt = 11, sGe = 12, sGt = 13,
  sOr = 14, sAnd = 15, sNot = 16,
};

constexpr int kLineMax = 256;       // characters kept of one source line
constexpr int kTokenTextMax = 256;  // characters of a number or decoded string
constexpr int kNameMax = 40;        // significant characters of a word
constexpr int kNameTableMax = 12000;
constexpr int kStringPoolSize = 65536;

struct Token {
  int32_t code;
  int32_t sub;
  bool firstOfLine;
  char text[kTokenTextMax + 1];
  int32_t intValue;
  double realValue;
  uint16_t stringRef;  // offset of a string literal in the constant pool
  const char* ident;   // entry text in the name table: one pointer per name
};
extern Token g_token;

// Opens the main source (binary, must exist), reads its first block and
// starts its digest. Prints the open failure and reports 81 on failure.
void OpenSource(const char* sourceName);
void CloseSource();
// Start of a run, before the command line: no file open, counters 0, so
// that a diagnostic before the source is opened names no stale position.
void ResetSource();
// Start of a run: line counters 0, name table cleared and filled with the
// keywords, string pool emptied.
void InitLexer();
void NextToken();

// Compares names without regard to case, folding ASCII letters to lower
// case so that the order never depends on the process's locale ("_" sorts
// before the letters). The name table and the global table both use it.
inline int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + ('a' - 'A'));
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + ('a' - 'A'));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Name table: binary search without regard to case; a miss inserts the
// name as an identifier. Sets g_token.code/sub/ident as for a scanned
// word and returns the entry text, or nullptr after error 65 or 77.
const char* LookupOrEnterName(const char* text);
int NameCount();
void FreeNameTable();
// The hash of a name without regard to case that the name table indexes
// by, for other tables that find names; at once for the entry that was
// found or made last (the current identifier, a name just entered).
uint32_t NameHash(const char* text);

// Constant string pool: the offset of an identical text already stored,
// else the text is appended. Returns -1 after error 68.
int32_t AddString(const char* text);
const char* PoolText(uint16_t offset);
int PoolTextLength(uint16_t offset);
uint16_t PoolSize();   // bytes in use
uint16_t PoolCount();  // texts stored
const char* PoolData();

// The current token is the identifier `word`, without regard to case
// (words that only some statements and the APPINFO block know).
bool TokenIsWord(const char* word);

// Told where an include file begins and ends (the name as written, and at
// the end the 32 hexadecimal digits of its digest); the driver points the
// debug information writer at it.
struct IncludeObserver {
  void (*begin)(const char* nameAsWritten);
  void (*end)(const char* nameAsWritten, const char* hex32);
};
void SetIncludeObserver(IncludeObserver observer);

// After the last token: diagnostics point just past the last character of
// the main source.
void PointAtEndOfSource();
int32_t CurrentLine();        // line counter of the file being read
const char* CurrentFileName();
// The main source's digest: the 16 raw bytes, or nullptr when none could
// be made. Finalises it on the first call.
const uint8_t* SourceDigest();
