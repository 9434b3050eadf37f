/*
 * Gives the tests their file, directory, environment and locale helpers. MakeTempDir makes
 * uniquely named directories under TMPDIR or /tmp and records them in a static registry that
 * deletes them at exit. ScopedEnv and ScopedCommaLocale save state in their constructors and put
 * it back in their destructors. ScopedCommaLocale compiles an LC_NUMERIC locale with localedef and
 * points LOCPATH at it.
 */
#include "support/testfiles.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Directories made by the tests, removed at exit unless KSC_KEEP_TEMP is set.
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    if (getenv("KSC_KEEP_TEMP")) return;
    std::error_code ec;
    for (const auto& d : dirs) fs::remove_all(d, ec);
  }
};
// The function-local static is built on first use, so the registry exists before any directory is
// recorded, and its destructor runs at program exit.
TempDirs& Dirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string MakeTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ksctest.XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern is copied into a writable, NUL-terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    abort();
  }
  std::string dir(buf.data());
  Dirs().dirs.push_back(dir);
  return dir;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadStream(FILE* stream) {
  fflush(stream);
  rewind(stream);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stream)) > 0) s.append(buf, n);
  // Leaves the position at the end, so later writes append instead of overwriting what was read.
  fseek(stream, 0, SEEK_END);  // ready for more output
  return s;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  std::error_code ec;
  // Errors here are ignored; a directory that could not be made shows up as a failed open, and
  // WriteFile then returns false.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // getenv's string is copied before setenv, which may invalidate that pointer.
  if (had_) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset beforehand is removed again, not left empty.
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedCommaLocale::ScopedCommaLocale() {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/comma.def",
            "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\n"
            "END LC_NUMERIC\n");
  // localedef warns about the categories left out and still writes the locale.
  std::string make = "localedef -c -i " + dir + "/comma.def " + dir + "/comma >/dev/null 2>&1";
  (void)!system(make.c_str());
  // LOCPATH points at `dir`, so setlocale can find the compiled locale named "comma" there.
  locpath_ = new ScopedEnv("LOCPATH", dir.c_str());
  // setlocale's returned string is copied, because later setlocale calls may overwrite it.
  old_ = setlocale(LC_NUMERIC, nullptr);
  // Stays false when localedef failed or the locale cannot be loaded.
  active_ = setlocale(LC_NUMERIC, "comma") != nullptr;
}

ScopedCommaLocale::~ScopedCommaLocale() {
  setlocale(LC_NUMERIC, old_.c_str());
  delete locpath_;
}
