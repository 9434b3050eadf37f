// The workspace: the editor settings of the user profile, the activity
// state of the environment, and the debugged program's current position.
#pragma once

#include "debugger/KSActivity.h"
#include "editor/KSEditorSettings.h"

#include <mutex>
#include <string>

class KSProfile;

// The user profile as the editor settings read and write it.
class KSProfileAdapter : public IKSProfile {
public:
    explicit KSProfileAdapter(KSProfile& profile) : m_profile(profile) {}
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const override;
    int GetProfileInt(const std::string& section, const std::string& key, int fallback) const override;
    void WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;
    void WriteProfileInt(const std::string& section, const std::string& key, int value) override;

private:
    KSProfile& m_profile;
};

inline constexpr const char kExitRefusedText[] =
    "Cannot terminate application because a debug session is active.\n\n"
    "Use the \"Stop Debugging\" or the \"Erase Debug Data\" command\n"
    "to terminate the debug session beforehand.";

struct KSExecPosition {
    std::string file;  // empty: no current statement
    int line = 0;
    int column = 0;
};

class CKSWorkspaceDoc {
public:
    CKSEditorSettings settings;

    // Reads the "Editor" section of the profile at `profilePath` (the
    // user's profile when empty); false when it could not be read.
    bool Load(const std::string& profilePath);
    // Writes the "Editor" section; false, with the reason, when the profile
    // could not be written.
    bool Save(const std::string& profilePath, std::string& error) const;

    // The debug session service sets the position from its own thread.
    void SetExecPosition(const KSExecPosition& position);
    KSExecPosition GetExecPosition() const;

private:
    mutable std::mutex m_mutex;
    KSExecPosition m_position;
};

// Exit is allowed only while the environment is idle.
inline bool KSCanExit(int activity) { return activity == kActivityIdle; }
