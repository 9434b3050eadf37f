// The debug session service: DebugWorker runs every debug command on a
// thread of its own and posts (command, code) back; the result handler turns
// those pairs into the lines of the output window's Debug tab.  Neither
// touches a window: the window thread implements the two receiver
// interfaces and queues what the worker hands it.  Nor does the worker see
// the project: each command carries a copy of the settings it needs, and
// what a session finds is kept in its KSDebugResults for the window.
//
// A client (KSStudio, ksdb, a debug adapter) drives a session so:
// - breakpoints live in the CKSBreakPointDoc it gives: Set, then by number
//   SetCondition, SetHitRule, SetLogMessage, Enable, SetTemporary; while
//   halted DC_BREAKPOINTS brings them to the target, and TakeRefusals
//   gives the conditions the symbols refused.  A run (DC_RUN) that reaches
//   a breakpoint evaluates them on this thread: a false condition, an
//   unmet hit rule or a logpoint sets the application going again without
//   a result; only a halt that stays is posted (DC_NOTIFY).
// - at every halt the call stack is read; Variables() holds it with the
//   Locals, Globals and the elements and fields the client asks for
//   (Ask, then DC_VARIABLES, then Answer by ticket).  SetFrame and
//   DC_SELECT_FRAME select an outer frame for variables, watches and the
//   quick watch.
// - a halt by a run-time error names its error in Results().Position()
//   and in a "#ERROR - " line; KSHaltLine writes the halt line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "debugger/KSActivity.h"
#include "debugger/KSDebugResults.h"
#include "debugger/KSDebugSettings.h"
#include "debugger/KSDexWrapper.h"
#include "debugger/KSVariables.h"

enum DebugCommand : int {
    DC_QUIT = 0,
    DC_NOTIFY = 1,
    DC_STOP = 2,
    DC_LOAD = 3,
    DC_START = 4,
    DC_RUN = 5,
    DC_HALT = 6,
    DC_STEP = 7,
    DC_STEP_OUT = 8,
    DC_STEP_OVER = 9,
    DC_RUN_TO_CURSOR = 10,
    DC_WATCH_CHANGE = 11,
    DC_EXITED = 12,
    DC_REMOVE = 13,
    DC_ERROR_CATCHING = 14,
    DC_SET_NEXT = 15,
    DC_REFRESH_WATCHES = 16,
    DC_BREAKPOINTS = 17,
    DC_QUICK_WATCH = 18,
    DC_ENDED = 19,
    DC_RESTART = 20,
    // Read the lists asked of the Variables document (KSVariables.h).
    DC_VARIABLES = 21,
    // Select the frame given with SetFrame: variables, watches and the
    // quick watch read it from then on.
    DC_SELECT_FRAME = 22,
};
inline constexpr int kDebugCommandCount = 23;

// The commands that let the application move: they need a session.
inline constexpr bool IsRunCommand(int command)
{
    return command == DC_RUN || command == DC_HALT || command == DC_STEP || command == DC_STEP_OUT ||
           command == DC_STEP_OVER || command == DC_RUN_TO_CURSOR || command == DC_SET_NEXT;
}

// What the worker hands to the window thread.  Called on the worker's
// thread: an implementation queues, it never draws.
class DebugSessionReceiver {
public:
    virtual ~DebugSessionReceiver() = default;
    virtual void PostResult(int command, std::uint16_t code) = 0;
    // A line for the Debug tab written while a command works.
    virtual void OutputLine(const std::string& line) = 0;
    // The application halted there: open the file and mark the line.
    virtual void ShowPosition(const std::string& file, long line, char state) = 0;
};

class DebugWorker {
public:
    DebugWorker(DexWrapper& dex, CKSWatchDoc& watches, CKSBreakPointDoc& breakpoints, DebugSessionReceiver& receiver);
    ~DebugWorker();
    DebugWorker(const DebugWorker&) = delete;
    DebugWorker& operator=(const DebugWorker&) = delete;

    void Start();
    // Raises quit and waits for the thread (at most `ms`; false when it did not end).
    bool Stop(unsigned ms = 10000);

    // Sets the command's event; numbers outside the commands are ignored.
    void Raise(int command);
    // Raises the command with the project's settings as they are now (a
    // copy, as the cursor position is): load, start, restart, erase debug
    // data and error catching act on the settings of their raise, and the
    // error catching of a halt on the last settings given.
    void Raise(int command, const KSDebugSettings& settings);
    // Waits until the command's event is reset (done) or `ms` pass.
    bool WaitForCommand(int command, unsigned ms);
    bool IsRaised(int command) const;

