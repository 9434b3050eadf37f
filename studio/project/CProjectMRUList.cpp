#include "project/CProjectMRUList.h"

#include "project/KSProfile.h"

namespace {

std::string EntryKey(int i) { return "MRU-" + std::to_string(i); }

// Read default of an absent entry.
const char* const kAbsent = "???";

// Profile sizes are not trusted beyond this: the list is only ever written
// with at most five entries.
constexpr int kMaxScanned = 1000;

}  // namespace

void CProjectMRUList::Add(const std::string& path)
{
    // Paths are compared exactly: the file system tells "Proj.ksp" and
    // "proj.ksp" apart, so the list must too.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].path == path) {
            Entry e = m_entries[i];
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            m_entries.insert(m_entries.begin(), e);
            return;
        }
    }
    int id;
    if (static_cast<int>(m_entries.size()) < kMaxEntries) {
        id = kBaseId + static_cast<int>(m_entries.size());
    } else {
        id = m_entries.back().id;
        m_entries.pop_back();
    }
    m_entries.insert(m_entries.begin(), Entry{id, path});
}

std::string CProjectMRUList::PathForId(int id) const
{
    for (const Entry& e : m_entries)
        if (e.id == id)
            return e.path;
    return "";
}

void CProjectMRUList::Load(const KSProfile& profile)
{
    const int size = profile.GetInt(kSection, kSizeKey, 0);
    for (int i = 0; i < size && i < kMaxScanned; ++i) {
        if (static_cast<int>(m_entries.size()) >= kMaxEntries)
            break;
        const std::string path = profile.GetString(kSection, EntryKey(i), kAbsent);
        if (path == kAbsent || path.empty())
            continue;
        m_entries.push_back(Entry{kBaseId + static_cast<int>(m_entries.size()), path});
    }
}

void CProjectMRUList::Save(KSProfile& profile) const
{
    profile.WriteInt(kSection, kSizeKey, static_cast<int>(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        profile.WriteString(kSection, EntryKey(static_cast<int>(i)), m_entries[i].path);
}
