/*
 * Handles the command line and the messages between a running instance and a second one. The
 * command line is reduced to a file, a project or a help request. A second instance sends one
 * "SecondInstance" line naming what to open, and the first reads a project path back from it. Both
 * instances find each other through socket and lock paths built from the runtime directory, the
 * user id and an optional namespace.
 */
#include "core/KSInstance.h"

#include "link/KSHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFlag(const std::string& arg)
{
    if (arg.size() < 2)
        return false;
    if (arg[0] == '-')
        return true;
    // A slash-led argument is a flag only when no such path exists, so "/project" is a flag but an
    // existing absolute file path is not.
    return arg[0] == '/' && !Exists(arg);
}

std::string InstanceBase()
{
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // The runtime directory is used only if it exists as a directory; otherwise TMPDIR or /tmp is
    // used.
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        dir = runtime;
    else {
        const char* tmp = std::getenv("TMPDIR");
        dir = (tmp && *tmp) ? tmp : "/tmp";
    }
    if (dir.back() != '/')
        dir += '/';
    const char* ns = std::getenv(kshost::kNamespaceVariable);
    std::string name = "KSStudio-" + std::to_string(::getuid());
    if (ns && *ns) {
        name += '-';
        // The namespace becomes part of a file name: keep it one.
        for (const char* p = ns; *p; ++p)
            name += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.') ? *p : '_';
    }
    return dir + name;
}

}  // namespace

KSCommandLine KSParseCommandLine(const std::vector<std::string>& args)
{
    KSCommandLine cl;
    bool projectMode = false;
    for (const std::string& arg : args) {
        // Every argument after /project replaces the project, so the last one wins; a file given
        // earlier is dropped.
        if (projectMode) {
            cl.project = arg;
            cl.file.clear();
            continue;
        }
        if (arg == "--help" || arg == "-h" || arg == "/h" || arg == "/?" || arg == "-?") {
            cl.help = true;
            continue;
        }
        if (IsFlag(arg)) {
            // Strips one or two dashes, or a slash: "--project", "-project" and "/project" all
            // match, in any case.
            const std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
            if (strcasecmp(name.c_str(), "project") == 0)
                projectMode = true;
            // Other flags are the framework's; none of them applies here.
            continue;
        }
        cl.file = arg;
    }
    return cl;
}

std::string KSComposeInstanceRequest(const KSCommandLine& cl)
{
    // A file takes precedence over a project, and with neither the request only asks the window to
    // come to the front.
    if (!cl.file.empty())
        return "SecondInstance file " + cl.file + "\n";
    if (!cl.project.empty())
        return "SecondInstance project " + cl.project + "\n";
    return "SecondInstance focus Window\n";
}

std::string KSParseInstanceRequest(const std::string& request)
{
    static const std::string kPrefix = "SecondInstance";
    static const std::string kProject = "project";
    if (request.compare(0, kPrefix.size(), kPrefix) != 0)
        return {};
    // Any single character after the prefix is skipped as the separator.
    std::size_t pos = kPrefix.size() + 1;  // one separator character
    if (request.size() < pos || request.compare(pos, kProject.size(), kProject) != 0)
        return {};
    pos += kProject.size();
    // "projects" is another word; the character after the word separates.
    if (request.size() <= pos || std::isalnum(static_cast<unsigned char>(request[pos])))
        return {};
    ++pos;
    // At most kMaxRequestPath characters are taken, cut at the first line feed and with trailing
    // blanks trimmed: "SecondInstance project /a/b.kpr\n" gives "/a/b.kpr", while a file request
    // gives empty.
    std::string path = request.substr(pos, kMaxRequestPath);
    const std::size_t lf = path.find('\n');
    if (lf != std::string::npos)
        path.erase(lf);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back())))
        path.pop_back();
    return path;
}

std::string KSInstanceSocketPath() { return InstanceBase() + ".sock"; }
std::string KSInstanceLockPath() { return InstanceBase() + ".lock"; }
