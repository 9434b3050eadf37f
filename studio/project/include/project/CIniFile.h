// A small reader and writer of INI-style files: the project file and the
// user profile.
//
// In its own vocabulary a section is a "key" and a key is a "value", which is
// why its error texts read as they do.  Names are compared exactly, and
// nothing is trimmed: spaces belong to names and values.  A file read and
// written again keeps what this class does not understand: comments and
// other lines without "=" stay as they are in their place, unknown sections
// and keys stay in their order, and the file keeps its line ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CIniFile {
public:
    CIniFile() = default;
    explicit CIniFile(std::string path) : m_path(std::move(path)) {}

    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }

    // Replaces the contents by the file's.  A file that does not exist fails
    // without an error text; one that cannot be opened, or is no regular file
    // of at most kMaxFileBytes (a directory, a named pipe, a device), fails
    // with "Unable to open ini file." and GetReadError() says why.  Lines of
    // any length are read whole, ending in LF or CR LF.
    bool Read();
    // Writes the sections in creation order, lines ending as the file read
    // ended its first line (CR LF for a new file); sections without lines
    // are left out.  The file is replaced only once the new text
    // is completely on disk (written beside it, then renamed over it), so a
    // failed write leaves the previous file intact.  A file without write
    // permission is not replaced.  On failure the error text names the file
    // and the system's reason.
    bool Write();

    // The text Write would put into the file.
    std::string Text() const;
    // Parses `text` as Read does a file's contents.
    void Parse(const std::string& text);

    // Empty when the section or key is missing (with the error text set).
    std::string GetValue(const std::string& section, const std::string& key);
    // Leading white space, sign and digits; anything else gives 0.
    int GetInteger(const std::string& section, const std::string& key);
    // True when the value is non-empty and begins with "T".
    bool GetBoolean(const std::string& section, const std::string& key);
    bool HasValue(const std::string& section, const std::string& key) const;

    // With create false fails when the section or key does not exist; with
    // create true appends what is missing.
    bool SetValue(const std::string& section, const std::string& key,
                  const std::string& value, bool create = true);
    bool SetInteger(const std::string& section, const std::string& key, int value,
                    bool create = true);
    bool SetBoolean(const std::string& section, const std::string& key, bool value,
                    bool create = true);

    const std::string& GetLastError() const { return m_error; }
    // Why the last Read failed ("the file is a directory", "Permission
    // denied");
    // empty after a successful read and for a missing file.
    const std::string& GetReadError() const { return m_readError; }

    void Clear() { m_sections.clear(); }
    // Drops the section with every line in it (a section of lists that is
    // written afresh leaves no entries of a longer list behind).
    void RemoveSection(const std::string& name);

    static constexpr const char* kErrOpen = "Unable to open ini file.";
    static constexpr const char* kErrNoSection = "Unable to locate specified key.";
    static constexpr const char* kErrNoKey = "Unable to locate specified value.";
    // A project file or profile is a few kilobytes; anything near this is
    // no such file.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    // The integer rule of GetInteger applied to any text.
    static int ParseInteger(const std::string& text);

private:
    // An entry (key "=" value), or a line kept as it is (`value` holds it).
    struct Line {
        bool isEntry;
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };

    Section* FindSection(const std::string& name);
    const Section* FindSection(const std::string& name) const;
    static int FindKey(const Section& section, const std::string& key);
    Section& AddSection(const std::string& name);
    static void Put(Section& section, const std::string& key, const std::string& value);

    std::string m_path;
    std::vector<Section> m_sections;
    std::string m_error;
    std::string m_readError;
    std::string m_lineEnd = "\r\n";
};

// Replaces the file at `path` by `bytes`, going through a temporary file in
// the same directory; refuses a file the user may not write.  On failure
// returns false and sets `error` to a text naming the file and the reason.
bool KSReplaceFile(const std::string& path, const std::string& bytes, std::string& error);
