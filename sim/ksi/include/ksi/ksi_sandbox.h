// The file sandbox of the simulated instrument: the directory that a
// program's file routines see as the whole of the instrument's memory card.
// No path of the program leads out of it: "..", a symbolic link (dangling or
// not, put there before the run or during it) and a name swapped between a
// check and its use all stay inside. Paths are resolved by the kernel
// beneath the root's descriptor (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) where the kernel has it, otherwise one component at
// a time with O_NOFOLLOW; every routine then works on the descriptors it
// resolved (the *at calls), never on a path name again. Only directories and
// regular files are used: a named pipe or device inside is refused, so it
// cannot block the program. The root itself cannot be removed or renamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ksi {

class Sandbox {
 public:
  enum class Result { Ok, BadName, Failed };

  Sandbox() = default;
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Opens `dir` as the root; the current directory becomes the root.
  bool SetRoot(const std::string& dir, std::string* error = nullptr);

  // A program's path as components beneath the root: "\" and "/" separate,
  // a drive letter ("C:") is dropped, "." is skipped and ".." goes up but
  // never above the root; a relative path starts at the current directory.
  // False for an empty name, one over 64 characters, control characters or
  // a ".." above the root.
  bool Components(const std::string& name, std::vector<std::string>* parts) const;

  // The routines of the program. Open takes the modes r, w, a and r+ as
  // fopen does and opens a regular file only.
  Result Open(const std::string& name, const char* mode, FILE** file);
  Result ChDir(const std::string& name);
  Result MkDir(const std::string& name);
  Result RmDir(const std::string& name);
  Result Remove(const std::string& name);  // a regular file
  Result Rename(const std::string& from, const std::string& to);
  Result Copy(const std::string& from, const std::string& to);
  // Renames a directory (never the root); a file is refused.
  Result RenameDir(const std::string& from, const std::string& to);

  // A directory or regular file of the sandbox.
  struct Entry {
    std::string name;
    bool directory = false;
    bool readOnly = false;  // no write permission for its owner
    int64_t size = 0;
    std::time_t modified = 0;
  };
  // The entry a name names ("/" the root).
  Result Stat(const std::string& name, Entry* entry) const;
  // The entries of a directory whose names match the pattern's last
  // component ("*" any run of characters, "?" one; letter case ignored),
  // sorted by name without regard to case; "" lists the current directory.
  Result List(const std::string& pattern, std::vector<Entry>* entries) const;
  // Size and free space of the file system that holds the root, in bytes.
  bool Space(uint64_t* total, uint64_t* free) const;

  // The current directory, '/'-separated, without leading '/'.
  std::string CurrentDirectory() const;

  // Tests: resolve by walking the components even where openat2 exists.
  static void UseOpenat2ForTests(bool use);

 private:
  // A descriptor of the directory made of the first `count` components
  // (O_PATH), or -1 with errno set.
  int OpenDirectory(const std::vector<std::string>& parts, size_t count) const;
  // A descriptor of a regular file, opened with `flags` (O_CREAT makes it),
  // or -1 with errno set.
  int OpenRegular(const std::vector<std::string>& parts, int flags) const;
  // The parent directory of the last component, for the *at calls.
  bool Parent(const std::string& name, int* dirFd, std::string* last, std::vector<std::string>* parts) const;
  // Renames a regular file, or a directory to a name that is free.
  Result RenameEntry(const std::string& from, const std::string& to, bool directory);

  int root_ = -1;
  std::vector<std::string> cwd_;
};

}  // namespace ksi
