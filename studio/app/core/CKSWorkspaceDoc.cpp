/*
 * Stores the workspace settings in a profile file and keeps the current execution position.
 * KSProfileAdapter forwards the four profile calls that settings.Load and settings.Save use to a
 * KSProfile. Load and Save each open a new KSProfile on the given path. The position is read and
 * written under a mutex.
 */
#include "core/CKSWorkspaceDoc.h"

#include "project/KSProfile.h"

std::string KSProfileAdapter::GetProfileString(const std::string& section, const std::string& key,
                                               const std::string& fallback) const
{
    return m_profile.GetString(section, key, fallback);
}

int KSProfileAdapter::GetProfileInt(const std::string& section, const std::string& key,
                                    int fallback) const
{
    return m_profile.GetInt(section, key, fallback);
}

void KSProfileAdapter::WriteProfileString(const std::string& section, const std::string& key,
                                          const std::string& value)
{
    m_profile.WriteString(section, key, value);
}

void KSProfileAdapter::WriteProfileInt(const std::string& section, const std::string& key, int value)
{
    m_profile.WriteInt(section, key, value);
}

bool CKSWorkspaceDoc::Load(const std::string& profilePath)
{
    KSProfile profile(profilePath);
    KSProfileAdapter adapter(profile);
    settings.Load(adapter);
    // The settings are loaded even when the profile reports an error, presumably with the
    // fallbacks. Only the return value tells the caller about the error.
    return profile.GetLastError().empty();
}

bool CKSWorkspaceDoc::Save(const std::string& profilePath, std::string& error) const
{
    KSProfile profile(profilePath);
    KSProfileAdapter adapter(profile);
    settings.Save(adapter);
    // The settings are written into the profile object first, and only Save puts them on disk. On
    // failure, error receives the profile's message.
    if (profile.Save())
        return true;
    error = profile.GetLastError();
    return false;
}

void CKSWorkspaceDoc::SetExecPosition(const KSExecPosition& position)
{
    // The whole position is replaced and copied under the lock, so a reader never sees half of an
    // update.
    std::lock_guard lock(m_mutex);
    m_position = position;
}

KSExecPosition CKSWorkspaceDoc::GetExecPosition() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}
