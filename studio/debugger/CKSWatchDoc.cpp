#include "CKSWatchDoc.h"

#include <algorithm>

#include "KSDexWrapper.h"
#include "KSReturnCodes.h"
#include "KSTrace.h"

namespace {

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

std::uint32_t CKSWatchDoc::LastKey() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_nextKey;
}

int CKSWatchDoc::IndexOfKey(std::uint32_t key) const
{
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->key == key)
            return static_cast<int>(i);
    return -1;
}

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

std::vector<WatchRow> CKSWatchDoc::Rows() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<WatchRow> rows;
    for (const auto& w : m_vars)
        rows.push_back(WatchRow{w->name, w->valueText, w->state, w->changed, w->key, w->typeLetter});
    return rows;
}

int CKSWatchDoc::FindByNumber(std::int16_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_vars.size(); ++i)
        if (m_vars[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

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

void CKSWatchDoc::ClearValues()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& w : m_vars) {
        w->valueText.clear();
        w->changed = true;
    }
}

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

bool CKSWatchDoc::TakeQuickWatchEdit(std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_quickEdit)
        return false;
    m_quickEdit = false;
    value = m_quickEditValue;
    return true;
}

std::string CKSWatchDoc::LastFailedExpression() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastFailed;
}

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

std::uint16_t CKSWatchDoc::Process(DexWrapper& dex, int scopeTag)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::uint16_t result = KSD_RC_OK;
    for (auto it = m_vars.begin(); it != m_vars.end();) {
        CKSWatchVar& w = **it;
        switch (w.state) {
        case WS_TO_REGISTER:
        case WS_DELETED_FOR_CHANGE: {
            std::int16_t id = -1;
            int tag = 0;
            char type = 't';
            long length = 0;
            std::uint16_t rc = dex.AddWatchVar(w.expression, id, tag, type, length);
            if (rc != 0) {
                w.valueText = RegistrationText(rc);
                w.state = WS_FAILED;
                w.changed = true;
                if (result == 0) {
                    result = rc;
                    m_lastFailed = w.expression;
                }
                break;
            }
            w.id = id;
            w.registered = 1;
            w.scopeTag = static_cast<std::int16_t>(tag);
            w.valueText = kWatchNotReadable;
            w.typeLetter = type;
            w.stringLength = static_cast<std::int32_t>(length);
            w.formatter = KSWatchFormatter::ForType(type);
            DexValue value;
            if (dex.GetWatchVar(id, value) != 0) {
                w.valueText = kWatchNoFirstValue;
                w.state = WS_FAILED;
                w.changed = true;
                break;
            }
            ShowValue(w, value, scopeTag);
            w.state = WS_REGISTERED;
            break;
        }
        case WS_TO_DELETE:
            if (dex.DelWatchVar(w.id) != 0) {
                w.state = WS_DELETE_FAILED;
                break;
            }
            // deleted on the target: the entry leaves the list
            it = m_vars.erase(it);
            continue;
        case WS_TO_DELETE_FOR_CHANGE:
            if (dex.DelWatchVar(w.id) != 0) {
                // the old registration stays: the new expression has no place
                w.state = WS_DELETE_FOR_CHANGE_FAILED;
                w.valueText = kWatchCannotRegister;
                w.changed = true;
                break;
            }
            // registered again under the new expression in this same pass
            w.id = -1;
            w.registered = 0;
            w.state = WS_DELETED_FOR_CHANGE;
            continue;
        case WS_REGISTERED:
            if (w.edited && w.formatter != nullptr) {
                w.edited = false;
                DexValue value;
                if (!w.formatter->Parse(w.valueText, value)) {
                    w.valueText = kWatchNoValue;
                } else {
                    value.type = w.typeLetter;
                    if ((w.typeLetter == 's' || w.typeLetter == 'c') && w.stringLength > 0 &&
                        value.s.size() > static_cast<std::size_t>(w.stringLength))
                        value.s.resize(static_cast<std::size_t>(w.stringLength));
                    std::uint16_t rc = dex.SetWatchVar(w.id, value);
                    if (rc != 0 && result == 0) {
                        result = rc;
                        m_lastFailed = w.expression;
                    }
                    // what the target holds now, not what was typed
                    DexValue now;
                    if (dex.GetWatchVar(w.id, now) == 0)
                        ShowValue(w, now, scopeTag);
                    else
                        w.valueText = kWatchNoValue;
                }
                w.changed = true;
            }
            break;
        default:
            break;
        }
        ++it;
    }
    return result;
}

void CKSWatchDoc::ReadAll(DexWrapper& dex, int scopeTag)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& w : m_vars) {
        // A value typed in since the last pass is the one to write, not to
        // be overwritten by what the target still holds.
        if (w->state != WS_REGISTERED || w->edited)
            continue;
        DexValue value;
        if (dex.GetWatchVar(w->id, value) != 0) {
            w->valueText = kWatchNoValue;
            w->changed = true;
        } else {
            ShowValue(*w, value, scopeTag);
        }
    }
}

void CKSWatchDoc::RefreshChanged(DexWrapper& dex, int scopeTag, const std::function<void()>& retryWait)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::int16_t id = -1;
    DexValue value;
    std::uint16_t rc = dex.GetFirstChangedVar(id, value);
    while (rc == 0 && id != -1) {
        for (auto& w : m_vars)
            if (w->id == id && w->state == WS_REGISTERED) {
                if (!w->edited)
                    ShowValue(*w, value, scopeTag);
                break;
            }
        value = DexValue{};
        rc = dex.GetNextChangedVar(id, value);
        if (rc == KSD_BAS_COM_TIME_OUT_ERR) {
            if (dex.Traced()) { TestPt tp; tp << "GetNextChangedVar(...) timed out, trying once again."; }
            if (retryWait)
                retryWait();
            rc = dex.GetNextChangedVar(id, value);
        }
    }
}
