// Reading a whole input file safely: only a regular file of a bounded size
// is read. A named pipe would block the reader for ever, a device such as
// /dev/zero would feed it without end, and a directory reads as nothing;
// each of these is refused with a reason the user can act on. Every program
// of the toolchain that reads a file named by the user or found beside
// another (applications, token databases, debug information, key scripts,
// scenarios, project files, the profile) goes through here.
#pragma once

#include <cstddef>
#include <string>

namespace ksfile {

enum class ReadResult {
  Ok,
  Missing,     // no such file (or a directory on its path is missing)
  NotRegular,  // a directory, named pipe, device or socket
  TooLarge,    // more than the caller's limit
  Failed,      // cannot be opened or read (permissions, I/O error)
};

// Reads the file at `path` into `*bytes` when it is a regular file of at
// most `maxBytes` bytes. Otherwise `*bytes` is left empty and `*why` (when
// given) says what is wrong, without the path: "is a directory", "is not a
// regular file (a named pipe, device or socket)", "is larger than 16 MiB",
// or the system's reason.
ReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes,
                           std::string* why = nullptr);

// The same for a file already open on `fd` (which stays open). The
// descriptor may have been opened with O_NONBLOCK; the read does not
// depend on it.
ReadResult ReadRegularFd(int fd, std::size_t maxBytes, std::string* bytes,
                         std::string* why = nullptr);

// "16 MiB", "1 MiB", "4096 bytes": a limit as the messages show it.
std::string SizeText(std::size_t bytes);

}  // namespace ksfile
