/*
 * Path helpers that work on plain strings split at kSeparator: file name and directory parts,
 * extension checks, making a relative path absolute against the working directory, and finding the
 * home and XDG directories from the environment. Only Absolute and HomeDirectory ask the system
 * anything, through getcwd and the password database.
 */
#include "project/KSPath.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

namespace kspath {

std::string FileName(const std::string& path)
{
    const std::size_t i = path.rfind(kSeparator);
    return i == std::string::npos ? path : path.substr(i + 1);
}

std::string Directory(const std::string& path)
{
    const std::size_t i = path.rfind(kSeparator);
    // Without a separator the whole path comes back, not "." or an empty string.
    return i == std::string::npos ? path : path.substr(0, i);
}

std::string WithoutExtension(const std::string& path)
{
    // The last dot anywhere counts, so "dir.v2/file" gives "dir".
    const std::size_t i = path.rfind('.');
    return i == std::string::npos ? path : path.substr(0, i);
}

bool HasMainSourceExtension(const std::string& path)
{
    const std::size_t i = path.rfind('.');
    // Compares only the first three characters after the last dot, case-insensitively: "a.kss" and
    // "a.KSSX" both pass, "a.ks" does not.
    if (i == std::string::npos || path.size() - i - 1 < 3)
        return false;
    for (int k = 0; k < 3; ++k)
        if (std::toupper(static_cast<unsigned char>(path[i + 1 + k])) != "KSS"[k])
            return false;
    return true;
}

std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == kSeparator)
        return path;
    std::vector<char> buffer(PATH_MAX);
    // Any getcwd failure doubles the buffer; past 1 MiB the relative path is returned unchanged.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (buffer.size() > (1u << 20))
            return path;
        buffer.resize(buffer.size() * 2);
    }
    std::string cwd(buffer.data());
    std::string rest = path;
    // "././src/a.kss" becomes "src/a.kss" before it is joined.
    while (rest.size() >= 2 && rest[0] == '.' && rest[1] == kSeparator)
        rest.erase(0, 2);
    if (rest == ".")
        return cwd;
    return cwd == "/" ? "/" + rest : cwd + "/" + rest;
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    const struct passwd* pw = ::getpwuid(::getuid());
    // Fallback order: a non-empty HOME, then the password entry of the user, then "/tmp".
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
}

std::string XdgDirectory(const char* variable, const char* inHome)
{
    const char* value = std::getenv(variable);
    // Only absolute values are honoured, as the XDG base directory rules ask; anything else falls
    // back to the directory under home.
    if (value != nullptr && value[0] == kSeparator)
        return value;
    return HomeDirectory() + kSeparator + inHome;
}

}  // namespace kspath
