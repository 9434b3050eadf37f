// The breakpoint list shared by the window thread (the editor's margin,
// the breakpoint commands) and the debug worker, which brings the target up
// to date with it.  Every operation holds the list's mutex; none holds it
// across a call to the target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DexWrapper;

enum BreakPointState : std::int32_t {
    BS_NEW = 0,
    BS_SET = 1,
    BS_MOVED = 3,  // the line changed while set: cleared at the target line, set at the new one
    BS_REMOVE = 5,
    BS_REMOVED = 8,
};

struct CKSBreakPoint {
    std::int32_t state = BS_NEW;
    std::string file;
    std::int32_t line = 0;
    std::int32_t targetLine = -1;
    // Names the record while the worker calls the target without the lock.
    std::uint32_t key = 0;
};

class CKSBreakPointDoc {
public:
    int Find(const std::string& file, int line) const;
    bool Get(const std::string& file, int line, CKSBreakPoint& out) const;
    void Add(const std::string& file, int line);
    void Remove(const std::string& file, int line);
    void Set(const std::string& file, int line, bool on);
    bool IsSetAt(const std::string& file, int line) const;
    void ForEach(const std::function<void(CKSBreakPoint&)>& fn);
    void Purge();
    void DeleteContents();
    std::vector<CKSBreakPoint> Records() const;
    std::size_t Count() const;
    // Lines of `file` the editor's margin marks: the records the user still
    // wants (a breakpoint the target moved has taken the new line).
    std::vector<int> LinesOf(const std::string& file) const;
    // Every record is new again (a new session); removed ones go.
    void ResetForSession();

    // The worker's side: brings the target up to date; messages go to `out`.
    void Process(DexWrapper& dex, const std::function<void(const std::string&)>& out);

private:
    int IndexOfKey(std::uint32_t key) const;

    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<CKSBreakPoint>> m_records;
    std::uint32_t m_nextKey = 0;
};
