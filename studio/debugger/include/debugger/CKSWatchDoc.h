// Watch variables: the watch entries with their states and the watch list
// shared by the window thread and the debug worker (the value formatters
// are KSWatchFormatter.h's).  Every operation of the list holds the list's
// mutex for its whole duration, and none holds it across a call to the
// target: the worker's passes copy the entries out, call the target, and
// apply each answer to the entry of the same key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debugger/KSDex.h"
#include "debugger/KSWatchFormatter.h"

class DexWrapper;

// The texts of the value column.
inline constexpr const char* kWatchIllegalIdent = "<illegal/unknown identifier>";
inline constexpr const char* kWatchAlreadyRegistered = "<watch variable already registered>";
inline constexpr const char* kWatchCannotRegister = "<unable to register watch variable>";
inline constexpr const char* kWatchNotReadable = "<unable to convert to human readable format>";
inline constexpr const char* kWatchNoFirstValue = "<unable to determine current value>";
inline constexpr const char* kWatchNoValue = "<unable to retrieve watch value>";
inline constexpr const char* kWatchOutOfScope = "<out of scope>";

inline constexpr const char* kWatchLimitMessage =
    "Could not add Watch.\nMaximum number of Watches exceeded.\nRemove or rename another Watch.";

enum WatchState : std::int32_t {
    WS_TO_REGISTER = 0,
    WS_REGISTERED = 1,
    WS_FAILED = 2,
    WS_TO_DELETE = 3,
    WS_DELETED = 4,
    WS_DELETE_FAILED = 5,
    WS_TO_DELETE_FOR_CHANGE = 6,
    WS_DELETE_FOR_CHANGE_FAILED = 7,
    WS_DELETED_FOR_CHANGE = 8,
};

class CKSWatchVar {
public:
    CKSWatchVar(std::string name, std::string expression, std::int32_t pos1 = 0, std::int32_t pos2 = 0)
        : name(std::move(name)), expression(std::move(expression)), position1(pos1), position2(pos2)
    {
    }

    std::int16_t id = -1;
    std::string name;
    std::string expression;
    std::string valueText;
    std::int32_t position1 = 0;
    std::int32_t position2 = 0;
    std::int32_t state = WS_TO_REGISTER;
    bool changed = false;
    char typeLetter = 't';
    std::int32_t stringLength = 0;
    const KSWatchFormatter* formatter = nullptr;
    std::int16_t scopeTag = 0;
    std::int16_t registered = 0;
    // A value typed by the user, waiting to be written to the target.
    bool edited = false;
    // Names the entry for the window while the worker may reorder the list.
    std::uint32_t key = 0;
};

// A snapshot of one entry for the window and for tools.
struct WatchRow {
    std::string name;
    std::string value;
    std::int32_t state = 0;
    bool changed = false;
    std::uint32_t key = 0;
    char type = 't';
};

// An entry the user removed: it waits for its deletion on the target and is
// no longer one of the user's watches.
inline bool KSWatchRemoved(std::int32_t state)
{
    return state == WS_TO_DELETE || state == WS_DELETED || state == WS_DELETE_FAILED;
}

class CKSWatchDoc {
public:
    // Appends a watch unless the list holds `limit` entries already (false;
    // the caller shows kWatchLimitMessage).  Removed entries still waiting
    // for their deletion on the target do not count.
    bool Add(const std::string& name, const std::string& expression, int limit, std::int32_t pos1 = 0,
             std::int32_t pos2 = 0);
    // The key of the last entry appended.
    std::uint32_t LastKey() const;
    // Marks the first watch with that name for deletion on the target (or
    // removes it at once when it never was registered); false when absent.
    bool Remove(const std::string& name);
    bool RemoveByKey(std::uint32_t key);
    // A new name (and expression) for a watch: one the target holds is
    // deleted there for the change and registered again under the new
    // expression, any other is registered anew.  False when absent.
    bool Rename(std::uint32_t key, const std::string& name);
    void DeleteContents();
    std::size_t Count() const;
    std::vector<WatchRow> Rows() const;
    // Index of the first entry with that identifier; -1 when absent.
    int FindByNumber(std::int16_t id) const;
    // Takes a value typed into the value column of the named watch: false
    // when the watch is not registered or its formatter refuses the text.
    bool EditValue(const std::string& name, const std::string& text);
    bool EditValueByKey(std::uint32_t key, const std::string& text);
    // Every value text empty (marked changed): the session ended.
    void ClearValues();
    // Every entry to be registered again (a new session).
    void ResetRegistrations();

    void SetQuickWatch(const std::string& expression, const std::string& value);
    void GetQuickWatch(std::string& expression, std::string& value) const;
    // A value to write before the quick watch reads (the quick watch edit);
    // taken by the worker.
    void SetQuickWatchEdit(const std::string& expression, const std::string& value);
    bool TakeQuickWatchEdit(std::string& value);

    // ---- the worker's side
    // Processes every entry by its state; the first failed registration's
    // code and expression are kept for the result message.
    std::uint16_t Process(DexWrapper& dex, int scopeTag);
    // Reads every registered watch again.
    void ReadAll(DexWrapper& dex, int scopeTag);
    // The changed watches after a halt.
    void RefreshChanged(DexWrapper& dex, int scopeTag, const std::function<void()>& retryWait = {});
    std::string LastFailedExpression() const;

private:
    void ShowValue(CKSWatchVar& w, const DexValue& value, int scopeTag);
    bool RemoveAt(std::size_t index);
    bool EditValueAt(std::size_t index, const std::string& text);
    int IndexOfKey(std::uint32_t key) const;

    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<CKSWatchVar>> m_vars;
    std::string m_quickExpression, m_quickValue;
    bool m_quickEdit = false;
    std::string m_quickEditValue;
    std::string m_lastFailed;
    std::uint32_t m_nextKey = 0;
};
