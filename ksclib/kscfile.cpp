// Output files of a compile, and the files a run leaves behind only while
// it is under way.
#include "kscfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "kscdiag.h"

namespace {

// Fixed storage, so that a signal handler can walk it without allocating.
constexpr int kPartialMax = 8;
constexpr size_t kPartialPathMax = 512;
char g_partial[kPartialMax][kPartialPathMax];
volatile sig_atomic_t g_partialUsed[kPartialMax];

}  // namespace

void RegisterPartialFile(const char* path) {
  if (!path || strlen(path) >= kPartialPathMax) return;
  for (int i = 0; i < kPartialMax; ++i) {
    if (g_partialUsed[i]) continue;
    memcpy(g_partial[i], path, strlen(path) + 1);
    g_partialUsed[i] = 1;
    return;
  }
}

void UnregisterPartialFile(const char* path) {
  if (!path) return;
  for (int i = 0; i < kPartialMax; ++i)
    if (g_partialUsed[i] && strcmp(g_partial[i], path) == 0) {
      g_partialUsed[i] = 0;
      return;
    }
}

void RemovePartialFiles() {
  for (int i = 0; i < kPartialMax; ++i)
    if (g_partialUsed[i]) {
      unlink(g_partial[i]);
      g_partialUsed[i] = 0;
    }
}

FILE* OpenRegularInput(const char* path) {
  // Without O_NONBLOCK the open itself waits for a writer of a named pipe.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

bool OutputFile::Open(const char* name, const char* mode) {
  Close(false);
  path = name ? name : "";
  stream = std::fopen(path.c_str(), mode);
  if (stream) RegisterPartialFile(path.c_str());
  return stream != nullptr;
}

void OutputFile::Close(bool remove) {
  if (!stream) return;
  std::fclose(stream);
  stream = nullptr;
  if (remove) std::remove(path.c_str());
  UnregisterPartialFile(path.c_str());
}

bool OutputFile::Finish() {
  if (stream && std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  ReportUnwritten();
  return false;
}

void OutputFile::ReportUnwritten() {
  KscPrintf("could not write file \"%s\".\n", path.c_str());
  ReportError(81);
}
