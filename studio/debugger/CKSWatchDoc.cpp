/*
 * Keeps the debugger's list of watch entries and carries each one through its life on the target:
 * registration, value writes, deletion, and re-registration after a rename. It also holds a
 * separate quick-watch slot. The window-side methods (Add, Remove, Rename, EditValue) only change
 * an entry's state under m_lock. Process, ReadAll and RefreshChanged later turn those states into
 * target calls through DexWrapper and write the answers back. Across a pass an entry is found
 * again by its key, which never changes, while id is the identifier the target handed out and is
 * -1 while the entry is not registered. IndexOfKey and the methods ending in At take no lock, so
 * the caller must hold m_lock.
 */
#include "debugger/CKSWatchDoc.h"

#include <algorithm>

#include "debugger/KSDexWrapper.h"
#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"

namespace {

// Maps the code of a failed AddWatchVar to the text shown in the entry's value column. An unknown
// name and a non-variable share one message, and every other code gets the general one.
const char* RegistrationText(std::uint16_t rc)
{
    switch (rc) {
    case KSD_RC_IVIDENT:
    case KSD_RC_NOVAR: return kWatchIllegalIdent;
    case KSD_RC_WVEXISTS: return kWatchAlreadyRegistered;
    default: return kWatchCannotRegister;
    }
}

}  // namespace

// Entries that KSWatchRemoved reports as removed still sit in the list but are not counted against
// limit. With limit 10 and 10 live entries the call fails, but a removed eleventh entry does not
// block it. The counter is raised before use, and DeleteContents leaves it as it is.
bool CKSWatchDoc::Add(const std::string& name, const std::string& expression, int limit, std::int32_t pos1,
                      std::int32_t pos2)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto live = std::count_if(m_vars.begin(), m_vars.end(), [](const auto& w) { return !KSWatchRemoved(w->state); });
    if (live >= limit)
        return false;
    m_vars.push_back(std::make_unique<CKSWatchVar>(name, expression, pos1, pos2));
    m_vars.back()->key = ++m_nextKey;
    return true;
}

// Equals the key handed out by the latest successful Add.
std::uint32_t CKSWatchDoc::LastKey() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_nextKey;
}

// Linear search that the caller must run under m_lock, as every caller here does. Returns -1 once
// the entry is gone, for example after a Process pass erased it.
int CKSWatchDoc::IndexOfKey(std::uint32_t key) const
{
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->key == key)
            return static_cast<int>(i);
    return -1;
}

// The caller holds m_lock and passes a valid index. An entry the target never knew (id < 0) is
// erased at once. A registered one is only marked, and Process deletes it on the target before it
// leaves the list. It returns false for an entry already on its way out, so Remove moves on to the
// next entry of the same name.
bool CKSWatchDoc::RemoveAt(std::size_t index)
{
    CKSWatchVar& w = *m_vars[index];
    // a delete the target refused is tried again
    if (w.state == WS_TO_DELETE || w.state == WS_DELETED)
        return false;
    if (w.id < 0)
        m_vars.erase(m_vars.begin() + static_cast<std::ptrdiff_t>(index));
    else
        w.state = WS_TO_DELETE;
    return true;
}

// With several entries of one name, each call removes only the first one that RemoveAt accepts.
bool CKSWatchDoc::Remove(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->name == name && RemoveAt(i))
            return true;
    return false;
}

bool CKSWatchDoc::RemoveByKey(std::uint32_t key)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(key);
    return i >= 0 && RemoveAt(static_cast<std::size_t>(i));
}

// Both name and expression become the new text. A registered entry (id >= 0) is marked so that the
// next Process pass deletes the old registration and registers the new expression in the same
// call, while an unregistered one just waits for registration. The old value is blanked, the row
// is flagged as changed, and a typed value not yet written is dropped. Renaming to the current
// text changes nothing and still counts as success.
bool CKSWatchDoc::Rename(std::uint32_t key, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(key);
    if (i < 0 || KSWatchRemoved(m_vars[i]->state))
        return false;
    CKSWatchVar& w = *m_vars[i];
    if (w.name == name && w.expression == name)
        return true;
    w.name = name;
    w.expression = name;
    // The target keeps the old registration until it is deleted for the change.
    w.state = w.id >= 0 ? WS_TO_DELETE_FOR_CHANGE : WS_TO_REGISTER;
    w.valueText.clear();
    w.changed = true;
    w.edited = false;
    return true;
}

