// The user profile: the per-user settings that the Windows design keeps in
// the registry, held in an INI file (sections and keys keep their registry
// names).  The file is $KSSTUDIO_PROFILE when that is set, otherwise
// $XDG_CONFIG_HOME/KSStudio/profile.ini (~/.config/KSStudio/profile.ini).
//
// Like the registry it is shared by every program of the user: each object
// reads the file when it is made and writes it back whole on Save, so a
// reader always sees the last values saved by any program.
#pragma once

#include "project/CIniFile.h"

#include <string>

class KSProfile {
public:
    static constexpr const char* kEnvVariable = "KSSTUDIO_PROFILE";

    // Where the profile lives for this process.
    static std::string DefaultPath();

    // Reads the profile at `path` (DefaultPath() when empty).  A profile that
    // does not exist yet is empty; one that cannot be read is empty too and
    // leaves its reason in GetLastError().
    explicit KSProfile(const std::string& path = "");

    // The registry's profile string and integer reads: `def` when the key
    // is absent.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& def) const;
    int GetInt(const std::string& section, const std::string& key, int def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInt(const std::string& section, const std::string& key, int value);
    void RemoveSection(const std::string& section);

    // Writes the file, creating its directory when needed.  Refuses to
    // replace a profile that exists but could not be read.
    bool Save();

    const std::string& GetPath() const { return m_path; }
    const std::string& GetLastError() const { return m_error; }

private:
    std::string m_path;
    mutable CIniFile m_ini;
    std::string m_error;
    bool m_unreadable = false;  // never overwrite a profile we could not read
};
