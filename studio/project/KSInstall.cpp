/*
 * Finds files that ship with the toolchain from the running program's location. The program's
 * directory comes from /proc/self/exe. A file is looked for first beside the program, then in
 * share/kestrel under that directory's parent. PATH is searched only through its absolute entries.
 * Each lookup returns an empty string when nothing fits, so callers test for empty rather than
 * handle errors.
 */
#include "project/KSInstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ksinstall {

namespace {

// True only for a regular file (stat follows symlinks) and, when `executable` is asked, one that
// access(X_OK) lets this process run; an empty path fails before any system call.
bool IsFile(const std::string& path, bool executable)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return !executable || ::access(path.c_str(), X_OK) == 0;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // Stops at one character so a lone "/" survives: "/opt/bin//" becomes "/opt/bin" and "/" stays
    // "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Join(const std::string& dir, const std::string& name)
{
    // `dir` must not be empty, since back() is read unchecked; no second slash is added when `dir`
    // already ends in one.
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string ProgramDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink neither NUL-terminates nor reports truncation, so a result that fills the whole
        // buffer counts as possibly cut and is retried with twice the room, up to 1 MiB.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return {};
            // "/usr/bin/ksc" gives "/usr/bin"; a program at "/ksc" gives "/" rather than an empty
            // string.
            return slash == 0 ? "/" : path.substr(0, slash);
        }
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string DataDirectoryOf(const std::string& programDirectory)
{
    if (programDirectory.empty())
        return {};
    // The prefix is the program directory's parent, named as such so that
    // the path reads as the place the file lies in.
    const std::string dir = WithoutTrailingSlashes(programDirectory);
    const std::size_t slash = dir.rfind('/');
    // "/usr/bin" gives prefix "/usr" and so "/usr/share/kestrel"; "/bin" gives "/share/kestrel"; a
    // slash-less "bin" gives "./share/kestrel".
    const std::string prefix = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return Join(prefix, "share/kestrel");
}

std::string FindShipped(const std::string& programDirectory, const std::string& name, bool executable)
{
    if (programDirectory.empty())
        return {};
    // The copy beside the program is tried first, so it shadows an installed one of the same name.
    const std::string beside = Join(WithoutTrailingSlashes(programDirectory), name);
    if (IsFile(beside, executable))
        return beside;
    const std::string installed = Join(DataDirectoryOf(programDirectory), name);
    if (IsFile(installed, executable))
        return installed;
    return {};
}

std::string FindOnPath(const std::string& pathVariable, const std::string& name)
{
    std::size_t start = 0;
    // `<=` lets the segment after the last colon be checked; "/a::/b" yields "/a", "" and "/b",
    // and start then passes size() to end the loop.
    while (start <= pathVariable.size()) {
        std::size_t end = pathVariable.find(':', start);
        if (end == std::string::npos)
            end = pathVariable.size();
        // An empty PATH entry is the working directory, which is no place
        // to pick a program up from unasked.
        const std::string dir = pathVariable.substr(start, end - start);
        // Relative entries are skipped as well as empty ones.
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = Join(dir, name);
            if (IsFile(candidate, true))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string DefaultSysFunFile(const std::string& programDirectory)
{
    // A data file, so no execute permission is required.
    return FindShipped(programDirectory, kSysFunFile, false);
}

}  // namespace ksinstall
