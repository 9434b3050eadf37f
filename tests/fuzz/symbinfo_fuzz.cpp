// libFuzzer harness: the symbol file parser and the model it fills, on any
// bytes as a debug information file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "debugger/KSDC_SymbInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    char dir[] = "/tmp/ksd_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    path = std::string(dir) + "/t.ksd";
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  KSDC_SymbolModel model;
  BBOX_ParseSymbolFile(model, path.c_str(), nullptr);
  std::ostringstream dump;
  model.Dump(dump);
  return 0;
}
