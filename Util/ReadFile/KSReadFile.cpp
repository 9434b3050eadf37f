#include "util/KSReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ksfile {

namespace {

const char* const kDirectory = "is a directory";
const char* const kNotRegular = "is not a regular file (a named pipe, device or socket)";

ReadResult Refuse(ReadResult result, const std::string& reason, std::string* bytes, std::string* why) {
  bytes->clear();
  if (why) *why = reason;
  return result;
}

}  // namespace

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

ReadResult ReadRegularFd(int fd, std::size_t maxBytes, std::string* bytes, std::string* why) {
  bytes->clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refuse(ReadResult::Failed, std::strerror(errno), bytes, why);
  if (S_ISDIR(st.st_mode)) return Refuse(ReadResult::NotRegular, kDirectory, bytes, why);
  if (!S_ISREG(st.st_mode))
    return Refuse(ReadResult::NotRegular, kNotRegular, bytes, why);
  const std::string tooLarge = "is larger than " + SizeText(maxBytes);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
    return Refuse(ReadResult::TooLarge, tooLarge, bytes, why);
  // The file may grow while it is read: one byte more than the limit tells.
  bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes->size()) {
      if (bytes->size() > maxBytes) return Refuse(ReadResult::TooLarge, tooLarge, bytes, why);
      bytes->resize(std::min(maxBytes + 1, bytes->size() * 2));
    }
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Refuse(ReadResult::Failed, std::strerror(errno), bytes, why);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > maxBytes) return Refuse(ReadResult::TooLarge, tooLarge, bytes, why);
  bytes->resize(done);
  return ReadResult::Ok;
}

ReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes,
                           std::string* why) {
  bytes->clear();
  auto failed = [&](int err) {
    return Refuse(err == ENOENT || err == ENOTDIR ? ReadResult::Missing : ReadResult::Failed,
                  std::strerror(err), bytes, why);
  };
  // Some devices act on being opened (a tape rewinds): what is plainly no
  // regular file is refused before it is opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return Refuse(ReadResult::NotRegular, kDirectory, bytes, why);
  if (!S_ISREG(st.st_mode))
    return Refuse(ReadResult::NotRegular, kNotRegular, bytes, why);
  // What is opened may have been put in the place since: the descriptor is
  // checked again. O_NONBLOCK: a named pipe put there opens at once instead
  // of waiting for a writer, and is refused by that check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  const ReadResult result = ReadRegularFd(fd, maxBytes, bytes, why);
  ::close(fd);
  return result;
}

}  // namespace ksfile
