// Output files of a compile.
#include "kscfile.h"

#include "kscdiag.h"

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

bool OutputFile::Finish() {
  if (stream && std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  ReportUnwritten();
  return false;
}

void OutputFile::ReportUnwritten() {
  KscPrintf("could not create file \"%s\".\n", path.c_str());
  ReportError(81);
}
