#include "ksi/ksi_instrument.h"

#include "ksi/ksi_env.h"
#include "ksi/ksi_sandbox.h"
#include "ksi_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unordered_map>

namespace fs = std::filesystem;

namespace ksi {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An Integer typed into a field bounded by `lo` and `hi` (in either
// order); false for a text that is no number inside them, which the field
// refuses.
bool IntInput(const std::string& text, int32_t lo, int32_t hi, int32_t* out) {
  if (lo > hi) std::swap(lo, hi);
  const double v = ParseVal(text);
  return v >= lo && v <= hi && DoubleToInt(v, out);
}

// A Double typed into a field: a number, not infinite.
bool DoubleInput(const std::string& text, double* out) {
  const double v = ParseVal(text);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

int32_t Const(const char* name) {
  int32_t v = 0;
  FindConstant(name, &v);
  return v;
}

}  // namespace

// ---- the instrument's state behind the routines

struct Field {
  int32_t id;
  char kind;  // 'd', 'i', 's', 'l', 'L' (list)
  double d = 0;
  int32_t i = 0;
  std::string s;
  std::string prompt;
  double lo = -HUGE_VAL, hi = HUGE_VAL;  // the range an Integer or Double field takes
};

struct OpenFile {
  FILE* f = nullptr;
  bool read = false, write = false;
};

struct Instrument::Impl {
  using Map = std::unordered_map<std::string, std::function<void(Impl&, Instrument&)>>;
  static const Map& Handlers();
  Instrument& in;
  explicit Impl(Instrument& i) : in(i) { sandbox.SetRoot("."); }

  bool textDialog = false, dialog = false, menu = false;
  std::string caption;
  std::vector<Field> fields;
  std::vector<std::pair<int32_t, std::string>> menuItems;
  std::map<std::string, std::string> profile;
  std::string pointId = "1";
  std::vector<std::pair<double, double>> area;
  OpenFile files[4];
  Sandbox sandbox;
  int32_t units[4] = {0, 0, 0, 0};

  // Call context.
  const SysRoutine* r = nullptr;
  Value* args = nullptr;
  Memory* mem = nullptr;
  const std::vector<std::string>* tokens = nullptr;
  int32_t rc = 0;

  Value& Arg(int k) { return args[r->slot[static_cast<size_t>(k)]]; }
  int32_t Int(int k) { return Arg(k).AsInt(); }
  double Dbl(int k) { return Arg(k).AsDouble(); }
  std::string Str(int k) { return Arg(k).Text(); }
  std::string Tok(int k) {
    int32_t t = Arg(k).AsInt();
    return t >= 0 && t < static_cast<int32_t>(tokens->size()) ? (*tokens)[static_cast<size_t>(t)] : "";
  }
  // What a by-reference parameter refers to; nowhere when it holds no address.
  Addr Ref(int k) { return Arg(k).tag == Tag::Addr ? Arg(k).a : Addr{}; }
  bool Check(bool ok) {
    if (!ok && rc == 0) rc = BAS_KSD_IVADDR_ERR;
    return ok;
  }
  void SetInt(int k, int32_t v) { Check(mem->WriteInt(Ref(k), v)); }
  void SetDbl(int k, double v) { Check(mem->WriteDouble(Ref(k), v)); }
  void SetLog(int k, bool v) { Check(mem->WriteLogical(Ref(k), v)); }
  void SetStr(int k, const std::string& v) {
    Check(mem->WriteString(Ref(k), v, StringMaxLength(r->params[static_cast<size_t>(k)].type)));
  }
  void SetFieldD(int k, const char* type, const char* field, double v) {
    uint32_t off = FieldOffset(type, field);
    if (off != UINT32_MAX) Check(mem->WriteDouble(Offset(Ref(k), off), v));
  }
  void SetFieldI(int k, const char* type, const char* field, int32_t v) {
    uint32_t off = FieldOffset(type, field);
    if (off != UINT32_MAX) Check(mem->WriteInt(Offset(Ref(k), off), v));
  }
  double GetFieldD(int k, const char* type, const char* field) {
    uint32_t off = FieldOffset(type, field);
    double v = 0;
    if (off != UINT32_MAX) Check(mem->ReadDouble(Offset(Ref(k), off), &v));
    return v;
  }

  // ---- display
  void Changed() {
    ++in.changes_;
    if (in.onDisplay) in.onDisplay();
  }
  void Clear() {
    for (auto& l : in.display_) l.assign(kColumns, ' ');
    Changed();
  }
  void Print(int32_t line, int32_t column, const std::string& text, bool clearLine) {
    if (line < 1 || line >= kLines || column < 1 || column > kColumns) {
      rc = RC_IVPARAM;
      return;
    }
    std::string& l = in.display_[static_cast<size_t>(line)];
    if (clearLine) l.assign(kColumns, ' ');
    for (size_t k = 0; k < text.size() && column - 1 + k < static_cast<size_t>(kColumns); ++k) {
      char c = text[k];
      l[static_cast<size_t>(column - 1) + k] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
    Changed();
  }
  void Caption(const std::string& left, const std::string& right) {
    std::string l(kColumns, ' ');
    for (size_t k = 0; k < left.size() && k < static_cast<size_t>(kColumns); ++k) l[k] = left[k];
    if (right.size() <= static_cast<size_t>(kColumns))
      for (size_t k = 0; k < right.size(); ++k) l[kColumns - right.size() + k] = right[k];
    for (char& c : l)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    in.display_[0] = l;
    Changed();
  }

  // ---- keys: a routine that needs a key waits while the queue has none.
  bool HasKey() const {
    for (const KeyEntry& k : in.keys_)
      if (!k.isText) return true;
    return false;
  }
  // Texts before the next key, then the key itself.
  int32_t TakeKey(std::vector<std::string>* texts) {
    while (!in.keys_.empty()) {
      KeyEntry k = in.keys_.front();
      in.keys_.pop_front();
      if (!k.isText) return k.key;
      if (texts) texts->push_back(k.text);
    }
    return Const("MMI_ESC_KEY");
  }

  // ---- files
  // The routine's return code for a sandbox result.
  void FileResult(Sandbox::Result result) {
    if (result == Sandbox::Result::BadName) rc = BAS_FIL_ILL_NAME;
    else if (result == Sandbox::Result::Failed) rc = BAS_FIL_ILL_OPER;
  }
  OpenFile* File(int32_t id) {
    if (id < 1 || id > 4 || !files[id - 1].f) return nullptr;
    return &files[id - 1];
  }
};

Instrument::Instrument() : impl_(std::make_unique<Impl>(*this)) {
  display_.assign(kLines, std::string(kColumns, ' '));
  targets_.push_back(Target{});
}

bool Instrument::SetRoot(const std::string& dir, std::string* error) {
  return impl_->sandbox.SetRoot(dir, error);
}

Instrument::~Instrument() {
  for (OpenFile& f : impl_->files)
    if (f.f) std::fclose(f.f);
}

std::string Instrument::DisplayText() const {
  std::string out = "+" + std::string(kColumns, '-') + "+\n";
  for (const std::string& l : display_) out += "|" + l + "|\n";
  out += "+" + std::string(kColumns, '-') + "+\n";
  return out;
}

bool Instrument::LoadKeys(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line[a] == '#') continue;
    // A comment may follow the entry; a '#' inside a quoted text is text.
    size_t stop = line[a] == '"' ? line.find('"', a + 1) : line.find('#', a);
    if (line[a] == '"' && stop != std::string::npos) {
      size_t after = line.find_first_not_of(" \t\r", stop + 1);
      if (after != std::string::npos && line[after] != '#') {
        if (error) *error = "line " + std::to_string(n) + ": text followed by more than a comment";
        return false;
      }
      stop = stop + 1;
    }
    line = line.substr(0, stop);
    size_t b = line.find_last_not_of(" \t\r");
    std::string item = line.substr(a, b - a + 1);
    KeyEntry k;
    if (item[0] == '"') {
      if (item.size() < 2 || item.back() != '"') {
        if (error) *error = "line " + std::to_string(n) + ": text without closing quote";
        return false;
      }
      k.isText = true;
      k.text = item.substr(1, item.size() - 2);
    } else if (std::isdigit(static_cast<unsigned char>(item[0]))) {
      char* end = nullptr;
      long v = std::strtol(item.c_str(), &end, 10);
      if (*end != 0 || v < 0 || v > 65535) {
        if (error) *error = "line " + std::to_string(n) + ": invalid key code \"" + item + "\"";
        return false;
      }
      k.key = static_cast<int32_t>(v);
    } else {
      std::string name = Upper(item);
      if (!FindConstant(name, &k.key) && !FindConstant("MMI_" + name + "_KEY", &k.key)) {
        if (error) *error = "line " + std::to_string(n) + ": unknown key \"" + item + "\"";
        return false;
      }
    }
    keys_.push_back(k);
  }
  return true;
}

bool Instrument::LoadScenario(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  std::vector<Target> targets;
  while (std::getline(in, line)) {
    ++n;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string word;
    if (!(ls >> word)) continue;
    auto bad = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(n) + ": " + why;
      return false;
    };
    word = Upper(word);
    if (word == "TARGET") {
      Target t;
      if (!(ls >> t.hz >> t.v >> t.dist) || !std::isfinite(t.hz) || !std::isfinite(t.v) ||
          !std::isfinite(t.dist) || t.dist < 0)
        return bad("expected target HZ V DIST");
      targets.push_back(t);
    } else if (word == "TEMPERATURE") {
      if (!(ls >> temperature_) || !std::isfinite(temperature_)) return bad("expected temperature C");
    } else if (word == "PRESSURE") {
      if (!(ls >> pressure_) || !std::isfinite(pressure_) || pressure_ <= 0) return bad("expected pressure HPA");
    } else {
      return bad("unknown entry \"" + word + "\"");
    }
    std::string rest;
    if (ls >> rest) return bad("unexpected \"" + rest + "\"");
  }
  if (!targets.empty()) {
    targets_ = targets;
    nextTarget_ = 0;
  }
  return true;
}

