// What the routines of the simulated instrument share: its state and the
// call context a routine reads its parameters through. Each family of
// routines registers its handlers from its own file (ksi_rt_<family>.cpp).
#pragma once
#include "ksi/ksi_instrument.h"

#include "ksi/ksi_com.h"
#include "ksi/ksi_env.h"
#include "ksi/ksi_sandbox.h"
#include "ksi_job.h"
#include "ksi_survey.h"
#include "ksi_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ksi {


inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An Integer typed into a field bounded by `lo` and `hi` (in either
// order); false for a text that is no number inside them, which the field
// refuses.
inline bool IntInput(const std::string& text, int32_t lo, int32_t hi, int32_t* out) {
  if (lo > hi) std::swap(lo, hi);
  const double v = ParseVal(text);
  return v >= lo && v <= hi && DoubleToInt(v, out);
}

// A Double typed into a field: a number, not infinite.
inline bool DoubleInput(const std::string& text, double* out) {
  const double v = ParseVal(text);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A point identifier increased by `by`: its trailing number counts on,
// keeping its width ("A009" + 1 is "A010"); one without a number gets one.
std::string IncrementedPointId(const std::string& id, int32_t by);

inline int32_t Const(const char* name) {
  int32_t v = 0;
  FindConstant(name, &v);
  return v;
}


// ---- the instrument's state behind the routines

struct Field {
  int32_t id;
  char kind;  // 'd', 'i', 's', 'l', 'L' (list)
  double d = 0;
  int32_t i = 0;
  std::string s;
  std::string prompt;
  double lo = -HUGE_VAL, hi = HUGE_VAL;  // the range an Integer or Double field takes
  int32_t mode = 0;  // DPL_FIELD_EDIT, _READONLY, _HIDDEN or _DISABLED
};

struct OpenFile {
  FILE* f = nullptr;
  bool read = false, write = false;
};

// What the geometry routines gather between their Init, Add and Calc calls.
struct GeoPoint {
  double e = 0, n = 0, h = 0;
  bool hValid = false;
};
struct GeoMeasurement {
  double hz = 0, v = 0, slope = 0, instrHeight = 0, reflHeight = 0;
  bool distValid = false;
};
struct GeometryState {
  // Mean values by the address of their record: value and weight.
  std::map<std::pair<uint8_t, uint32_t>, std::vector<std::pair<double, double>>> means;
  bool fixScale = false;
  struct Pair { GeoPoint from, to; double w; };
  std::vector<Pair> transform;
  bool fixRadius = false;
  double radius = 0;
  std::vector<std::pair<GeoPoint, double>> circle, line;
  bool spatial = false;
  int32_t resectionMethod = 0;
  struct Target { GeoPoint p; GeoMeasurement m; double w; };
  std::vector<Target> resection;
};

struct Instrument::Impl {
  using Map = std::unordered_map<std::string, std::function<void(Impl&, Instrument&)>>;
  static const Map& Handlers();
  // Each family adds its routines.
  static void AddDisplayRoutines(Map& h);
  static void AddMeasurementRoutines(Map& h);
  static void AddRecordingRoutines(Map& h);
  static void AddGeometryRoutines(Map& h);
  static void AddSystemRoutines(Map& h);
  static void AddFileRoutines(Map& h);
  static void AddCommunicationRoutines(Map& h);
  Instrument& in;
  explicit Impl(Instrument& i) : in(i) { sandbox.SetRoot("."); }

  bool textDialog = false, dialog = false, menu = false;
  std::string caption, helpText;
  int32_t focus = 0;  // the field that takes the next typed text; 0: the first
  // The soft keys a dialog defines, with whether each is enabled; the
  // instrument ignores a disabled one.
  std::map<int32_t, std::pair<std::string, bool>> buttons;
  int32_t vAngleMode = 0, illumination = 0, contrast = 8;
  std::vector<Field> fields;
  std::vector<std::pair<int32_t, std::string>> menuItems;
  std::map<std::string, std::string> profile;
  std::string pointId = "1";
  std::vector<std::pair<double, double>> area;
  GeometryState geo;
  OpenFile files[4];
  Sandbox sandbox;
  ComPort com;
  std::string comName;  // the pseudo-terminal's far end, when there is one
  int32_t comTimeoutMs = 5000, comRetries = 0;  // COM_DEFAULT_TIMEOUT seconds
  // A Receive or COM_ExecCmd that paused its wait for the line so that the
  // simulator could answer its debugger: when the time-out ends (-1: no
  // wait in progress) and the attempt COM_ExecCmd is in.
  struct ComWait {
    int64_t deadline = -1;
    int32_t attempt = 0;
  } comWait;
  int32_t comPauseMs = 0;  // 0: a wait for the line holds the interpreter to its end
  bool comPaused = false;  // the routine paused: the call is to be made again
  int32_t units[4] = {0, 0, 0, 0};
  // Measurement, recording and system services.
  Survey survey;
  JobStore jobs{sandbox};
  RecordState rec;
  std::string applName = "KSRUN";
  // A distance TMC_DoMeasure took, for the next routine that reads one.
  bool pendingDist = false;
  Observation pending;
  int32_t pendingRc = 0;
  // Records the last reading into the measurement job under `id` with the
  // words of mask `mask` (0: the actual mask); 0 or the return code.
  int32_t RecordMeasurement(int32_t mask, const std::string& id, const std::string& code);
  // The simulated clock's date and time.
  std::tm Now();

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
  // The field of the open dialog with the id; RC_IVPARAM when none.
  Field* FindField(int32_t id) {
    for (Field& f : fields)
      if (f.id == id) return &f;
    rc = RC_IVPARAM;
    return nullptr;
  }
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
  bool Disabled(int32_t key) const {
    auto b = buttons.find(key);
    return b != buttons.end() && !b->second.second;
  }
  bool HasKey() const {
    for (const KeyEntry& k : in.keys_)
      if (!k.isText && !Disabled(k.key)) return true;
    return false;
  }
  // Texts before the next key, then the key itself.
  int32_t TakeKey(std::vector<std::string>* texts) {
    while (!in.keys_.empty()) {
      KeyEntry k = in.keys_.front();
      in.keys_.pop_front();
      if (!k.isText && Disabled(k.key)) continue;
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

}  // namespace ksi
