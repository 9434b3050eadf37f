/*
 * Keeps the debug service's breakpoint list, with each record carrying a key, a user line, the
 * line the target holds and a state that tracks its way to and from the target. The user-facing
 * calls only edit records under a recursive mutex. Process later brings those edits to the target
 * through DexWrapper: it copies the work out under the lock, calls the target without the lock,
 * and matches each answer back to its record by key. Process then runs CheckConditions on new
 * conditions. At a halt, FindHit picks the record and CountHit applies its hit rule.
 */
#include "debugger/CKSBreakPointDoc.h"

#include <cstdio>

#include "debugger/KSCondition.h"
#include "debugger/KSDexWrapper.h"
#include "debugger/KSDmo.h"

// Equal halts only on the exact hit, AtLeast on that hit and every later one, and Multiple on
// every target-th hit (target 3 halts at hits 3, 6 and 9). A Multiple target below 1 never halts,
// which also keeps the modulo away from zero. Always, and any other rule, halts every time.
bool KSHitHalts(KSHitRule rule, long target, long hits)
{
    switch (rule) {
    case KSHitRule::Equal: return hits == target;
    case KSHitRule::AtLeast: return hits >= target;
    case KSHitRule::Multiple: return target > 0 && hits % target == 0;
    default: return true;
    }
}

// For example, AtLeast with 5 gives ">= 5"; Always gives empty text.
std::string KSHitRuleText(KSHitRule rule, long target)
{
    switch (rule) {
    case KSHitRule::Equal: return "= " + std::to_string(target);
    case KSHitRule::AtLeast: return ">= " + std::to_string(target);
    case KSHitRule::Multiple: return "multiple of " + std::to_string(target);
    default: return "";
    }
}

// Compares the file text exactly and ignores state, so records on their way out are found too; the
// recursive mutex lets callers that already hold the lock call it.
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

// A second Add at the same file and line does nothing. The key is pre-incremented, so the first
// key is 1 and 0 is left free for NumberAt to mean no record.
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

// Erases at once, whatever the state, without the BS_REMOVE step that Set takes.
void CKSBreakPointDoc::Remove(const std::string& file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(file, line);
    if (i >= 0)
        m_records.erase(m_records.begin() + i);
}

// Turning on revives an existing record that is not set or moved, including one marked BS_REMOVE,
// as BS_NEW for Process to set. Turning off marks a record the target may hold as BS_REMOVE so
// that Process can clear it; any other record is dropped at once.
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

// A moved record counts at the line the target chose, so a line asked for at 10 but set at 12
// reports set at 12.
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
    // The lock is held while fn runs; the recursive mutex lets fn call back into the document.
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

// Returns copies, so callers read a snapshot without holding the lock.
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

// Gives user lines, not target lines, and includes disabled records.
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

// Records on their way out are dropped, and every other record becomes BS_NEW with no target line,
// so the first Process of the new session sets them all again.
void CKSBreakPointDoc::ResetForSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::erase_if(m_records, [](const auto& r) { return r->state == BS_REMOVE || r->state == BS_REMOVED; });
    for (auto& r : m_records) {
        r->state = BS_NEW;
        r->targetLine = -1;
        // a new session counts anew, and its symbols check the conditions again
        r->hits = 0;
        if (!r->condition.empty())
            r->conditionChecked = false;
    }
}

