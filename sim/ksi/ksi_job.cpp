/*
 * Stores the instrument's jobs as line-based text files in the sandbox and converts between a
 * JobRecord and its "KIND;ID;CODE;NAME=VALUE" line. Recording-word names come from the
 * environment's GSI_WI_ constants, gathered once into a table that works both ways. JobStore turns
 * a job name into a file name; Append creates the job with a '#' header line on first use; Read
 * splits the whole file into lines, keeping the lines that are no record as text; Write puts every
 * line back, so those lines survive a read and rewrite. RecordState's constructor fills the
 * default masks from word names.
 */
#include "ksi_job.h"

#include "ksclib/kscenvdata.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace ksi {

namespace {

// Only constants whose names start with this are recording words; `sizeof kPrefix - 1` leaves out
// the terminator, so the stored name loses the whole prefix.
constexpr char kPrefix[] = "GSI_WI_";

// The recording words the environment names, both ways.
struct Words {
  std::map<int32_t, std::string> names;
  std::map<std::string, int32_t> numbers;
};

// Built on the first call by a function-local static. Because emplace keeps the first entry, the
// name stored for a number shared by two constants is the first one the environment lists.
const Words& AllWords() {
  static const Words w = [] {
    Words r;
    for (const EnvRow& row : InstrumentRows()) {
      if (row.kind != EnvRowKind::Constant || std::strncmp(row.name, kPrefix, sizeof kPrefix - 1) != 0) continue;
      std::string n = row.name + (sizeof kPrefix - 1);
      r.names.emplace(static_cast<int32_t>(row.value), n);
      r.numbers.emplace(n, static_cast<int32_t>(row.value));
    }
    return r;
  }();
  return w;
}

// Each '%', ';', '=', control character and DEL becomes %XX in upper-case hex, so "A;B" is written
// "A%3BB". Escaping '%' as well lets Unescape give back exactly the text that went in.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '%' || c == ';' || c == '=' || u < 32 || u == 127) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// The value of one hexadecimal digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays as it is. For example, "%3B" becomes ';', but "%G1"
// and a '%' at the end of the text are copied unchanged.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '%' && k + 2 < s.size() && Hex(s[k + 1]) >= 0 && Hex(s[k + 2]) >= 0) {
      out += static_cast<char>(Hex(s[k + 1]) * 16 + Hex(s[k + 2]));
      k += 2;
    } else {
      out += s[k];
    }
  }
  return out;
}

// Empty fields are kept and the result always has at least one part: "a;;b" gives {"a", "", "b"}
// and "a;" gives {"a", ""}.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t semi = line.find(';', at);
    parts.push_back(line.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  return parts;
}

}  // namespace

// A number the environment does not name is written as its decimal text, which WordNumber reads
// back.
std::string WordName(int32_t wi) {
  auto it = AllWords().names.find(wi);
  return it != AllWords().names.end() ? it->second : std::to_string(wi);
}

// Names are looked up first. Otherwise only all-digit text of at most 9 digits counts, so
// std::stol always fits an int32_t (999999999 is below INT32_MAX). Empty or other text gives -1.
int32_t WordNumber(const std::string& name) {
  auto it = AllWords().numbers.find(name);
  if (it != AllWords().numbers.end()) return it->second;
  if (name.empty() || name.size() > 9) return -1;
  for (char c : name)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  return static_cast<int32_t>(std::stol(name));
}

bool KnownWord(int32_t wi) { return AllWords().names.count(wi) != 0; }

// Seven decimals, so a right angle is written as 1.5707963.
std::string JobAngle(double radians) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7f", radians);
  return buf;
}

// Four decimals, so 12.34567 m is written as "12.3457".
std::string JobDistance(double metres) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", metres);
  return buf;
}

// ELEVATION is optional; an identifier with parseable EASTING and NORTHING is enough.
bool JobRecord::IsPoint() const {
  double v;
  return !id.empty() && Number("EASTING", &v) && Number("NORTHING", &v);
}

// Only the first value with the name counts. Text with anything after the number, such as "12.5m",
// is refused, as are empty text, infinity and NaN.
bool JobRecord::Number(const std::string& name, double* v) const {
  for (const auto& [k, text] : values) {
    if (k != name) continue;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(d)) return false;
    *v = d;
    return true;
  }
  return false;
}

// Replaces the first value with the name in place, so the written order stays as it was; a new
// name goes at the end.
void JobRecord::Set(const std::string& name, const std::string& value) {
  for (auto& kv : values)
    if (kv.first == name) {
      kv.second = value;
      return;
    }
  values.emplace_back(name, value);
}

// The kind is written without escaping; ParseJobRecord accepts only its six fixed kinds.
std::string FormatJobRecord(const JobRecord& r) {
  std::string line = r.kind + ";" + Escape(r.id) + ";" + Escape(r.code);
  for (const auto& [k, v] : r.values) line += ";" + Escape(k) + "=" + Escape(v);
  return line;
}

// Trailing CR and LF are removed first, so files with CRLF line ends parse. The record is built in
// a local and only moved into `*r` on success, so `*r` stays untouched when false is returned.
bool ParseJobRecord(const std::string& text, JobRecord* r) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty() || line[0] == '#') return false;
  std::vector<std::string> parts = Split(line);
  // Kind, identifier and code must all be present, even when empty.
  if (parts.size() < 3) return false;
  static const char* const kKinds[] = {"MEAS", "COORD", "STATION", "CODE", "TEXT", "WI"};
  bool kindOk = false;
  for (const char* k : kKinds) kindOk |= parts[0] == k;
  if (!kindOk) return false;
  JobRecord out;
  out.kind = parts[0];
  out.id = Unescape(parts[1]);
  out.code = Unescape(parts[2]);
  for (size_t k = 3; k < parts.size(); ++k) {
    // The field splits at the first '='. Any '=' inside a name was written as %3D, so that '=' is
    // the separator.
    size_t eq = parts[k].find('=');
    if (eq == std::string::npos) return false;
    out.values.emplace_back(Unescape(parts[k].substr(0, eq)), Unescape(parts[k].substr(eq + 1)));
  }
  *r = std::move(out);
  return true;
}

