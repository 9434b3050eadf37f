/*
 * Confines the program's file operations to one directory tree, held open as root_ once SetRoot
 * succeeds. Until then, every open fails with EBADF. A name is first split by Components into
 * folder names relative to that root, starting from the kept current directory when the name is
 * relative, and ".." may never climb above the root. Every open then goes through OpenBeneath,
 * which asks the kernel to stay beneath the root and follow no link; where openat2 is missing, it
 * walks the folders one by one with O_NOFOLLOW. Open and Copy accept only regular files. Remove,
 * rename and listing look at entries without following links.
 */
#include "ksi/ksi_sandbox.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/statvfs.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ksi {

namespace {

// Cleared once the kernel says it has no openat2 (before Linux 5.6).
std::atomic<bool> g_openat2{true};

// Closes a descriptor on every path out of a scope, keeping errno.
class Fd {
 public:
  // -1 means no descriptor is held.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, so the destructor no longer closes it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the old descriptor before adopting the new one. errno is restored so a caller can still
  // report the failure that led here.
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the first `count` components beneath `root` with `flags`, following
// no symbolic link anywhere on the way. The components hold neither "." nor
// "..": those were taken apart before.
int OpenBeneath(int root, const std::vector<std::string>& parts, size_t count, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  if (g_openat2.load(std::memory_order_relaxed)) {
    std::string path;
    // The first count parts are joined. For example, {"A","B","C"} with count 2 gives "A/B", and
    // count 0 gives ".", the root itself.
    for (size_t k = 0; k < count; ++k) path += (k ? "/" : "") + parts[k];
    if (path.empty()) path = ".";
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // openat2 refuses a nonzero mode unless O_CREAT is set, so the mode is passed only then.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A kernel without openat2 says ENOSYS; a filter that forbids it may
    // say EPERM. The walk below gives the same answer either way.
    if (errno == ENOSYS) g_openat2.store(false, std::memory_order_relaxed);
    // Other errors, such as a link met on the way, fail at once without falling back to the walk.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  if (count == 0) return ::openat(root, ".", flags, mode);
  int dir = root;
  Fd owned;
  // Every part but the last is opened as an O_PATH directory without following links. The last
  // part is opened with the caller's flags.
  for (size_t k = 0; k + 1 < count; ++k) {
    Fd next(::openat(dir, parts[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    // With O_PATH a link may be opened as itself: only a directory goes on.
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    // Only the descriptors opened by the walk are owned and closed as it moves on; root is never
    // closed here.
    owned.Reset(next.Release());
    dir = owned.get();
  }
  // O_NOFOLLOW makes a link in the last place fail rather than be followed.
  return ::openat(dir, parts[count - 1].c_str(), flags | O_NOFOLLOW, mode);
}

}  // namespace

// The sandbox owns root_ and closes it here.
Sandbox::~Sandbox() {
  if (root_ >= 0) ::close(root_);
}

// Lets tests force the walk path, or restore openat2.
void Sandbox::UseOpenat2ForTests(bool use) { g_openat2.store(use); }

// On failure the old root and current directory stay as they were. On success the current
// directory returns to the new root.
bool Sandbox::SetRoot(const std::string& dir, std::string* error) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (root_ >= 0) ::close(root_);
  root_ = fd;
  cwd_.clear();
  return true;
}

bool Sandbox::Components(const std::string& name, std::vector<std::string>* parts) const {
  // Empty names and names longer than 64 characters are refused.
  if (name.empty() || name.size() > 64) return false;
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  // Backslashes become slashes and a drive letter is dropped. For example, "C:\DATA\X.TXT" becomes
  // "/DATA/X.TXT" and is resolved from the root, while a name without a leading slash starts from
  // cwd_.
  if (n.size() >= 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':') n = n.substr(2);
  parts->clear();
  if (n.empty() || n[0] != '/') *parts = cwd_;
  std::stringstream ss(n);
  std::string p;
  while (std::getline(ss, p, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // ".." above the root is refused. For example, with cwd_ {"A"}, "../../B" pops "A", then
      // finds parts empty and returns false.
      if (parts->empty()) return false;
      parts->pop_back();
      continue;
    }
    // Any control character makes the whole name invalid.
    for (char c : p)
      if (static_cast<unsigned char>(c) < 32) return false;
    parts->push_back(p);
  }
  return true;
}

int Sandbox::OpenDirectory(const std::vector<std::string>& parts, size_t count) const {
  if (root_ < 0) {
    errno = EBADF;
    return -1;
  }
  Fd fd(OpenBeneath(root_, parts, count, O_PATH | O_DIRECTORY, 0));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  // The fstat check confirms that whatever the O_PATH open returned is really a directory.
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return fd.Release();
}

int Sandbox::OpenRegular(const std::vector<std::string>& parts, int flags) const {
  // No parts means the root itself, which is a directory and never a file.
  if (root_ < 0 || parts.empty()) {
    errno = root_ < 0 ? EBADF : EISDIR;
    return -1;
  }
  // O_NONBLOCK: a named pipe that nobody writes does not hold the open; it
  // is refused below like any file that is not a regular one.
  Fd fd(OpenBeneath(root_, parts, parts.size(), flags | O_NONBLOCK | O_NOCTTY, 0666));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  // Devices, pipes and sockets are refused with EINVAL.
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_NONBLOCK was only for the open, so it is cleared and reads and writes block as usual.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
  return fd.Release();
}

// On success the caller owns *dirFd and must close it.
bool Sandbox::Parent(const std::string& name, int* dirFd, std::string* last,
                     std::vector<std::string>* parts) const {
  // The root itself has no parent: it is never made, removed or renamed.
  if (!Components(name, parts) || parts->empty()) return false;
  *dirFd = OpenDirectory(*parts, parts->size() - 1);
  if (*dirFd < 0) return false;
  *last = parts->back();
  return true;
}

// Only the four binary modes are accepted; anything else fails.
Sandbox::Result Sandbox::Open(const std::string& name, const char* mode, FILE** file) {
  std::string m = mode;
  int flags;
  bool truncate = false;
  if (m == "rb") {
    flags = O_RDONLY;
  } else if (m == "wb") {
    flags = O_WRONLY | O_CREAT;
    truncate = true;
  } else if (m == "ab") {
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else if (m == "r+b") {
    flags = O_RDWR;
  } else {
    return Result::Failed;
  }
  std::vector<std::string> parts;
  // Both a bad name and a file that cannot be opened report BadName.
  if (!Components(name, &parts)) return Result::BadName;
  // Truncated only once it is known to be a regular file beneath the root.
  Fd fd(OpenRegular(parts, flags));
  if (fd.get() < 0) return Result::BadName;
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return Result::Failed;
  // fdopen takes over the descriptor, so it is released only once fdopen succeeds. On failure, fd
  // still closes it.
  FILE* f = ::fdopen(fd.get(), mode);
  if (!f) return Result::Failed;
  fd.Release();
  *file = f;
  return Result::Ok;
}

Sandbox::Result Sandbox::ChDir(const std::string& name) {
  std::vector<std::string> parts;
  if (!Components(name, &parts)) return Result::BadName;
  // The directory is opened only to prove it exists; the descriptor closes at once, and only the
  // components are kept.
  Fd fd(OpenDirectory(parts, parts.size()));
  if (fd.get() < 0) return Result::BadName;
  cwd_ = parts;
  return Result::Ok;
}

Sandbox::Result Sandbox::MkDir(const std::string& name) {
  std::vector<std::string> parts;
  std::string last;
  int dir;
  if (!Parent(name, &dir, &last, &parts)) return Result::BadName;
  Fd owned(dir);
  // Any failure, including an existing entry, reports BadName. The mode 0777 is further limited by
  // the process umask.
  return ::mkdirat(dir, last.c_str(), 0777) == 0 ? Result::Ok : Result::BadName;
}

Sandbox::Result Sandbox::RmDir(const std::string& name) {
  std::vector<std::string> parts;
  std::string last;
  int dir;
  if (!Parent(name, &dir, &last, &parts)) return Result::BadName;
  Fd owned(dir);
  // unlinkat removes a link itself, never what it points to.
  return ::unlinkat(dir, last.c_str(), AT_REMOVEDIR) == 0 ? Result::Ok : Result::BadName;
}

Sandbox::Result Sandbox::Remove(const std::string& name) {
  std::vector<std::string> parts;
  std::string last;
  int dir;
  if (!Parent(name, &dir, &last, &parts)) return Result::BadName;
  Fd owned(dir);
  struct stat st {};
  // Only regular files are removed. A link is examined as itself, so it is refused.
  if (::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return Result::BadName;
  return ::unlinkat(dir, last.c_str(), 0) == 0 ? Result::Ok : Result::BadName;
}

Sandbox::Result Sandbox::Rename(const std::string& from, const std::string& to) {
  return RenameEntry(from, to, false);
}

Sandbox::Result Sandbox::RenameEntry(const std::string& from, const std::string& to, bool directory) {
  std::vector<std::string> a, b;
  std::string lastA, lastB;
  int dirA, dirB;
  // Both parents must exist beneath the root. A regular file may replace an existing file at the
  // target, as renameat does.
  if (!Parent(from, &dirA, &lastA, &a)) return Result::BadName;
  Fd ownedA(dirA);
  if (!Parent(to, &dirB, &lastB, &b)) return Result::BadName;
  Fd ownedB(dirB);
  struct stat st {};
  if (::fstatat(dirA, lastA.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
    return Result::BadName;
  // A directory's target must not exist: renameat would replace an empty one.
  if (directory && ::fstatat(dirB, lastB.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Result::Failed;
  return ::renameat(dirA, lastA.c_str(), dirB, lastB.c_str()) == 0 ? Result::Ok : Result::Failed;
}

Sandbox::Result Sandbox::Copy(const std::string& from, const std::string& to) {
  std::vector<std::string> a, b;
  // A source that cannot be opened reports BadName, and a target that cannot be opened reports
  // Failed. The target is created when missing.
  if (!Components(from, &a) || !Components(to, &b)) return Result::BadName;
  Fd in(OpenRegular(a, O_RDONLY));
  if (in.get() < 0) return Result::BadName;
  Fd out(OpenRegular(b, O_WRONLY | O_CREAT));
  if (out.get() < 0) return Result::Failed;
  struct stat si {}, so {};
  if (::fstat(in.get(), &si) != 0 || ::fstat(out.get(), &so) != 0) return Result::Failed;
  // A file copied onto itself would be emptied before it is read.
  if (si.st_dev == so.st_dev && si.st_ino == so.st_ino) return Result::Failed;
  // The target is emptied only after it is known to be a different file.
  if (::ftruncate(out.get(), 0) != 0) return Result::Failed;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result::Failed;
    if (n == 0) break;
    // write may take fewer bytes than asked, so the loop continues until the whole block is
    // written. Calls interrupted by a signal are retried.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Result::Failed;
      done += w;
    }
  }
  return Result::Ok;
}

// Folders are joined with "/", and the root gives "".
std::string Sandbox::CurrentDirectory() const {
  std::string d;
  for (const std::string& p : cwd_) d += (d.empty() ? "" : "/") + p;
  return d;
}

}  // namespace ksi

namespace ksi {

Sandbox::Result Sandbox::RenameDir(const std::string& from, const std::string& to) {
  return RenameEntry(from, to, true);
}

namespace {

// Only directories and regular files make an entry; a link is not followed, so it gives false.
// readOnly reflects the owner's write bit, and directories report size 0.
bool EntryOf(int dir, const char* name, Sandbox::Entry* e) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  e->name = name;
  e->directory = S_ISDIR(st.st_mode);
  e->readOnly = (st.st_mode & S_IWUSR) == 0;
  e->size = e->directory ? 0 : static_cast<int64_t>(st.st_size);
  e->modified = st.st_mtime;
  return true;
}

// Compares byte by byte after lower-casing, so "b.txt" sorts before "C.txt".
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

Sandbox::Result Sandbox::Stat(const std::string& name, Entry* entry) const {
  std::vector<std::string> parts;
  if (!Components(name, &parts)) return Result::BadName;
  // An empty name, such as "/", describes the root, with an empty name.
  if (parts.empty()) {
    Fd root(OpenDirectory(parts, 0));
    if (root.get() < 0 || !EntryOf(root.get(), ".", entry)) return Result::BadName;
    entry->name = "";
    return Result::Ok;
  }
  Fd dir(OpenDirectory(parts, parts.size() - 1));
  if (dir.get() < 0 || !EntryOf(dir.get(), parts.back().c_str(), entry)) return Result::BadName;
  return Result::Ok;
}

Sandbox::Result Sandbox::List(const std::string& pattern, std::vector<Entry>* entries) const {
  entries->clear();
  std::vector<std::string> parts;
  std::string match = "*";
  if (!pattern.empty()) {
    if (!Components(pattern, &parts)) return Result::BadName;
    if (!parts.empty()) {
      match = parts.back();
      parts.pop_back();
    }
  } else {
    parts = cwd_;
  }
  Fd where(OpenDirectory(parts, parts.size()));
  if (where.get() < 0) return Result::BadName;
  // The O_PATH descriptor cannot be read, so the folder is reopened for reading.
  int fd = ::openat(where.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result::Failed;
  // On success, closedir later closes fd. On failure, fd is still open and is closed here.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return Result::Failed;
  }
  while (struct dirent* de = ::readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    // Matching ignores case, and a backslash has no special meaning in the pattern.
    if (::fnmatch(match.c_str(), de->d_name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
    Entry e;
    if (EntryOf(::dirfd(d), de->d_name, &e)) entries->push_back(e);
  }
  ::closedir(d);
  // readdir returns entries in no set order, so they are sorted here ignoring case.
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return LessNoCase(a.name, b.name); });
  return Result::Ok;
}

bool Sandbox::Space(uint64_t* total, uint64_t* free) const {
  struct statvfs st {};
  // f_bavail counts the blocks free to unprivileged users, and both counts are scaled by the
  // fragment size.
  if (root_ < 0 || ::fstatvfs(root_, &st) != 0) return false;
  *total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  *free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace ksi
