/*
 * Simulates an instrument for the interpreter's system-routine calls, keeping all working state in
 * a private Impl: the survey simulation, the file sandbox, the COM link, open files and the
 * pending-call context. Key scripts and scenario text are parsed up front; keys fill keys_, and
 * scenario entries go to the survey, which is finalised only after every line is accepted. Call
 * sets the routine, arguments, memory and tokens on Impl, then runs the handler registered under
 * the routine's name. It returns Wait when a key is needed but none is queued, or when a handler
 * pauses on the COM link.
 */
#include "ksi/ksi_instrument.h"

#include "ksi_instrument_impl.h"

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


Instrument::Instrument() : impl_(std::make_unique<Impl>(*this)) {
  // Every row starts as kColumns blanks, so DisplayText always frames a full kLines by kColumns
  // grid.
  display_.assign(kLines, std::string(kColumns, ' '));
}

void Instrument::SetSeed(uint64_t seed) { impl_->survey.Seed(seed); }
void Instrument::SetRealtime(bool on) { impl_->survey.realtime = on; }
void Instrument::SetApplicationName(const std::string& name) { impl_->applName = name; }

bool Instrument::SetRoot(const std::string& dir, std::string* error) {
  return impl_->sandbox.SetRoot(dir, error);
}

bool Instrument::OpenComPty(std::string* farEnd, std::string* error) {
  return impl_->com.OpenPty(farEnd, error);
}

bool Instrument::OpenComFiles(const std::string& in, const std::string& out, std::string* error) {
  return impl_->com.OpenFiles(in, out, error);
}

Instrument::~Instrument() {
  // Slots whose handle is null are skipped, so only files still open are closed.
  for (OpenFile& f : impl_->files)
    if (f.f) std::fclose(f.f);
}

std::string Instrument::DisplayText() const {
  std::string out = "+" + std::string(kColumns, '-') + "+\n";
  for (const std::string& l : display_) out += "|" + l + "|\n";
  out += "+" + std::string(kColumns, '-') + "+\n";
  return out;
}

// Entries are appended to keys_, so repeated calls add to the queue, and lines parsed before an
// error stay queued.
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
      // An unclosed quote leaves stop at npos, so the whole rest of the line becomes the item and
      // fails here; a lone quote fails on size.
      if (item.size() < 2 || item.back() != '"') {
        if (error) *error = "line " + std::to_string(n) + ": text without closing quote";
        return false;
      }
      k.isText = true;
      k.text = item.substr(1, item.size() - 2);
    } else if (std::isdigit(static_cast<unsigned char>(item[0]))) {
      char* end = nullptr;
      long v = std::strtol(item.c_str(), &end, 10);
      // Accepts only 0 to 65535 with nothing after the digits, so "12x" is rejected, and a value
      // too large for long clamps high and is rejected.
      if (*end != 0 || v < 0 || v > 65535) {
        if (error) *error = "line " + std::to_string(n) + ": invalid key code \"" + item + "\"";
        return false;
      }
      k.key = static_cast<int32_t>(v);
    } else {
      std::string name = Upper(item);
      // Names are case-insensitive: "enter" tries ENTER, then MMI_ENTER_KEY.
      if (!FindConstant(name, &k.key) && !FindConstant("MMI_" + name + "_KEY", &k.key)) {
        if (error) *error = "line " + std::to_string(n) + ": unknown key \"" + item + "\"";
        return false;
      }
    }
    keys_.push_back(k);
  }
  return true;
}

// Comments after '#' are dropped and the first word is uppercased. The survey reads that entry's
// arguments from the rest of the line, and any leftover word is an error.
bool Instrument::LoadScenario(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  Survey& survey = impl_->survey;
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
    bool known = false;
    std::string why;
    if (!survey.ScenarioEntry(word, ls, &known, &why))
      return bad(known ? why : "unknown entry \"" + word + "\"");
    std::string rest;
    if (ls >> rest) return bad("unexpected \"" + rest + "\"");
  }
  // Reached only when every line is accepted; an error returns before the scenario is finalised.
  survey.ScenarioDone();
  return true;
}

// Returns -1 for an unknown id, 1 at end of file, else 0. The peeked character is pushed back, so
// the read position is unchanged.
int Instrument::Eof(int32_t fileId) {
  OpenFile* f = impl_->File(fileId);
  if (!f) return -1;
  int c = std::fgetc(f->f);
  if (c == EOF) return 1;
  std::ungetc(c, f->f);
  return 0;
}

// Negative pauses are clamped to 0.
void Instrument::SetComPause(int ms) { impl_->comPauseMs = ms > 0 ? ms : 0; }
bool Instrument::ComPaused() const { return impl_->comPaused; }
void Instrument::ForgetComWait() { impl_->comWait = {}; }

bool Instrument::Simulated(const std::string& name) { return Impl::Handlers().count(name) != 0; }

Instrument::Result Instrument::Call(const SysRoutine& r, Value* args, Memory& mem,
                                    const std::vector<std::string>& tokens, int32_t* rc) {
  Impl& s = *impl_;
  s.r = &r;
  s.args = args;
  s.mem = &mem;
  s.tokens = &tokens;
  s.rc = 0;
  s.comPaused = false;
  static const std::vector<std::string> needKey = {
      "MMI_WaitKey", "MMI_ShowDialog", "MMI_SelectMenu", "MMI_SelectFromList", "MMI_GetString",
      "MMI_GetInt", "MMI_GetVal", "MMI_MessageBox", "MMI_GetKey",
      "BAP_StationSetup", "BAP_TargetHeightDialog", "GSI_WiDialog", "GSI_EditWiValue",
      "GSI_PointDialog", "GSI_CodeListDialog"};
  if (std::find(needKey.begin(), needKey.end(), r.name) != needKey.end() && !s.HasKey()) {
    // A timed MMI_WaitKey, whose first argument is positive, still runs with no key queued.
    bool timed = r.name == "MMI_WaitKey" && s.Int(0) > 0;
    if (!timed) return Result::Wait;
  }
  auto it = Impl::Handlers().find(r.name);
  // An unregistered routine still completes, reporting RC_NOT_IMPL.
  if (it == Impl::Handlers().end()) s.rc = RC_NOT_IMPL;
  else it->second(s, *this);
  // A COM pause returns before the return code is written.
  if (s.comPaused) return Result::Wait;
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
  // Built once on first use from every routine group.
  static const Map h = [] {
    Map m;
    AddDisplayRoutines(m);
    AddMeasurementRoutines(m);
    AddRecordingRoutines(m);
    AddGeometryRoutines(m);
    AddSystemRoutines(m);
    AddFileRoutines(m);
    AddCommunicationRoutines(m);
    return m;
  }();
  return h;
}

}  // namespace ksi
