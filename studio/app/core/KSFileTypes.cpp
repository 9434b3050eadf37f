/*
 * Registers the project file type with the freedesktop desktop. It writes three things: a
 * shared-mime-info package naming a MIME type and, if the extension is free, its glob; a desktop
 * entry that opens the program in project mode; and, when no other default is set, a mimeapps.list
 * default. Nothing is written when a desktop entry is already installed beside the program or in
 * the system data directories. Each file is rewritten only when its text differs, and
 * KSFileTypeResult reports what changed, whether the glob was claimed, and any error.
 */
#include "core/KSFileTypes.h"

#include "core/KSMarkupEscape.h"
#include "project/CIniFile.h"
#include "project/KSPath.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadFile(const std::string& path, bool& exists)
{
    std::ifstream in(path, std::ios::binary);
    // exists tells a missing file apart from an empty one, since both read as an empty string.
    exists = bool(in);
    if (!in)
        return {};
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool MakeDirectories(const std::string& dir, std::string& error)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past pos so a leading slash is not taken as an empty first
        // component: for "/a/b" the prefixes made are "/a", then "/a/b".
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        // An existing directory is not an error, so running again over the same tree succeeds.
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "Cannot create \"" + partial + "\": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Writes `text` unless the file holds it already; false on failure.
bool WriteIfDifferent(const std::string& path, const std::string& text, bool& changed,
                      std::string& error)
{
    bool exists = false;
    // A missing file is written even when text is empty; an unchanged file is left alone and does
    // not set changed.
    if (ReadFile(path, exists) == text && exists)
        return true;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeDirectories(path.substr(0, slash), error))
        return false;
    if (!KSReplaceFile(path, text, error))
        return false;
    // changed is only ever set here, never cleared, so one flag collects the writes of several
    // calls.
    changed = true;
    return true;
}