// Takes no lock itself: callers must hold m_lock, as every shown caller does.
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
        // A disabled record that was enabled again turns BS_NEW here, so it is set in this same
        // pass.
        for (const auto& r : m_records) {
            if (r->state == BS_DISABLED && r->enabled)
                r->state = BS_NEW;
            // Besides new, moved and remove records, a set record that was disabled is taken so it
            // can be cleared; a BS_NEW record that is disabled is taken too.
            if (r->state == BS_MOVED || r->state == BS_NEW || r->state == BS_REMOVE ||
                (r->state == BS_SET && !r->enabled))
                work.push_back(*r);
        }
    }
    // Set on the target for a record that is gone meanwhile: cleared at the end.
    std::vector<std::pair<std::string, long>> strays;
    for (CKSBreakPoint& bp : work) {
        // A moved breakpoint is cleared at its old target line first. If the record is still
        // moved, it returns to BS_NEW at the user's line and falls through to the set branch below
        // in this same pass.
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
        // The record becomes BS_DISABLED only if nobody touched it meanwhile, that is, same state
        // and still disabled.
        if (bp.state == BS_SET || (bp.state == BS_NEW && !bp.enabled)) {
            // disabled: off the target, kept in the list
            if (bp.state == BS_SET)
                dex.ClearBreakPoint(bp.file, bp.targetLine >= 0 ? bp.targetLine : bp.line);
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            const int i = IndexOfKey(bp.key);
            if (i >= 0) {
                CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
                if (r.state == bp.state && !r.enabled) {
                    r.state = BS_DISABLED;
                    r.targetLine = -1;
                } else if (r.state == BS_SET && r.enabled) {
                    r.state = BS_NEW;  // enabled again meanwhile: set it again next time
                }
            }
            continue;
        }
        if (bp.state == BS_NEW) {
            long line = bp.line;
            const std::uint16_t rc = dex.SetBreakPoint(bp.file, line, false);
            // The target refused the line, so the record is dropped rather than left pending.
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
            // The record is gone, but the target now holds the breakpoint, so it is queued for
            // clearing.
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
            // Cleared at the line the target holds, which may differ from the user's line after a
            // move.
            dex.ClearBreakPoint(bp.file, bp.targetLine >= 0 ? bp.targetLine : bp.line);
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            const int i = IndexOfKey(bp.key);
            // set again meanwhile: the next pass sets it again
            if (i >= 0 && m_records[static_cast<std::size_t>(i)]->state == BS_REMOVE)
                m_records.erase(m_records.begin() + i);
        }
    }
    // Strays are cleared after the loop, outside the lock like every other target call.
    for (const auto& [file, line] : strays)
        dex.ClearBreakPoint(file, line);
    // Runs after the records are set, so each condition is checked at the line the target actually
    // holds.
    CheckConditions(dex, out);
}

// Parse checks the syntax, and Check asks the target for the type of each expression at the
// breakpoint's line. Each record handled is marked checked whatever the result, so it is not
// retried. A refusal is reported, kept for TakeRefusals, and rolls the condition back to
// previousCondition.
void CKSBreakPointDoc::CheckConditions(DexWrapper& dex, const std::function<void(const std::string&)>& out)
{
    std::vector<CKSBreakPoint> work;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& r : m_records)
            if (!r->condition.empty() && !r->conditionChecked && r->state != BS_REMOVE && r->state != BS_REMOVED)
                work.push_back(*r);
    }
    for (const CKSBreakPoint& bp : work) {
        KSCondition condition;
        std::string why;
        bool ok = condition.Parse(bp.condition, why);
        const long line = bp.targetLine >= 0 ? bp.targetLine : bp.line;
        if (ok)
            ok = condition.Check(
                [&](const std::string& expression, char& type) {
                    return dex.ExpressionType(bp.file, line, expression, type);
                },
                why);
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const int i = IndexOfKey(bp.key);
        if (i < 0)
            continue;
        CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
        if (r.condition != bp.condition)
            continue;  // given anew meanwhile: checked on the next pass
        r.conditionChecked = true;
        if (ok)
            continue;
        const std::string message = "#ERROR - Condition \"" + bp.condition + "\" of breakpoint " +
                                    std::to_string(bp.key) + " at " + bp.file + ":" + std::to_string(line) +
                                    " refused: " + why + ".";
        out(message);
        m_refusals.push_back(message);
        r.condition = r.previousCondition;
    }
}

// Returns 0 for no record; gone records still return their key.
std::uint32_t CKSBreakPointDoc::NumberAt(const std::string& file, int line) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = Find(file, line);
    return i < 0 ? 0 : m_records[static_cast<std::size_t>(i)]->key;
}

bool CKSBreakPointDoc::GetNumber(std::uint32_t number, CKSBreakPoint& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0 || KSBreakPointGone(m_records[static_cast<std::size_t>(i)]->state))
        return false;
    out = *m_records[static_cast<std::size_t>(i)];
    return true;
}

