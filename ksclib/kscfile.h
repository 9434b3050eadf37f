// An output file of a compile: created when the main source is opened,
// closed at the close-down and removed there when the run failed, so that
// no partial output stays behind.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
  FILE* stream = nullptr;
  std::string path;
  // False when the file cannot be created; nothing is printed here.
  bool Open(const char* name, const char* mode);
  void Close(bool remove);
  // After the last write: a file that did not take everything written to
  // it is reported as a failed write (error 81), so that it is removed
  // instead of being announced.
  bool Finish();
  void ReportUnwritten();
};

// Files that exist only while a run is under way (the outputs until they
// are kept, the scratch file). A program that is ended by a signal removes
// them with RemovePartialFiles, which is safe inside a signal handler.
void RegisterPartialFile(const char* path);
void UnregisterPartialFile(const char* path);
void RemovePartialFiles();

// fopen for writing ("w", "a", with "b" or "+") that never waits in the
// open: a named pipe without a reader fails (ENXIO) instead of holding the
// run for ever. Devices such as /dev/null open as before.
FILE* OpenForWriting(const char* path, const char* mode);

// Opens a file that must be a regular file for binary input. A named pipe,
// a device or a directory is refused before anything can block on it:
// nullptr with errno set (EINVAL for a file that is not a regular file).
FILE* OpenRegularInput(const char* path);

// A source or include: the caller's reader's text when it holds the path
// (ksc_set_source_reader), else the regular file as OpenRegularInput opens
// it.
FILE* OpenSourceInput(const char* path);
// True when the caller's reader holds the path.
bool SourceHeldByReader(const char* path);

// Fields of the little-endian headers of the compiled application and of
// the token database, for their writers and decoders.
inline void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}
// A fixed name field: at most width - 1 characters, then zero bytes.
inline void PutField(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  size_t n = std::min(text.size(), width - 1);
  out.insert(out.end(), text.begin(), text.begin() + n);
  out.insert(out.end(), width - n, 0);
}
inline uint32_t GetLe(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// The text of a fixed name field, up to its first zero byte.
inline std::string GetField(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
