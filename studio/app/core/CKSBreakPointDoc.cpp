/*
 * Holds the breakpoint records in insertion order, found by exact file and line. Every public
 * method locks the recursive mutex and uses FindLocked for lookups. Set carries the toggle's state
 * changes. A record that is not on the target is erased at once, while one in kSet only becomes
 * kRemoveRequested, so the debug side walking the records with ForEach can take it off the target.
 * Purge later drops records that reached kRemoved.
 */
#include "CKSBreakPointDoc.h"

#include <algorithm>

using Lock = std::lock_guard<std::recursive_mutex>;

// A linear scan returning the first match. Add refuses duplicates, so there is at most one record
// per file and line.
int CKSBreakPointDoc::FindLocked(const std::string& file, int line) const
{
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].file == file && m_records[i].line == line)
            return static_cast<int>(i);
    return -1;
}

int CKSBreakPointDoc::Find(const std::string& file, int line) const
{
    Lock lock(m_mutex);
    return FindLocked(file, line);
}

bool CKSBreakPointDoc::Get(const std::string& file, int line, KSBreakPoint& out) const
{
    Lock lock(m_mutex);
    const int i = FindLocked(file, line);
    if (i < 0)
        return false;
    out = m_records[static_cast<std::size_t>(i)];
    return true;
}

void CKSBreakPointDoc::Add(const std::string& file, int line)
{
    Lock lock(m_mutex);
    if (FindLocked(file, line) >= 0)
        return;
    // A new record starts in kNew with targetLine -1, since the target has not placed it yet.
    m_records.push_back(KSBreakPoint{KSBreakPoint::kNew, file, line, -1});
}

void CKSBreakPointDoc::Remove(const std::string& file, int line)
{
    Lock lock(m_mutex);
    const int i = FindLocked(file, line);
    if (i >= 0)
        m_records.erase(m_records.begin() + i);
}

void CKSBreakPointDoc::Set(const std::string& file, int line, bool on)
{
    Lock lock(m_mutex);
    const int i = FindLocked(file, line);
    if (on) {
        if (i < 0) {
            // Add locks the mutex again on this thread, which works only because the mutex is
            // recursive.
            Add(file, line);
            return;
        }
        KSBreakPoint& r = m_records[static_cast<std::size_t>(i)];
        // Turning on a record in kNew, kRemoveRequested or kRemoved resets it to kNew. For
        // example, a breakpoint marked for removal and toggled back on must be set again, while
        // kSet and kSetAtTargetLine records stay as they are.
        if (r.state != KSBreakPoint::kSet && r.state != KSBreakPoint::kSetAtTargetLine)
            r.state = KSBreakPoint::kNew;
        return;
    }
    if (i < 0)
        return;
    KSBreakPoint& r = m_records[static_cast<std::size_t>(i)];
    // Only kSet waits for removal. A kSetAtTargetLine record, like a kNew one, is erased at once.
    if (r.state == KSBreakPoint::kSet)
        r.state = KSBreakPoint::kRemoveRequested;
    else
        m_records.erase(m_records.begin() + i);
}

bool CKSBreakPointDoc::IsSetAt(const std::string& file, int line) const
{
    Lock lock(m_mutex);
    for (const KSBreakPoint& r : m_records) {
        if (r.file != file)
            continue;
        if (r.line == line && r.state == KSBreakPoint::kSet)
            return true;
        if (r.state == KSBreakPoint::kSetAtTargetLine && r.targetLine == line)
            return true;
    }
    return false;
}

void CKSBreakPointDoc::ForEach(const std::function<void(KSBreakPoint&)>& function)
{
    Lock lock(m_mutex);
    // By index: the function may add records through the document.
    for (std::size_t i = 0; i < m_records.size(); ++i)
        function(m_records[i]);
}

void CKSBreakPointDoc::Purge()
{
    Lock lock(m_mutex);
    std::erase_if(m_records, [](const KSBreakPoint& r) { return r.state == KSBreakPoint::kRemoved; });
}

void CKSBreakPointDoc::DeleteContents()
{
    Lock lock(m_mutex);
    m_records.clear();
}

std::vector<int> CKSBreakPointDoc::LinesOf(const std::string& file) const
{
    Lock lock(m_mutex);
    std::vector<int> lines;
    for (const KSBreakPoint& r : m_records)
        if (r.file == file && r.state != KSBreakPoint::kRemoveRequested &&
            r.state != KSBreakPoint::kRemoved)
            lines.push_back(r.line);
    return lines;
}

std::size_t CKSBreakPointDoc::Count() const
{
    Lock lock(m_mutex);
    return m_records.size();
}
