/*
 * Keeps the user's studio profile in an INI file. Its path comes from an environment variable,
 * else the XDG config directory. The constructor reads the file once; getters fall back to the
 * caller's default for a missing key, and writers create sections and keys as needed. Save creates
 * the parent directories before writing, and refuses to save a profile that existed but could not
 * be read.
 */
#include "project/KSProfile.h"

#include "project/KSPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates every missing directory of `dir`; true when it exists afterwards.
bool MakeDirectories(const std::string& dir, std::string& error)
{
    if (dir.empty())
        return true;
    std::size_t pos = 0;
    while (true) {
        // Each pass takes the next prefix ending before a slash; pos + 1 skips a leading slash, so
        // "/a/b" creates "/a" and then "/a/b" (substr with npos). EEXIST counts as success, and
        // the umask narrows mode 0777.
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "Unable to create the directory \"" + part + "\": " + std::strerror(errno);
            return false;
        }
        if (pos == std::string::npos)
            return true;
    }
}

}  // namespace

std::string KSProfile::DefaultPath()
{
    const char* explicitPath = std::getenv(kEnvVariable);
    // An empty variable counts as unset.
    if (explicitPath != nullptr && *explicitPath != '\0')
        return explicitPath;
    return kspath::XdgDirectory("XDG_CONFIG_HOME", ".config") + "/KSStudio/profile.ini";
}

KSProfile::KSProfile(const std::string& path)
    : m_path(path.empty() ? DefaultPath() : path)
{
    m_ini.SetPath(m_path);
    // A missing file fails without an error text and leaves an empty, savable profile; only a real
    // read failure marks it unreadable.
    if (!m_ini.Read() && !m_ini.GetLastError().empty()) {
        m_error = "Unable to read the profile \"" + m_path + "\": " + m_ini.GetLastError();
        m_unreadable = true;
    }
}

std::string KSProfile::GetString(const std::string& section, const std::string& key,
                                 const std::string& def) const
{
    if (!m_ini.HasValue(section, key))
        return def;
    return m_ini.GetValue(section, key);
}

int KSProfile::GetInt(const std::string& section, const std::string& key, int def) const
{
    if (!m_ini.HasValue(section, key))
        return def;
    // A present but non-numeric value gives 0, not `def`.
    return CIniFile::ParseInteger(m_ini.GetValue(section, key));
}

void KSProfile::WriteString(const std::string& section, const std::string& key,
                            const std::string& value)
{
    m_ini.SetValue(section, key, value, true);
}

void KSProfile::WriteInt(const std::string& section, const std::string& key, int value)
{
    m_ini.SetInteger(section, key, value, true);
}

void KSProfile::RemoveSection(const std::string& section) { m_ini.RemoveSection(section); }

bool KSProfile::Save()
{
    // Writing would replace a file whose contents were never loaded with only what this run knows.
    if (m_unreadable)
        return false;
    m_error.clear();
    const std::size_t slash = m_path.rfind('/');
    // `slash > 0` leaves out paths directly under "/" and bare file names, which need no directory
    // made.
    if (slash != std::string::npos && slash > 0 &&
        !MakeDirectories(m_path.substr(0, slash), m_error))
        return false;
    if (!m_ini.Write()) {
        m_error = m_ini.GetLastError();
        return false;
    }
    return true;
}
