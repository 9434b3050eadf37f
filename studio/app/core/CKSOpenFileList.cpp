/*
 * Keeps the open documents in order, each with a title, plus at most one marked document whose tab
 * text is wrapped in angle brackets.
 */
#include "core/CKSOpenFileList.h"

int CKSOpenFileList::IndexOf(Document doc) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].doc == doc)
            return static_cast<int>(i);
    return -1;
}

// Adding a document already listed only updates its title and returns its existing index. Add and
// Update call each other only on the branch where the other's case holds, so they cannot loop.
int CKSOpenFileList::Add(Document doc, const std::string& title)
{
    const int i = IndexOf(doc);
    if (i >= 0)
        return Update(doc, title);
    m_entries.push_back(Entry{doc, title});
    return static_cast<int>(m_entries.size() - 1);
}

int CKSOpenFileList::Remove(Document doc)
{
    const int i = IndexOf(doc);
    if (i >= 0)
        m_entries.erase(m_entries.begin() + i);
    if (m_marked == doc)
        m_marked = nullptr;
    return i;
}

int CKSOpenFileList::Update(Document doc, const std::string& title)
{
    const int i = IndexOf(doc);
    if (i < 0)
        return Add(doc, title);
    m_entries[static_cast<std::size_t>(i)].title = title;
    return i;
}

void CKSOpenFileList::Refresh(Document active)
{
    // The active document is not checked against the list; an empty list clears the mark.
    m_marked = m_entries.empty() ? nullptr : active;
}

std::string CKSOpenFileList::TabText(std::size_t i) const
{
    // at() throws std::out_of_range for an index past the end. A marked title such as "main.kss"
    // is shown as "<main.kss>".
    const Entry& e = m_entries.at(i);
    if (e.doc != nullptr && e.doc == m_marked)
        return "<" + e.title + ">";
    return e.title;
}
