/*
 * Lists the global subroutines a project can start debugging at. Names come from the parsed debug
 * information file when it exists, or else from a text scan of the main source and every file it
 * includes. Each name passes through Add, which drops empty names, the subroutines the target
 * starts itself, case-insensitive duplicates and anything past the project's entry point count.
 * KSBuiltEntryPoints chooses between the two sources.
 */
#include "core/KSEntryPoints.h"

#include "debugger/KSDC_SymbInfo.h"
#include "project/CKSProjectDoc.h"
#include "util/KSSearchList.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

// Compares byte by byte, ignoring ASCII case; strings of different length never match.
bool SameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The target starts these by their names, whatever their spelling.
bool IsFixedSubroutine(const std::string& name)
{
    return SameNoCase(name, "Install") || SameNoCase(name, "Init") || SameNoCase(name, "Stop");
}

std::string Join(const std::string& base, const std::string& name)
{
    // Puts name into the directory of base: base "src/main.kss" and name "a.ksi" give "src/a.ksi";
    // a base without a slash gives name alone, relative to the working directory.
    const std::size_t slash = base.rfind('/');
    if (slash == std::string::npos)
        return name;
    return base.substr(0, slash + 1) + name;
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Add(std::vector<std::string>& list, const std::string& name)
{
    // Once the list holds kEntryPoints names, later ones are dropped, so the first ones found are
    // kept.
    if (name.empty() || IsFixedSubroutine(name) || list.size() >= std::size_t(CKSProjectDoc::kEntryPoints))
        return;
    for (const std::string& known : list)
        if (SameNoCase(known, name))
            return;
    list.push_back(name);
}

bool IsNameChar(char c)
{
    // '$' counts as a name character as well as letters, digits and underscore.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The next word of `line` from `at` on, after blanks; empty at anything else.
std::string Word(const std::string& line, std::size_t& at)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    const std::size_t start = at;
    // Stops at the first character that is not a name character and leaves `at` there, so the
    // caller can read the next word.
    while (at < line.size() && IsNameChar(line[at]))
        ++at;
    return line.substr(start, at - start);
}

// The file an include line names, or empty.
std::string IncludedName(const std::string& line)
{
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at >= line.size() || line[at] != '#')
        return {};
    ++at;
    // The directive word matches in any case, and blanks between '#' and it are allowed, because
    // Word skips them.
    if (!SameNoCase(Word(line, at), "include"))
        return {};
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at >= line.size() || (line[at] != '"' && line[at] != '<'))
        return {};
    // A quoted name ends at the next quote, an angle-bracket name at the next '>'; both are then
    // searched for the same way.
    const char close = line[at] == '"' ? '"' : '>';
    const std::size_t end = line.find(close, at + 1);
    if (end == std::string::npos)
        return {};
    std::string name = line.substr(at + 1, end - at - 1);
    // Sources written on Windows name their includes with backslashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The file's one name, so that a file included again under another
// spelling ("./a.ksi", "inc/../a.ksi") is read once.
std::string CanonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // When realpath fails, for example for a missing file, the path is kept as written.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

void ScanSource(const std::string& path, const std::vector<std::string>& includeDirs,
                std::set<std::string>& seen, std::vector<std::string>& list)
{
    // The file is marked before it is read, which stops include cycles: a file that includes
    // itself returns here at once.
    if (!seen.insert(CanonicalPath(path)).second)
        return;
    // A file that cannot be opened yields no lines and so adds nothing.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return alone ends a line as well.
        std::istringstream pieces(line);
        std::string piece;
        while (std::getline(pieces, piece, '\r')) {
            const std::string include = IncludedName(piece);
            if (!include.empty()) {
                std::vector<std::string> candidates;
                // An absolute include is tried only as given; a relative one is tried first beside
                // the including file, then in each include directory in order, and only the first
                // candidate that exists is scanned.
                if (include[0] == '/') {
                    candidates.push_back(include);
                } else {
                    candidates.push_back(Join(path, include));
                    for (const std::string& dir : includeDirs)
                        candidates.push_back(dir + "/" + include);
                }
                for (const std::string& candidate : candidates)
                    if (IsFile(candidate)) {
                        ScanSource(candidate, includeDirs, seen, list);
                        break;
                    }
                continue;
            }
            std::size_t at = 0;
            // A line counts only when its first two words are "global" and "sub" in any case; the
            // third word is the name, so "  GLOBAL SUB Main()" gives "Main".
            if (!SameNoCase(Word(piece, at), "global") || !SameNoCase(Word(piece, at), "sub"))
                continue;
            Add(list, Word(piece, at));
        }
    }
}

}  // namespace

std::vector<std::string> KSEntryPointsOfDebugInfo(const std::string& debugInfoPath)
{
    std::vector<std::string> list;
    if (!IsFile(debugInfoPath))
        return list;
    KSDC_SymbolModel model;
    // A file that fails to parse gives an empty list.
    if (BBOX_ParseSymbolFile(model, debugInfoPath.c_str(), nullptr) != KSDC_PARSE_OK)
        return list;
    for (const auto& proc : model.Procedures())
        if (proc->procType == kProcGlobalSub)
            Add(list, proc->name);
    return list;
}

std::vector<std::string> KSEntryPointsOfSource(const std::string& mainSource,
                                                const std::string& includeDirectories)
{
    std::vector<std::string> list;
    if (!IsFile(mainSource))
        return list;
    std::set<std::string> seen;
    // The include directories arrive as one search-list string and are split before the scan.
    ScanSource(mainSource, SplitSearchList(includeDirectories), seen, list);
    return list;
}

std::vector<std::string> KSBuiltEntryPoints(const CKSProjectDoc& project)
{
    const std::string debugInfo = project.GetDebugInfoPath();
    // Debug information, when present, takes precedence over scanning the sources.
    if (IsFile(debugInfo))
        return KSEntryPointsOfDebugInfo(debugInfo);
    return KSEntryPointsOfSource(project.GetMainSourcePath(), project.GetIncludePath());
}