// Goes through Set with off, so a breakpoint on the target is marked for Process to clear instead
// of being erased.
bool CKSBreakPointDoc::RemoveNumber(std::uint32_t number)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CKSBreakPoint bp;
    if (!GetNumber(number, bp))
        return false;
    Set(bp.file, bp.line, false);
    return true;
}

// A condition that is empty or only spaces and tabs clears both conditions and counts as checked.
// Other text is trimmed ("  x > 3\t" becomes "x > 3") and only parsed here; the target check waits
// for CheckConditions. previousCondition is saved only over a checked condition, so a refusal
// rolls back to the last checked condition, never to one still unchecked.
bool CKSBreakPointDoc::SetCondition(std::uint32_t number, const std::string& condition, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0 || KSBreakPointGone(m_records[static_cast<std::size_t>(i)]->state)) {
        error = "no breakpoint " + std::to_string(number);
        return false;
    }
    CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
    const std::size_t b = condition.find_first_not_of(" \t");
    if (b == std::string::npos) {
        r.condition.clear();
        r.previousCondition.clear();
        r.conditionChecked = true;
        return true;
    }
    const std::string text = condition.substr(b, condition.find_last_not_of(" \t") - b + 1);
    KSCondition parsed;
    if (!parsed.Parse(text, error))
        return false;
    if (r.conditionChecked)
        r.previousCondition = r.condition;
    r.condition = text;
    r.conditionChecked = false;
    return true;
}

// Always stores a target of 0, and any other rule needs a target of 1 or more. Unlike Enable, this
// does not refuse a record that KSBreakPointGone reports.
bool CKSBreakPointDoc::SetHitRule(std::uint32_t number, KSHitRule rule, long target)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0 || (rule != KSHitRule::Always && target < 1))
        return false;
    CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
    r.hitRule = rule;
    r.hitTarget = rule == KSHitRule::Always ? 0 : target;
    return true;
}

bool CKSBreakPointDoc::ResetHits(std::uint32_t number)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0)
        return false;
    m_records[static_cast<std::size_t>(i)]->hits = 0;
    return true;
}

// An empty message clears the log message; other text must parse as a KSLogMessage first.
bool CKSBreakPointDoc::SetLogMessage(std::uint32_t number, const std::string& message, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0) {
        error = "no breakpoint " + std::to_string(number);
        return false;
    }
    KSLogMessage parsed;
    if (!message.empty() && !parsed.Parse(message, error))
        return false;
    m_records[static_cast<std::size_t>(i)]->logMessage = message;
    return true;
}

// Changes only the flag; the next Process clears the breakpoint on the target or sets it again.
bool CKSBreakPointDoc::Enable(std::uint32_t number, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0 || KSBreakPointGone(m_records[static_cast<std::size_t>(i)]->state))
        return false;
    m_records[static_cast<std::size_t>(i)]->enabled = on;
    return true;
}

bool CKSBreakPointDoc::SetTemporary(std::uint32_t number, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(number);
    if (i < 0)
        return false;
    m_records[static_cast<std::size_t>(i)]->temporary = on;
    return true;
}

// The swap empties the list, so each refusal is handed out once.
std::vector<std::string> CKSBreakPointDoc::TakeRefusals()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::string> out;
    out.swap(m_refusals);
    return out;
}

bool CKSBreakPointDoc::FindHit(const std::string& file, long line, CKSBreakPoint& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& r : m_records)
        if (r->state == BS_SET && r->enabled && r->targetLine == line && DMO::SameFile(r->file, file)) {
            out = *r;
            return true;
        }
    return false;
}

// An unknown key halts. Otherwise the hit is counted before the rule is applied, so with Multiple
// 2 the first hit runs on and the second halts.
bool CKSBreakPointDoc::CountHit(std::uint32_t key)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(key);
    if (i < 0)
        return true;
    CKSBreakPoint& r = *m_records[static_cast<std::size_t>(i)];
    ++r.hits;
    return KSHitHalts(r.hitRule, r.hitTarget, r.hits);
}