void CKSWatchDoc::DeleteContents()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_vars.clear();
}

std::size_t CKSWatchDoc::Count() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_vars.size();
}

// Copies each entry's display fields under the lock so the window can draw them without holding
// it.
std::vector<WatchRow> CKSWatchDoc::Rows() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<WatchRow> rows;
    for (const auto& w : m_vars)
        rows.push_back(WatchRow{w->name, w->valueText, w->state, w->changed, w->key, w->typeLetter});
    return rows;
}

// Searches by the target's identifier rather than by key and returns the first match or -1.
int CKSWatchDoc::FindByNumber(std::int16_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

// The caller holds m_lock. Typed text is accepted only for a registered entry whose formatter's
// Check passes. It is kept in valueText and marked edited, so the next Process pass writes it to
// the target, and until then ReadAll and RefreshChanged do not overwrite it.
bool CKSWatchDoc::EditValueAt(std::size_t index, const std::string& text)
{
    CKSWatchVar& w = *m_vars[index];
    if (w.state != WS_REGISTERED || w.formatter == nullptr || !w.formatter->Check(text))
        return false;
    w.valueText = text;
    w.changed = false;
    w.edited = true;
    return true;
}

// Only the first entry with this name is tried. If it refuses the text, the call fails without
// looking at later entries of the same name.
bool CKSWatchDoc::EditValue(const std::string& name, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->name == name)
            return EditValueAt(i, text);
    return false;
}

bool CKSWatchDoc::EditValueByKey(std::uint32_t key, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int i = IndexOfKey(key);
    return i >= 0 && EditValueAt(static_cast<std::size_t>(i), text);
}

// Blanks every value and flags every row as changed; states and registrations stay as they are.
void CKSWatchDoc::ClearValues()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& w : m_vars) {
        w->valueText.clear();
        w->changed = true;
    }
}

// Entries that are to be deleted, deleted, or failed at deletion are dropped. Every other entry
// loses its identifier and goes back to waiting for registration, so the next Process pass
// registers it anew. A typed value no longer counts as pending and is not written.
void CKSWatchDoc::ResetRegistrations()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_vars.begin(); it != m_vars.end();) {
        CKSWatchVar& w = **it;
        if (w.state == WS_TO_DELETE || w.state == WS_DELETED || w.state == WS_DELETE_FAILED) {
            it = m_vars.erase(it);
            continue;
        }
        w.id = -1;
        w.registered = 0;
        w.state = WS_TO_REGISTER;
        w.edited = false;
        ++it;
    }
}

// The quick watch has its own expression and value outside the list and takes no part in the
// passes.
void CKSWatchDoc::SetQuickWatch(const std::string& expression, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_quickExpression = expression;
    m_quickValue = value;
}

void CKSWatchDoc::GetQuickWatch(std::string& expression, std::string& value) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    expression = m_quickExpression;
    value = m_quickValue;
}

void CKSWatchDoc::SetQuickWatchEdit(const std::string& expression, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_quickExpression = expression;
    m_quickValue.clear();
    m_quickEdit = true;
    m_quickEditValue = value;
}

// Hands a pending edit over once: a second call returns false until SetQuickWatchEdit stores
// another.
bool CKSWatchDoc::TakeQuickWatchEdit(std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_quickEdit)
        return false;
    m_quickEdit = false;
    value = m_quickEditValue;
    return true;
}

// Expression of the first failed registration or write in the latest Process pass that had a
// failure. A pass without failures leaves it unchanged.
std::string CKSWatchDoc::LastFailedExpression() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastFailed;
}

