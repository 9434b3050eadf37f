// libFuzzer harness: the loader of compiled applications on any bytes, and
// whatever loads run both in the fast loop and one instruction at a time,
// which must end alike (the same state, error, error address, output and
// global memory).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ksi/ksi_image.h"
#include "support/ksidiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksi::Image image;
  std::string error;
  if (!ksi::LoadImage(data, size, &image, &error)) return 0;
  for (int number : {0, 20, 21, 22}) {
    const std::string why = FastAndSteppedDiffer(image, number, 3000);
    if (!why.empty()) {
      std::fprintf(stderr, "routine %d: the fast loop and single steps differ: %s\n", number, why.c_str());
      std::abort();
    }
  }
  return 0;
}
