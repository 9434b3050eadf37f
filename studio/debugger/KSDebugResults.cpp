/*
 * Holds the entry points, debugged files and halt position produced on the debug worker's thread
 * behind one mutex, and hands out copies to other threads. Each list getter also reports whether
 * its list was set since the last BeginLoad.
 */
#include "debugger/KSDebugResults.h"

bool KSDebugResults::EntryPoints(std::vector<std::string>& out) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    out = m_entryPoints;
    return m_haveEntryPoints;
}

bool KSDebugResults::DebugFiles(std::vector<std::string>& out) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    out = m_files;
    return m_haveFiles;
}

KSHaltPosition KSDebugResults::Position() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_position;
}

void KSDebugResults::BeginLoad()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the flags are cleared; a reader still receives the old list until the new one is set,
    // but with false.
    m_haveEntryPoints = false;
    m_haveFiles = false;
}

void KSDebugResults::SetEntryPoints(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_entryPoints = names;
    m_haveEntryPoints = true;
}

void KSDebugResults::SetDebugFiles(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_files = names;
    m_haveFiles = true;
}

void KSDebugResults::SetPosition(const KSHaltPosition& position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_position = position;
}

// Changes only the state; the file, line and error of the last full position are kept.
void KSDebugResults::SetState(char state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_position.state = state;
}

void KSDebugResults::SetLine(long line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_position.line = line;
}

void KSDebugResults::SetError(std::int32_t code, const std::string& routine)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_position.error = code;
    m_position.routine = routine;
}
