// Output files of a compile.
#include "kscfile.h"

bool OutputFile::Open(const char* name, const char* mode) {
  Close(false);
  path = name ? name : "";
  stream = std::fopen(path.c_str(), mode);
  return stream != nullptr;
}

void OutputFile::Close(bool remove) {
  if (!stream) return;
  std::fclose(stream);
  stream = nullptr;
  if (remove) std::remove(path.c_str());
}
