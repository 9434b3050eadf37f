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
#include "ksclib/ksc.h"

namespace {

// Fixed storage, so that a signal handler can walk it without allocating.
constexpr int kPartialMax = 8;
constexpr size_t kPartialPathMax = 512;
char g_partial[kPartialMax][kPartialPathMax];
volatile sig_atomic_t g_partialUsed[kPartialMax];

// Creates the output afresh when the name holds a plain file of this user
// with one link: on ext4 a file that is truncated to nothing and written
// again is pushed to the disk when it is closed, which takes a compile of a
// small program several times as long as the compile itself. The new file
// gets the old one's permission bits, as truncating would have kept them.
// Anything else (a symbolic link, a device, a file with more names or of
// another user or group, a file this user may not write) is opened in
// place, and so is every name when the quick way fails. Returns nullptr to
// fall back.
FILE* CreateReplacing(const char* path, const char* mode) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
      st.st_gid != getegid() || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
    return nullptr;
  if (unlink(path) != 0) return nullptr;
  const bool update = strchr(mode, '+') != nullptr;
  const mode_t bits = st.st_mode & 07777;
  int fd = open(path, (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL, bits);
  if (fd < 0) return nullptr;
  fchmod(fd, bits);  // the process's umask may have taken bits away
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

}  // namespace

FILE* OpenForWriting(const char* path, const char* mode) {
  const bool update = strchr(mode, '+') != nullptr;
  const bool append = mode[0] == 'a';
  int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

void RegisterPartialFile(const char* path) {
  if (!path || strlen(path) >= kPartialPathMax) return;
  for (int i = 0; i < kPartialMax; ++i)
    if (g_partialUsed[i] && strcmp(g_partial[i], path) == 0) return;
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

namespace {
KscSourceReader g_sourceReader = nullptr;
void* g_sourceReaderContext = nullptr;

bool ReadFromReader(const char* path, const char** text, size_t* size) {
  if (!g_sourceReader || !path) return false;
  *text = nullptr;
  *size = 0;
  return g_sourceReader(path, text, size, g_sourceReaderContext) && (*text || *size == 0);
}
}  // namespace

void ksc_set_source_reader(KscSourceReader reader, void* context) {
  g_sourceReader = reader;
  g_sourceReaderContext = context;
}

bool SourceHeldByReader(const char* path) {
  const char* text;
  size_t size;
  return ReadFromReader(path, &text, &size);
}

FILE* OpenSourceInput(const char* path) {
  const char* text;
  size_t size;
  if (!ReadFromReader(path, &text, &size)) return OpenRegularInput(path);
  // The stream only reads: fmemopen does not write into a buffer opened
  // for reading. An empty buffer still needs a valid address.
  static const char kEmpty[1] = {0};
  return fmemopen(const_cast<char*>(size ? text : kEmpty), size, "rb");
}

bool OutputFile::Open(const char* name, const char* mode) {
  Close(false);
  path = name ? name : "";
  stream = CreateReplacing(path.c_str(), mode);
  if (!stream) stream = OpenForWriting(path.c_str(), mode);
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
