// A small reader and writer of INI-style files: the project file and the
// user profile.
//
// In its own vocabulary a section is a "key" and a key is a "value", which is
// why its error texts read as they do.  Names are compared exactly, and
// nothing is trimmed: spaces belong to names and values.
#pragma once

#include <string>
#include <vector>

class CIniFile {
public:
    CIniFile() = default;
    explicit CIniFile(std::string path) : m_path(std::move(path)) {}

    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }

    // Replaces the contents by the file's.  A file that does not exist fails
    // without an error text; one that cannot be opened fails with
    // "Unable to open ini file.".  Lines of any length are read whole, ending
    // in LF or CR LF.
    bool Read();
    // Writes the sections in creation order, lines ending in CR LF; sections
    // without keys are left out.  The file is replaced only once the new text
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

    void Clear() { m_sections.clear(); }

    static constexpr const char* kErrOpen = "Unable to open ini file.";
    static constexpr const char* kErrNoSection = "Unable to locate specified key.";
    static constexpr const char* kErrNoKey = "Unable to locate specified value.";

    // The integer rule of GetInteger applied to any text.
    static int ParseInteger(const std::string& text);

private:
    struct Section {
        std::string name;
        std::vector<std::string> keys;
        std::vector<std::string> values;
    };

    Section* FindSection(const std::string& name);
    const Section* FindSection(const std::string& name) const;
    static int FindKey(const Section& section, const std::string& key);
    Section& AddSection(const std::string& name);
    static void Put(Section& section, const std::string& key, const std::string& value);

    std::string m_path;
    std::vector<Section> m_sections;
    std::string m_error;
};

// Replaces the file at `path` by `bytes`, going through a temporary file in
// the same directory; refuses a file the user may not write.  On failure
// returns false and sets `error` to a text naming the file and the reason.
bool KSReplaceFile(const std::string& path, const std::string& bytes, std::string& error);
