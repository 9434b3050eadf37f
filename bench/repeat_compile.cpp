// Memory of a process that compiles again and again, as the environment
// does: the examples compiled in process, one after the other, and the
// resident set after the first rounds against after all of them. A
// compiler library that keeps nothing from run to run ends where it began.
//
// usage: repeat_compile [rounds, default 1000] [examples directory]
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ksclib/ksc.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

int Compile(const std::vector<std::string>& args) {
  std::vector<std::string> strings{"ksc"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return ksc_main(static_cast<int>(strings.size()), argv.data());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string examples = argc > 2 ? argv[2] : KSC_EXAMPLES_DIR;
  char work[] = "/tmp/repeat_compile_XXXXXX";
  if (!mkdtemp(work) || chdir(work) != 0) return 1;
  FILE* sink = fopen("/dev/null", "w");
  ksc_set_output(sink);
  // Each round: every example with and without debug information, and a
  // faulty program.
  std::vector<std::vector<std::string>> runs;
  for (const char* name : {"measure", "stakeout", "export", "geometry", "settings", "hello"}) {
    std::string src = examples + "/" + name + ".kss";
    runs.push_back({"/p./", src});
    runs.push_back({"/g", "/s", "/p./", src});
  }
  runs.push_back({"/p./", examples + "/errors/label_twice.kss"});
  long after10 = 0;
  size_t heap10 = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& run : runs) Compile(run);
    if (round == 10) {
      after10 = ResidentKiB();
      heap10 = mallinfo2().uordblks;
    }
  }
  long after = ResidentKiB();
  size_t heap = mallinfo2().uordblks;
  ksc_set_output(nullptr);
  fclose(sink);
  std::printf("compiles per round: %zu\n", runs.size());
  std::printf("resident after 10 rounds: %ld KiB\n", after10);
  std::printf("resident after %d rounds: %ld KiB\n", rounds, after);
  std::printf("growth: %ld KiB\n", after - after10);
  std::printf("heap in use after 10 rounds: %zu bytes, after %d: %zu bytes\n", heap10, rounds, heap);
  std::string cleanup = std::string("rm -rf '") + work + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  return 0;
}
