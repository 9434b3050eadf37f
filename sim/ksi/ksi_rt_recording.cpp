/*
 * Implements the recording, job-file and point routines of the simulated instrument's program
 * interface, and registers them by name in AddRecordingRoutines. A recording routine reads its
 * arguments through the Impl accessors and builds a JobRecord. It fills the record's words from
 * MeasuredWord or the program-set values (WordValue, AddWords), turns each into text with
 * FormatWord, and passes it to Store, which routes it by s.rec.device. The point routines read a
 * whole job through Points and keep a reading position in s.rec.readJob and s.rec.readAt.
 * GSI_GetFirstPoint or GSI_SearchPoint must set that position before GSI_GetNextPoint can work,
 * and GSI_DeletePoint clears it. Masks, word values, job names and the code list file all live in
 * s.rec; station, target and last reading live in s.survey.
 */
#include "ksi_instrument_impl.h"
#include "ksi_rt_records.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace ksi {

namespace {

using S = Instrument::Impl;
using I = Instrument;

// Data type codes carried in a word entry's iDataType; date, time and string words hold their
// value as text, all others as a double.
constexpr int32_t kDtInteger = 1, kDtDouble = 2, kDtString = 3, kDtLogical = 4, kDtAngle = 5, kDtHz = 6,
                  kDtV = 7, kDtDistance = 8, kDtSubdist = 9, kDtTemperature = 10, kDtPressure = 11,
                  kDtDate = 12, kDtTime = 13;

bool IsTextType(int32_t dt) { return dt == kDtString || dt == kDtDate || dt == kDtTime; }

// Text types pass the string through unchanged. Integer and logical values are truncated toward
// zero, so 3.7 gives "3" and -2.9 gives "-2", and a non-finite value gives "0". Angles and
// distances use the job formats, and the rest use up to ten significant digits, so 1013.25 stays
// "1013.25".
std::string FormatWord(int32_t dt, double d, const std::string& s) {
  char buf[64];
  if (IsTextType(dt)) return s;
  if (dt == kDtInteger || dt == kDtLogical) {
    std::snprintf(buf, sizeof buf, "%.0f", std::isfinite(d) ? std::trunc(d) : 0.0);
    return buf;
  }
  if (dt == kDtAngle || dt == kDtHz || dt == kDtV) return JobAngle(d);
  if (dt == kDtDistance || dt == kDtSubdist) return JobDistance(d);
  std::snprintf(buf, sizeof buf, "%.10g", d);
  return buf;
}

// Maps a job store result to a routine return code; a plain failure becomes a write or read error
// depending on `writing`, as does any value the switch does not list.
int32_t JobRc(JobStore::Result r, bool writing) {
  switch (r) {
    case JobStore::Result::Ok: return 0;
    case JobStore::Result::NoJob: return Const("RC_GSI_NO_JOB");
    case JobStore::Result::BadName: return RC_IVPARAM;
    case JobStore::Result::Exists: return Const("RC_GSI_JOB_EXISTS");
    case JobStore::Result::Failed: break;
  }
  return Const(writing ? "RC_GSI_WRITE_ERROR" : "RC_GSI_READ_ERROR");
}

// A word the instrument fills itself from its last reading and its
// settings: its data type and value; false when it has none.
bool MeasuredWord(S& s, int32_t wi, int32_t* dt, double* d, std::string* text) {
  const Survey& v = s.survey;
  const Observation& o = v.last;
  const std::string n = WordName(wi);
  auto num = [&](int32_t type, double value) {
    *dt = type;
    *d = value;
    return true;
  };
  auto txt = [&](int32_t type, const std::string& value) {
    *dt = type;
    *text = value;
    return true;
  };
  // Circle readings need a held reading, and the distance and coordinate words also need that
  // reading to carry a distance; otherwise the names fall through to the lines below and the word
  // is reported as absent.
  if (v.haveLast) {
    if (n == "HZ") return num(kDtHz, o.hz);
    if (n == "V") return num(kDtV, o.v);
    if (o.hasDist) {
      if (n == "SLOPE_DIST") return num(kDtDistance, o.slope);
      if (n == "HORIZ_DIST") return num(kDtDistance, o.horiz);
      // Relative to the station elevation: a target at 105.2 seen from a station at 100.0 gives
      // 5.2.
      if (n == "HEIGHT_DIFF") return num(kDtDistance, o.h - v.station.h);
      if (n == "EASTING") return num(kDtDouble, o.e);
      if (n == "NORTHING") return num(kDtDouble, o.n);
      if (n == "ELEVATION") return num(kDtDouble, o.h);
    }
  }
  if (n == "STN_EASTING") return num(kDtDouble, v.station.e);
  if (n == "STN_NORTHING") return num(kDtDouble, v.station.n);
  if (n == "STN_ELEVATION") return num(kDtDouble, v.station.h);
  if (n == "INSTR_HEIGHT") return num(kDtSubdist, v.station.ih);
  if (n == "REFL_HEIGHT") return num(kDtSubdist, v.reflHeight);
  if (n == "PPM_TOTAL") return num(kDtDouble, v.PpmTotal());
  if (n == "PPM_ATMOS") return num(kDtDouble, v.ppmAtm);
  if (n == "PPM_INDIV") return num(kDtDouble, v.ppmIndiv);
  if (n == "PRISM_CONST") return num(kDtSubdist, v.prismConst);
  if (n == "EDM_MODE") return num(kDtInteger, v.edmMode);
  if (n == "TARGET_TYPE") return num(kDtInteger, v.targetType);
  if (n == "TEMPERATURE") return num(kDtTemperature, v.dryTemp);
  if (n == "PRESSURE") return num(kDtPressure, v.atmPressure);
  if (n == "REFR_COEFF") return num(kDtDouble, v.refractionScale);
  if (n == "CROSS_INCL") return num(kDtAngle, v.tiltCross);
  if (n == "LENGTH_INCL") return num(kDtAngle, v.tiltLength);
  // The orientation is the negated circle zero, normalised by NormAngle.
  if (n == "HZ_ORIENT") return num(kDtHz, NormAngle(-v.circleZero));
  if (n == "DIST_OFFSET") return num(kDtDistance, v.offLength);
  if (n == "CROSS_OFFSET") return num(kDtDistance, v.offCross);
  if (n == "HEIGHT_OFFSET") return num(kDtDistance, v.offHeight);
  if (n == "SERIAL_NR") return num(kDtInteger, v.serial);
  if (n == "INSTR_TYPE") return txt(kDtString, v.name);
  if (n == "JOB") return txt(kDtString, s.rec.measJob);
  if (n == "STATION_ID") return txt(kDtString, v.station.id);
  if (n == "DATE" || n == "TIME") {
    std::tm tm = s.Now();
    char buf[32];
    // std::tm counts years from 1900 and months from 0, hence the +1900 and +1.
    if (n == "DATE") std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return txt(n == "DATE" ? kDtDate : kDtTime, buf);
  }
  // False lets WordValue fall back to a value the program set for this word.
  return false;
}

// A word's value for the record: measured, or else as the program set it.
bool WordValue(S& s, int32_t wi, int32_t* dt, double* d, std::string* text) {
  // A measured value wins: while a word is measurable, a value the program set for it with
  // GSI_SetWiValue is never reported.
  if (MeasuredWord(s, wi, dt, d, text)) return true;
  // GSI_SetWiValue erases before it adds, so each word id occurs at most once in this list.
  for (const auto& [id, w] : s.rec.words)
    if (id == wi) {
      *dt = w.dataType;
      *d = w.d;
      *text = w.s;
      return true;
    }
  return false;
}

void AddWords(S& s, JobRecord& r, const std::vector<int32_t>& words) {
  for (int32_t wi : words) {
    std::string name = WordName(wi);
    if (name == "POINT_ID" || name == "CODE") continue;  // their own columns
    int32_t dt = 0;
    double d = 0;
    std::string text;
    // A word with no value is left out of the record rather than written empty.
    if (WordValue(s, wi, &dt, &d, &text)) r.Set(name, FormatWord(dt, d, text));
  }
}

// Where records go: the measurement job, the serial line (the instrument's
// log here) or nowhere.
int32_t Store(S& s, I& in, const JobRecord& r) {
  // Device 2 writes the formatted record to the instrument log and device 3 discards it; both
  // report success. Every other value, including 0 and 1, appends to the measurement job and
  // reports the store's result.
  switch (s.rec.device) {
    case 2:
      in.log.push_back("record: " + FormatJobRecord(r));
      return 0;
    case 3:
      return 0;
    default:
      return JobRc(s.jobs.Append(s.rec.measJob, r), true);
  }
}

void WritePoint(S& s, RecordRef p, const JobRecord& r) {
  double e = 0, n = 0, h = 0;
  // A missing EASTING or NORTHING leaves 0; lHeightValid tells whether an ELEVATION was present.
  r.Number("EASTING", &e);
  r.Number("NORTHING", &n);
  bool hv = r.Number("ELEVATION", &h);
  p.S("sPointId", r.id, 18);
  p.S("sCode", r.code, 18);
  p.D("dE", e);
  p.D("dN", n);
  p.D("dH", hv ? h : 0);
  p.L("lHeightValid", hv);
}

// Reads the point records of a job: the line indices of its points.
int32_t Points(S& s, const std::string& job, std::vector<JobLine>* lines, std::vector<size_t>* points) {
  JobStore::Result r = s.jobs.Read(job, lines);
  if (r != JobStore::Result::Ok) return JobRc(r, false);
  points->clear();
  // The indices point into `lines` in file order, so they stay meaningful only while the job's
  // lines are unchanged.
  for (size_t k = 0; k < lines->size(); ++k)
    if ((*lines)[k].isRecord && (*lines)[k].record.IsPoint()) points->push_back(k);
  return 0;
}

std::string Trim(const std::string& t) {
  // Only spaces are stripped, not tabs: "  A1 " gives "A1", and an all-space string gives "".
  size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// The point of a job found by identifier from where `from` says, as the
// reading position; false when there is none.
bool Search(S& s, const std::string& job, const std::string& id, int32_t from, JobRecord* found) {
  std::vector<JobLine> lines;
  std::vector<size_t> points;
  if ((s.rc = Points(s, job, &lines, &points)) != 0) return false;
  const bool same = s.rec.readJob == job;
  std::vector<size_t> order;
  // `from` 0 scans every point forward and 1 scans forward past the reading position. 2 scans
  // every point backward and any other value scans backward before it. The position only limits
  // the scan when it belongs to this same job.
  if (from == 0 || from == 1) {
    for (size_t k : points)
      if (from == 0 || !same || k > s.rec.readAt) order.push_back(k);
  } else {
    for (auto it = points.rbegin(); it != points.rend(); ++it)
      if (from == 2 || !same || *it < s.rec.readAt) order.push_back(*it);
  }
  for (size_t k : order)
    if (Trim(lines[k].record.id) == Trim(id)) {
      // The reading position moves only on a match, so a failed search leaves GSI_GetNextPoint
      // where it was.
      s.rec.readJob = job;
      s.rec.readAt = k;
      *found = lines[k].record;
      return true;
    }
  return false;
}

int32_t MaskOf(S& s, int32_t mask) {
  // Mask 0 selects the actual mask; any result outside 1..kMasks comes back as -1, which callers
  // turn into RC_GSI_INV_MASK.
  if (mask == 0) mask = s.rec.actualMask;
  return mask >= 1 && mask <= RecordState::kMasks ? mask : -1;
}

// The list of recording words a program passes (WI_LIST): `n` entries.
struct WiEntry {
  // Mirrors the fields of GSI_WIDLG_ENTRY_Type: the word id, its data type code, whether it is
  // set, and its number or its text (at most 18 characters).
  int32_t id, dt;
  bool valid;
  double d;
  std::string s;
};

std::vector<WiEntry> ReadWiList(S& s, int param, int32_t n) {
  std::vector<WiEntry> list;
  RecordRef arr(s, param, "GSI_WIDLG_ENTRY_Type");
  for (int32_t k = 0; k < n; ++k) {
    // Element k sits k * WiEntrySize() into the array passed as argument `param`; callers check
    // `n` before this runs.
    RecordRef e = arr.Element(static_cast<size_t>(k), WiEntrySize(), "GSI_WIDLG_ENTRY_Type");
    list.push_back({e.GetI("iId"), e.GetI("iDataType"), e.GetL("lValid"), e.GetD("dValue"), e.GetS("sValue", 18)});
  }
  return list;
}

int32_t CodeListDialogKey(S& s, I&, std::string* code) {
  std::vector<std::string> codes;
  FILE* f = nullptr;
  // Code list files are read line by line, at most 200 codes. CR and LF are stripped, then spaces;
  // blank lines and lines starting with '#' are skipped.
  if (!s.rec.codeList.empty() && s.sandbox.Open(s.rec.codeList, "rb", &f) == Sandbox::Result::Ok) {
    char line[512];
    while (codes.size() < 200 && std::fgets(line, sizeof line, f)) {
      std::string t = line;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      t = Trim(t);
      if (t.empty() || t[0] == '#') continue;
      // A code ends at the first space, tab or semicolon and is cut to 18 characters, so
      // "TREE;oak" gives "TREE".
      size_t end = t.find_first_of(" \t;");
      codes.push_back(t.substr(0, std::min<size_t>(end, 18)));
    }
    std::fclose(f);
  }
  s.Clear();
  s.Caption(s.Tok(0), "");
  for (size_t k = 0; k < codes.size() && k + 1 < static_cast<size_t>(I::kLines); ++k)
    s.Print(static_cast<int32_t>(k + 1), 1, std::to_string(k + 1) + " " + codes[k], true);
  std::vector<std::string> texts;
  int32_t key = s.TakeKey(&texts);
  s.Clear();
  // On escape, `code` keeps the value the caller loaded into it.
  if (key == Const("MMI_ESC_KEY")) return key;
  std::string pick = texts.empty() ? "" : Trim(texts.back());
  int32_t number = 0;
  // A typed number in 1..codes.size() picks that entry, so "2" gives codes[1]. Any other typed
  // text becomes the code itself, cut to 18 characters. No input picks the first code, and with no
  // codes either the code is left unchanged.
  if (!pick.empty() && IntInput(pick, 1, static_cast<int32_t>(codes.size()), &number))
    *code = codes[static_cast<size_t>(number - 1)];
  else if (!pick.empty())
    *code = pick.substr(0, 18);
  else if (!codes.empty())
    *code = codes[0];
  return key;
}

}  // namespace

std::string IncrementedPointId(const std::string& id, int32_t by) {
  size_t k = id.size();
  while (k > 0 && std::isdigit(static_cast<unsigned char>(id[k - 1]))) --k;
  std::string digits = id.substr(k);
  // Only the last 15 digits are counted, so std::stoll cannot overflow; the digits before them
  // become part of the prefix.
  if (digits.size() > 15) {
    k = id.size() - 15;
    digits = id.substr(k);
  }
  long long n = digits.empty() ? 0 : std::stoll(digits);
  long long next = n + by;
  if (next < 0) next = 0;
  std::string text = std::to_string(next);
  // Leading zeros keep the width: "P009" by 1 gives "P010", "P999" by 1 gives "P1000", and "A3" by
  // -5 is held at "A0". An id with no trailing digits gets the number appended, so "ABC" by 1
  // gives "ABC1".
  if (text.size() < digits.size()) text = std::string(digits.size() - text.size(), '0') + text;
  return id.substr(0, k) + text;
}

int32_t Instrument::Impl::RecordMeasurement(int32_t mask, const std::string& id, const std::string& code) {
  // Builds a MEAS record from the point id and code, the target coordinates of the last reading
  // when it has a distance, then the words of the resolved mask, and stores it through Store.
  int32_t m = MaskOf(*this, mask);
  if (m < 0) return Const("RC_GSI_INV_MASK");
  // A measurement is taken first when no reading is held yet.
  if (!survey.haveLast) {
    Observation o;
    survey.Measure(false, &o);
  }
  JobRecord r;
  r.kind = "MEAS";
  r.id = id;
  r.code = code;
  if (survey.last.hasDist) {
    r.Set("EASTING", JobDistance(survey.last.e));
    r.Set("NORTHING", JobDistance(survey.last.n));
    r.Set("ELEVATION", JobDistance(survey.last.h));
  }
  AddWords(*this, r, rec.masks[m]);
  int32_t rc = Store(*this, in, r);
  // The last point id changes only when storing succeeded.
  if (rc == 0) rec.lastPointId = id;
  return rc;
}

void Instrument::Impl::AddRecordingRoutines(Map& h) {
  // Each routine reads and writes its arguments by index through `s`, and reports failure by
  // setting s.rc before returning.
  const Map routines = {
    // ---- masks, jobs, format, device
    {"GSI_GetRecMask", [](S& s, I&) {
       int32_t m = s.Int(0);
       if (m < 1 || m > RecordState::kMasks) { s.rc = Const("RC_GSI_INV_MASK"); return; }
       const std::vector<int32_t>& mask = s.rec.masks[m];
       // The mask's word ids go out as consecutive 4-byte integers from argument 1, and the count
       // goes to argument 2.
       for (size_t k = 0; k < mask.size(); ++k) s.Check(s.mem->WriteInt(Offset(s.Ref(1), static_cast<uint32_t>(4 * k)), mask[k]));
       s.SetInt(2, static_cast<int32_t>(mask.size()));
     }},
    {"GSI_SetRecMask", [](S& s, I&) {
       int32_t m = s.Int(0), n = s.Int(2);
       if (m < 1 || m > RecordState::kMasks) { s.rc = Const("RC_GSI_INV_MASK"); return; }
       if (n < 0 || n > RecordState::kMaskWords) { s.rc = RC_IVPARAM; return; }
       std::vector<int32_t> mask;
       for (int32_t k = 0; k < n; ++k) {
         int32_t wi = 0;
         // All words are read and checked before the mask is replaced, so a bad word or a failed
         // memory read leaves the old mask intact.
         if (!s.Check(s.mem->ReadInt(Offset(s.Ref(1), static_cast<uint32_t>(4 * k)), &wi))) return;
         if (!KnownWord(wi)) { s.rc = Const("RC_GSI_INV_WI"); return; }
         mask.push_back(wi);
       }
       s.rec.masks[m] = mask;
     }},
    {"GSI_GetActualRecMask", [](S& s, I&) { s.SetInt(0, s.rec.actualMask); }},
    {"GSI_SetActualRecMask", [](S& s, I&) {
       if (s.Int(0) < 1 || s.Int(0) > RecordState::kMasks) { s.rc = Const("RC_GSI_INV_MASK"); return; }
       s.rec.actualMask = s.Int(0);
     }},
    {"GSI_GetDataJobFile", [](S& s, I&) { s.SetStr(0, s.rec.dataJob); }},
    {"GSI_SetDataJobFile", [](S& s, I&) {
       std::string file;
       // The name is only checked for being a valid job name; the trimmed name is stored, not the
       // derived file name.
       if (!JobStore::FileName(s.Str(0), &file)) { s.rc = RC_IVPARAM; return; }
       s.rec.dataJob = Trim(s.Str(0));
     }},
    {"GSI_GetMeasJobFile", [](S& s, I&) { s.SetStr(0, s.rec.measJob); }},
    {"GSI_SetMeasJobFile", [](S& s, I&) {
       std::string file;
       if (!JobStore::FileName(s.Str(0), &file)) { s.rc = RC_IVPARAM; return; }
       s.rec.measJob = Trim(s.Str(0));
     }},
    {"GSI_GetRecFormat", [](S& s, I&) { s.SetInt(0, s.rec.format); }},
    {"GSI_SetRecFormat", [](S& s, I&) {
       if (s.Int(0) != 0 && s.Int(0) != 1) { s.rc = Const("RC_GSI_INV_FORMAT"); return; }
       s.rec.format = s.Int(0);
     }},
    {"GSI_GetRecDevice", [](S& s, I&) { s.SetInt(0, s.rec.device); }},
    {"GSI_SetRecDevice", [](S& s, I&) {
       // The device values 0 to 3 are accepted; Store decides what each one does.
       if (s.Int(0) < 0 || s.Int(0) > 3) { s.rc = RC_IVPARAM; return; }
       s.rec.device = s.Int(0);
     }},
    {"GSI_CreateJob", [](S& s, I&) {
       if (s.Int(1) != 0 && s.Int(1) != 1) { s.rc = RC_IVPARAM; return; }
       s.rc = JobRc(s.jobs.Create(Trim(s.Str(0))), true);
     }},
    {"GSI_GetJobList", [](S& s, I&) {
       if (s.Int(0) < 0 || s.Int(0) > 1) { s.rc = RC_IVPARAM; return; }
       std::vector<Sandbox::Entry> entries;
       // Jobs are the sandbox's top-level .job entries. Directories and names no longer than the
       // extension are skipped, and at most 200 names are returned.
       if (s.sandbox.List("/*.job", &entries) != Sandbox::Result::Ok) { s.rc = Const("RC_GSI_READ_ERROR"); return; }
       int32_t n = 0;
       for (const Sandbox::Entry& e : entries) {
         const std::string& name = e.name;
         if (e.directory || name.size() <= 4 || n >= 200) continue;
         // Each name, without its 4-character extension ("survey.job" gives "survey"), goes into a
         // 32-byte slot, cut to 30 characters.
         s.Check(s.mem->WriteString(Offset(s.Ref(1), static_cast<uint32_t>(32 * n)), name.substr(0, name.size() - 4), 30));
         ++n;
       }
       s.SetInt(2, n);
     }},

    // ---- recording words
    {"GSI_GetWiValue", [](S& s, I&) {
       int32_t wi = s.Int(0);
       if (!KnownWord(wi)) { s.rc = Const("RC_GSI_INV_WI"); return; }
       int32_t dt = 0;
       double d = 0;
       std::string text;
       bool valid = WordValue(s, wi, &dt, &d, &text);
       RecordRef e(s, 1, "GSI_WIDLG_ENTRY_Type");
       e.I("iId", wi);
       // When the word has no value, the entry reports data type 0, zero and an empty string.
       // Otherwise only the number or only the text is filled, according to the type.
       e.I("iDataType", valid ? dt : 0);
       e.L("lValid", valid);
       e.D("dValue", valid && !IsTextType(dt) ? d : 0);
       e.S("sValue", valid && IsTextType(dt) ? text : "", 18);
     }},
    {"GSI_SetWiValue", [](S& s, I&) {
       int32_t wi = s.Int(0);
       if (!KnownWord(wi)) { s.rc = Const("RC_GSI_INV_WI"); return; }
       RecordRef e(s, 1, "GSI_WIDLG_ENTRY_Type");
       RecordState::Word w{e.GetI("iDataType"), e.GetD("dValue"), e.GetS("sValue", 18)};
       bool valid = e.GetL("lValid");
       auto& words = s.rec.words;
       // Any earlier value for this word is removed first; an entry with lValid false thus clears
       // the word.
       words.erase(std::remove_if(words.begin(), words.end(), [&](const auto& p) { return p.first == wi; }), words.end());
       if (valid) words.emplace_back(wi, w);
     }},
    {"GSI_ClearWiValues", [](S& s, I&) { s.rec.words.clear(); }},
    {"GSI_RecordWiList", [](S& s, I& in) {
       int32_t n = s.Int(1);
       // Indexed by the record kind in argument 2, which must be 1 to 6, so the empty first entry
       // is never used.
       static const char* const kKinds[] = {"", "MEAS", "CODE", "TEXT", "STATION", "CODE", "COORD"};
       if (n < 0 || n > RecordState::kMaskWords || s.Int(2) < 1 || s.Int(2) > 6) { s.rc = RC_IVPARAM; return; }
       JobRecord r;
       r.kind = kKinds[s.Int(2)];
       for (const WiEntry& e : ReadWiList(s, 0, n)) {
         // An unknown word aborts the whole call, and nothing is stored even if earlier entries
         // were taken.
         if (!KnownWord(e.id)) { s.rc = Const("RC_GSI_INV_WI"); return; }
         if (!e.valid) continue;
         std::string name = WordName(e.id);
         if (name == "POINT_ID") r.id = e.s;
         else if (name == "CODE") r.code = e.s;
         else r.Set(name, FormatWord(e.dt, e.d, e.s));
       }
       s.rc = Store(s, in, r);
       // Only a list that supplied a point id updates the last point id.
       if (s.rc == 0 && !r.id.empty()) s.rec.lastPointId = r.id;
     }},
    {"GSI_RecordMeasurement", [](S& s, I&) { s.rc = s.RecordMeasurement(s.Int(0), s.Str(1), s.Str(2)); }},
    {"GSI_RecordText", [](S& s, I& in) {
       if (!KnownWord(s.Int(0))) { s.rc = Const("RC_GSI_INV_WI"); return; }
       JobRecord r;
       r.kind = "TEXT";
       // The text goes in as given, without FormatWord.
       r.Set(WordName(s.Int(0)), s.Str(1));
       s.rc = Store(s, in, r);
     }},
    {"GSI_RecordCode", [](S& s, I& in) {
       int32_t n = s.Int(2);
       if (n < 0 || n > 8) { s.rc = RC_IVPARAM; return; }
       JobRecord r;
       r.kind = "CODE";
       r.code = s.Str(0);
       for (const WiEntry& e : ReadWiList(s, 1, n)) {
         if (!KnownWord(e.id)) { s.rc = Const("RC_GSI_INV_WI"); return; }
         if (e.valid) r.Set(WordName(e.id), FormatWord(e.dt, e.d, e.s));
       }
       s.rc = Store(s, in, r);
     }},
    {"GSI_RecordStation", [](S& s, I& in) {
       int32_t m = MaskOf(s, s.Int(0));
       if (m < 0) { s.rc = Const("RC_GSI_INV_MASK"); return; }
       JobRecord r;
       r.kind = "STATION";
       r.id = s.survey.station.id;
       r.code = s.survey.station.code;
       r.Set("EASTING", JobDistance(s.survey.station.e));
       r.Set("NORTHING", JobDistance(s.survey.station.n));
       r.Set("ELEVATION", JobDistance(s.survey.station.h));
       r.Set("INSTR_HEIGHT", JobDistance(s.survey.station.ih));
       std::vector<int32_t> words;
       // The station coordinates are already in the record under EASTING, NORTHING and ELEVATION,
       // so the station words are dropped from the mask.
       for (int32_t wi : s.rec.masks[m]) {
         std::string n = WordName(wi);
         if (n != "STN_EASTING" && n != "STN_NORTHING" && n != "STN_ELEVATION") words.push_back(wi);
       }
       AddWords(s, r, words);
       s.rc = Store(s, in, r);
     }},

    // ---- point identifiers
    {"GSI_GetPointId", [](S& s, I&) { s.SetStr(0, s.pointId); }},
    {"GSI_SetPointId", [](S& s, I&) { s.pointId = s.Str(0).substr(0, 16); }},
    {"GSI_IncrementPointId", [](S& s, I&) {
       std::string id;
       if (!s.Check(s.mem->ReadString(s.Ref(0), &id))) return;
       // The step comes from argument 1, not from the stored increment. The result becomes the
       // current point id and is written back into argument 0.
       std::string next = IncrementedPointId(id, s.Int(1));
       s.pointId = next;
       s.SetStr(0, next);
     }},
    {"GSI_GetPointIdIncrement", [](S& s, I&) { s.SetInt(0, s.rec.idIncrement); }},
    {"GSI_SetPointIdIncrement", [](S& s, I&) {
       if (s.Int(0) < 1 || s.Int(0) > 9999) { s.rc = RC_IVPARAM; return; }
       s.rec.idIncrement = s.Int(0);
     }},
    {"GSI_GetLastPointId", [](S& s, I&) { s.SetStr(0, s.rec.lastPointId); }},

    // ---- station and target height
    {"GSI_GetStation", [](S& s, I&) {
       RecordRef p(s, 0, "GSI_POINT_COORD_Type");
       p.S("sPointId", s.survey.station.id, 18);
       p.S("sCode", s.survey.station.code, 18);
       p.D("dE", s.survey.station.e);
       p.D("dN", s.survey.station.n);
       p.D("dH", s.survey.station.h);
       // The station always has a height, so it is reported as valid.
       p.L("lHeightValid", true);
       s.SetDbl(1, s.survey.station.ih);
     }},
    {"GSI_SetStation", [](S& s, I&) {
       RecordRef p(s, 0, "GSI_POINT_COORD_Type");
       double ih = s.Dbl(1);
       // The instrument height is checked before any station field changes, so a rejected call
       // changes nothing.
       if (!std::isfinite(ih)) { s.rc = RC_IVPARAM; return; }
       s.survey.station.id = p.GetS("sPointId", 18);
       s.survey.station.code = p.GetS("sCode", 18);
       s.survey.station.e = p.GetD("dE");
       s.survey.station.n = p.GetD("dN");
       s.survey.station.h = p.GetL("lHeightValid") ? p.GetD("dH") : 0;
       s.survey.station.ih = ih;
     }},
    {"GSI_GetTargetHeight", [](S& s, I&) { s.SetDbl(0, s.survey.reflHeight); }},
    {"GSI_SetTargetHeight", [](S& s, I&) {
       if (!std::isfinite(s.Dbl(0))) { s.rc = RC_IVPARAM; return; }
       s.survey.reflHeight = s.Dbl(0);
     }},

    // ---- points of a job
    {"GSI_SearchPoint", [](S& s, I&) {
       // `from` selects the search direction and start as Search describes. The point is written
       // to argument 3 only when found, and argument 4 reports the outcome.
       int32_t from = s.Int(2);
       if (from < 0 || from > 3) { s.rc = RC_IVPARAM; return; }
       JobRecord r;
       bool found = Search(s, Trim(s.Str(0)), s.Str(1), from, &r);
       if (found) WritePoint(s, RecordRef(s, 3, "GSI_POINT_COORD_Type"), r);
       s.SetLog(4, found);
     }},
    {"GSI_GetFirstPoint", [](S& s, I&) {
       std::vector<JobLine> lines;
       std::vector<size_t> points;
       std::string job = Trim(s.Str(0));
       if ((s.rc = Points(s, job, &lines, &points)) != 0) return;
       s.rec.readJob = job;
       // The reading position is tied to this job even when it has no points.
       s.rec.readAt = 0;
       if (!points.empty()) {
         s.rec.readAt = points[0];
         WritePoint(s, RecordRef(s, 1, "GSI_POINT_COORD_Type"), lines[points[0]].record);
       }
       s.SetLog(2, !points.empty());
     }},
    {"GSI_GetNextPoint", [](S& s, I&) {
       if (s.rec.readJob.empty()) { s.rc = Const("RC_GSI_NO_JOB"); return; }
       std::vector<JobLine> lines;
       std::vector<size_t> points;
       if ((s.rc = Points(s, s.rec.readJob, &lines, &points)) != 0) return;
       // The job is re-read each call, and the first point line after the reading position is
       // returned. Appends keep earlier indices, but a deletion clears the position.
       for (size_t k : points)
         if (k > s.rec.readAt) {
           s.rec.readAt = k;
           WritePoint(s, RecordRef(s, 0, "GSI_POINT_COORD_Type"), lines[k].record);
           s.SetLog(1, true);
           return;
         }
       s.SetLog(1, false);
     }},
    {"GSI_WritePoint", [](S& s, I&) {
       RecordRef p(s, 1, "GSI_POINT_COORD_Type");
       JobRecord r;
       r.kind = "COORD";
       r.id = Trim(p.GetS("sPointId", 18));
       r.code = p.GetS("sCode", 18);
       if (r.id.empty()) { s.rc = RC_IVPARAM; return; }
       r.Set("EASTING", JobDistance(p.GetD("dE")));
       r.Set("NORTHING", JobDistance(p.GetD("dN")));
       if (p.GetL("lHeightValid")) r.Set("ELEVATION", JobDistance(p.GetD("dH")));
       std::string job = Trim(s.Str(0));
       if (s.Int(2) != 0) {
         std::vector<JobLine> lines;
         std::vector<size_t> points;
         // With argument 2 set, the first point with the same trimmed id is replaced in place and
         // the whole job rewritten. A missing job or no match falls through to appending.
         if (s.jobs.Exists(job) && (s.rc = Points(s, job, &lines, &points)) != 0) return;
         for (size_t k : points)
           if (Trim(lines[k].record.id) == r.id) {
             lines[k].record = r;
             s.rc = JobRc(s.jobs.Write(job, lines), true);
             return;
           }
       }
       s.rc = JobRc(s.jobs.Append(job, r), true);
     }},
    {"GSI_DeletePoint", [](S& s, I&) {
       std::vector<JobLine> lines;
       std::vector<size_t> points;
       std::string job = Trim(s.Str(0));
       if ((s.rc = Points(s, job, &lines, &points)) != 0) return;
       std::vector<JobLine> kept;
       bool any = false;
       for (size_t k = 0; k < lines.size(); ++k) {
         // Every point with the id is removed, not just the first, and its non-point lines are
         // kept.
         bool hit = lines[k].isRecord && lines[k].record.IsPoint() && Trim(lines[k].record.id) == Trim(s.Str(1));
         any |= hit;
         if (!hit) kept.push_back(lines[k]);
       }
       if (!any) { s.rc = Const("RC_GSI_POINT_NOT_FOUND"); return; }
       if (s.rec.readJob == job) s.rec.readJob.clear();  // the lines moved
       s.rc = JobRc(s.jobs.Write(job, kept), true);
     }},
    {"GSI_GetNrOfPoints", [](S& s, I&) {
       std::vector<JobLine> lines;
       std::vector<size_t> points;
       if ((s.rc = Points(s, Trim(s.Str(0)), &lines, &points)) != 0) return;
       s.SetInt(1, static_cast<int32_t>(points.size()));
     }},

    // ---- code lists
    {"GSI_GetCodeListFile", [](S& s, I&) { s.SetStr(0, s.rec.codeList); }},
    {"GSI_SetCodeListFile", [](S& s, I&) {
       std::string name = Trim(s.Str(0));
       FILE* f = nullptr;
       if (!name.empty()) {
         // Naming a file that the sandbox cannot open is rejected with BAS_FIL_ILL_NAME; an empty
         // name clears the code list.
         if (s.sandbox.Open(name, "rb", &f) != Sandbox::Result::Ok) { s.rc = BAS_FIL_ILL_NAME; return; }
         std::fclose(f);
       }
       s.rec.codeList = name;
     }},

    // ---- dialogs
    {"GSI_CodeListDialog", [](S& s, I& in) {
       std::string code;
       // The current code is read first so it survives an escape or an empty pick.
       if (!s.Check(s.mem->ReadString(s.Ref(2), &code))) return;
       int32_t key = CodeListDialogKey(s, in, &code);
       s.SetStr(2, code);
       s.SetInt(3, key);
     }},
    {"GSI_WiDialog", [](S& s, I&) {
       int32_t n = s.Int(3);
       if (n < 0 || n > RecordState::kMaskWords) { s.rc = RC_IVPARAM; return; }
       std::vector<WiEntry> list = ReadWiList(s, 2, n);
       std::vector<DialogField> f;
       for (const WiEntry& e : list) f.push_back({WordName(e.id), IsTextType(e.dt), e.d, e.s});
       int32_t key = RunDialog(s, s.Tok(0), f);
       // On escape the array is left untouched. Otherwise every entry gets the edited value and is
       // marked valid, while its data type stays as given.
       if (key != Const("MMI_ESC_KEY")) {
         RecordRef arr(s, 2, "GSI_WIDLG_ENTRY_Type");
         for (size_t k = 0; k < list.size(); ++k) {
           RecordRef e = arr.Element(k, WiEntrySize(), "GSI_WIDLG_ENTRY_Type");
           if (f[k].text) e.S("sValue", f[k].s, 18);
           else e.D("dValue", f[k].value);
           e.L("lValid", true);
         }
       }
       s.SetInt(4, key);
     }},
    {"GSI_EditWiValue", [](S& s, I&) {
       int32_t wi = s.Int(2);
       if (!KnownWord(wi)) { s.rc = Const("RC_GSI_INV_WI"); return; }
       RecordRef e(s, 3, "GSI_WIDLG_ENTRY_Type");
       int32_t dt = e.GetI("iDataType");
       std::vector<DialogField> f = {{WordName(wi), IsTextType(dt), e.GetD("dValue"), e.GetS("sValue", 18)}};
       int32_t key = RunDialog(s, s.Tok(0), f);
       if (key != Const("MMI_ESC_KEY")) {
         // The entry is tagged with the edited word id, whatever id it held before.
         e.I("iId", wi);
         if (f[0].text) e.S("sValue", f[0].s, 18);
         else e.D("dValue", f[0].value);
         e.L("lValid", true);
       }
       s.SetInt(4, key);
     }},
    {"GSI_PointDialog", [](S& s, I&) {
       RecordRef p(s, 4, "GSI_POINT_COORD_Type");
       bool edit = s.Int(2) != 0;
       std::vector<DialogField> f = {{"Point", true, 0, p.GetS("sPointId", 18)}, {"Code", true, 0, p.GetS("sCode", 18)}};
       // E, N and H are asked only in edit mode, at field indices 2 to 4.
       if (edit) {
         f.push_back({"E", false, p.GetD("dE"), ""});
         f.push_back({"N", false, p.GetD("dN"), ""});
         f.push_back({"H", false, p.GetD("dH"), ""});
       }
       int32_t key = RunDialog(s, s.Tok(0), f);
       if (key != Const("MMI_ESC_KEY")) {
         p.S("sPointId", f[0].s, 18);
         p.S("sCode", f[1].s, 18);
         if (edit) {
           p.D("dE", f[2].value);
           p.D("dN", f[3].value);
           p.D("dH", f[4].value);
           p.L("lHeightValid", true);
         } else {
           // The point's coordinates from the job, when it holds it.
           JobRecord r;
           std::string job = Trim(s.Str(3));
           // The point is looked up from the start of the job, which also moves the reading
           // position. A failed lookup leaves the coordinates as they were, and s.rc is cleared so
           // that a job read error from Search is not reported.
           if (!job.empty() && s.jobs.Exists(job) && Search(s, job, f[0].s, 0, &r)) WritePoint(s, p, r);
           s.rc = 0;
         }
       }
       s.SetInt(5, key);
     }},
  };
  // The routines are merged into `h` by name.
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