// A desktop entry's Exec argument: quoted, with the quoting escapes and
// then the string escapes applied (a backslash becomes four).
std::string ExecQuote(const std::string& s)
{
    std::string out = "\"";
    // A backslash becomes four backslashes, a quote, backquote or dollar gets two backslashes in
    // front, and a percent sign is doubled.
    for (char c : s) {
        if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            out += std::string("\\\\") + c;
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out + "\"";
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

KSXdgDirs KSXdgDirs::FromEnvironment()
{
    KSXdgDirs d;
    d.dataHome = kspath::XdgDirectory("XDG_DATA_HOME", ".local/share");
    d.configHome = kspath::XdgDirectory("XDG_CONFIG_HOME", ".config");
    std::string dirs = Env("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the two standard system directories.
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty entries, as in "a::b" or after a trailing colon, are skipped.
        if (!dir.empty())
            d.dataDirs.push_back(dir);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return d;
}

std::string KSMimeTypeName(const std::string& identifier)
{
    // Lowercases the identifier and turns every non-alphanumeric byte into '-': "My.Proj" gives
    // "application/x-my-proj".
    std::string name = "application/x-";
    for (char c : Lower(identifier))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return name;
}

std::string KSMimeTypeOfExtension(const KSXdgDirs& dirs, const std::string& extension)
{
    // For an extension ".kpr" the glob looked for is "*.kpr"; patterns are compared without regard
    // to case.
    const std::string glob = "*" + Lower(extension);
    std::vector<std::string> roots{dirs.dataHome};
    roots.insert(roots.end(), dirs.dataDirs.begin(), dirs.dataDirs.end());
    // The user's data home is searched before the system directories, and globs2 before globs in
    // each, so the first match found wins.
    for (const std::string& root : roots) {
        // globs2 lines are "weight:type:pattern[:flags]"; globs lines "type:pattern".
        for (const char* name : {"/mime/globs2", "/mime/globs"}) {
            bool exists = false;
            std::istringstream in(ReadFile(root + name, exists));
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#')
                    continue;
                std::vector<std::string> fields;
                std::size_t start = 0;
                for (;;) {
                    const std::size_t colon = line.find(':', start);
                    // With colon at npos, colon - start wraps around and substr takes the rest of
                    // the line.
                    fields.push_back(line.substr(start, colon - start));
                    if (colon == std::string::npos)
                        break;
                    start = colon + 1;
                }
                const bool two = std::strcmp(name, "/mime/globs2") == 0;
                // Lines with too few fields are skipped rather than misread.
                if (fields.size() < (two ? 3u : 2u))
                    continue;
                const std::string& type = fields[two ? 1 : 0];
                const std::string& pattern = fields[two ? 2 : 1];
                if (Lower(pattern) == glob)
                    return type;
            }
        }
    }
    return {};
}

std::string KSInstalledDesktopEntry(const std::string& program, const KSXdgDirs& dirs)
{
    std::vector<std::string> roots;
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string bin = program.substr(0, slash);
        const std::size_t up = bin.rfind('/');
        if (up != std::string::npos)
            roots.push_back(bin.substr(0, up) + "/share");
    }
    roots.insert(roots.end(), dirs.dataDirs.begin(), dirs.dataDirs.end());
    for (const std::string& root : roots) {
        const std::string entry = root + "/applications/" + kKSInstalledDesktopEntry;
        struct stat st {};
        if (::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return entry;
    }
    return {};
}

KSFileTypeResult KSRegisterFileType(const KSFileType& type, const KSXdgDirs& dirs)
{
    KSFileTypeResult r;
    if (type.identifier.empty())
        return r;
    // When a desktop entry is already installed, only installed is set and no file is written.
    if (!KSInstalledDesktopEntry(type.program, dirs).empty()) {
        r.installed = true;
        return r;
    }
    const std::string description = type.description.empty() ? type.identifier : type.description;
    const std::string mime = KSMimeTypeName(type.identifier);
    const std::string desktopId = type.identifier + ".desktop";

    // The extension: ours when unclaimed or already claimed by our type.
    const std::string owner = KSMimeTypeOfExtension(dirs, type.extension);
    // When another type owns the extension, the MIME package is still written, but without a glob,
    // so the other type keeps those files.
    r.patternClaimed = owner.empty() || owner == mime;

    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" + mime + "\">\n"
        "    <comment>" + KSMarkupEscape(description) + "</comment>\n";
    if (r.patternClaimed)
        xml += "    <glob pattern=\"*" + KSMarkupEscape(type.extension) + "\"/>\n";
    xml += "  </mime-type>\n</mime-info>\n";
    // Each step returns early on a write error, leaving r.error set and registered false; files
    // already written stay as they are.
    if (!WriteIfDifferent(dirs.dataHome + "/mime/packages/" + type.identifier + ".xml", xml,
                          r.changed, r.error))
        return r;

    const std::string desktop =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=KSStudio\n"
        "Comment=" + description + "\n"
        "Exec=" + ExecQuote(type.program) + " /project %f\n"
        "MimeType=" + mime + ";\n"
        "Categories=Development;IDE;\n"
        "Terminal=false\n";
    if (!WriteIfDifferent(dirs.dataHome + "/applications/" + desktopId, desktop, r.changed,
                          r.error))
        return r;

    // The default handler: set only when the type has none, an empty one,
    // or ours already.
    const std::string listPath = dirs.configHome + "/mimeapps.list";
    CIniFile list(listPath);
    bool exists = false;
    list.Parse(ReadFile(listPath, exists));
    const std::string section = "Default Applications";
    // A missing key reads as empty.
    const std::string current = list.HasValue(section, mime) ? list.GetValue(section, mime) : "";
    std::string trimmed = current;
    // Trailing semicolons and blanks are trimmed, so a value written as our desktop id followed by
    // ';' is still recognised as ours.
    while (!trimmed.empty() && (trimmed.back() == ';' || trimmed.back() == ' '))
        trimmed.pop_back();
    // Another program's default is left in place: defaultHandler stays false, but registration
    // still succeeds.
    if (trimmed.empty() || trimmed == desktopId) {
        r.defaultHandler = true;
        // When our entry is already the default, the file is not rewritten.
        if (trimmed.empty()) {
            list.SetValue(section, mime, desktopId);
            // mimeapps.list is read by other programs: line feeds only.
            std::string text = list.Text();
            std::string lf;
            for (char c : text)
                if (c != '\r')
                    lf += c;
            if (!WriteIfDifferent(listPath, lf, r.changed, r.error))
                return r;
        }
    }
    r.registered = true;
    return r;
}
