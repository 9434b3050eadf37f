// In-process runs of the compiler for the tests: each run gets a fresh
// temporary directory as its working directory, its own copies of the
// given files, and its output captured in a string.
#pragma once
#include "support/testfiles.h"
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

