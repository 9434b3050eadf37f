// Token table, token database, generated environment tables, statistics.
#include "ksc_cxtb.h"

#include <cstring>

#include "kscbase.h"
#include "kscdiag.h"
#include "kscfile.h"
#include "kscgen.h"
#include "kscscan.h"
#include "kscconf.h"

namespace {

// Token number to pool offset, filled in order by EnterToken; s_tokenOfOffset is its reverse,
// indexed by pool offset and holding the number plus one, so that 0 can mean not entered.
uint16_t s_tokens[kTokenTableMax];
int32_t s_tokenCount;
// Token number + 1 of each pool offset already entered, 0 for none: a
// program may pass hundreds of distinct texts.
uint16_t s_tokenOfOffset[65536];

// Opened by LngOpen, written once by WriteTokenDatabase and closed by LngClose.
OutputFile s_lng;
// Strings of the string table fixed at the end of the program; texts read
// after it (the APPINFO block's) are pooled but not written.
int32_t s_tableStrings;
// Reset by LngOpen and filled by FillTokenHeader before WriteTokenDatabase encodes it.
LngHeader s_lngHeader;


}  // namespace

void ResetTokens() {
  // Clears only the reverse entries this run set rather than all 65536; it must run before the
  // count is zeroed, or those entries would stay behind.
  for (int32_t i = 0; i < s_tokenCount; ++i) s_tokenOfOffset[s_tokens[i]] = 0;
  s_tokenCount = 0;
}

int32_t EnterToken(uint16_t poolOffset) {
  // A repeated offset returns its first number: offset 40 entered first gets 0 and the map holds 1
  // there, so a second call with 40 returns 1 - 1 = 0.
  if (s_tokenOfOffset[poolOffset] != 0) return s_tokenOfOffset[poolOffset] - 1;
  // At kTokenTableMax (2000) entries the offset is not entered; error 76 is reported and -1
  // returned.
  if (s_tokenCount >= kTokenTableMax) {
    ReportError(76);
    return -1;
  }
  s_tokens[s_tokenCount] = poolOffset;
  s_tokenOfOffset[poolOffset] = uint16_t(s_tokenCount + 1);
  return s_tokenCount++;
}

int32_t TokenCount() { return s_tokenCount; }

uint16_t TokenText(int32_t number) {
  // An out-of-range number gives offset 0.
  return number >= 0 && number < s_tokenCount ? s_tokens[number] : 0;
}

// ---- token database -------------------------------------------------------

std::string TokenDatabaseStamp(const struct tm& t) {
  char buf[32];
  // Each field is cut to two digits by % 100, and tm_mon is zero-based, hence the + 1; the result
  // is "G", twelve digits and "00", 15 characters, well within the buffer.
  snprintf(buf, sizeof buf, "G%02d%02d%02d%02d%02d%02d00", t.tm_mday % 100,
           (t.tm_mon + 1) % 100, t.tm_year % 100, t.tm_hour % 100, t.tm_min % 100,
           t.tm_sec % 100);
  return buf;
}

std::vector<uint8_t> EncodeTokenDatabase(const LngHeader& h,
                                         const std::vector<std::string>& texts) {
  uint32_t textSize = 0;
  // Each text counts with its terminating zero: texts "A" and "BC" give 2 + 3 = 5.
  for (const std::string& s : texts) textSize += uint32_t(s.size() + 1);
  std::vector<uint8_t> out;
  out.reserve(kLngHeaderLength + textSize);
  // Byte offsets, which DecodeTokenDatabase reads back: 0 header length (always 114, not
  // h.headerLength), 10 language, 30 article, 38 and 42 the text size twice, 46 program name, 73
  // token count, 77 character set, 78 program name again, 98 stamp, ending at 114.
  PutLe16(out, kLngHeaderLength);
  PutLe16(out, h.format);
  PutLe16(out, h.major);
  PutLe16(out, h.minor);
  PutLe16(out, h.build);
  PutField(out, h.language, 20);
  PutLe32(out, uint32_t(h.article));
  PutLe32(out, 0);
  PutLe32(out, textSize);
  PutLe32(out, textSize);
  PutField(out, h.programName, 20);
  PutLe16(out, 0);
  PutLe32(out, uint32_t(h.article));
  out.push_back(0);
  // The token count is kept in 16 bits.
  PutLe16(out, uint32_t(texts.size()));
  PutLe16(out, 0);
  out.push_back(h.charSet);
  PutField(out, h.programName, 20);
  PutField(out, h.stamp, 16);
  for (const std::string& s : texts) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  return out;
}

