/*
 * Builds the table of file routines that AddFileRoutines merges into the routine map. Each entry
 * pairs a name with a lambda that reads and sets its arguments by position through Str, Int,
 * SetInt and the like. A lambda reports failure by storing a BAS_FIL_ code, or by passing a
 * sandbox Result to FileResult. Open is the only routine that puts a stream into the four-slot
 * files table and returns slot plus one as the handle; the stream routines look that handle up
 * through File, and Close empties the slot again, so Open must come first. Names and directories
 * go to s.sandbox, and the directory, stat and memory-card routines write their results into
 * program-memory records at offsets that FieldOffset finds by type and field name.
 */
#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

namespace {

// Bytes a predefined string type takes: its length and the terminator,
// rounded up to an even count.
uint32_t StringSize(const char* type) {
  // Example: a maximum length of 30 gives 31 with the terminator, rounded up to 32; a length of 11
  // gives 12, the terminator filling the odd byte.
  uint32_t n = static_cast<uint32_t>(StringMaxLength(type));
  return n % 2 ? n + 1 : n + 2;
}

// The program's view of the current directory: "\" for the root.
std::string DosPath(const std::string& dir) {
  // Example: data/logs becomes \data\logs, the leading backslash added first and every forward
  // slash then turned into a backslash.
  std::string out = "\\" + dir;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

void Instrument::Impl::AddFileRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"Open", [](S& s, I&) {
       // Only r, w and a in either case, and lowercase r+, are accepted; each maps to its binary
       // stdio mode, so no newline translation happens, and any other string leaves m null.
       std::string mode = s.Str(1);
       const char* m = mode == "r" || mode == "R" ? "rb" : mode == "w" || mode == "W" ? "wb"
                       : mode == "a" || mode == "A" ? "ab" : mode == "r+" ? "r+b" : nullptr;
       if (!m) { s.rc = BAS_FIL_INV_MODE; return; }
       std::vector<std::string> parts;
       if (!s.sandbox.Components(s.Str(0), &parts)) { s.rc = BAS_FIL_ILL_NAME; return; }
       // The table has four slots, and a slot is free while its stream is null, which Close
       // restores; every check runs before the open, so a bad mode, a bad name or a full table
       // never leaves a stream open.
       int slot = -1;
       for (int k = 0; k < 4 && slot < 0; ++k)
         if (!s.files[k].f) slot = k;
       if (slot < 0) { s.rc = BAS_FIL_TABLE_FULL; return; }
       FILE* f = nullptr;
       if (s.sandbox.Open(s.Str(0), m, &f) != Sandbox::Result::Ok) { s.rc = BAS_FIL_ILL_NAME; return; }
       // The flags come from the stdio mode: rb gives read only, wb and ab write only, and r+b
       // both, since its second character is +. The handle returned is slot + 1, so handles run
       // from 1 to 4.
       s.files[slot] = OpenFile{f, m[0] == 'r', m[0] != 'r' || m[1] == '+'};
       s.SetInt(2, slot + 1);
     }},
    {"Close", [](S& s, I&) {
       // A handle that File does not resolve is rejected; after fclose the slot is reset to an
       // empty OpenFile so Open can reuse it.
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::fclose(f->f);
       *f = OpenFile{};
     }},
    {"Print", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->write) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::string t = s.Str(1);
       // A nonzero third argument appends a line feed; a short write is reported as
       // BAS_FIL_ILL_OPER and not retried.
       if (s.Int(2)) t += "\n";
       if (std::fwrite(t.data(), 1, t.size(), f->f) != t.size()) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"PutString", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->write) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::string t = s.Str(1);
       // Same as Print except that no line end is ever appended; the string's bytes are written as
       // they stand.
       if (std::fwrite(t.data(), 1, t.size(), f->f) != t.size()) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"Input", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::string line;
       int c;
       bool any = false;
       // A line ends at a line feed, a carriage return, or both.
       while ((c = std::fgetc(f->f)) != EOF) {
         any = true;
         if (c == '\n') break;
         // After a carriage return the next byte is read to swallow a following line feed, and
         // anything else is pushed back so the next Input starts with it. Example: a\r\nb yields
         // a, then b.
         if (c == '\r') {
           int d = std::fgetc(f->f);
           if (d != '\n' && d != EOF) std::ungetc(d, f->f);
           break;
         }
         // Characters past 255 are dropped but still consumed, so the next Input starts at the
         // following line.
         if (line.size() < 255) line += static_cast<char>(c);
       }
       // Only end of file before any byte fails; an empty line still counts, because its
       // terminator set any.
       if (!any) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetStr(1, line);
     }},
    {"GetString", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       // Counts outside 0 to 255 are clamped, so 300 reads up to 255 bytes; the string is shrunk
       // to what fread returned, so near end of file it may come back shorter or empty with no
       // error.
       int32_t n = std::clamp(s.Int(1), 0, 255);
       std::string t(static_cast<size_t>(n), '\0');
       t.resize(std::fread(t.data(), 1, t.size(), f->f));
       s.SetStr(2, t);
     }},
    {"Seek", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       // Negative offsets are refused before fseek is called; the offset counts from the start of
       // the file.
       if (s.Int(1) < 0 || std::fseek(f->f, s.Int(1), SEEK_SET) != 0) s.rc = BAS_FIL_ILL_POS;
     }},
    {"Tell", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       // ftell's result is narrowed to 32 bits; its failure value of -1 passes through as -1.
       s.SetInt(1, static_cast<int32_t>(std::ftell(f->f)));
     }},
    {"GetByte", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       int c = std::fgetc(f->f);
       // End of file or a read error reports BAS_FIL_ILL_POS; otherwise the byte comes back as 0
       // to 255.
       if (c == EOF) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetInt(1, c);
     }},
    {"PutByte", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       // Only the low eight bits are written, so 300 becomes 44.
       if (!f || !f->write || std::fputc(s.Int(1) & 0xFF, f->f) == EOF) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"GetInt", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       int32_t v;
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       // The four bytes are copied raw in the host's byte order, as PutInt writes them; a short
       // read reports BAS_FIL_ILL_POS.
       if (std::fread(&v, 4, 1, f->f) != 1) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetInt(1, v);
     }},
    {"PutInt", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       int32_t v = s.Int(1);
       if (!f || !f->write || std::fwrite(&v, 4, 1, f->f) != 1) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"GetDouble", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       double v;
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       // The eight raw bytes use the host's double layout, the same layout PutDouble writes.
       if (std::fread(&v, 8, 1, f->f) != 1) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetDbl(1, v);
     }},
    {"PutDouble", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       double v = s.Dbl(1);
       if (!f || !f->write || std::fwrite(&v, 8, 1, f->f) != 1) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"GetLogical", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       int16_t v;
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       if (std::fread(&v, 2, 1, f->f) != 1) { s.rc = BAS_FIL_ILL_POS; return; }
       // Any nonzero 16-bit value reads as true.
       s.SetLog(1, v != 0);
     }},
    {"PutLogical", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       // Stored as a 16-bit 1 or 0, whatever nonzero value the argument holds.
       int16_t v = s.Int(1) != 0;
       if (!f || !f->write || std::fwrite(&v, 2, 1, f->f) != 1) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"ChDir", [](S& s, I&) { s.FileResult(s.sandbox.ChDir(s.Str(0))); }},
    {"MkDir", [](S& s, I&) { s.FileResult(s.sandbox.MkDir(s.Str(0))); }},
    {"RmDir", [](S& s, I&) { s.FileResult(s.sandbox.RmDir(s.Str(0))); }},
    {"Kill", [](S& s, I&) { s.FileResult(s.sandbox.Remove(s.Str(0))); }},
    {"RenameFile", [](S& s, I&) { s.FileResult(s.sandbox.Rename(s.Str(0), s.Str(1))); }},
    {"FileCopy", [](S& s, I&) { s.FileResult(s.sandbox.Copy(s.Str(0), s.Str(1))); }},
    {"RenameDir", [](S& s, I&) { s.FileResult(s.sandbox.RenameDir(s.Str(0), s.Str(1))); }},
    {"CurDir$", [](S& s, I&) { s.SetStr(0, DosPath(s.sandbox.CurrentDirectory())); }},
    {"GetDirectoryList", [](S& s, I&) {
       std::vector<Sandbox::Entry> entries;
       Sandbox::Result r = s.sandbox.List(s.Str(0), &entries);
       // On a failed listing nothing is written to the array, and FileResult alone reports the
       // failure.
       if (r != Sandbox::Result::Ok) { s.FileResult(r); return; }
       // Each String30 element takes StringSize bytes, which is 32, so entry k starts at k * 32;
       // each name is written with 30 as its length limit.
       const uint32_t size = StringSize("String30");
       // Entries past 200 are not returned, and the count written to the third argument is the
       // number actually stored.
       const size_t n = std::min<size_t>(entries.size(), 200);  // the elements of a ListArray
       for (size_t k = 0; k < n; ++k)
         s.Check(s.mem->WriteString(Offset(s.Ref(1), static_cast<uint32_t>(k) * size), entries[k].name, 30));
       s.SetInt(2, static_cast<int32_t>(n));
     }},
    {"GetFileStat", [](S& s, I& in) {
       Sandbox::Entry e;
       Sandbox::Result r = s.sandbox.Stat(s.Str(0), &e);
       if (r != Sandbox::Result::Ok) { s.FileResult(r); return; }
       const char* T = "FILE_STAT_Type";
       Addr a = s.Ref(1);
       s.Check(s.mem->WriteString(Offset(a, FieldOffset(T, "sFileName")), e.name, StringMaxLength("FILE_EXT_Type")));
       std::tm tm{};
       // The modification time is split in UTC or local time, as the instrument's utc_ setting
       // decides; tm_year counts from 1900 and tm_mon from 0, which is why the offsets are added
       // below.
       if (in.utc_) gmtime_r(&e.modified, &tm);
       else localtime_r(&e.modified, &tm);
       Addr date = Offset(a, FieldOffset(T, "DateTime") + FieldOffset("DATE_TIME_Type", "Date"));
       Addr time = Offset(a, FieldOffset(T, "DateTime") + FieldOffset("DATE_TIME_Type", "Time"));
       s.Check(s.mem->WriteInt(Offset(date, FieldOffset("DATE_Type", "iYear")), tm.tm_year + 1900));
       s.Check(s.mem->WriteInt(Offset(date, FieldOffset("DATE_Type", "iMonth")), tm.tm_mon + 1));
       s.Check(s.mem->WriteInt(Offset(date, FieldOffset("DATE_Type", "iDay")), tm.tm_mday));
       s.Check(s.mem->WriteInt(Offset(time, FieldOffset("TIME_Type", "iHour")), tm.tm_hour));
       s.Check(s.mem->WriteInt(Offset(time, FieldOffset("TIME_Type", "iMinute")), tm.tm_min));
       s.Check(s.mem->WriteInt(Offset(time, FieldOffset("TIME_Type", "iSecond")), tm.tm_sec));
       // Sizes above INT32_MAX are clamped to it.
       s.Check(s.mem->WriteInt(Offset(a, FieldOffset(T, "iSize")),
                               static_cast<int32_t>(std::min<int64_t>(e.size, INT32_MAX))));
       s.Check(s.mem->WriteLogical(Offset(a, FieldOffset(T, "lReadOnly")), e.readOnly));
       s.Check(s.mem->WriteLogical(Offset(a, FieldOffset(T, "lSubDir")), e.directory));
       s.Check(s.mem->WriteLogical(Offset(a, FieldOffset(T, "lArchive")), false));
     }},
    {"GetMemoryCardInfo", [](S& s, I&) {
       const int32_t device = s.Int(0);
       // Only the card and internal device constants are accepted. Both devices report the same
       // totals from s.sandbox.Space and differ only in the label and card type written.
       const bool card = device == Const("MEM_DEV_CARD");
       if (!card && device != Const("MEM_DEV_INTERNAL")) { s.rc = RC_IVPARAM; return; }
       uint64_t total = 0, free = 0;
       if (!s.sandbox.Space(&total, &free)) { s.rc = BAS_FIL_ILL_OPER; return; }
       const char* T = "MEM_CARD_INFO_Type";
       // Example: 3,000,000 bytes gives 2929 KB, with the remainder dropped; values beyond
       // INT32_MAX KB are clamped.
       auto kb = [](uint64_t bytes) { return static_cast<int32_t>(std::min<uint64_t>(bytes / 1024, INT32_MAX)); };
       Addr a = s.Ref(1);
       s.Check(s.mem->WriteString(Offset(a, FieldOffset(T, "sVolumeLabel")), card ? "KESTREL" : "INTERNAL",
                                  StringMaxLength("String11")));
       s.Check(s.mem->WriteInt(Offset(a, FieldOffset(T, "iCardType")), Const(card ? "MEM_CARD_FLASH" : "MEM_CARD_NONE")));
       s.Check(s.mem->WriteInt(Offset(a, FieldOffset(T, "iTotalKB")), kb(total)));
       s.Check(s.mem->WriteInt(Offset(a, FieldOffset(T, "iFreeKB")), kb(free)));
       // lPresent is written true and lWriteProtected false for either device.
       s.Check(s.mem->WriteLogical(Offset(a, FieldOffset(T, "lPresent")), true));
       s.Check(s.mem->WriteLogical(Offset(a, FieldOffset(T, "lWriteProtected")), false));
     }},
  };
  // The local table is merged into the routine map in one insert.
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