// The caller holds m_lock. An entry's scopeTag of 0 shows its value in every scope; otherwise the
// tag must match the current one. For example, an entry tagged 3 read while the tag is 5 shows the
// out-of-scope text instead of the value.
void CKSWatchDoc::ShowValue(CKSWatchVar& w, const DexValue& value, int scopeTag)
{
    if (w.scopeTag != 0 && w.scopeTag != scopeTag)
        w.valueText = kWatchOutOfScope;
    else if (w.formatter == nullptr)
        w.valueText = kWatchNotReadable;
    else
        w.valueText = w.formatter->Format(value);
    w.changed = true;
}

// Every pass below copies what it needs out of the list under the lock,
// calls the target without it, and applies each answer under the lock to
// the entry of the same key: the window thread never waits for the target,
// and an entry the user changed or removed meanwhile keeps the user's change.

namespace {

// One entry's work in a pass of Process, and what the target answered.
struct WatchWork {
    std::uint32_t key = 0;
    std::int32_t state = WS_TO_REGISTER;  // as it was picked up
    std::string expression;
    std::int16_t id = -1;
    std::string typed;  // the value typed by the user (registered entries)
    char typeLetter = 't';
    std::int32_t stringLength = 0;
    const KSWatchFormatter* formatter = nullptr;

    // Filled by CallTarget without the lock and read by Process under it. newId, tag, type and
    // length are what AddWatchVar returned, and value is what was read back.
    bool deleted = false;   // the old registration is gone from the target
    bool attempted = false; // a registration or a write was tried
    std::uint16_t rc = KSD_RC_OK;
    std::int16_t newId = -1;
    int tag = 0;
    char type = 't';
    long length = 0;
    bool parsed = true;
    bool read = false;
    DexValue value;
};

// Runs one entry's target calls without m_lock. A pending delete goes first, and for a rename the
// new expression is registered only if that delete succeeded. A fresh registration is read once to
// get its first value. For a registered entry the typed text is parsed by its formatter, which is
// never null here because Process picks up only entries that have one. States not handled here
// make no call.
void CallTarget(DexWrapper& dex, WatchWork& k)
{
    bool registerIt = k.state == WS_TO_REGISTER || k.state == WS_DELETED_FOR_CHANGE;
    if (k.state == WS_TO_DELETE || k.state == WS_TO_DELETE_FOR_CHANGE) {
        k.deleted = dex.DelWatchVar(k.id) == 0;
        // registered again under the new expression in this same pass
        registerIt = k.state == WS_TO_DELETE_FOR_CHANGE && k.deleted;
    }
    if (registerIt) {
        k.attempted = true;
        k.rc = dex.AddWatchVar(k.expression, k.newId, k.tag, k.type, k.length);
        if (k.rc == 0)
            k.read = dex.GetWatchVar(k.newId, k.value) == 0;
        return;
    }
    if (k.state != WS_REGISTERED)
        return;
    DexValue value;
    if (!k.formatter->Parse(k.typed, value)) {
        k.parsed = false;
        return;
    }
    value.type = k.typeLetter;
    // Text is cut to the entry's length: with length 5, "abcdefgh" is written as "abcde". A length
    // of 0 or less means no cut.
    if ((k.typeLetter == 's' || k.typeLetter == 'c') && k.stringLength > 0 &&
        value.s.size() > static_cast<std::size_t>(k.stringLength))
        value.s.resize(static_cast<std::size_t>(k.stringLength));
    k.attempted = true;
    k.rc = dex.SetWatchVar(k.id, value);
    // what the target holds now, not what was typed
    k.read = dex.GetWatchVar(k.id, k.value) == 0;
}

}  // namespace

