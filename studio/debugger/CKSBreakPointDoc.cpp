#include "debugger/CKSBreakPointDoc.h"

#include <cstdio>

#include "debugger/KSDexWrapper.h"

int CKSBreakPointDoc::Find(const std::string& file, int line) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i]->file == file && m_records[i]->line == line)
            return static_cast<int>(i);
    return -1;
}

bool CKSBreakPointDoc::Get(const std::string& file, int line, CKSBreakPoint& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(file, line);
    if (i < 0)
        return false;
    out = *m_records[i];
    return true;
}

void CKSBreakPointDoc::Add(const std::string& file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (Find(file, line) >= 0)
        return;
    auto bp = std::make_unique<CKSBreakPoint>();
    bp->file = file;
    bp->line = line;
    bp->key = ++m_nextKey;
    m_records.push_back(std::move(bp));
}

void CKSBreakPointDoc::Remove(const std::string& file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(file, line);
    if (i >= 0)
        m_records.erase(m_records.begin() + i);
}

void CKSBreakPointDoc::Set(const std::string& file, int line, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(file, line);
    if (on) {
        if (i < 0)
            Add(file, line);
        else if (m_records[i]->state != BS_SET && m_records[i]->state != BS_MOVED)
            m_records[i]->state = BS_NEW;
        return;
    }
    if (i < 0)
        return;
    // a record that the target still holds must be cleared there first
    if (m_records[i]->state == BS_SET || m_records[i]->targetLine >= 0)
        m_records[i]->state = BS_REMOVE;
    else
        m_records.erase(m_records.begin() + i);
}

bool CKSBreakPointDoc::IsSetAt(const std::string& file, int line) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& r : m_records) {
        if (r->file == file && r->line == line && r->state == BS_SET)
            return true;
        if (r->file == file && r->state == BS_MOVED && r->targetLine == line)
            return true;
    }
    return false;
}

void CKSBreakPointDoc::ForEach(const std::function<void(CKSBreakPoint&)>& fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // By index: the function may add records through the document.
    for (std::size_t i = 0; i < m_records.size(); ++i)
        fn(*m_records[i]);
}

void CKSBreakPointDoc::Purge()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::erase_if(m_records, [](const auto& r) { return r->state == BS_REMOVED; });
}

void CKSBreakPointDoc::DeleteContents()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_records.clear();
}

std::vector<CKSBreakPoint> CKSBreakPointDoc::Records() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<CKSBreakPoint> out;
    for (const auto& r : m_records)
        out.push_back(*r);
    return out;
}

std::size_t CKSBreakPointDoc::Count() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_records.size();
}

std::vector<int> CKSBreakPointDoc::LinesOf(const std::string& file) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int> lines;
    for (const auto& r : m_records) {
        if (r->file != file || r->state == BS_REMOVE || r->state == BS_REMOVED)
            continue;
        lines.push_back(r->line);
    }
    return lines;
}

void CKSBreakPointDoc::ResetForSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::erase_if(m_records, [](const auto& r) { return r->state == BS_REMOVE || r->state == BS_REMOVED; });
    for (auto& r : m_records) {
        r->state = BS_NEW;
        r->targetLine = -1;
    }
}

int CKSBreakPointDoc::IndexOfKey(std::uint32_t key) const
{
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i]->key == key)
            return static_cast<int>(i);
    return -1;
}

void CKSBreakPointDoc::Process(DexWrapper& dex, const std::function<void(const std::string&)>& out)
{
    // The records to bring to the target are copied out under the lock, the
    // target is called without it, and each answer goes to the record of the
    // same key: a record the user changed meanwhile keeps the user's change.
    std::vector<CKSBreakPoint> work;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& r : m_records)
            if (r->state == BS_MOVED || r->state == BS_NEW || r->state == BS_REMOVE)
                work.push_back(*r);
    }
    // Set on the target for a record that is gone meanwhile: cleared at the end.
    std::vector<std::pair<std::string, long>> strays;
    for (CKSBreakPoint& bp : work) {
        if (bp.state == BS_MOVED) {
            dex.ClearBreakPoint(bp.file, bp.targetLine);
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            const int i = IndexOfKey(bp.key);
            if (i < 0)
                continue;
            CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
            if (r.state == BS_REMOVE) {
                // cleared already: nothing is left to do on the target
                m_records.erase(m_records.begin() + i);
                continue;
            }
            if (r.state != BS_MOVED)
                continue;
            r.state = BS_NEW;
            bp.state = BS_NEW;
            bp.line = r.line;
        }
        if (bp.state == BS_NEW) {
            long line = bp.line;
            const std::uint16_t rc = dex.SetBreakPoint(bp.file, line, false);
            if (rc != 0) {
                out("#ERROR - Unable to set break point, removed.");
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                const int i = IndexOfKey(bp.key);
                if (i >= 0)
                    m_records.erase(m_records.begin() + i);
                continue;
            }
            if (line != bp.line) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "#WARNING - Couldn't set breakpoint at %s::%d - moved to line %ld.",
                              bp.file.c_str(), bp.line, line);
                out(buf);
            }
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            const int i = IndexOfKey(bp.key);
            if (i < 0) {
                strays.emplace_back(bp.file, line);
                continue;
            }
            CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
            if (line != r.line) {
                // a record for the moved line already exists: this one is a duplicate
                bool duplicate = false;
                for (const auto& other : m_records)
                    if (other.get() != &r && other->file == r.file && other->line == line)
                        duplicate = true;
                if (duplicate) {
                    m_records.erase(m_records.begin() + i);
                    continue;
                }
                r.line = static_cast<std::int32_t>(line);
            }
            r.targetLine = static_cast<std::int32_t>(line);
            // A record the user asked to remove meanwhile is cleared by the
            // next pass, at the line the target has now.
            if (r.state == BS_NEW)
                r.state = BS_SET;
        } else if (bp.state == BS_REMOVE) {
            dex.ClearBreakPoint(bp.file, bp.targetLine >= 0 ? bp.targetLine : bp.line);
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            const int i = IndexOfKey(bp.key);
            // set again meanwhile: the next pass sets it again
            if (i >= 0 && m_records[static_cast<std::size_t>(i)]->state == BS_REMOVE)
                m_records.erase(m_records.begin() + i);
        }
    }
    for (const auto& [file, line] : strays)
        dex.ClearBreakPoint(file, line);
}
