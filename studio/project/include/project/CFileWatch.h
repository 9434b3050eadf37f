// Watches one file for changes made by other programs: the project file, and
// later the open source documents.  Refresh() is called from idle time; a
// modification time later than the one last seen sets the changed mark,
// which stays set until the owner clears it.
#pragma once

#include <cstdint>
#include <string>

class CFileWatch {
public:
    enum class State {
        NoPath,   // the path is empty
        Fresh,    // a path was just set, its status not taken yet
        Missing,  // the status call failed
        Present,
        Locked,   // present, but another program holds it locked
    };

    struct Status {
        std::int64_t mtimeNs = 0;
        std::int64_t size = 0;
        unsigned mode = 0;
        std::string fullName;
    };

    void SetPath(const std::string& path);
    const std::string& GetPath() const { return m_path; }

    void Refresh();

    State GetState() const { return m_state; }
    // Present or locked.
    bool IsValid() const { return m_state == State::Present || m_state == State::Locked; }
    bool IsChanged() const { return m_changed; }
    void ClearChanged() { m_changed = false; }
    // The user may not write the file (the read-only attribute of Windows).
    bool IsReadOnly() const;
    const Status& LastSeen() const { return m_seen; }

private:
    std::string m_path;
    State m_state = State::NoPath;
    bool m_changed = false;
    Status m_seen;
};
