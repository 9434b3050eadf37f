// The recently used projects: up to five project paths, most recent first,
// each the item of the "Recently Used Projects" submenu with a command
// identifier from 32813 to 32817.  Kept in the profile section "ProjectMRU".
#pragma once

#include <string>
#include <vector>

class KSProfile;

class CProjectMRUList {
public:
    static constexpr int kBaseId = 32813;
    static constexpr int kMaxEntries = 5;
    static constexpr const char* kSection = "ProjectMRU";
    static constexpr const char* kSizeKey = "CurrentMRUSize";

    struct Entry {
        int id;
        std::string path;
    };

    // Puts `path` at the top.  A listed path moves up and keeps its
    // identifier; a new one takes the next free identifier, or the one of
    // the oldest entry, which it replaces when the list is full.
    void Add(const std::string& path);
    // The path of the item with identifier `id`; empty when there is none.
    std::string PathForId(int id) const;
    const std::vector<Entry>& Entries() const { return m_entries; }
    void Clear() { m_entries.clear(); }

    // Appends the profile's entries in their order, skipping absent ones.
    void Load(const KSProfile& profile);
    // Stores the entries in menu order (the caller saves the profile).
    void Save(KSProfile& profile) const;

private:
    std::vector<Entry> m_entries;  // menu order
};
