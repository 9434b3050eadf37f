/*
 * Follows one file by polling. SetPath sets the file and a Fresh state. Each Refresh takes a stat
 * snapshot and probes for an exclusive lock, and raises a changed flag when the modification time
 * is newer than the last snapshot. The flag stays set until cleared. A missing file keeps the old
 * snapshot, so a file recreated later with a newer time still counts as changed.
 */
#include "project/CFileWatch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool TakeStatus(const std::string& path, CFileWatch::Status& status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    status.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    status.size = static_cast<std::int64_t>(st.st_size);
    status.mode = st.st_mode;
    char* full = ::realpath(path.c_str(), nullptr);
    status.fullName = full != nullptr ? full : path;
    std::free(full);
    return true;
}

// Windows reports a sharing violation for a file another program holds
// open exclusively; here that is a file someone holds an exclusive lock on.
bool IsLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY || errno == ETXTBSY;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

}  // namespace

void CFileWatch::SetPath(const std::string& path)
{
    m_path = path;
    m_state = path.empty() ? State::NoPath : State::Fresh;
    m_changed = false;
    m_seen = Status{};
}

void CFileWatch::Refresh()
{
    if (m_state == State::NoPath)
        return;
    Status now;
    if (!TakeStatus(m_path, now)) {
        m_state = State::Missing;
        return;
    }
    // The first snapshot after SetPath is only the baseline, so it never flags a change.
    if (m_state == State::Fresh)
        m_seen = now;
    m_state = IsLocked(m_path) ? State::Locked : State::Present;
    // Only a strictly newer time counts, and the flag is not reset here.
    if (!m_changed && now.mtimeNs > m_seen.mtimeNs)
        m_changed = true;
    m_seen = now;
}

bool CFileWatch::IsReadOnly() const
{
    return IsValid() && ::access(m_path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}
