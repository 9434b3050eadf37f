// How reading a symbol file grows with its size.  A file is read in one
// pass; no part of it may cost more than in proportion to what came before,
// or a large (or hostile) file stalls the start of a debug session.  Each
// benchmark reports its complexity over N.
//
//   build/bin/symbinfo_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "debugger/KSDC_SymbInfo.h"

namespace {

// A scratch symbol file made of `records(i)` for i = 0 .. n-1.
template <typename Records>
std::string WriteSymbolFile(long n, Records records)
{
    char path[] = "/tmp/ksymbbenchXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return std::string();
    std::FILE* f = ::fdopen(fd, "w");
    std::fputs(".stabs \"|main.kss|\", ST_SFILE, 0, 0\n", f);
    for (long i = 0; i < n; ++i)
        std::fputs(records(i).c_str(), f);
    std::fclose(f);
    return path;
}

template <typename Records>
void ParseFile(benchmark::State& state, Records records)
{
    const long n = state.range(0);
    const std::string path = WriteSymbolFile(n, records);
    KSDC_SymbolModel model;
    for (auto _ : state) {
        model.Reset();
        if (BBOX_ParseSymbolFile(model, path.c_str(), nullptr) != 0)
            state.SkipWithError("the file did not parse");
    }
    ::unlink(path.c_str());
    state.SetComplexityN(n);
}

// Every record names another include file.
void BM_DistinctIncludeFiles(benchmark::State& state)
{
    ParseFile(state, [](long i) {
        const std::string name = "inc" + std::to_string(i) + ".ksi";
        return ".stabs \"|" + name + "|\", ST_BINCL, 0, 0\n.stabs \"|" + name +
               "|:p0123456789abcdef0123456789abcdef\", ST_EINCL, 0, 0\n";
    });
}
BENCHMARK(BM_DistinctIncludeFiles)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

// Global variables, a procedure with its locals and line entries.
void BM_ProceduresAndVariables(benchmark::State& state)
{
    ParseFile(state, [](long i) {
        const std::string n = std::to_string(i);
        return ".stabs \"g" + n + ":v=-3\", ST_GSYM, " + n + ", 4\n\n.stabs \"P" + n + ":S\", ST_FUNC, " + n +
               ", " + std::to_string(16 + 8 * i) + "\n.stabs   \"k:v=-3\", ST_LSYM, " + n +
               ", 18\n.stabn   ST_LINENO, " + std::to_string(16 + 8 * i) + ", " + n + "\n";
    });
}
BENCHMARK(BM_ProceduresAndVariables)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

}  // namespace
