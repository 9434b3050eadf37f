#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

void Instrument::Impl::AddFileRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"Open", [](S& s, I&) {
       std::string mode = s.Str(1);
       const char* m = mode == "r" || mode == "R" ? "rb" : mode == "w" || mode == "W" ? "wb"
                       : mode == "a" || mode == "A" ? "ab" : mode == "r+" ? "r+b" : nullptr;
       if (!m) { s.rc = BAS_FIL_INV_MODE; return; }
       std::vector<std::string> parts;
       if (!s.sandbox.Components(s.Str(0), &parts)) { s.rc = BAS_FIL_ILL_NAME; return; }
       int slot = -1;
       for (int k = 0; k < 4 && slot < 0; ++k)
         if (!s.files[k].f) slot = k;
       if (slot < 0) { s.rc = BAS_FIL_TABLE_FULL; return; }
       FILE* f = nullptr;
       if (s.sandbox.Open(s.Str(0), m, &f) != Sandbox::Result::Ok) { s.rc = BAS_FIL_ILL_NAME; return; }
       s.files[slot] = OpenFile{f, m[0] == 'r', m[0] != 'r' || m[1] == '+'};
       s.SetInt(2, slot + 1);
     }},
    {"Close", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::fclose(f->f);
       *f = OpenFile{};
     }},
    {"Print", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->write) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::string t = s.Str(1);
       if (s.Int(2)) t += "\n";
       if (std::fwrite(t.data(), 1, t.size(), f->f) != t.size()) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"PutString", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->write) { s.rc = BAS_FIL_ILL_OPER; return; }
       std::string t = s.Str(1);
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
         if (c == '\r') {
           int d = std::fgetc(f->f);
           if (d != '\n' && d != EOF) std::ungetc(d, f->f);
           break;
         }
         if (line.size() < 255) line += static_cast<char>(c);
       }
       if (!any) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetStr(1, line);
     }},
    {"GetString", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       int32_t n = std::clamp(s.Int(1), 0, 255);
       std::string t(static_cast<size_t>(n), '\0');
       t.resize(std::fread(t.data(), 1, t.size(), f->f));
       s.SetStr(2, t);
     }},
    {"Seek", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       if (s.Int(1) < 0 || std::fseek(f->f, s.Int(1), SEEK_SET) != 0) s.rc = BAS_FIL_ILL_POS;
     }},
    {"Tell", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f) { s.rc = BAS_FIL_ILL_OPER; return; }
       s.SetInt(1, static_cast<int32_t>(std::ftell(f->f)));
     }},
    {"GetByte", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
       int c = std::fgetc(f->f);
       if (c == EOF) { s.rc = BAS_FIL_ILL_POS; return; }
       s.SetInt(1, c);
     }},
    {"PutByte", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       if (!f || !f->write || std::fputc(s.Int(1) & 0xFF, f->f) == EOF) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"GetInt", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       int32_t v;
       if (!f || !f->read) { s.rc = BAS_FIL_ILL_OPER; return; }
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
       s.SetLog(1, v != 0);
     }},
    {"PutLogical", [](S& s, I&) {
       OpenFile* f = s.File(s.Int(0));
       int16_t v = s.Int(1) != 0;
       if (!f || !f->write || std::fwrite(&v, 2, 1, f->f) != 1) s.rc = BAS_FIL_ILL_OPER;
     }},
    {"ChDir", [](S& s, I&) { s.FileResult(s.sandbox.ChDir(s.Str(0))); }},
    {"MkDir", [](S& s, I&) { s.FileResult(s.sandbox.MkDir(s.Str(0))); }},
    {"RmDir", [](S& s, I&) { s.FileResult(s.sandbox.RmDir(s.Str(0))); }},
    {"Kill", [](S& s, I&) { s.FileResult(s.sandbox.Remove(s.Str(0))); }},
    {"RenameFile", [](S& s, I&) { s.FileResult(s.sandbox.Rename(s.Str(0), s.Str(1))); }},
    {"FileCopy", [](S& s, I&) { s.FileResult(s.sandbox.Copy(s.Str(0), s.Str(1))); }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