// Picks up entries waiting for registration, deletion or re-registration, plus registered entries
// with typed text and a formatter. It returns the first nonzero code from a registration or a
// write, or KSD_RC_OK; failed deletes do not count.
std::uint16_t CKSWatchDoc::Process(DexWrapper& dex, int scopeTag)
{
    std::vector<WatchWork> work;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto& w : m_vars) {
            switch (w->state) {
            case WS_TO_REGISTER:
            case WS_DELETED_FOR_CHANGE:
            case WS_TO_DELETE:
            case WS_TO_DELETE_FOR_CHANGE: break;
            case WS_REGISTERED:
                if (w->edited && w->formatter != nullptr)
                    break;
                continue;
            default: continue;
            }
            WatchWork k;
            k.key = w->key;
            k.state = w->state;
            k.expression = w->expression;
            k.id = w->id;
            k.typed = w->valueText;
            k.typeLetter = w->typeLetter;
            k.stringLength = w->stringLength;
            k.formatter = w->formatter;
            // taken: a value typed from now on is the next pass's
            if (w->state == WS_REGISTERED)
                w->edited = false;
            work.push_back(std::move(k));
        }
    }

    std::uint16_t result = KSD_RC_OK;
    // Registrations the list no longer wants, deleted once the pass is done.
    std::vector<std::int16_t> strays;
    for (WatchWork& k : work) {
        CallTarget(dex, k);

        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (k.attempted && k.rc != 0 && result == 0) {
            result = k.rc;
            m_lastFailed = k.expression;
        }
        const int i = IndexOfKey(k.key);
        CKSWatchVar* w = i >= 0 ? m_vars[static_cast<std::size_t>(i)].get() : nullptr;
        const bool registration = k.state != WS_REGISTERED && k.attempted;
        // The entry was removed and erased while the target was busy. A registration that still
        // succeeded is kept in strays so it does not linger on the target.
        if (w == nullptr) {
            if (registration && k.rc == 0)
                strays.push_back(k.newId);
            continue;
        }
        // A failed delete becomes WS_DELETE_FAILED only if the user left the entry's state alone
        // meanwhile.
        if (k.state == WS_TO_DELETE) {
            if (k.deleted)
                m_vars.erase(m_vars.begin() + i);  // deleted on the target: the entry leaves the list
            else if (w->state == WS_TO_DELETE)
                w->state = WS_DELETE_FAILED;
            continue;
        }
        if (k.state == WS_TO_DELETE_FOR_CHANGE && k.deleted) {
            w->id = -1;
            w->registered = 0;
            if (w->state == WS_TO_DELETE_FOR_CHANGE)
                w->state = WS_DELETED_FOR_CHANGE;
        }
        // The user renamed or removed the entry while the target was asked.
        const bool changedMeanwhile = w->expression != k.expression ||
                                      (w->state != k.state && !(k.state == WS_TO_DELETE_FOR_CHANGE && k.deleted &&
                                                                w->state == WS_DELETED_FOR_CHANGE));
        // changedMeanwhile does not count the move to WS_DELETED_FOR_CHANGE that this pass made
        // itself. When the old registration could not be deleted, a newer change by the user is
        // left as it stands.
        if (k.state == WS_TO_DELETE_FOR_CHANGE && !k.deleted) {
            if (!changedMeanwhile) {
                // the old registration stays: the new expression has no place
                w->state = WS_DELETE_FOR_CHANGE_FAILED;
                w->valueText = kWatchCannotRegister;
                w->changed = true;
            }
            continue;
        }
        if (registration) {
            // Example: an entry being renamed is removed during the pass. Its old registration was
            // deleted, so id is now -1 and the state stays WS_TO_DELETE. If the new registration
            // succeeded, its id is kept and the next pass deletes it. If it failed, nothing is
            // left on the target and the entry is erased.
            if (changedMeanwhile) {
                if (k.rc == 0) {
                    // the target holds it now: a rename deletes it for the
                    // change, a removal deletes it
                    w->id = k.newId;
                    w->registered = 1;
                    if (w->state == WS_TO_REGISTER || w->state == WS_DELETED_FOR_CHANGE)
                        w->state = WS_TO_DELETE_FOR_CHANGE;
                } else if (w->state == WS_TO_DELETE && w->id < 0) {
                    m_vars.erase(m_vars.begin() + i);
                }
                continue;
            }
            if (k.rc != 0) {
                w->valueText = RegistrationText(k.rc);
                w->state = WS_FAILED;
                w->changed = true;
                continue;
            }
            // On success the entry takes the identifier, scope tag, type letter, length, and the
            // formatter for that type. A failed first read leaves it as WS_FAILED.
            w->id = k.newId;
            w->registered = 1;
            w->scopeTag = static_cast<std::int16_t>(k.tag);
            w->valueText = kWatchNotReadable;
            w->typeLetter = k.type;
            w->stringLength = static_cast<std::int32_t>(k.length);
            w->formatter = KSWatchFormatter::ForType(k.type);
            if (!k.read) {
                w->valueText = kWatchNoFirstValue;
                w->state = WS_FAILED;
                w->changed = true;
                continue;
            }
            ShowValue(*w, k.value, scopeTag);
            w->state = WS_REGISTERED;
            continue;
        }
        if (k.state == WS_REGISTERED) {
            // a value typed again meanwhile is the next pass's to write
            if (w->state != WS_REGISTERED || w->id != k.id || w->edited)
                continue;
            // Shows what the target read back after the write, or the no-value text when parsing
            // or reading failed.
            if (k.parsed && k.read)
                ShowValue(*w, k.value, scopeTag);
            else
                w->valueText = kWatchNoValue;
            w->changed = true;
        }
    }
    // Stray registrations are deleted after the loop, outside the lock. Their codes are ignored
    // and do not change the result.
    for (std::int16_t id : strays)
        dex.DelWatchVar(id);
    return result;
}

