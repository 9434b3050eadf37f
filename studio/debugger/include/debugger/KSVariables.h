// The Variables and Call Stack lists of a halted session, shared by the
// window thread (KSStudio's windows, ksdb, the debug adapter) and the debug
// worker.  A client asks for a list (the locals of the selected frame, the
// globals, or the elements or fields of one array or record, arrays in
// pages of 100 elements) and raises DC_VARIABLES; the worker reads the
// values from the target and answers under the same ticket.  The call
// stack is read at every halt; selecting a frame (DC_SELECT_FRAME) makes
// the locals, watches and quick watch read that frame.
//
// Values are formatted by the watch formatters; an Integer is also shown
// in hexadecimal when asked.  A value is edited as the quick watch edits
// one (CKSWatchDoc::SetQuickWatchEdit and DC_QUICK_WATCH), in the selected
// frame.  Every operation holds the document's lock and none holds it
// across a call to the target.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "debugger/KSDex.h"

class DexWrapper;

inline constexpr long kVariablesPage = 100;

// Children: the elements or fields of `expression`; Expression: the one
// row of `expression` itself (a hover over a name).
enum class KSVariableScope { Locals, Globals, Children, Expression };

struct KSVariablesRequest {
    KSVariableScope scope = KSVariableScope::Locals;
    std::string expression;  // Children: the array or record; Expression: any
    long first = 0;          // Children: the first element or field wanted
    long count = kVariablesPage;
    bool hex = false;        // Integers also in hexadecimal
};

struct KSVariableRow {
    std::string name;        // "k", "(2,3)", "nKey"
    std::string expression;  // what reads, expands or edits it: "gGrid(2,3)"
    std::string type;        // "Integer", "Pair", "Integer(2, 3)"
    std::string value;       // formatted; "{...}" for an array or record
    char letter = 0;         // d i l s c t, 'a' array, 'r' record
    long children = 0;       // > 0: it can be expanded
    bool changed = false;    // its value differs from the one at the last halt
};

struct KSVariablesAnswer {
    bool done = false;
    std::uint16_t code = 0;  // 0, or the KSD_RC_ code of the lookup or read
    std::vector<KSVariableRow> rows;
};

class CKSVariablesDoc {
public:
    // ---- the window's side
    // Queues a request; its ticket names the answer.
    std::uint32_t Ask(const KSVariablesRequest& request);
    // The answer of a ticket (done false while it waits).
    KSVariablesAnswer Answer(std::uint32_t ticket) const;
    // The frames of the last halt, innermost first, and the selected one.
    std::vector<DexFrame> Frames() const;
    int SelectedFrame() const;
    // Whether outer frames can be selected (the target has the extension).
    bool FramesSelectable() const;

    // ---- the worker's side
    // Answers every queued request.
    void Process(DexWrapper& dex);
    // A new halt: the values read so far become the ones to compare with.
    void NewHalt(const std::vector<DexFrame>& frames, bool selectable);
    void SetSelectedFrame(int index);
    // The session ended: nothing to show.
    void Clear();

    // "42" with hex: "42 (0x0000002A)".
    static std::string FormatInteger(std::int32_t value, bool hex);

private:
    mutable std::mutex m_lock;
    std::uint32_t m_nextTicket = 0;
    std::map<std::uint32_t, KSVariablesRequest> m_pending;
    std::map<std::uint32_t, KSVariablesAnswer> m_answers;
    std::vector<DexFrame> m_frames;
    int m_selected = 0;
    bool m_selectable = false;
    // value texts by frame and expression: those of the last halt, those read now
    std::map<std::string, std::string> m_before, m_now;
};
