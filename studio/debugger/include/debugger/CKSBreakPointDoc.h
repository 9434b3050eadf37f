// The breakpoint list shared by the window thread (the editor's margin,
// the breakpoint commands) and the debug worker, which brings the target up
// to date with it.  Every operation holds the list's mutex; none holds it
// across a call to the target.
//
// Besides its place a breakpoint may carry a condition (KSCondition.h; read
// when it is given, its names and types checked against the symbols when
// the session sets it), a hit count rule (halt only on the N-th hit, from
// the N-th on, or on every N-th; a hit is a pass with the condition true),
// a log message (a logpoint prints it and goes on instead of halting), and
// it may be disabled (kept in the list, cleared on the target) or
// temporary (removed at its first halt).  Each record has a number that
// stays while it lives.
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
    BS_DISABLED = 2,  // kept in the list, not on the target
    BS_MOVED = 3,  // the line changed while set: cleared at the target line, set at the new one
    BS_REMOVE = 5,
    BS_REMOVED = 8,
};

enum class KSHitRule : int {
    Always = 0,    // every hit halts
    Equal = 1,     // only the N-th
    AtLeast = 2,   // the N-th and every later one
    Multiple = 3,  // every N-th
};

struct CKSBreakPoint {
    std::int32_t state = BS_NEW;
    std::string file;
    std::int32_t line = 0;
    std::int32_t targetLine = -1;
    // Names the record while the worker calls the target without the lock;
    // also the number the user knows it by.
    std::uint32_t key = 0;
    bool enabled = true;
    bool temporary = false;
    std::string condition;  // empty: none
    // The condition's names and types were checked against the symbols.
    bool conditionChecked = false;
    std::string previousCondition;  // back in force when a new one is refused
    KSHitRule hitRule = KSHitRule::Always;
    long hitTarget = 0;
    long hits = 0;
    std::string logMessage;  // not empty: a logpoint
};

// A record on its way out: asked to be removed, or removed.
inline bool KSBreakPointGone(std::int32_t state) { return state == BS_REMOVE || state == BS_REMOVED; }

// Whether the hit numbered `hits` (from 1) halts under the rule.
bool KSHitHalts(KSHitRule rule, long target, long hits);
// The rule as the lists show it: "", "= 5", ">= 5", "multiple of 5".
std::string KSHitRuleText(KSHitRule rule, long target);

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

    // ---- by number (the key); false when there is no such breakpoint
    std::uint32_t NumberAt(const std::string& file, int line) const;
    bool GetNumber(std::uint32_t number, CKSBreakPoint& out) const;
    bool RemoveNumber(std::uint32_t number);
    // An empty text removes the condition; false with the reason for a text
    // that is no condition (the old one stays then).
    bool SetCondition(std::uint32_t number, const std::string& condition, std::string& error);
    bool SetHitRule(std::uint32_t number, KSHitRule rule, long target);
    bool ResetHits(std::uint32_t number);
    // An empty text makes it a plain breakpoint again.
    bool SetLogMessage(std::uint32_t number, const std::string& message, std::string& error);
    bool Enable(std::uint32_t number, bool on);
    bool SetTemporary(std::uint32_t number, bool on);
    // The reasons of the conditions the worker refused since the last call.
    std::vector<std::string> TakeRefusals();

    // The worker's side: brings the target up to date; messages go to `out`.
    void Process(DexWrapper& dex, const std::function<void(const std::string&)>& out);
    // The enabled breakpoint the target holds at that position (a copy).
    bool FindHit(const std::string& file, long line, CKSBreakPoint& out) const;
    // Counts a hit of the breakpoint; whether its hit rule halts there.
    bool CountHit(std::uint32_t key);

private:
    void CheckConditions(DexWrapper& dex, const std::function<void(const std::string&)>& out);
    int IndexOfKey(std::uint32_t key) const;

    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<CKSBreakPoint>> m_records;
    std::uint32_t m_nextKey = 0;
    std::vector<std::string> m_refusals;
};
