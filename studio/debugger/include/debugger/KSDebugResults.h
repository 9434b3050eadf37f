// What a debug session found out, kept by the debugger for the window: the
// entry points and the debugged files of the last load, and the position
// of the last halt.  The worker writes, the window reads; each access
// takes the object's own lock, and none holds it across a call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct KSHaltPosition {
    char state = 'U';           // the target's last wait state
    std::string file;
    long line = 0xFFFF;
    // At a halt by an error: the error's code (0 when the target does not say).
    std::int32_t error = 0;
    std::string routine;  // the halted routine, when known
};

class KSDebugResults {
public:
    // ---- the window's side
    // The entry points of the last load that read the debug information
    // (kDebugEntryPoints names, empty ones last); false when none did.
    bool EntryPoints(std::vector<std::string>& out) const;
    // The files of the application the last load found valid; false when
    // the last load did not get that far.
    bool DebugFiles(std::vector<std::string>& out) const;
    KSHaltPosition Position() const;

    // ---- the worker's side
    void BeginLoad();
    void SetEntryPoints(const std::vector<std::string>& names);
    void SetDebugFiles(const std::vector<std::string>& names);
    void SetPosition(const KSHaltPosition& position);
    void SetState(char state);
    void SetLine(long line);
    void SetError(std::int32_t code, const std::string& routine);

private:
    mutable std::mutex m_lock;
    bool m_haveEntryPoints = false;
    std::vector<std::string> m_entryPoints;
    bool m_haveFiles = false;
    std::vector<std::string> m_files;
    KSHaltPosition m_position;
};