// Refreshes every registered entry that has no typed text pending, with one target call per entry
// made without the lock. A value is applied only if the entry still has the same state and id and
// no new typed text; a failed read shows the no-value text.
void CKSWatchDoc::ReadAll(DexWrapper& dex, int scopeTag)
{
    std::vector<std::pair<std::uint32_t, std::int16_t>> registered;  // key, identifier
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& w : m_vars)
            // A value typed in since the last pass is the one to write, not to
            // be overwritten by what the target still holds.
            if (w->state == WS_REGISTERED && !w->edited)
                registered.emplace_back(w->key, w->id);
    }
    for (const auto& [key, id] : registered) {
        DexValue value;
        const bool read = dex.GetWatchVar(id, value) == 0;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const int i = IndexOfKey(key);
        if (i < 0)
            continue;
        CKSWatchVar& w = *m_vars[static_cast<std::size_t>(i)];
        if (w.state != WS_REGISTERED || w.id != id || w.edited)
            continue;
        if (read) {
            ShowValue(w, value, scopeTag);
        } else {
            w.valueText = kWatchNoValue;
            w.changed = true;
        }
    }
}

// The read stops at the first nonzero code or at id -1. A timeout gets one retry after retryWait,
// and if that also fails the list read so far is still applied. Each identifier updates the first
// registered entry that holds it, and entries with typed text keep it.
void CKSWatchDoc::RefreshChanged(DexWrapper& dex, int scopeTag, const std::function<void()>& retryWait)
{
    // The changed list names identifiers only: it is read whole first.
    std::vector<std::pair<std::int16_t, DexValue>> changed;
    std::int16_t id = -1;
    DexValue value;
    std::uint16_t rc = dex.GetFirstChangedVar(id, value);
    while (rc == 0 && id != -1) {
        changed.emplace_back(id, value);
        value = DexValue{};
        rc = dex.GetNextChangedVar(id, value);
        if (rc == KSD_BAS_COM_TIME_OUT_ERR) {
            if (dex.Traced()) { TestPt tp; tp << "GetNextChangedVar(...) timed out, trying once again."; }
            if (retryWait)
                retryWait();
            rc = dex.GetNextChangedVar(id, value);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& [changedId, changedValue] : changed)
        for (auto& w : m_vars)
            if (w->id == changedId && w->state == WS_REGISTERED) {
                if (!w->edited)
                    ShowValue(*w, changedValue, scopeTag);
                break;
            }
}