int Instrument::Eof(int32_t fileId) {
  OpenFile* f = impl_->File(fileId);
  if (!f) return -1;
  int c = std::fgetc(f->f);
  if (c == EOF) return 1;
  std::ungetc(c, f->f);
  return 0;
}

bool Instrument::Simulated(const std::string& name) { return Impl::Handlers().count(name) != 0; }

Instrument::Result Instrument::Call(const SysRoutine& r, Value* args, Memory& mem,
                                    const std::vector<std::string>& tokens, int32_t* rc) {
  Impl& s = *impl_;
  s.r = &r;
  s.args = args;
  s.mem = &mem;
  s.tokens = &tokens;
  s.rc = 0;
  static const std::vector<std::string> needKey = {
      "MMI_WaitKey", "MMI_ShowDialog", "MMI_SelectMenu", "MMI_SelectFromList", "MMI_GetString",
      "MMI_GetInt", "MMI_GetVal", "MMI_MessageBox", "MMI_GetKey"};
  if (std::find(needKey.begin(), needKey.end(), r.name) != needKey.end() && !s.HasKey()) {
    bool timed = r.name == "MMI_WaitKey" && s.Int(0) > 0;
    if (!timed) return Result::Wait;
  }
  auto it = Impl::Handlers().find(r.name);
  if (it == Impl::Handlers().end()) s.rc = RC_NOT_IMPL;
  else it->second(s, *this);
  if (r.returnCode >= 0) {
    // The routine reports through its ReturnCode parameter.
    mem.WriteInt(s.Ref(r.returnCode), s.rc);
    *rc = 0;
  } else {
    *rc = s.rc;
  }
  return Result::Done;
}

