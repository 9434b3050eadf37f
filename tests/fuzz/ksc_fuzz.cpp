// libFuzzer harness: the whole compiler, in process, on any bytes as the
// main source. The first byte picks the options, so that the debug
// information, the system symbols and the statistics are all exercised.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ksclib/ksc.h"

namespace {

std::string g_dir;
FILE* g_sink;

void Setup() {
  char dir[] = "/tmp/ksc_fuzz_XXXXXX";
  if (!mkdtemp(dir)) abort();
  g_dir = dir;
  if (chdir(dir) != 0) abort();
  g_sink = fopen("/dev/null", "w");
  ksc_set_output(g_sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) Setup();
  const char* options[] = {"/s-", "/g", "/e", "/s"};
  const char* option = size > 0 ? options[data[0] % 4] : options[0];
  FILE* f = fopen("prog.kss", "wb");
  if (!f) abort();
  if (size > 1) fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  char arg0[] = "ksc", arg1[8], arg2[] = "prog.kss";
  snprintf(arg1, sizeof arg1, "%s", option);
  char* argv[] = {arg0, arg1, arg2, nullptr};
  int rc = ksc_main(3, argv);
  if (rc != 0 && rc != 2) abort();
  for (const char* out : {"prog.ksa", "prog.lng", "prog.app", "prog.ksd"}) unlink(out);
  return 0;
}
