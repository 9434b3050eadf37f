// In-process runs of the compiler for the tests: each run gets a fresh
// temporary directory as its working directory, its own copies of the
// given files, and its output captured in a string.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct KscRun {
  int rc;           // result of ksc_main
  std::string out;  // everything the library printed
  std::string dir;  // the run's working directory (kept until the tests end)
};

// Writes `files` (relative path -> bytes; directories are created) into a
// new temporary directory, runs ksc_main with argv[0] = `argv0` followed
// by `args` there, and restores the working directory afterwards.
KscRun RunKsc(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& files = {},
              const std::string& argv0 = "ksc");

// Same, in an existing directory (for a second run over the same files).
KscRun RunKscIn(const std::string& dir, const std::vector<std::string>& args,
                const std::string& argv0 = "ksc");

// A new empty temporary directory, removed when the test program ends.
std::string MakeTempDir();

// Whole-file helpers; WriteFile creates missing parent directories.
std::string ReadFile(const std::string& path);
// Everything written to `stream` so far (it is read from its start).
std::string ReadStream(FILE* stream);
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Sets (or with nullptr unsets) an environment variable for the lifetime
// of the object and restores its previous value afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_, old_;
  bool had_;
};

// Switches LC_NUMERIC, for the lifetime of the object, to a locale whose
// decimal separator is a comma, as the environment may run under. Active()
// is false when no such locale can be made on this machine.
class ScopedCommaLocale {
public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
  bool Active() const { return active_; }

private:
  std::string old_;
  bool active_ = false;
  ScopedEnv* locpath_ = nullptr;
};
