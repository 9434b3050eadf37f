// How long entering the predefined environment takes, and how that
// compares with a whole in-process run of a program that does nothing:
// the environment must stay a small part of every compile.
//
//   build/bin/env_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ksclib/ksc.h"
#include "ksc_cxtb.h"
#include "kscbase.h"
#include "kscdiag.h"
#include "kscenv.h"
#include "kscscan.h"

namespace {

// The start of a run as the driver makes it, up to the instrument
// environment, then the close-down of the tables.
void BM_EnterEnvironment(benchmark::State& state) {
  FILE* sink = std::fopen("/dev/null", "w");
  KscSetOut(sink);
  for (auto _ : state) {
    ResetDiagnostics();
    InitLexer();
    ResetTables();
    ResetTokens();
    EnterBuiltins();
    EnterInstrumentEnvironment();
    if (Failed()) state.SkipWithError("the environment reported an error");
    benchmark::DoNotOptimize(GlobalCount());
    FreeTables();
    FreeNameTable();
  }
  KscSetOut(nullptr);
  std::fclose(sink);
}
BENCHMARK(BM_EnterEnvironment)->Unit(benchmark::kMicrosecond);

// A whole compile of a one-line program, outputs written and kept.
void BM_CompileEmptyProgram(benchmark::State& state) {
  char dir[] = "/tmp/env_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string source = std::string(dir) + "/p.kss";
  const std::string outPath = std::string("/p") + dir + "/";
  if (FILE* f = std::fopen(source.c_str(), "w")) {
    std::fputs("Program p\nEnd\n", f);
    std::fclose(f);
  }
  FILE* sink = std::fopen("/dev/null", "w");
  ksc_set_output(sink);
  std::string wArg = std::string("/w") + dir + "/";
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("ksc"), const_cast<char*>(outPath.c_str()),
                    const_cast<char*>(wArg.c_str()), const_cast<char*>(source.c_str())};
    if (ksc_main(4, argv) != 0) state.SkipWithError("the compile failed");
  }
  ksc_set_output(nullptr);
  std::fclose(sink);
  std::string cleanup = std::string("rm -rf ") + dir;
  if (std::system(cleanup.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_CompileEmptyProgram)->Unit(benchmark::kMicrosecond);

}  // namespace
