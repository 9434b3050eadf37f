/*
 * Runs the compiler's entry point inside this process: RunKsc writes the given files into a new
 * temporary directory and hands that directory to RunKscIn, which builds an argv, switches the
 * working directory there, routes the library's output into a temporary file, reads that file back
 * and restores the previous directory.
 */
#include "support/kscrun.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ksclib/ksc.h"

KscRun RunKscIn(const std::string& dir, const std::vector<std::string>& args,
                const std::string& argv0) {
  KscRun run{0, {}, dir};
  std::vector<std::string> strings;
  strings.push_back(argv0);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `strings`, so `strings` must stay alive until ksc_main returns.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  char* oldCwd = getcwd(nullptr, 0);
  if (chdir(dir.c_str()) != 0) {
    perror("chdir");
    abort();
  }
  FILE* out = tmpfile();
  ksc_set_output(out);
  run.rc = ksc_main(static_cast<int>(strings.size()), argv.data());
  ksc_set_output(nullptr);
  run.out = ReadStream(out);
  fclose(out);
  if (oldCwd) {
    if (chdir(oldCwd) != 0) perror("chdir");
    free(oldCwd);
  }
  return run;
}

KscRun RunKsc(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& files, const std::string& argv0) {
  std::string dir = MakeTempDir();
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
  return RunKscIn(dir, args, argv0);
}

