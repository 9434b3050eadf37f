// Files, temporary directories, environment variables and locales for the
// tests of every part of the toolchain.
#pragma once
#include <cstdio>
#include <string>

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
