// Path operations of the project model, on strings.  The separator is the
// host's ('/'); a Windows backslash in a project written elsewhere is not a
// separator here.
#pragma once

#include <string>

namespace kspath {

inline constexpr char kSeparator = '/';

// The text after the last separator (the whole path when there is none).
std::string FileName(const std::string& path);
// The text before the last separator (the whole path when there is none).
std::string Directory(const std::string& path);
// The text before the last "." (the whole path when there is none).
std::string WithoutExtension(const std::string& path);
// True when the path has a "." and the three characters after the last one
// are "KSS" in any case; so "a.kssx" counts and "a.ks" does not.
bool HasMainSourceExtension(const std::string& path);
// `path` made absolute against the working directory (no other change).
std::string Absolute(const std::string& path);

// The user's home directory: $HOME, else the user database's, else "/tmp".
std::string HomeDirectory();
// An XDG base directory: the value of `variable` when it is an absolute
// path (a relative one is ignored, as the XDG rules ask), else `inHome`
// under the home directory ("XDG_CONFIG_HOME", ".config").
std::string XdgDirectory(const char* variable, const char* inHome);

}  // namespace kspath