    // The position of the active source view (run to cursor, set next statement).
    void SetCursor(const std::string& file, long line);
    // The frame that DC_SELECT_FRAME selects (0 the innermost).
    void SetFrame(int index);
    // The poll interval (100 ms; tests shorten it).  For a second after the
    // application was set going the worker polls every 2 ms.
    void SetPollInterval(unsigned ms) { m_pollMs = ms; }

    // The entry points, debugged files and halt position the session found.
    const KSDebugResults& Results() const { return m_results; }
    // The Variables and Call Stack lists of the halt.
    CKSVariablesDoc& Variables() { return m_variables; }

    // The 20 entry points of the loaded application.
    static std::vector<std::string> EntryPointList(const std::vector<std::string>& procedures);

    bool SessionActive() const;
    char LastState() const;
    // True when the last run to cursor asked for the current line (nothing ran).
    bool LastRunToLineIdle() const;

private:
    void Loop();
    std::uint16_t Perform(int command);
    // Asks the target for its state (the poll and command 1 alike): a halt
    // is handled, an exit ends the session.  Returns the state.
    char NotifyTarget(std::uint16_t& code);
    std::uint16_t Load(const KSDebugSettings& settings);
    std::uint16_t StartSession(const KSDebugSettings& settings, bool restart);
    void HandleHalt();
    void SyncErrorCatching();
    // At a halt on a breakpoint after a run: its condition, hit count and
    // log message.  True when the application was set going again.
    bool GoOnAfterBreakpoint(const std::string& file, long line);
    // Sets the application going again after a halt passed over.
    bool GoOn();
    // Says which error halted the application, and where.
    void ReportErrorHalt(const KSHaltPosition& at, const std::vector<DexFrame>& frames);

    DexWrapper& m_dex;
    CKSWatchDoc& m_watches;
    CKSBreakPointDoc& m_breakpoints;
    DebugSessionReceiver& m_receiver;

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_events[kDebugCommandCount]{};
    // Counts the raises of each command, so that one raised again while it
    // is being performed is performed once more rather than lost.
    unsigned m_raises[kDebugCommandCount]{};
    KSDebugSettings m_settings;
    std::string m_cursorFile;
    long m_cursorLine = 0;
    int m_frameWanted = 0;
    unsigned m_pollMs = 100;
    std::thread m_thread;

    KSDebugResults m_results;
    // worker thread only, read under m_lock by the accessors
    bool m_sessionActive = false;
    bool m_lastRunIdle = false;
    int m_lastScopeTag = -1;  // worker thread only
    // Started on the target and not yet ended, exited or stopped (worker
    // thread only); a session is "active" only from its first halt on.
    bool m_sessionStarted = false;
    // Polls left at the short interval after the application was set going.
    static constexpr unsigned kFastPollMs = 2;
    static constexpr int kFastPollCount = 500;
    int m_fastPolls = 0;  // worker thread only
    CKSVariablesDoc m_variables;
    // worker thread only: the command that last set the application going,
    // halts passed over silently since the last one shown, and whether the
    // next poll comes at once (a halt passed over is followed by the next)
    int m_lastMotion = -1;
    bool m_passedHalts = false;
    bool m_pollNow = false;
};

// ---- result handling on the window thread
class DebugResultView {
public:
    virtual ~DebugResultView() = default;
    virtual void WriteLine(const std::string& line) = 0;
    virtual void SetConnected(bool on) = 0;
    // The result leads the activity state to `to`; the window hands it to
    // its KSActivity, which refuses what the state does not allow.
    virtual void ActivityAfterResult(KSActivityState to) = 0;
    virtual void ShowOutputBar() {}
    virtual void RaiseCommand(int command) = 0;
    // Opens the entry point's source at its line.
    virtual void OpenEntryPoint() {}
    // The question of a failed start; true opens the debug preferences.
    virtual bool AskEditPreferences(const std::string& question) { return false; }
    virtual void OpenDebugPreferences() {}
};

inline constexpr const char* kNoEntryPointQuestion =
    "No valid entrypoint specified.\n(Re)Start of debug session will be terminated.\n\nEdit Debug Preferences?";

// The halt line of a halt at `at` ("halted at FILE:LINE", or for a halt by
// an error "halted by BAS_NAME (NUMBER: text) at FILE:LINE").
std::string KSHaltLine(const KSHaltPosition& at);

// Turns one posted result into output lines and indicator changes.
void HandleDebugResult(int command, std::uint16_t code, CKSWatchDoc& watches, DebugResultView& view);
