/*
 * Prepares the launch of the simulator program and parses the text display it writes. Prepare
 * looks for the program shipped with the studio first, then on PATH. It works out the applications
 * directory from the output directory or the main source and checks that it exists. It then fills
 * a Launch with the arguments and the namespace variable setting; on any failure it leaves Launch
 * empty and sets the error text. DisplayReader takes output in arbitrary chunks, assembles lines
 * and recognises bordered frames of rows, publishing a frame only when its closing border arrives.
 */
#include "core/KSSimulatorLauncher.h"

#include "link/KSHost.h"
#include "project/KSInstall.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>  // sigabbrev_np

namespace kssim {

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    // Join("/a/", "b") and Join("/a", "b") both give "/a/b".
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // A lone "/" is kept, so the root never becomes an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string FindProgram(const std::string& programDirectory, const std::string& pathVariable)
{
    const std::string shipped = ksinstall::FindShipped(programDirectory, kProgramName, true);
    return shipped.empty() ? ksinstall::FindOnPath(pathVariable, kProgramName) : shipped;
}

std::string AppsDirectory(const std::string& outputDirectory, const std::string& mainSource,
                          const std::string& workingDirectory)
{
    // The compiler reads a backslash in a path as the separator.
    auto hostPath = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    auto absolute = [&](const std::string& path) {
        // Empty and absolute paths are returned unchanged. For example, the output directory
        // "build\out/" with working directory "/home/p" becomes "/home/p/build/out/", and then
        // "/home/p/build/out" once the trailing slashes are removed.
        if (path.empty() || path.front() == '/')
            return path;
        return Join(workingDirectory, path);
    };
    if (!outputDirectory.empty())
        return WithoutTrailingSlashes(absolute(hostPath(outputDirectory)));
    if (mainSource.empty())
        return {};
    const std::string source = absolute(hostPath(mainSource));
    const std::size_t slash = source.rfind('/');
    if (slash == std::string::npos)
        return workingDirectory;
    // "/p/src/main.c" gives "/p/src" and "/main.c" gives "/". A source with no slash can only
    // occur when the working directory is empty, so the empty result makes Prepare report that
    // there is no application.
    return slash == 0 ? "/" : source.substr(0, slash);
}

bool Prepare(const LaunchInput& input, Launch& launch, std::string& error)
{
    // Launch is reset first, so no field from an earlier call survives a failure or a success.
    launch = Launch{};
    error.clear();
    launch.program = FindProgram(input.programDirectory, input.pathVariable);
    if (launch.program.empty()) {
        error = kNotFound;
        return false;
    }
    launch.appsDirectory = AppsDirectory(input.outputDirectory, input.mainSource, input.workingDirectory);
    if (launch.appsDirectory.empty()) {
        error = "There is no application to simulate: open a project or a source file first.";
        launch = Launch{};
        return false;
    }
    if (!IsDirectory(launch.appsDirectory)) {
        error = "The output directory \"" + launch.appsDirectory +
                "\" does not exist yet: build the project first.";
        launch = Launch{};
        return false;
    }
    launch.arguments = {"--apps", launch.appsDirectory};
    launch.namespaceVariable = kshost::kNamespaceVariable;
    launch.setNamespace = input.hasNamespace;
    launch.namespaceValue = input.ipcNamespace;
    return true;
}

std::vector<std::string> DisplayArguments(int fd)
{
    // The simulator appends to a file it opens by name; on Linux the name of
    // an inherited pipe is its /dev/fd entry.
    return {"--display", "log", "/dev/fd/" + std::to_string(fd)};
}

std::string RunningText(const std::string& appsDirectory)
{
    return "Simulator running: applications of " + appsDirectory;
}

std::string EndedText(int exitStatus, bool crashed, int signal, bool requested)
{
    if (requested)
        return "Simulator stopped";
    if (!crashed)
        return "Simulator ended unexpectedly (exit status " + std::to_string(exitStatus) + ")";
    // sigabbrev_np gives the name without its "SIG" prefix, or null for an unknown number, so
    // signal 11 reads "SIGSEGV" and an unknown signal is shown as its number.
    const char* name = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
    return "Simulator ended unexpectedly (signal " + (name ? "SIG" + std::string(name) : std::to_string(signal)) + ")";
}

// ---------------------------------------------------------------- display

namespace {

// Nothing longer belongs to a frame; a longer line is dropped unread.
constexpr std::size_t kLongestLine = 4 * kDisplayColumns;

bool IsBorder(const std::string& line)
{
    // A border is exactly kDisplayColumns + 2 characters: a '+', then only dashes, then a final
    // '+'. The first non-dash after index 0 must therefore be the last character.
    return line.size() == kDisplayColumns + 2u && line.front() == '+' && line.back() == '+' &&
           line.find_first_not_of('-', 1) == line.size() - 1;
}

}  // namespace

DisplayReader::DisplayReader()
{
    Clear();
}

void DisplayReader::Clear()
{
    // Until the first complete frame arrives, the display shows blank rows.
    m_lines.fill(std::string(kDisplayColumns, ' '));
    m_row = -1;
    m_partial.clear();
}

bool DisplayReader::TakeLine(const std::string& line)
{
    // m_row is -1 while waiting for a top border, 0 to kDisplayLines - 1 while filling the rows of
    // m_next, and kDisplayLines while expecting the bottom border. Lines outside a frame are
    // ignored.
    if (m_row < 0) {
        if (IsBorder(line))
            m_row = 0;
        return false;
    }
    if (m_row == kDisplayLines) {
        // After a frame is completed, m_row is -1 again, so each frame needs its own top border. A
        // line that is not the expected border is tried again as a possible top border. The
        // recursion goes only one level deep, because the m_row < 0 branch does not recurse.
        m_row = -1;
        if (!IsBorder(line))
            return TakeLine(line);
        m_lines = m_next;
        return true;
    }
    if (line.size() != kDisplayColumns + 2u || line.front() != '|' || line.back() != '|') {
        // A frame cut short: this line may start the next one.
        m_row = -1;
        return TakeLine(line);
    }
    // The '|' at each side is stripped, leaving exactly kDisplayColumns characters.
    m_next[static_cast<std::size_t>(m_row++)] = line.substr(1, kDisplayColumns);
    return false;
}

bool DisplayReader::Feed(const char* data, std::size_t size)
{
    bool changed = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // m_partial survives between calls, so a line split across chunks is joined. It stops
            // growing at kLongestLine + 1 bytes, which marks the line as too long; such a line is
            // discarded at its newline and any frame in progress is abandoned.
            if (m_partial.size() <= kLongestLine)
                changed = TakeLine(m_partial) || changed;
            else
                m_row = -1;
            m_partial.clear();
        } else if (m_partial.size() <= kLongestLine) {
            m_partial += c;
        }
    }
    return changed;
}

}  // namespace kssim
