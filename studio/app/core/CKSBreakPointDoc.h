// The breakpoints of every source file, shared by the editor views (on the
// window thread) and the debug worker, which installs them on the target.
// Every operation holds the document's mutex from start to end; the same
// thread may take it again (ForEach callbacks may call back in).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KSBreakPoint {
    enum State : int {
        kNew = 0,              // not yet on the target
        kSet = 1,              // set on the target
        kSetAtTargetLine = 3,  // found by its target line
        kRemoveRequested = 5,  // removal requested while set on the target
        kRemoved = 8,          // to be purged
    };
    int state = kNew;
    std::string file;
    int line = 0;
    int targetLine = -1;  // where the target placed it; -1 until known
};

class CKSBreakPointDoc {
public:
    // Index of the record for (file, line), the file compared exactly; -1.
    int Find(const std::string& file, int line) const;
    // A copy of that record; false when there is none.
    bool Get(const std::string& file, int line, KSBreakPoint& out) const;
    void Add(const std::string& file, int line);
    void Remove(const std::string& file, int line);
    // The user's toggle: on adds or revives a record; off removes it, or
    // only marks it for removal while it is set on the target.
    void Set(const std::string& file, int line, bool on);
    bool IsSetAt(const std::string& file, int line) const;
    // Called for every record in order, under the lock; the function may
    // change the record (the debug executive moves its state).
    void ForEach(const std::function<void(KSBreakPoint&)>& function);
    void Purge();
    void DeleteContents();

    // Lines of `file` the margin marks: records the user still wants.
    std::vector<int> LinesOf(const std::string& file) const;
    std::size_t Count() const;

private:
    int FindLocked(const std::string& file, int line) const;

    mutable std::recursive_mutex m_mutex;
    std::vector<KSBreakPoint> m_records;
};