// Only spaces are trimmed. For example, " SITE1 " becomes "/SITE1.job" and "a.txt" becomes
// "/a.txt"; a name with '/', '\\', ':' or a control character, "." or "..", or one of spaces only
// is refused.
bool JobStore::FileName(const std::string& job, std::string* file) {
  size_t a = job.find_first_not_of(' ');
  size_t b = job.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  std::string name = job.substr(a, b - a + 1);
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  if (name == "." || name == "..") return false;
  if (name.find('.') == std::string::npos) name += ".job";
  *file = "/" + name;
  return true;
}

// A job exists when its file can be opened for reading; a file that cannot be opened counts as
// absent.
bool JobStore::Exists(const std::string& job) {
  std::string file;
  FILE* f = nullptr;
  if (!FileName(job, &file) || sandbox_.Open(file, "rb", &f) != Sandbox::Result::Ok) return false;
  std::fclose(f);
  return true;
}

// The header holds the name as given, untrimmed. It starts with '#', so Read keeps it as a line
// that is no record.
JobStore::Result JobStore::Create(const std::string& job) {
  std::string file;
  if (!FileName(job, &file)) return Result::BadName;
  if (Exists(job)) return Result::Exists;
  FILE* f = nullptr;
  Sandbox::Result r = sandbox_.Open(file, "wb", &f);
  if (r == Sandbox::Result::BadName) return Result::BadName;
  if (r != Sandbox::Result::Ok) return Result::Failed;
  std::fprintf(f, "# Kestrel job %s\n", job.c_str());
  return std::fclose(f) == 0 ? Result::Ok : Result::Failed;
}

JobStore::Result JobStore::Append(const std::string& job, const JobRecord& rec) {
  std::string file;
  if (!FileName(job, &file)) return Result::BadName;
  if (!Exists(job)) {
    Result c = Create(job);
    if (c != Result::Ok) return c;
  }
  FILE* f = nullptr;
  // Opening again in append mode after Create lets one path serve both new and existing jobs.
  if (sandbox_.Open(file, "ab", &f) != Sandbox::Result::Ok) return Result::Failed;
  std::string line = FormatJobRecord(rec) + "\n";
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // fclose runs even when the write failed, so the file is always closed; either failure gives
  // Failed.
  ok = std::fclose(f) == 0 && ok;
  return ok ? Result::Ok : Result::Failed;
}

JobStore::Result JobStore::Read(const std::string& job, std::vector<JobLine>* lines) {
  // Cleared first, so the caller sees no lines after any failure.
  lines->clear();
  std::string file;
  if (!FileName(job, &file)) return Result::BadName;
  FILE* f = nullptr;
  Sandbox::Result r = sandbox_.Open(file, "rb", &f);
  if (r == Sandbox::Result::BadName) return Result::BadName;
  // Any open failure other than a bad name is reported as NoJob.
  if (r != Sandbox::Result::Ok) return Result::NoJob;
  std::string text;
  char buf[4096];
  size_t n;
  // A job is a few thousand points at most; a file far larger is no job.
  constexpr size_t kMaxJobBytes = 16u << 20;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (text.size() > kMaxJobBytes) {
      std::fclose(f);
      return Result::Failed;
    }
  }
  std::fclose(f);
  size_t at = 0;
  // A file ending in '\n' gives no empty last line, because the loop stops once `at` reaches the
  // end; a '\r' stays in `text` and only parsing drops it.
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    JobLine l;
    l.text = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    l.isRecord = ParseJobRecord(l.text, &l.record);
    lines->push_back(std::move(l));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return Result::Ok;
}

// "wb" truncates the file and every line is rewritten with '\n'. Unlike Read and Create, a name
// the sandbox refuses is reported here as Failed.
JobStore::Result JobStore::Write(const std::string& job, const std::vector<JobLine>& lines) {
  std::string file;
  if (!FileName(job, &file)) return Result::BadName;
  std::string text;
  for (const JobLine& l : lines) text += (l.isRecord ? FormatJobRecord(l.record) : l.text) + "\n";
  FILE* f = nullptr;
  if (sandbox_.Open(file, "wb", &f) != Sandbox::Result::Ok) return Result::Failed;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? Result::Ok : Result::Failed;
}

}  // namespace ksi

namespace ksi {

// Masks 1, 2 and 3 get their own words and masks 4 to kMasks the standard ones. A name the
// environment does not define enters a mask as -1, WordNumber's value for it.
RecordState::RecordState() {
  const std::vector<std::string> standard = {"HZ", "V", "SLOPE_DIST", "REFL_HEIGHT"};
  const std::vector<std::string> coord = {"HZ", "V", "SLOPE_DIST", "HORIZ_DIST", "HEIGHT_DIFF", "REFL_HEIGHT"};
  const std::vector<std::string> station = {"STN_EASTING", "STN_NORTHING", "STN_ELEVATION", "INSTR_HEIGHT"};
  auto fill = [](std::vector<int32_t>& mask, const std::vector<std::string>& names) {
    for (const std::string& n : names) mask.push_back(WordNumber(n));
  };
  fill(masks[1], standard);
  fill(masks[2], coord);
  fill(masks[3], station);
  for (int m = 4; m <= kMasks; ++m) fill(masks[m], standard);
}

}  // namespace ksi
