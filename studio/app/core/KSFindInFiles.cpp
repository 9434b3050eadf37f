/*
 * Supports searching across a project. It collects the main source, the files its quoted includes
 * resolve to, and the .kss and .ksi files of a folder, each path once, then formats each match of
 * a text search as a "path(line)(column): text" line. Include names are read from the main source
 * text only, so includes of included files are not followed.
 */
#include "core/KSFindInFiles.h"

#include "util/KSSearchList.h"

#include <algorithm>
#include <filesystem>
#include <strings.h>

namespace fs = std::filesystem;

std::vector<std::string> KSIncludeNames(const std::string& source)
{
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin < source.size();) {
        std::size_t end = source.find('\n', begin);
        if (end == std::string::npos)
            end = source.size();
        std::size_t p = source.find_first_not_of(" \t", begin);
        // "#include" is written without a blank; the name is a string constant.
        if (p != std::string::npos && p < end && source[p] == '#' && end - p > 8 &&
            strncasecmp(source.c_str() + p + 1, "include", 7) == 0) {
            // p + 8 is just past the directive word; only quoted names are taken, and
            // angle-bracket includes are ignored.
            p = source.find_first_not_of(" \t", p + 8);
            if (p != std::string::npos && p < end && source[p] == '"') {
                const std::size_t close = source.find('"', p + 1);
                // close > p + 1 skips an empty name.
                if (close != std::string::npos && close < end && close > p + 1) {
                    std::string name = source.substr(p + 1, close - p - 1);
                    std::replace(name.begin(), name.end(), '\\', '/');
                    // Duplicates are left out, and the order of first occurrence is kept.
                    if (std::find(names.begin(), names.end(), name) == names.end())
                        names.push_back(name);
                }
            }
        }
        begin = end + 1;
    }
    return names;
}

std::string KSResolveInclude(const std::string& name, const std::string& mainSourcePath,
                             const std::string& includeSearchList)
{
    std::error_code ec;
    // A filesystem error counts as "not a file".
    auto isFile = [&](const fs::path& p) { return fs::is_regular_file(p, ec); };
    // An absolute name is either used as it is or not at all.
    if (fs::path(name).is_absolute())
        return isFile(name) ? name : std::string();
    // Include directories are tried before the main source's own directory, the reverse of the
    // order ScanSource in KSEntryPoints uses.
    for (const std::string& dir : SplitSearchList(includeSearchList)) {
        const fs::path candidate = fs::path(dir) / name;
        if (isFile(candidate))
            return candidate.lexically_normal().string();
    }
    const fs::path beside = fs::path(mainSourcePath).parent_path() / name;
    // Returns empty when nothing is found; the add lambda in KSFindInFilesList skips empty paths.
    return isFile(beside) ? beside.lexically_normal().string() : std::string();
}

std::vector<std::string> KSFindInFilesList(const std::string& mainSourcePath, const std::string& mainSourceText,
                                           const std::string& includeSearchList, const std::string& folder)
{
    std::vector<std::string> files;
    auto add = [&](const std::string& path) {
        if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    };
    add(mainSourcePath);
    // Without a main source path there is nothing to resolve includes against.
    if (!mainSourcePath.empty())
        for (const std::string& name : KSIncludeNames(mainSourceText))
            add(KSResolveInclude(name, mainSourcePath, includeSearchList));
    if (!folder.empty()) {
        std::vector<std::string> inFolder;
        std::error_code ec;
        // A folder that cannot be read, or an error while iterating, ends the listing quietly with
        // what was found so far.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file(ec) && (strcasecmp(ext.c_str(), ".kss") == 0 || strcasecmp(ext.c_str(), ".ksi") == 0))
                inFolder.push_back(it->path().string());
        }
        // Folder files are sorted and come after the main source and its includes, so a file
        // already listed keeps its earlier place.
        std::sort(inFolder.begin(), inFolder.end());
        for (const std::string& path : inFolder)
            add(path);
    }
    return files;
}

std::vector<std::string> KSFindInText(const std::string& path, const std::string& text, const KSTextSearch& search)
{
    std::vector<std::string> lines;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    std::size_t scanned = 0;  // line breaks are counted up to here
    for (const KSTextMatch& m : search.FindAll(text)) {
        // The scan resumes from the previous match, so when matches come in ascending order each
        // byte is examined only once for line breaks.
        for (; scanned < m.start; ++scanned)
            if (text[scanned] == '\n') {
                ++line;
                lineStart = scanned + 1;
            }
        std::size_t column = 1;
        // Columns count characters, not bytes: in "é=x" the 'x' is at column 3, because the second
        // byte of é is a continuation byte.
        for (std::size_t i = lineStart; i < m.start; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)  // not a UTF-8 continuation byte
                ++column;
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        // A CR before the LF is left out of the shown text.
        if (lineEnd > lineStart && text[lineEnd - 1] == '\r')
            --lineEnd;
        lines.push_back(path + "(" + std::to_string(line) + ")(" + std::to_string(column) +
                        "): " + text.substr(lineStart, lineEnd - lineStart));
    }
    // When the search stopped early, a note follows the matches found so far.
    if (!search.Stopped().empty())
        lines.push_back(path + ": " + search.Stopped() + ", the rest of the file was not searched");
    return lines;
}
