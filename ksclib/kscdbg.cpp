// Debug information file: stabs-style records written while the program
// is read, the digest patched in at the end, and the code listing.
#include "kscdbg.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ksc_cxtb.h"
#include "kscconf.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "kscfile.h"
#include "kscgen.h"
#include "kscscan.h"

namespace {

OutputFile s_ksd;
long s_digestPos = -1;  // where the program record's 32 blanks stand
// Include records met between a declaration's keyword and its symbol
// record wait here, so that they never split a declaration from its record.
bool s_deferring;
// Include records held back during a deferral, in arrival order, until the next symbol record is
// written.
std::string s_heldBack;

std::map<int32_t, std::string> s_routineNames;  // by code address
std::map<int32_t, std::string> s_systemNames;   // by system function number

// A null object or name gives the empty text, so building a record never reads through a null
// pointer.
const char* Name(const Object* o) { return o && o->name ? o->name : ""; }

void Put(const std::string& text) { fwrite(text.data(), 1, text.size(), s_ksd.stream); }

// Every symbol record ends a deferral and lets the held-back records follow.
void PutSymbol(const std::string& line) {
  // The symbol goes first and the held-back include records follow it, so an include met inside a
  // declaration never comes between the keyword and the declaration's record.
  Put(line);
  if (!s_heldBack.empty()) Put(s_heldBack);
  s_heldBack.clear();
  s_deferring = false;
}

// Records of the program itself; the system symbol file carries none.
bool ProgramRecords() { return s_ksd.stream && !g_options.sysSymbols; }

void PutIncludeRecord(const std::string& text) {
  // Outside a deferral an include record is written at once.
  if (s_deferring)
    s_heldBack += text;
  else
    Put(text);
}

std::string Num(int64_t v) { return std::to_string(v); }

// An extra of 0 marks the open string type, as DeclareBaseType leaves it for letter 's'; its
// length is not fixed.
bool IsOpenString(const Object* t) { return t->kind == kStringType && t->extra == 0; }

// "(max)" after a size when the type is a string type.
std::string MaxLength(const Object* t) {
  // Example: a string type with extra 40 yields "(40)"; a null type or any other kind yields
  // nothing.
  return t && t->kind == kStringType ? "(" + Num(t->extra) + ")" : "";
}

// A null type maps to number 0 and size 0, so a record with a missing type is still well formed.
int32_t TypeNo(const Object* t) { return t ? t->typeNo : 0; }
int32_t SizeOf(const Object* t) { return t ? t->value : 0; }

// Local records carry two more blanks after .stabs, like the ST_FRET and ST_PSYM records of a
// routine.
std::string StabsHead(bool local) { return local ? ".stabs   \"" : ".stabs \""; }

// Bytes 1..31, '<', '>' and backslash as a backslash and two hex digits.
std::string Escape(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Example: a tab (9) becomes "\09" and '<' becomes "\3c"; bytes 128 and above pass unchanged
    // because the test is on unsigned char.
    if (*p < 32 || *p == '\\' || *p == '<' || *p == '>') {
      char buf[4];
      snprintf(buf, sizeof buf, "\\%02x", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out;
}

std::string BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  std::string name(base);
  // Everything from the first dot is dropped, not only the last extension: "dir/a.b.c" gives "a".
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

std::string DbgBracketText(const char* text) { return "<" + Escape(text ? text : "") + ">"; }

std::string DbgDouble(double value) {
  // "%.6g" with a decimal point whatever the caller's locale.
  char buf[40];
  // Example: 2.5 gives "2.5" and 1e7 gives "1e+07", as with "%.6g".
  auto done = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, done.ptr);
}

std::string DbgTypeDefinition(const Object* t) {
  if (!t) return "";
  if (t->kind == kArrayType) {
    const Object* desc = t->type;
    const Object* elem = desc ? desc->type : nullptr;
    std::string s = "a";
    // Example: dimensions 3 and 4 of an element with type number 2 and size 4, in an array of size
    // 48, give "a3,4;2;@s4;@s48".
    for (const Object* dim = desc ? desc->dims : nullptr; dim; dim = dim->next) {
      // The length test tells the first dimension from the rest, since "a" alone has length 1.
      if (s.size() > 1) s += ",";
      s += Num(dim->value);
    }
    s += ";" + Num(TypeNo(elem)) + ";@s" + Num(SizeOf(elem)) + MaxLength(elem);
    s += ";@s" + Num(t->value);
    return s;
  }
  if (t->kind == kRecordType) {
    std::string s = "s";
    for (const Object* f = t->type; f; f = f->next) {
      // Each field goes on its own indented continuation line as name:typeNo,offset,@ssize, plus
      // "(max)" for a string field.
      s += "\n            ";
      s += Name(f);
      s += ":" + Num(TypeNo(f->type)) + "," + Num(f->offset) + ",@s" + Num(SizeOf(f->type)) +
           MaxLength(f->type) + ";";
    }
    s += ";@s" + Num(t->value);
    return s;
  }
  if (t->kind == kStringType) {
    if (IsOpenString(t)) return "b@s1:c";
    // A fixed string type with value 44 and extra 40 gives "b@s44(40):s".
    return "b@s" + Num(t->value) + "(" + Num(t->extra) + "):s";
  }
  // Scalars end in their one-letter kind; a size-8 type with letter 'd' gives "b@s8:d".
  return "b@s" + Num(t->value) + ":" + std::string(1, t->letter);
}

std::string DbgTypeReference(const Object* t) {
  if (!t) return "0";
  if (t->kind == kStringType) {
    // The open string is referred to with size 0 and the 255 limit, not with its own stored size.
    if (IsOpenString(t)) return Num(t->typeNo) + "@s0(255)";
    return Num(t->typeNo) + "@s" + Num(t->value) + "(" + Num(t->extra) + ")";
  }
  // An unnamed type has no ":t" record of its own to refer to, so its definition follows inline
  // after "=".
  if (!t->name) return Num(t->typeNo) + "=" + DbgTypeDefinition(t);
  return Num(t->typeNo);
}

bool DbgOpen(const char* path) {
  // The digest position and any deferral from an earlier file are reset, so neither a patch nor
  // held-back records can reach the new file.
  s_digestPos = -1;
  s_deferring = false;
  s_heldBack.clear();
  return s_ksd.Open(path, "w+");
}

void DbgClose(bool remove) { s_ksd.Close(remove); }

bool DbgActive() { return s_ksd.stream != nullptr; }

bool DbgFinish() { return s_ksd.Finish(); }

void DbgReset() {
  s_routineNames.clear();
  s_systemNames.clear();
}

void DbgFree() { DbgReset(); }

void DbgSourceRecord(const char* sourceName) {
  if (!ProgramRecords()) return;
  Put(".stabs \"|" + std::string(sourceName ? sourceName : "") + "|\", ST_SFILE, 0, 0\n");
}

void DbgVersionRecord(const char* programName, bool systemFile) {
  if (!s_ksd.stream) return;
  std::string version = ReleaseText(ReleaseForm::Padded) + "-" + AscTime(KscLocalTime());
  // The tag is lower-case z for the system symbol file and Z otherwise; the bracketed text joins
  // the padded release and the local time, which SOURCE_DATE_EPOCH can fix.
  Put(".stabs \"" + BaseName(programName ? programName : "") + (systemFile ? ":z" : ":Z") +
      DbgBracketText(version.c_str()) + "\", ST_DBGI, 0, 0\n");
}

void DbgProgramRecord(const char* name, int32_t address) {
  if (!ProgramRecords()) return;
  Put(".stabs \"" + std::string(name ? name : "") + ":P");
  // The offset of the 32 blanks after ":P" is kept so that DbgPatchDigest can overwrite them in
  // place once the digest is known.
  s_digestPos = ftell(s_ksd.stream);
  Put(std::string(32, ' ') + "\", ST_PROG, 0, " + Num(address) + "\n");
}

void DbgPatchDigest(const char* hex32) {
  if (!s_ksd.stream || s_digestPos < 0) return;
  char digest[33];
  // Any value that is not exactly 32 characters becomes 32 zeros, so the patch fills the
  // placeholder exactly and never shifts the rest of the file.
  snprintf(digest, sizeof digest, "%s", hex32 && strlen(hex32) == 32 ? hex32 : "");
  if (strlen(digest) != 32) memset(digest, '0', 32), digest[32] = 0;
  // Buffered records must reach the file before seeking back; afterwards the position returns to
  // the end so that later records append.
  fflush(s_ksd.stream);
  if (fseek(s_ksd.stream, s_digestPos, SEEK_SET) == 0) fwrite(digest, 1, 32, s_ksd.stream);
  fseek(s_ksd.stream, 0, SEEK_END);
}

void DbgIncludeBegin(const char* nameAsWritten) {
  if (!ProgramRecords()) return;
  // The marker line before this record, like the one DbgIncludeEnd writes after its own, brackets
  // the records of the include.
  PutIncludeRecord("\n'>>>>>>>>>>>>\n.stabs \"|" + std::string(nameAsWritten ? nameAsWritten : "") +
                   "|\", ST_BINCL, 0, 0\n");
}

void DbgIncludeEnd(const char* nameAsWritten, const char* hex32) {
  if (!ProgramRecords()) return;
  // A missing or malformed digest becomes 32 zeros, the same rule DbgPatchDigest uses.
  std::string digest = hex32 && strlen(hex32) == 32 ? hex32 : std::string(32, '0');
  PutIncludeRecord(".stabs \"|" + std::string(nameAsWritten ? nameAsWritten : "") + "|:p" + digest +
                   "\", ST_EINCL, 0, 0\n'<<<<<<<<<<<<\n");
}

void DbgLine(int32_t address, int32_t line) {
  if (!ProgramRecords()) return;
  Put(".stabn   ST_LINENO, " + Num(address) + ", " + Num(line) + "\n");
}

void DbgBeginDeclaration() {
  // The deferral ends at the next symbol record written through PutSymbol.
  if (s_ksd.stream) s_deferring = true;
}

void DbgRoutine(const Object* routine, bool globalSub, int32_t line) {
  if (!ProgramRecords() || !routine) return;
  // Functions are tagged :f, other routines :S when global and :s otherwise; the leading newline
  // sets each routine apart in the file.
  const char* tag = routine->kind == kFunction ? ":f" : globalSub ? ":S" : ":s";
  PutSymbol("\n.stabs \"" + std::string(Name(routine)) + tag + "\", ST_FUNC, " + Num(line) + ", " +
            Num(routine->value) + "\n");
}

void DbgFunctionResult(const Object* result) {
  if (!ProgramRecords() || !result) return;
  PutSymbol(".stabs   \"" + std::string(Name(result)) + ":R=" + Num(TypeNo(result->type)) +
            "\", ST_FRET, 0, " + Num(result->value) + "\n");
}

void DbgParameter(const Object* param, int32_t line) {
  if (!ProgramRecords() || !param) return;
  // By-reference parameters are tagged :r=, every other kind :v=.
  const char* tag = param->kind == kRefParam ? ":r=" : ":v=";
  PutSymbol(".stabs   \"" + std::string(Name(param)) + tag + DbgTypeReference(param->type) +
            "\", ST_PSYM, " + Num(line) + ", " + Num(param->value) + "\n");
}

void DbgVariable(const Object* var, bool local, int32_t line) {
  if (!ProgramRecords() || !var) return;
  PutSymbol(StabsHead(local) + Name(var) + ":v=" + DbgTypeReference(var->type) + "\", " +
            (local ? "ST_LSYM, " : "ST_GSYM, ") + Num(line) + ", " + Num(var->value) + "\n");
}

void DbgConstant(const Object* c, bool local, int32_t line) {
  // Constants and types check only for an open file, not ProgramRecords, because the environment
  // writes them into the system symbol file.
  if (!s_ksd.stream || !c) return;
  const Object* type = c->type;
  if (!type) {
    // A constant without a type falls back on its letter; any letter other than d, l or s counts
    // as integer.
    type = c->letter == 'd' ? g_typeDouble : c->letter == 'l' ? g_typeLogical
         : c->letter == 's' ? g_typeString : g_typeInteger;
  }
  std::string value;
  switch (c->letter) {
    case 'd': value = DbgDouble(ConstDouble(c)); break;
    // Only the low byte decides the logical value, as DeclareConstant stores it.
    case 'l': value = (c->value & 0xFF) ? "1" : "0"; break;
    case 's': {
      // A string constant's value is its pool index; the text is written bracketed and escaped, so
      // a<b becomes "<a\3cb>".
      const char* text = PoolText(uint16_t(c->value));
      value = DbgBracketText(text);
      break;
    }
    default: value = Num(c->value); break;
  }
  PutSymbol(StabsHead(local) + Name(c) + ":c" + Num(TypeNo(type)) + "=" + value + "\", " +
            (local ? "ST_LSYM, " : "ST_GSYM, ") + Num(line) + ", 0\n");
}

void DbgType(const Object* type, bool local, int32_t line) {
  if (!s_ksd.stream || !type) return;
  // Example: a type Point with number 12 and two fields writes "Point:t12=s" followed by one
  // indented line per field.
  PutSymbol(".stabs \"" + std::string(Name(type)) + ":t" + Num(type->typeNo) + "=" +
            DbgTypeDefinition(type) + "\", " + (local ? "ST_LSYM, " : "ST_GSYM, ") + Num(line) +
            ", 0\n");
}

void DbgBaseType(const Object* type) { DbgType(type, false, 0); }

void DbgAddRoutineName(int32_t address, const char* name) {
  // A second name at the same address replaces the first.
  s_routineNames[address] = name ? name : "";
}

void DbgAddSystemRoutineName(int32_t number, const char* name) {
  s_systemNames[number] = name ? name : "";
}

namespace {

std::string Lookup(const std::map<int32_t, std::string>& names, int64_t key) {
  // The key is cut to 32 bits; an unknown address or number gives the empty name, so the
  // annotation ends in "-> " alone.
  auto it = names.find(int32_t(key));
  return it == names.end() ? "" : it->second;
}

}  // namespace

void DbgWriteListing(FILE* out, const uint8_t* code, size_t codeBytes, const CodeSizes& sizes,
                     const char* (*poolText)(uint16_t)) {
  // Four header lines give the global, local, string table and code sizes before the instructions.
  fprintf(out, "'-- glob\t%d\n'-- loc \t%d\n'-- str \t%d\n'-- code\t%d\n", int(sizes.globalMem),
          int(sizes.localMem), int(sizes.stringTable), int(sizes.codeBytes));
  // Decoding starts after the prologue words; a routine registered at that address is named before
  // its first instruction.
  int32_t address = kPrologueWords;
  auto first = s_routineNames.find(address);
  if (first != s_routineNames.end()) fprintf(out, "' -> %s\n", first->second.c_str());
  // Addresses count 16-bit words, so the byte count is halved and an odd trailing byte is never
  // decoded.
  int32_t words = int32_t(codeBytes / 2);
  while (address < words) {
    Instruction in{};
    // An undecodable instruction, or one that claims no words, would stop the address from
    // advancing, so one "?" line ends the listing.
    if (!DecodeInstruction(code, codeBytes, address, &in) || in.words <= 0) {
      fprintf(out, "'%4d\t?\n", int(address));
      break;
    }
    std::string line = FormatInstruction(in, poolText);
    if (in.op == CCall || in.op == CCallFct)
      line += " -> " + Lookup(s_routineNames, in.operand);
    else if (in.op == CSysCall)
      line += " -> " + Lookup(s_systemNames, in.operand);
    fprintf(out, "'%4d\t%s", int(address), line.c_str());
    fputc('\n', out);
    address += in.words;
    // After a return-jump, a blank line and the name of any routine that starts at the next
    // address mark the boundary between routines.
    if (in.op == CRetJmp) {
      auto next = s_routineNames.find(address);
      if (next != s_routineNames.end()) fprintf(out, "'\n'%s\n", next->second.c_str());
    }
  }
}

void DbgCodeListing(FILE* scratch) {
  if (!s_ksd.stream || !scratch) return;
  std::vector<uint8_t> code;
  uint8_t block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, scratch)) > 0) code.insert(code.end(), block, block + got);
  // Only the code size recorded in g_codeSizes is listed, never more than was read; a negative
  // size counts as 0.
  size_t bytes = std::min(code.size(), size_t(std::max(g_codeSizes.codeBytes, 0)));
  DbgWriteListing(s_ksd.stream, code.data(), bytes, g_codeSizes, PoolText);
  fflush(s_ksd.stream);
}
