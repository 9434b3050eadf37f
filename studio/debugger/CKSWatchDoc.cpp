#include "debugger/CKSWatchDoc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "debugger/KSDexWrapper.h"
#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"

// ---------------------------------------------------------------- formatters
namespace {

class LogicalFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override { return v.l != 0 ? "TRUE" : "FALSE"; }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        v.type = 'l';
        if (strcasecmp(t.c_str(), "TRUE") == 0 || strcasecmp(t.c_str(), "T") == 0)
            v.l = 1;
        else if (strcasecmp(t.c_str(), "FALSE") == 0 || strcasecmp(t.c_str(), "F") == 0)
            v.l = 0;
        else
            return false;
        return true;
    }
};

class DoubleFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%#G", v.d);
        return buf;
    }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        if (t.empty() || t.find_first_of(" \t\n") != std::string::npos)
            return false;
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(t.c_str(), &end);
        if (*end != '\0' || errno == ERANGE)
            return false;
        // hexadecimal numbers, infinities and NaN are not decimal numbers
        if (t.find_first_of("xXnN") != std::string::npos)
            return false;
        v.type = 'd';
        v.d = d;
        return true;
    }
};

class IntegerFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%li", static_cast<long>(v.i));
        return buf;
    }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        if (t.empty() || t.find_first_of(" \t\n") != std::string::npos)
            return false;
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(t.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
            return false;
        v.type = 'i';
        v.i = static_cast<std::int32_t>(n);
        return true;
    }
};

// A String is shown with its control characters escaped, so that a carriage
// return or a tab in a value cannot break the line it is shown on; the
// backslash is escaped too, so that every shown text reads back as the one
// value it came from.  Typed values take the same escapes.
class StringFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override { return "\"" + KSEscapeText(v.s) + "\""; }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        std::string text;
        if (!KSUnescapeText(t.substr(0, t.find('\0')), text))
            return false;
        v.type = 's';
        v.s = std::move(text);
        return true;
    }
};

class TokenFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue&) const override { return "???"; }
    bool Parse(const std::string&, DexValue& v) const override
    {
        v.type = 't';
        return true;
    }
};

const LogicalFormatter kLogical;
const DoubleFormatter kDouble;
const IntegerFormatter kInteger;
const StringFormatter kString;
const TokenFormatter kToken;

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

const KSWatchFormatter* KSWatchFormatter::ForType(char letter)
{
    switch (letter) {
    case 'c':
    case 's': return &kString;
    case 'd': return &kDouble;
    case 'i': return &kInteger;
    case 'l': return &kLogical;
    case 't': return &kToken;
    default: return nullptr;
    }
}

std::string KSEscapeText(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

bool KSUnescapeText(const std::string& text, std::string& out)
{
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case 'x': {
            const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            // a NUL would end the value on the target
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- the list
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

// ---------------------------------------------------------------- breakpoints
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

void CKSBreakPointDoc::Add(const std::string& file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (Find(file, line) >= 0)
        return;
    auto bp = std::make_unique<CKSBreakPoint>();
    bp->file = file;
    bp->line = line;
    m_records.push_back(std::move(bp));
}

void CKSBreakPointDoc::Remove(const std::string& file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int i = Find(file, line);
    if (i >= 0)
        m_records.erase(m_records.begin() + i);
}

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

void CKSBreakPointDoc::ResetForSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::erase_if(m_records, [](const auto& r) { return r->state == BS_REMOVE || r->state == BS_REMOVED; });
    for (auto& r : m_records) {
        r->state = BS_NEW;
        r->targetLine = -1;
    }
}

void CKSBreakPointDoc::Process(DexWrapper& dex, const std::function<void(const std::string&)>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_records.begin(); it != m_records.end();) {
        CKSBreakPoint& bp = **it;
        if (bp.state == BS_MOVED) {
            dex.ClearBreakPoint(bp.file, bp.targetLine);
            bp.state = BS_NEW;
        }
        if (bp.state == BS_NEW) {
            long line = bp.line;
            if (dex.SetBreakPoint(bp.file, line, false) != 0) {
                out("#ERROR - Unable to set break point, removed.");
                it = m_records.erase(it);
                continue;
            }
            if (line != bp.line) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "#WARNING - Couldn't set breakpoint at %s::%d - moved to line %ld.",
                              bp.file.c_str(), bp.line, line);
                out(buf);
                // a record for the moved line already exists: this one is a duplicate
                bool duplicate = false;
                for (const auto& other : m_records)
                    if (other.get() != &bp && other->file == bp.file && other->line == line)
                        duplicate = true;
                if (duplicate) {
                    it = m_records.erase(it);
                    continue;
                }
                bp.line = static_cast<std::int32_t>(line);
            }
            bp.targetLine = static_cast<std::int32_t>(line);
            bp.state = BS_SET;
        } else if (bp.state == BS_REMOVE) {
            dex.ClearBreakPoint(bp.file, bp.targetLine >= 0 ? bp.targetLine : bp.line);
            it = m_records.erase(it);
            continue;
        }
        ++it;
    }
}
