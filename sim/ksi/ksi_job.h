// Jobs of the simulated instrument: the recorded points, stations, codes and
// texts, kept as text files in the sandbox so that people and other tools
// can read them. A job named SITE1 is the file "SITE1.job" at the sandbox's
// top; a name with an extension is used as it is.
//
// One record per line, fields separated by ';':
//
//   KIND;POINT ID;CODE;NAME=VALUE;NAME=VALUE...
//
// KIND is MEAS (a measured point), COORD (a point written with its
// coordinates), STATION (a station set up), CODE (a code block), TEXT (a
// remark) or WI (a list of values recorded as they are). Each NAME is the
// name of a recording word without its "GSI_WI_" prefix (EASTING, HZ,
// SLOPE_DIST, REFL_HEIGHT...), or its number when it has no name. A point's
// coordinates are EASTING, NORTHING and, when its height is known,
// ELEVATION. Angles are written in radians with 7 decimals, distances and
// coordinates in metres with 4; texts as they are, with '%', ';', '=' and
// control characters written as %XX (hexadecimal). Lines starting with '#'
// are comments; a line that is no record is kept but never read as one.
#pragma once
#include "ksi/ksi_sandbox.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ksi {

struct JobRecord {
  std::string kind, id, code;
  std::vector<std::pair<std::string, std::string>> values;  // in the order written

  // Points are the records with an identifier and coordinates.
  bool IsPoint() const;
  bool Number(const std::string& name, double* v) const;
  void Set(const std::string& name, const std::string& value);
};

// The text of a record's line (without its line end), and back; false for
// a comment or a line that is no record.
std::string FormatJobRecord(const JobRecord& r);
bool ParseJobRecord(const std::string& line, JobRecord* r);
// Values as the job writes them.
std::string JobAngle(double radians);
std::string JobDistance(double metres);

// A job's lines as read from its file, records parsed.
struct JobLine {
  std::string text;
  bool isRecord = false;
  JobRecord record;
};

class JobStore {
 public:
  explicit JobStore(Sandbox& sandbox) : sandbox_(sandbox) {}
  // The file of a job; false for a name that cannot be one.
  static bool FileName(const std::string& job, std::string* file);
  enum class Result { Ok, NoJob, BadName, Failed, Exists };
  Result Create(const std::string& job);
  bool Exists(const std::string& job);
  // Appends a record, creating the job when it does not exist yet.
  Result Append(const std::string& job, const JobRecord& r);
  Result Read(const std::string& job, std::vector<JobLine>* lines);
  Result Write(const std::string& job, const std::vector<JobLine>& lines);

 private:
  Sandbox& sandbox_;
};

// The recording settings of the instrument and where reading a job stands.
struct RecordState {
  static constexpr int kMasks = 6, kMaskWords = 12;
  // Masks 1 to 6 (index 0 unused): the words a measurement records.
  std::vector<int32_t> masks[kMasks + 1];
  int32_t actualMask = 1;
  std::string dataJob = "DEFAULT", measJob = "DEFAULT", codeList;
  int32_t format = 1, device = 0;  // GSI_FORMAT_16, GSI_DEV_INTERNAL
  int32_t idIncrement = 1;
  std::string lastPointId;
  // Values of recording words the program set (GSI_SetWiValue).
  struct Word {
    int32_t dataType = 0;
    double d = 0;
    std::string s;
  };
  std::vector<std::pair<int32_t, Word>> words;
  // Reading a job: its name and the line after the point read last.
  std::string readJob;
  size_t readAt = 0;  // the line of the point read last
  RecordState();
};

// The name of a recording word (GSI_WI_HZ is "HZ"), its number when it has
// none; and back (-1 unknown). A known word is one the environment names.
std::string WordName(int32_t wi);
int32_t WordNumber(const std::string& name);
bool KnownWord(int32_t wi);

}  // namespace ksi