bool DecodeTokenDatabase(const uint8_t* d, size_t size, LngHeader* h,
                         std::vector<std::string>* texts, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // This check also keeps the subtraction further down from wrapping.
  if (size < size_t(kLngHeaderLength)) return fail("shorter than the header");
  if (GetLe(d, 2) != kLngHeaderLength) return fail("header length is not 114");
  h->headerLength = kLngHeaderLength;
  h->format = uint16_t(GetLe(d + 2, 2));
  h->major = uint16_t(GetLe(d + 4, 2));
  h->minor = uint16_t(GetLe(d + 6, 2));
  h->build = uint16_t(GetLe(d + 8, 2));
  h->language = GetField(d + 10, 20);
  h->article = int32_t(GetLe(d + 30, 4));
  h->textSize = GetLe(d + 38, 4);
  // Both copies of the text size must agree, as must the two program names below.
  if (GetLe(d + 42, 4) != h->textSize) return fail("the two text sizes differ");
  h->programName = GetField(d + 46, 20);
  h->tokenCount = uint16_t(GetLe(d + 73, 2));
  h->charSet = d[77];
  if (GetField(d + 78, 20) != h->programName) return fail("the two program names differ");
  h->stamp = GetField(d + 98, 16);
  // The texts must fill the rest of the file exactly, so trailing bytes and a short file both fail
  // here.
  if (size - kLngHeaderLength != h->textSize) return fail("text size does not match the file");
  texts->clear();
  size_t pos = kLngHeaderLength;
  // Each text runs to the next zero byte; an empty text is a lone zero.
  while (pos < size) {
    const void* end = memchr(d + pos, 0, size - pos);
    if (!end) return fail("token text without terminator");
    size_t n = static_cast<const uint8_t*>(end) - (d + pos);
    texts->emplace_back(reinterpret_cast<const char*>(d + pos), n);
    pos += n + 1;
  }
  if (texts->size() != h->tokenCount) return fail("token count does not match the texts");
  return true;
}

bool LngOpen(const char* path) {
  // Clears the previous run's header and table-string count.
  s_lngHeader = LngHeader();
  s_tableStrings = 0;
  return s_lng.Open(path, "wb");
}

void LngClose(bool remove) { s_lng.Close(remove); }

void FillTokenHeader(const char* programName) {
  // The pool count at this point is the string table's size; texts pooled later are not counted in
  // the statistics after success.
  s_tableStrings = PoolCount();
  LngHeader& h = s_lngHeader;
  h.major = kRelease.major;
  h.minor = kRelease.minor;
  h.build = kRelease.build;
  h.language = g_options.language[0] ? g_options.language : "ENGLISH";
  h.article = g_options.article;
  // Only the low byte of the character set is kept: 300 gives 44.
  h.charSet = uint8_t(g_options.charSet & 0xFF);
  h.programName = programName ? programName : "";
  h.stamp = TokenDatabaseStamp(KscLocalTime());
}

void WriteTokenDatabase() {
  // Nothing is written after an error or without an open file.
  if (Failed() || !s_lng.stream) return;
  std::vector<std::string> texts;
  texts.reserve(s_tokenCount);
  // Texts are written in token-number order, so token n's text is the n-th; a missing pool text
  // becomes an empty one.
  for (int32_t i = 0; i < s_tokenCount; ++i) {
    const char* text = PoolText(s_tokens[i]);
    texts.emplace_back(text ? text : "");
  }
  std::vector<uint8_t> bytes = EncodeTokenDatabase(s_lngHeader, texts);
  if (fwrite(bytes.data(), 1, bytes.size(), s_lng.stream) != bytes.size())
    s_lng.ReportUnwritten();
  else
    s_lng.Finish();
}

// ---- generated environment tables ------------------------------------------

std::string AscTime(const struct tm& t) {
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // The modulo steps map any tm_wday and tm_mon into 0..6 and 0..11, so the lookups stay in
  // bounds: tm_mon -1 gives "Dec".
  snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDays[(t.tm_wday % 7 + 7) % 7],
           kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
           t.tm_year + 1900);
  return buf;
}

std::string GeneratedTableHeader(const char* fileName, const struct tm& when) {
  std::string stars(66, '*');
  std::string s;
  s += "/" + stars + "\n";
  s += " *\n";
  s += " * Generated with KSC Rel. " + ReleaseText(ReleaseForm::Plain) + "\n";
  s += " *\n";
  s += std::string(" * File         : ") + fileName + "\n";
  s += " * Creation Date: " + AscTime(when) + "\n";
  s += " * Copyright (c) the Kestrel toolchain developers. All rights reserved.\n";
  s += " *\n";
  s += " " + stars + "/\n";
  s += "\n\n";
  return s;
}

std::string SysFunLine(const Object* routine) {
  std::string params;
  // A value parameter gets "byVal "; only a named array or record type adds " As type". Value X of
  // a scalar type and reference R of record Pos give "byVal X, R As Pos".
  for (const Object* p = routine->params; p; p = p->next) {
    if (!params.empty()) params += ", ";
    if (p->kind == kValParam) params += "byVal ";
    params += p->name ? p->name : "";
    const Object* t = p->type;
    if (t && (t->kind == kArrayType || t->kind == kRecordType) && t->name) {
      params += " As ";
      params += t->name;
    }
  }
  std::string name = routine->name ? routine->name : "";
  return "  {_T(\"" + name + "\"), _T(\"Sub " + name + " ( " + params + " )\")},\n";
}

