// What the open files bar shows: one tab per open source or include
// document, in the order they were opened, the active one's title written
// as "<title>".  The bar draws these texts; this keeps the order and the
// marking so that both can be checked without a window.
#pragma once

#include <string>
#include <vector>

class CKSOpenFileList {
public:
    using Document = const void*;

    // Each returns the index of the document's tab (-1 when it has none).
    int Add(Document doc, const std::string& title);
    int Remove(Document doc);
    int Update(Document doc, const std::string& title);
    int IndexOf(Document doc) const;

    // Marks the tab of `active` (which may have no tab); with no tabs left
    // nothing stays marked.
    void Refresh(Document active);

    std::size_t Count() const { return m_entries.size(); }
    Document DocumentAt(std::size_t i) const { return m_entries.at(i).doc; }
    const std::string& TitleAt(std::size_t i) const { return m_entries.at(i).title; }
    // The title as the tab shows it.
    std::string TabText(std::size_t i) const;
    Document Marked() const { return m_marked; }

private:
    struct Entry {
        Document doc;
        std::string title;
    };
    std::vector<Entry> m_entries;
    Document m_marked = nullptr;
};
