// A failed allocation anywhere in a run ends it as error 77: every file
// closed, every partial output deleted, the caller's locale back, and the
// next run as good as ever. The test program's own operator new fails the
// n-th allocation of a run, for n across the whole run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ksclib/ksc.h"
#include "support/testfiles.h"

namespace {

bool g_armed;
long g_allocations;
long g_failAt = -1;

void* Allocate(std::size_t size) {
  if (g_armed && ++g_allocations == g_failAt) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  int rc;
  std::string out;
  long allocations;
};

// One run of "ksc /g /s measure.kss" in `dir`, failing allocation `failAt`.
Outcome Compile(const std::string& dir, long failAt) {
  std::vector<std::string> strings{"ksc", "/g", "/s", "measure.kss"};
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  char* old = getcwd(nullptr, 0);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  FILE* out = tmpfile();
  ksc_set_output(out);
  g_allocations = 0;
  g_failAt = failAt;
  g_armed = true;
  int rc = ksc_main(static_cast<int>(strings.size()), argv.data());
  g_armed = false;
  ksc_set_output(nullptr);
  Outcome run{rc, ReadStream(out), g_allocations};
  fclose(out);
  EXPECT_EQ(chdir(old), 0);
  free(old);
  return run;
}

TEST(OutOfMemory, AnyFailedAllocationEndsTheRunAsError77) {
  const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
  std::string dir = MakeTempDir();
  for (const char* name : {"measure.kss", "survey.ksi"}) WriteFile(dir + "/" + name, ReadFile(examples + name));
  Compile(dir, -1);  // the first run of the process also makes what lives for good
  Outcome clean = Compile(dir, -1);
  ASSERT_EQ(clean.rc, 0) << clean.out;
  ASSERT_GT(clean.allocations, 10);
  const std::string ksa = ReadFile(dir + "/measure.ksa");
  const std::vector<std::string> sources{"measure.kss", "survey.ksi"};

  const locale_t before = uselocale(static_cast<locale_t>(nullptr));
  const int descriptors = OpenDescriptors();
  std::vector<long> points;
  for (long n = 1; n <= 40 && n <= clean.allocations; ++n) points.push_back(n);
  for (long n = 41; n <= clean.allocations; n += clean.allocations / 150 + 1) points.push_back(n);
  points.push_back(clean.allocations);
  for (long n : points) {
    for (const std::string& name : Names(dir))
      if (name != "measure.kss" && name != "survey.ksi") unlink((dir + "/" + name).c_str());
    Outcome r = Compile(dir, n);
    ASSERT_EQ(r.rc, 2) << "allocation " << n << "\n" << r.out;
    EXPECT_NE(r.out.find("error 77, out of memory\nTerminated because of error\n"), std::string::npos)
        << "allocation " << n << "\n" << r.out;
    EXPECT_EQ(r.out.find("No errors found"), std::string::npos) << "allocation " << n;
    EXPECT_EQ(r.out.find("created"), std::string::npos) << "allocation " << n;
    EXPECT_EQ(Names(dir), sources) << "allocation " << n;
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before) << "allocation " << n;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n;
  }
  // The next run is as good as the first.
  Outcome again = Compile(dir, -1);
  EXPECT_EQ(again.rc, 0) << again.out;
  EXPECT_EQ(again.out, clean.out);
  EXPECT_EQ(ReadFile(dir + "/measure.ksa"), ksa);
}

}  // namespace