// A line is closed when the characters counted so far (6 for the opening
// plus the names on it, blanks not counted) and the next name with 2 more
// would pass 70.
std::string PackNameLines(const std::vector<const char*>& names) {
  // An empty list gives an empty string. Each name is followed by a blank, so a line ends in a
  // blank before the closing quote.
  std::string out;
  size_t count = 0;
  bool open = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!open) {
      out += "  _T(\"";
      count = 6;
      open = true;
    }
    out += names[i];
    out += ' ';
    count += strlen(names[i]);
    // Blanks are not counted: with 60 counted, a next name of 9 gives 60 + 9 + 2 = 71 > 70, so the
    // line closes.
    if (i + 1 == names.size() || count + strlen(names[i + 1]) + 2 > 70) {
      out += "\")\n";
      open = false;
    }
  }
  return out;
}

namespace {

// Writes one table file: created with its header, or appended to. From
// its creation until `complete`, a signal that ends the program removes it
// rather than leave part of a table behind.
void WriteTableFile(const char* fileName, bool append, const std::string& body, bool complete = true) {
  FILE* f = OpenForWriting(fileName, append ? "ab" : "wb");
  if (!f) {
    KscPrintf("ERROR: Could not open: %s\n", fileName);
    return;
  }
  // Only creation registers the file; appends extend a file already registered.
  if (!append) RegisterPartialFile(fileName);
  std::string text = append ? body : GeneratedTableHeader(fileName, KscLocalTime()) + body;
  bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even when the write fell short, and both failures give the same message.
  bool closed = fclose(f) == 0;
  // With complete false the file stays registered, so a file written in several calls counts as
  // partial until its last part.
  if (complete) UnregisterPartialFile(fileName);
  if (!closed || !written) {
    // Like a file that cannot be opened: reported, and the compile goes on.
    KscPrintf("ERROR: Could not write: %s\n", fileName);
    return;
  }
  KscPrintf("%s%s\n", fileName, append ? " lines appended" : " created");
}

std::vector<const char*> GlobalNamesOfKind(int32_t kind) {
  std::vector<const char*> names;
  for (int i = 0; i < GlobalCount(); ++i) {
    const Object* o = GlobalAt(i);
    // Unnamed objects and other kinds are skipped; names keep the global order.
    if (o && o->kind == kind && o->name) names.push_back(o->name);
  }
  return names;
}

}  // namespace

void WriteGeneratedTables() {
  if (Failed()) return;
  // However the writing ends, the tables are the caller's afterwards.
  struct Release {
    // Unregisters all three names on every way out, including an exception or a table call that
    // returned early.
    ~Release() {
      for (const char* name : {".//KS_SysFun.inc", ".//KS_SysConst.inc", ".//KS_SysTypes.inc"})
        UnregisterPartialFile(name);
    }
  } release;
  std::string fun;
  for (int i = 0; i < GlobalCount(); ++i) {
    const Object* o = GlobalAt(i);
    if (o && o->kind == kSysRoutine) fun += SysFunLine(o);
  }
  WriteTableFile(".//KS_SysFun.inc", false, fun);
  WriteTableFile(".//KS_SysConst.inc", false, PackNameLines(GlobalNamesOfKind(kConst)));
  // The types file is built in four parts (scalar, string, record, array types); only the last
  // call marks it complete.
  WriteTableFile(".//KS_SysTypes.inc", false, PackNameLines(GlobalNamesOfKind(kScalarType)), false);
  WriteTableFile(".//KS_SysTypes.inc", true, PackNameLines(GlobalNamesOfKind(kStringType)), false);
  WriteTableFile(".//KS_SysTypes.inc", true, PackNameLines(GlobalNamesOfKind(kRecordType)), false);
  WriteTableFile(".//KS_SysTypes.inc", true, PackNameLines(GlobalNamesOfKind(kArrayType)));
}

// ---- statistics --------------------------------------------------------------

void PrintStatistics(bool ok) {
  KscPrintf("\n STATISTICS\n ==========\n\n");
  KscPrintf(" Tokens   : %d\n", int(s_tokenCount));
  // After a successful compile, the string table of the compiled application.
  if (ok)
    KscPrintf(" Strings  : %d    Total: %d Bytes \n", int(s_tableStrings), int(g_codeSizes.stringTable));
  else
    KscPrintf(" Strings  : %d    Total: %d Bytes \n", int(PoolCount()), int(PoolSize()));
  KscPrintf(" Globals  : %d\n", GlobalCount());
  // Memory and code sizes exist only after a successful compile.
  if (ok) {
    KscPrintf(" GlobalMem: %d Bytes\n", int(g_codeSizes.globalMem));
    KscPrintf(" LocalMem : %d Bytes\n", int(g_codeSizes.localMem));
    KscPrintf(" CodeLen  : %d Bytes\n", int(g_codeSizes.codeBytes));
  }
  KscPrintf("\n");
}
