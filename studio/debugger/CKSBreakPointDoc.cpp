#include "CKSBreakPointDoc.h"

#include <cstdio>

#include "KSDexWrapper.h"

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

void CKSBreakPointDoc::Process(DexWrapper& dex, const std::function<void(const std::string&)>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_records.begin(); it != m_records.end();) {
        CKSBreakPoint& bp = **it;
        if (bp.state == BS_MOVED) {
            dex.ClearBreakPoint(bp.file, bp.targetLine);
            bp.state = BS_NEW;
        }
        if (bp.state == BS_NEW) {
            long line = bp.line;
            if (dex.SetBreakPoint(bp.file, line, false) != 0) {
                out("#ERROR - Unable to set break point, removed.");
                it = m_records.erase(it);
                continue;
            }
            if (line != bp.line) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "#WARNING - Couldn't set breakpoint at %s::%d - moved to line %ld.",
                              bp.file.c_str(), bp.line, line);
                out(buf);
                // a record for the moved line already exists: this one is a duplicate
                bool duplicate = false;
                for (const auto& other : m_records)
                    if (other.get() != &bp && other->file == bp.file && other->line == line)
                        duplicate = true;
                if (duplicate) {
                    it = m_records.erase(it);
                    continue;
                }
                bp.line = static_cast<std::int32_t>(line);
            }
            bp.targetLine = static_cast<std::int32_t>(line);
            bp.state = BS_SET;
        } else if (bp.state == BS_REMOVE) {
            dex.ClearBreakPoint(bp.file, bp.targetLine >= 0 ? bp.targetLine : bp.line);
            it = m_records.erase(it);
            continue;
        }
        ++it;
    }
}
