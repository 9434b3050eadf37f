// An output file of a compile: created when the main source is opened,
// closed at the close-down and removed there when the run failed, so that
// no partial output stays behind.
#pragma once
#include <cstdio>
#include <string>

struct OutputFile {
  FILE* stream = nullptr;
  std::string path;
  // False when the file cannot be created; nothing is printed here.
  bool Open(const char* name, const char* mode);
  void Close(bool remove);
  // After the last write: a file that did not take everything written to
  // it is reported like one that could not be created (error 81), so that
  // it is removed instead of being announced.
  bool Finish();
  void ReportUnwritten();
};