// The simulated routines by name.
const Instrument::Impl::Map& Instrument::Impl::Handlers() {
  using S = Instrument::Impl;
  using I = Instrument;
  static const Map h = {
      // ---- display and dialogs
      {"MMI_CreateTextDialog", [](S& s, I&) {
         s.textDialog = true;
         s.Clear();
         s.Caption(s.Tok(1), s.Tok(2));
       }},
      {"MMI_DeleteTextDialog", [](S& s, I&) { s.textDialog = false; s.Clear(); }},
      {"MMI_ClearTextDialog", [](S& s, I& in) {
         for (size_t k = 1; k < in.display_.size(); ++k) in.display_[k].assign(I::kColumns, ' ');
         s.Changed();
       }},
      {"MMI_ClearLine", [](S& s, I&) { s.Print(s.Int(0), 1, "", true); }},
      {"MMI_PrintStr", [](S& s, I&) { s.Print(s.Int(0), s.Int(1), s.Str(2), s.Int(3) != 0); }},
      {"MMI_PrintTok", [](S& s, I&) { s.Print(s.Int(0), s.Int(1), s.Tok(2), s.Int(3) != 0); }},
      {"MMI_PrintInt", [](S& s, I&) {
         std::string t = std::to_string(s.Int(3));
         int32_t w = std::clamp(s.Int(2), 0, static_cast<int32_t>(I::kColumns));
         if (static_cast<int32_t>(t.size()) < w) t = std::string(static_cast<size_t>(w) - t.size(), ' ') + t;
         s.Print(s.Int(0), s.Int(1), t, s.Int(4) != 0);
       }},
      {"MMI_PrintVal", [](S& s, I&) {
         char buf[64];
         int32_t w = std::clamp(s.Int(2), 0, static_cast<int32_t>(I::kColumns));
         int32_t d = std::clamp(s.Int(3), 0, 15);
         double v = s.Dbl(4);
         if (!std::isfinite(v) || std::fabs(v) >= 1e15) std::snprintf(buf, sizeof buf, "%*s", w, "-----");
         else std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
         s.Print(s.Int(0), s.Int(1), buf, s.Int(5) != 0);
       }},
      {"MMI_ShowMessage", [](S& s, I& in) { in.log.push_back("message: " + s.Tok(1)); }},
      {"MMI_Beep", [](S&, I& in) { in.log.push_back("beep"); }},
      {"MMI_MessageBox", [](S& s, I& in) {
         in.log.push_back("message box: " + s.Tok(1) + ": " + s.Tok(2));
         int32_t key = s.TakeKey(nullptr);
         s.SetInt(4, key == Const("MMI_ESC_KEY") ? 0 : key == Const("MMI_ENTER_KEY") ? s.Int(3) : key);
       }},
      {"MMI_WaitKey", [](S& s, I&) {
         s.SetInt(1, s.HasKey() ? s.TakeKey(nullptr) : Const("MMI_TIMEOUT_KEY"));
       }},
      {"MMI_GetKey", [](S& s, I&) { s.SetInt(0, s.TakeKey(nullptr)); }},
      {"MMI_CheckKey", [](S& s, I&) {
         bool has = s.HasKey();
         s.SetInt(0, has ? s.TakeKey(nullptr) : 0);
         s.SetLog(1, has);
       }},
      {"MMI_FlushKeys", [](S& s, I& in) { in.keys_.clear(); (void)s; }},
      {"MMI_CreateDialog", [](S& s, I&) {
         if (s.dialog) { s.rc = BAS_DLG_ALREADY_EXIST; return; }
         s.dialog = true;
         s.fields.clear();
         s.Clear();
         s.Caption(s.Tok(0), "");
       }},
      {"MMI_DeleteDialog", [](S& s, I&) {
         if (!s.dialog) { s.rc = BAS_NO_DLG_EXIST; return; }
         s.dialog = false;
         s.fields.clear();
         s.Clear();
       }},
      {"MMI_AddTextField", [](S& s, I&) { s.fields.push_back({s.Int(0), 's', 0, 0, s.Str(2), s.Tok(1)}); }},
      {"MMI_AddIntField", [](S& s, I&) {
         s.fields.push_back({s.Int(0), 'i', 0, s.Int(2), "", s.Tok(1)});
         s.fields.back().lo = s.Int(3);
         s.fields.back().hi = s.Int(4);
       }},
      {"MMI_AddDoubleField", [](S& s, I&) {
         s.fields.push_back({s.Int(0), 'd', s.Dbl(2), 0, "", s.Tok(1)});
         s.fields.back().lo = std::min(s.Dbl(4), s.Dbl(5));
         s.fields.back().hi = std::max(s.Dbl(4), s.Dbl(5));
       }},
      {"MMI_AddLogicalField", [](S& s, I&) { s.fields.push_back({s.Int(0), 'l', 0, s.Int(2), "", s.Tok(1)}); }},
      {"MMI_AddListField", [](S& s, I&) { s.fields.push_back({s.Int(0), 'L', 0, s.Int(4), "", s.Tok(1)}); }},
      {"MMI_ShowDialog", [](S& s, I&) {
         if (!s.dialog) { s.rc = BAS_NO_DLG_EXIST; return; }
         int line = 1;
         for (const Field& f : s.fields) {
           std::string v = f.kind == 'd' ? FormatDouble(f.d) : f.kind == 's' ? f.s : std::to_string(f.i);
           if (line < I::kLines) s.Print(line++, 1, f.prompt + ": " + v, true);
         }
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         for (size_t k = 0; k < texts.size() && k < s.fields.size(); ++k) {
           Field& f = s.fields[k];
           double d;
           if (f.kind == 'd') {
             if (DoubleInput(texts[k], &d) && d >= f.lo && d <= f.hi) f.d = d;
           } else if (f.kind == 's') {
             f.s = texts[k];
           } else if (f.kind == 'i') {
             IntInput(texts[k], static_cast<int32_t>(f.lo), static_cast<int32_t>(f.hi), &f.i);
           } else {
             IntInput(texts[k], INT32_MIN, INT32_MAX, &f.i);
           }
         }
         s.SetInt(0, key);
       }},
      {"MMI_GetDoubleField", [](S& s, I&) {
         for (const Field& f : s.fields)
           if (f.id == s.Int(0)) { s.SetDbl(1, f.kind == 'd' ? f.d : f.i); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_GetIntField", [](S& s, I&) {
         for (const Field& f : s.fields)
           if (f.id == s.Int(0)) {
             int32_t v = f.i;
             if (f.kind == 'd' && !DoubleToInt(f.d, &v)) { s.rc = BAS_ILL_OPCODE; return; }
             s.SetInt(1, v);
             return;
           }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_GetListField", [](S& s, I&) {
         for (const Field& f : s.fields)
           if (f.id == s.Int(0)) { s.SetInt(1, f.i); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_GetLogicalField", [](S& s, I&) {
         for (const Field& f : s.fields)
           if (f.id == s.Int(0)) { s.SetLog(1, f.i != 0); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_GetTextField", [](S& s, I&) {
         for (const Field& f : s.fields)
           if (f.id == s.Int(0)) { s.SetStr(1, f.s); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_SetDoubleField", [](S& s, I&) {
         for (Field& f : s.fields)
           if (f.id == s.Int(0)) { f.d = s.Dbl(1); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_SetIntField", [](S& s, I&) {
         for (Field& f : s.fields)
           if (f.id == s.Int(0)) { f.i = s.Int(1); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_SetTextField", [](S& s, I&) {
         for (Field& f : s.fields)
           if (f.id == s.Int(0)) { f.s = s.Str(1); return; }
         s.rc = RC_IVPARAM;
       }},
      {"MMI_CreateMenu", [](S& s, I&) {
         s.menu = true;
         s.menuItems.clear();
         s.Clear();
         s.Caption(s.Tok(0), "");
       }},
      {"MMI_AddMenuItem", [](S& s, I&) {
         if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
         s.menuItems.emplace_back(s.Int(0), s.Tok(1));
         int line = static_cast<int>(s.menuItems.size());
         if (line < I::kLines) s.Print(line, 1, std::to_string(s.Int(0)) + " " + s.Tok(1), true);
       }},
      {"MMI_SelectMenu", [](S& s, I&) {
         if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         int32_t item = s.menuItems.empty() ? 0 : s.menuItems.front().first;
         if (!texts.empty()) IntInput(texts.back(), INT32_MIN, INT32_MAX, &item);
         s.SetInt(0, item);
         s.SetInt(1, key);
       }},
      {"MMI_DeleteMenu", [](S& s, I&) {
         if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
         s.menu = false;
         s.menuItems.clear();
         s.Clear();
       }},
      {"MMI_SelectFromList", [](S& s, I&) {
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         int32_t item;
         if (!texts.empty() && IntInput(texts.back(), INT32_MIN, INT32_MAX, &item)) s.SetInt(4, item);
         s.SetInt(5, key);
       }},
      {"MMI_GetString", [](S& s, I&) {
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         if (!texts.empty()) s.SetStr(3, texts.back());
         s.SetInt(4, key);
       }},
      {"MMI_GetInt", [](S& s, I&) {
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         int32_t v;
         if (!texts.empty() && IntInput(texts.back(), s.Int(2), s.Int(3), &v)) s.SetInt(4, v);
         s.SetInt(5, key);
       }},
      {"MMI_GetVal", [](S& s, I&) {
         std::vector<std::string> texts;
         int32_t key = s.TakeKey(&texts);
         double v;
         if (!texts.empty() && DoubleInput(texts.back(), &v)) s.SetDbl(4, v);
         s.SetInt(5, key);
       }},
      {"MMI_GetDistUnit", [](S& s, I&) { s.SetInt(0, s.units[0]); }},
      {"MMI_SetDistUnit", [](S& s, I&) { s.units[0] = s.Int(0); }},
      {"MMI_GetAngleUnit", [](S& s, I&) { s.SetInt(0, s.units[1]); }},
      {"MMI_SetAngleUnit", [](S& s, I&) { s.units[1] = s.Int(0); }},
      // ---- measurement
      {"TMC_GetAngle", [](S& s, I& in) {
         const Target& t = in.targets_[in.nextTarget_ % in.targets_.size()];
         s.SetFieldD(0, "TMC_ANGLE_Type", "dHz", t.hz);
         s.SetFieldD(0, "TMC_ANGLE_Type", "dV", t.v);
         s.SetFieldI(0, "TMC_ANGLE_Type", "iFace", 0);
       }},
      {"TMC_QuickDist", [](S& s, I& in) {
         const Target& t = in.targets_[in.nextTarget_++ % in.targets_.size()];
         s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dHz", t.hz);
         s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dV", t.v);
         s.SetDbl(2, t.dist);
       }},
      {"TMC_GetSimpleMea", [](S& s, I& in) {
         const Target& t = in.targets_[in.nextTarget_++ % in.targets_.size()];
         s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dHz", t.hz);
         s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dV", t.v);
         s.SetDbl(2, t.dist);
       }},
      // ---- recording
      {"GSI_GetPointId", [](S& s, I&) { s.SetStr(0, s.pointId); }},
      {"GSI_IncrementPointId", [](S& s, I&) {
         std::string id;
         if (!s.Check(s.mem->ReadString(s.Ref(0), &id))) return;
         size_t k = id.size();
         while (k > 0 && std::isdigit(static_cast<unsigned char>(id[k - 1]))) --k;
         long long n = k < id.size() ? std::stoll(id.substr(k).substr(0, 15)) : 0;
         std::string next = id.substr(0, k) + std::to_string(n + s.Int(1));
         s.pointId = next;
         s.SetStr(0, next);
       }},
      {"GSI_RecordMeasurement", [](S& s, I& in) {
         FILE* f = nullptr;
         if (s.sandbox.Open("recorded.gsi", "ab", &f) != Sandbox::Result::Ok) { s.rc = BAS_FIL_ILL_OPER; return; }
         const Target& t = in.targets_[(in.nextTarget_ + in.targets_.size() - 1) % in.targets_.size()];
         std::fprintf(f, "%d;%s;%s;%.6f;%.6f;%.4f\n", s.Int(0), s.Str(1).c_str(), s.Str(2).c_str(), t.hz, t.v, t.dist);
         std::fclose(f);
       }},
      // ---- geometry
      {"GM_InitArea", [](S& s, I&) { s.area.clear(); }},
      {"GM_AddAreaPoint", [](S& s, I&) {
         s.area.emplace_back(s.GetFieldD(0, "GM_POINT_Type", "dE"), s.GetFieldD(0, "GM_POINT_Type", "dN"));
       }},
      {"GM_CalcArea", [](S& s, I&) {
         double a = 0, per = 0;
         size_t n = s.area.size();
         for (size_t k = 0; k < n; ++k) {
           const auto& p = s.area[k];
           const auto& q = s.area[(k + 1) % n];
           a += p.first * q.second - q.first * p.second;
           if (n > 1) per += std::hypot(q.first - p.first, q.second - p.second);
         }
         s.SetDbl(0, std::fabs(a) / 2);
         s.SetDbl(1, per);
       }},
      {"GM_CalcBearingDistance", [](S& s, I&) {
         double de = s.GetFieldD(1, "GM_POINT_Type", "dE") - s.GetFieldD(0, "GM_POINT_Type", "dE");
         double dn = s.GetFieldD(1, "GM_POINT_Type", "dN") - s.GetFieldD(0, "GM_POINT_Type", "dN");
         if (de == 0 && dn == 0) { s.rc = RC_IVPARAM; return; }
         double b = std::atan2(de, dn);
         if (b < 0) b += 2 * M_PI;
         s.SetDbl(2, b);
         s.SetDbl(3, std::hypot(de, dn));
       }},
      // ---- system services
      {"CSV_GetDateTime", [](S& s, I& in) {
         std::time_t t = in.epoch_ ? static_cast<std::time_t>(in.epoch_) : std::time(nullptr);
         std::tm tm{};
         if (in.utc_) gmtime_r(&t, &tm);
         else localtime_r(&t, &tm);
         const char* T = "DATE_TIME_Type";
         uint32_t date = FieldOffset(T, "Date"), time = FieldOffset(T, "Time");
         Addr a = s.Ref(0);
         s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iYear")), tm.tm_year + 1900));
         s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iMonth")), tm.tm_mon + 1));
         s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iDay")), tm.tm_mday));
         s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iHour")), tm.tm_hour));
         s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iMinute")), tm.tm_min));
         s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iSecond")), tm.tm_sec));
       }},
      {"CSV_GetProfileInt", [](S& s, I&) {
         auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
         int32_t v = s.Int(2);
         if (it != s.profile.end()) IntInput(it->second, INT32_MIN, INT32_MAX, &v);
         s.SetInt(3, v);
       }},
      {"CSV_SetProfileInt", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = std::to_string(s.Int(2)); }},
      {"CSV_GetProfileString", [](S& s, I&) {
         auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
         s.SetStr(2, it == s.profile.end() ? "" : it->second);
       }},
      {"CSV_SetProfileString", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = s.Str(2); }},
      // ---- files in the sandbox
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
  return h;
}

}  // namespace ksi
