/*
 * Runs debugger commands on a thread of its own. The window raises a command number, and Loop
 * takes the lowest raised one, performs it through the wrapper and posts its code to the receiver;
 * when nothing is raised, it polls the target for a halt or an exit. The raised flags, raise
 * counts, settings, cursor, wanted frame and session flag are shared under m_lock, and m_cv wakes
 * whichever side waits. On a halt the worker checks the breakpoint's condition, hit count and log
 * message, may set the application going again, and otherwise updates call stack, variables,
 * watches and breakpoints. HandleDebugResult turns each posted code into output lines, connection
 * state and activity changes.
 */
#include "debugger/KSDebugWorker.h"

#include <algorithm>
#include <chrono>

#include "debugger/KSCondition.h"
#include "link/KSProtocol.h"
#include "util/KSReturnCodes.h"

DebugWorker::DebugWorker(DexWrapper& dex, CKSWatchDoc& watches, CKSBreakPointDoc& breakpoints,
                         DebugSessionReceiver& receiver)
    : m_dex(dex), m_watches(watches), m_breakpoints(breakpoints), m_receiver(receiver)
{
    // Every output line of the wrapper goes to the receiver, on whichever thread the wrapper calls
    // it from.
    m_dex.SetOutput([this](const std::string& line) { m_receiver.OutputLine(line); });
}

// If Stop times out, the destructor still joins, blocking until Loop returns.
DebugWorker::~DebugWorker()
{
    // Every call below the worker ends within its link time-out, so the
    // thread comes back even when the first wait was too short.
    if (!Stop() && m_thread.joinable())
        m_thread.join();
}

void DebugWorker::Start()
{
    // A running thread is left alone. Before a new thread starts, every raised flag is cleared;
    // the raise counts are kept.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (bool& e : m_events)
            e = false;
    }
    m_thread = std::thread([this] { Loop(); });
}

bool DebugWorker::Stop(unsigned ms)
{
    if (!m_thread.joinable())
        return true;
    // Loop clears the DC_QUIT flag just before it returns, so the wait below ends when the thread
    // is about to finish. True means the thread was joined.
    Raise(DC_QUIT);
    std::unique_lock<std::mutex> lock(m_lock);
    bool ended = m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_events[DC_QUIT]; });
    lock.unlock();
    if (!ended)
        return false;  // the thread is stuck in a call; leave it to the time-outs below it
    m_thread.join();
    return true;
}

void DebugWorker::Raise(int command)
{
    // Command numbers out of range are ignored. Raises that come before the worker takes the
    // command merge into one run, while the counter lets Loop notice a raise that arrives during
    // the run.
    if (command < 0 || command >= kDebugCommandCount)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events[command] = true;
        ++m_raises[command];
    }
    m_cv.notify_all();
}

void DebugWorker::Raise(int command, const KSDebugSettings& settings)
{
    if (command < 0 || command >= kDebugCommandCount)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The settings are stored before the flag is set, so the command finds them. They are
        // shared, so a later raise with settings replaces them for every command not yet
        // performed.
        m_settings = settings;
    }
    Raise(command);
}

bool DebugWorker::IsRaised(int command) const
{
    if (command < 0 || command >= kDebugCommandCount)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events[command];
}

// True when the flag is cleared within ms, or at once for a number out of range; false on
// time-out.
bool DebugWorker::WaitForCommand(int command, unsigned ms)
{
    if (command < 0 || command >= kDebugCommandCount)
        return true;
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_events[command]; });
}

void DebugWorker::SetCursor(const std::string& file, long line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cursorFile = file;
    m_cursorLine = line;
}

void DebugWorker::SetFrame(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_frameWanted = index;
}

bool DebugWorker::SessionActive() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessionActive;
}

bool DebugWorker::LastRunToLineIdle() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastRunIdle;
}

char DebugWorker::LastState() const { return m_results.Position().state; }

// Skips the three names, keeps the others in order up to kDebugEntryPoints, and pads with empty
// strings to exactly that count. For example, {Init, Main, Tick} gives Main, Tick and then empty
// entries.
std::vector<std::string> DebugWorker::EntryPointList(const std::vector<std::string>& procedures)
{
    std::vector<std::string> list;
    for (const std::string& name : procedures) {
        if (name == "Install" || name == "Init" || name == "Stop")
            continue;
        if (list.size() == static_cast<std::size_t>(kDebugEntryPoints))
            break;
        list.push_back(name);
    }
    list.resize(kDebugEntryPoints);
    return list;
}

namespace {

// A halt at a halt point or step, or at a run-time error the catcher took.
bool IsHalt(char state)
{
    // Only these two states count as a halt; a plain state change or an exit does not.
    return state == kDcalStateHalted || state == kDcalStateErrorHalt;
}

}  // namespace

void DebugWorker::Loop()
{
    // Each run of the loop begins with an empty halt position.
    m_results.SetPosition(KSHaltPosition{});
    for (;;) {
        int command = -1;
        unsigned raisesTaken = 0;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            auto raised = [this, &command] {
                for (int n = 0; n < kDebugCommandCount; ++n)
                    if (m_events[n]) {
                        command = n;
                        return true;
                    }
                return false;
            };
            // Right after the application was set going its halt is
            // expected soon: look more often for a while.
            // After a halt passed over the next one may come at once: the
            // notification wait of the poll itself is the only wait then.
            const unsigned wait =
                m_pollNow ? 0 : m_fastPolls > 0 ? std::min(m_pollMs, kFastPollMs) : m_pollMs;
            m_pollNow = false;
            // With the predicate, a command already raised ends the wait at once, and the lowest
            // raised number is taken. The raise count is read under the same lock, as the value to
            // compare with after the command.
            m_cv.wait_for(lock, std::chrono::milliseconds(wait), raised);
            if (command >= 0)
                raisesTaken = m_raises[command];
        }
        if (command == DC_QUIT) {
            // DC_ENDED is posted before the flag is cleared, and clearing the flag ends Stop's
            // wait, so the result is out before Stop returns true.
            m_receiver.PostResult(DC_ENDED, 0);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_events[DC_QUIT] = false;
            }
            m_cv.notify_all();
            return;
        }
        if (command >= 0) {
            std::uint16_t code = Perform(command);
            // Only a successful command that sets the application going turns on fast polling and
            // records m_lastMotion, which GoOnAfterBreakpoint reads at the next halt.
            const bool running = command == DC_RUN || command == DC_STEP || command == DC_STEP_OUT ||
                                 command == DC_STEP_OVER || command == DC_RUN_TO_CURSOR || command == DC_START ||
                                 command == DC_RESTART;
            if (running && code == 0) {
                m_fastPolls = kFastPollCount;
                m_lastMotion = command;
            }
            // A halt the user asked for is shown wherever it falls.
            if (command == DC_HALT)
                m_lastMotion = -1;
            // Reset before posting: the window may raise the same command
            // again as soon as it sees the result, and that must not be lost;
            // nor may a raise that came while it was performed (a watch
            // value edited while the new watch was being read).
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // For example, if the count was 3 when the command was taken and a raise during
                // Perform made it 4, the flag stays set and the command runs once more.
                if (m_raises[command] == raisesTaken)
                    m_events[command] = false;
            }
            m_cv.notify_all();
            m_receiver.PostResult(command, code);
            continue;
        }
        // nothing raised: poll the target
        if (m_fastPolls > 0)
            --m_fastPolls;
        std::uint16_t code = 0;
        const char state = NotifyTarget(code);
        // Only a halt or an exit is posted. A running state, or a breakpoint passed by
        // NotifyTarget, posts nothing.
        if (IsHalt(state))
            m_receiver.PostResult(DC_NOTIFY, code);
        else if (state == kDcalStateExited)
            m_receiver.PostResult(DC_EXITED, code);
    }
}

// Asks the target for its state. A plain halt with no error that GoOnAfterBreakpoint passes over
// returns before anything is recorded. Any other halt stores the full position and is handled;
// other states store only the state. An exit ends the session and clears the variables, and both
// halts and exits end fast polling.
char DebugWorker::NotifyTarget(std::uint16_t& code)
{
    char state = 'U';
    std::string file;
    long line = 0xFFFF, pc = 0;
    code = m_dex.Notify(state, file, line, pc);
    if (state == kDcalStateHalted && code == 0 && GoOnAfterBreakpoint(file, line))
        return 'R';  // running again: nothing to show
    if (IsHalt(state)) {
        KSHaltPosition at;
        at.state = state;
        at.file = file;
        at.line = line;
        m_results.SetPosition(at);
    }
    else
        m_results.SetState(state);
    if (state == kDcalStateExited) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionActive = false;
    }
    if (IsHalt(state) || state == kDcalStateExited)
        m_fastPolls = 0;
    if (IsHalt(state))
        HandleHalt();
    else if (state == kDcalStateExited) {
        m_sessionStarted = false;
        m_variables.Clear();
    }
    return state;
}

// Sets the target's error catcher only when it differs from the settings. If the target's state
// cannot be read, nothing is changed.
void DebugWorker::SyncErrorCatching()
{
    bool target = false;
    if (m_dex.GetErrorCatcherState(target) != 0)
        return;
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        wanted = m_settings.catchErrors;
    }
    if (target != wanted)
        m_dex.SetErrorCatcherState(wanted);
}

// The first halt after a start marks the session active and brings error catching in line with the
// settings. Then come, in order: the call stack and variables, any error report, the shown
// position, the watch and breakpoint updates, and the watch values.
void DebugWorker::HandleHalt()
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        first = !m_sessionActive;
        m_sessionActive = true;
    }
    // A breakpoint that was passed over never reaches this point, so m_lastMotion stays DC_RUN
    // through a chain of passed breakpoints until a halt is shown.
    m_lastMotion = -1;
    if (first)
        SyncErrorCatching();
    // A target that fails to give the frames leaves the halted routine alone.
    std::vector<DexFrame> frames;
    m_dex.CallStack(frames);
    m_variables.NewHalt(frames, m_dex.HasFrameExtension());
    if (m_results.Position().state == kDcalStateErrorHalt)
        ReportErrorHalt(m_results.Position(), frames);
    const KSHaltPosition at = m_results.Position();
    m_receiver.ShowPosition(at.file, at.line, at.state);
    const int tag = m_dex.CurrentScopeTag();
    m_watches.Process(m_dex, tag);
    m_breakpoints.Process(m_dex, [this](const std::string& l) { m_receiver.OutputLine(l); });
    // The full read happens on the session's first halt, on a change of scope tag, or after halts
    // were passed over. Otherwise only changed watches are read, and RefreshChanged gets the 100
    // ms pause to call as it sees fit.
    if (first || tag != m_lastScopeTag || m_passedHalts) {
        // Watches that come into scope again show their value even when it
        // did not change meanwhile; the changed list would not name them.
        m_watches.ReadAll(m_dex, tag);
    } else {
        m_watches.RefreshChanged(m_dex, tag, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    }
    m_lastScopeTag = tag;
    m_passedHalts = false;
}

// True only when the application was set going again. In order: the hit breakpoint's condition is
// checked, and a false condition goes on; CountHit returning false goes on; a log message is
// printed and goes on; a temporary breakpoint is cleared and halts.
bool DebugWorker::GoOnAfterBreakpoint(const std::string& file, long line)
{
    // Only a run stops at breakpoints alone; a step, a run to the cursor
    // (whose temporary halt point the halt has used up) and the start of a
    // session end where they end, whatever a breakpoint there asks.
    if (m_lastMotion != DC_RUN || !SessionActive())
        return false;
    CKSBreakPoint bp;
    if (!m_breakpoints.FindHit(file, line, bp))
        return false;
    const KSValueReader read = [this](const std::string& expression, DexValue& value) {
        return m_dex.GetVarValue(expression, value);
    };
    auto say = [this](const std::string& text) { m_receiver.OutputLine(text); };
    if (!bp.condition.empty()) {
        KSCondition condition;
        std::string why;
        bool value = false;
        if (!condition.Parse(bp.condition, why) || !condition.Evaluate(read, value, why)) {
            // halts, and says why, so that a condition gone wrong is never a
            // breakpoint that silently never halts
            say("#ERROR - Condition \"" + bp.condition + "\" of breakpoint " + std::to_string(bp.key) + " at " +
                bp.file + ":" + std::to_string(line) + " cannot be evaluated: " + why + ".");
            return false;
        }
        // GoOn returns false if the application cannot be restarted, and then the halt is shown.
        if (!value)
            return GoOn();
    }
    if (!m_breakpoints.CountHit(bp.key))
        return GoOn();
    if (!bp.logMessage.empty()) {
        KSLogMessage message;
        std::string why;
        // A log message that does not parse prints nothing, but the run still goes on.
        if (message.Parse(bp.logMessage, why))
            say("INFO - " + message.Format(read));
        return GoOn();
    }
    if (bp.temporary)
        m_breakpoints.Set(bp.file, bp.line, false);  // cleared on the target as the halt is handled
    return false;
}

// On failure, says why and returns false, so the halt is handled as usual. On success, halts count
// as passed, which forces a full watch read at the next shown halt, and polling resumes at once
// and at the fast rate.
bool DebugWorker::GoOn()
{
    const std::uint16_t rc = m_dex.Run();
    if (rc != 0) {
        // the halt is shown after all, and why
        m_receiver.OutputLine(std::string("#ERROR - The application could not be set going again: ") +
                              KsdRcName(rc) + " " + KsdRcMessage(rc));
        return false;
    }
    m_passedHalts = true;
    m_pollNow = true;
    m_fastPolls = kFastPollCount;
    return true;
}

void DebugWorker::ReportErrorHalt(const KSHaltPosition& at, const std::vector<DexFrame>& frames)
{
    // If the target cannot give the last error, it is treated as code 0 and reported with the
    // general message.
    std::int32_t code = 0, address = -1;
    if (m_dex.LastError(code, address) != 0)
        code = 0;
    const std::string routine = frames.empty() ? std::string() : frames.front().routine;
    // The error and routine go into the results, which KSHaltLine can describe later.
    m_results.SetError(code, routine);
    std::string where = at.file + ":" + std::to_string(at.line);
    if (!routine.empty())
        where += " in " + routine;
    if (code == 0) {
        m_receiver.OutputLine("#ERROR - The application halted by a run-time error at " + where + ".");
        return;
    }
    const std::string name = KSRunTimeErrorName(code);
    const std::string text = KSRunTimeErrorMessage(code);
    m_receiver.OutputLine("#ERROR - Run-time error " + (name.empty() ? std::string("?") : name) + " (" +
                          std::to_string(code) + (text.empty() ? "" : ": " + text) + ") at " + where + ".");
}

std::string KSHaltLine(const KSHaltPosition& at)
{
    const std::string where = at.file + ":" + std::to_string(at.line);
    if (at.state != kDcalStateErrorHalt)
        return "halted at " + where;
    if (at.error == 0)
        return "halted by an error at " + where;
    const std::string name = KSRunTimeErrorName(at.error);
    const std::string text = KSRunTimeErrorMessage(at.error);
    return "halted by " + (name.empty() ? std::string("error") : name) + " (" + std::to_string(at.error) +
           (text.empty() ? "" : ": " + text) + ") at " + where;
}

std::uint16_t DebugWorker::Load(const KSDebugSettings& settings)
{
    // Clearing the flags first means no reader takes the old lists for the new load's results; if
    // the load fails, neither list is set again.
    m_results.BeginLoad();
    std::uint16_t rc = m_dex.LoadDebugInfo(settings.debugInfoPath, settings.sysFunPath, settings.sourcePath,
                                           settings.includePath, settings.port, settings.baudRate);
    if (rc != 0)
        return rc;
    const std::vector<std::string> entries = EntryPointList(m_dex.GlobalSubNames());
    // The entry list is published even when the chosen entry point is not in it, so the window can
    // still offer the valid ones.
    m_results.SetEntryPoints(entries);
    if (std::find(entries.begin(), entries.end(), settings.entryPoint) == entries.end())
        return KSD_RC_INV_EP;
    std::vector<std::string> files;
    for (const std::string& name : m_dex.DebuggedFiles())
        if (!name.empty())
            files.push_back(name);
    m_results.SetDebugFiles(files);
    return KSD_RC_OK;
}

std::uint16_t DebugWorker::StartSession(const KSDebugSettings& settings, bool restart)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The session counts as active only after its first halt, which HandleHalt records.
        // m_sessionStarted tracks whether the target accepted the start, and run commands depend
        // on it.
        m_sessionActive = false;
    }
    m_results.SetState('U');
    std::uint16_t rc = m_dex.StartDebugSession(settings.debugInfoPath, settings.entryPoint, restart,
                                               settings.numWVars, settings.wVarSpace);
    m_sessionStarted = rc == 0;
    if (rc != 0)
        return rc;
    // A restarted session is a new one on the target too: it gets the
    // breakpoints and watches again, as a first start does.
    m_dex.ClearAllBreakPoints();
    m_breakpoints.ResetForSession();
    m_breakpoints.Process(m_dex, [this](const std::string& l) { m_receiver.OutputLine(l); });
    m_dex.DelAllWatchVars();
    m_watches.ResetRegistrations();
    return rc;
}

std::uint16_t DebugWorker::Perform(int command)
{
    // The cursor, settings and frame are copied under the lock, so the window can change them
    // while the command runs.
    std::string file;
    long line = 0;
    KSDebugSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        file = m_cursorFile;
        line = m_cursorLine;
        settings = m_settings;
    }
    // Once the application has ended, or before a session started, the
    // target has nothing to run: say so instead of asking it.
    if (IsRunCommand(command) && !m_sessionStarted)
        return KSD_BAS_KSDS_NO_SESSION_ERR;
    switch (command) {
    case DC_NOTIFY: {
        std::uint16_t rc = 0;
        NotifyTarget(rc);
        return rc;
    }
    case DC_STOP: {
        // The local values and session flags are cleared even when the target's stop fails.
        std::uint16_t rc = m_dex.StopDebugSession();
        m_watches.ClearValues();
        m_variables.Clear();
        m_sessionStarted = false;
        m_results.SetState('U');
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionActive = false;
        return rc;
    }
    case DC_LOAD: return Load(settings);
    case DC_START: return StartSession(settings, false);
    case DC_RESTART: return StartSession(settings, true);
    case DC_RUN: return m_dex.Run();
    case DC_HALT: return m_dex.Halt();
    case DC_STEP: return m_dex.Step();
    case DC_STEP_OUT: return m_dex.StepOut();
    case DC_STEP_OVER: return m_dex.StepOver();
    case DC_RUN_TO_CURSOR: {
        // The position is taken before the run. m_lastRunIdle is true only for a successful run to
        // the line already halted on, the case where no halt will follow.
        const KSHaltPosition before = m_results.Position();
        std::uint16_t rc = m_dex.RunToLine(file, line);
        // on the current line nothing runs, and no halt will follow
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastRunIdle = rc == 0 && DMO::SameFile(before.file, file) && line == before.line;
        return rc;
    }
    case DC_SET_NEXT: {
        // Only the line changes; the file shown stays the one from the last halt.
        std::uint16_t rc = m_dex.SetNextStatement(file, line);
        if (rc == 0) {
            // the application now waits there: show it
            m_results.SetLine(line);
            m_receiver.ShowPosition(m_results.Position().file, line, char(kDcalStateHalted));
        }
        return rc;
    }
    case DC_WATCH_CHANGE: {
        const int tag = m_dex.CurrentScopeTag();
        // The code returned is the one from registering the changed watches; HandleDebugResult
        // reports it using the expression that failed. The values are read either way.
        std::uint16_t rc = m_watches.Process(m_dex, tag);
        m_watches.ReadAll(m_dex, tag);
        return rc;
    }
    case DC_REFRESH_WATCHES: m_watches.ReadAll(m_dex, m_dex.CurrentScopeTag()); return 0;
    case DC_REMOVE: {
        // The target's data is removed using the application name and the link settings. The watch
        // values are cleared and the session counts as not started, whatever the result.
        std::uint16_t rc = m_dex.RemoveServerDebugData(m_dex.ApplicationName(), settings.port, settings.baudRate);
        m_watches.ClearValues();
        m_sessionStarted = false;
        return rc;
    }
    case DC_ERROR_CATCHING: return m_dex.SetErrorCatcherState(settings.catchErrors);
    case DC_BREAKPOINTS:
        m_breakpoints.Process(m_dex, [this](const std::string& l) { m_receiver.OutputLine(l); });
        return 0;
    case DC_VARIABLES: m_variables.Process(m_dex); return 0;
    case DC_SELECT_FRAME: {
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            index = m_frameWanted;
        }
        // Frame selection checks the session itself before asking the target.
        if (!m_sessionStarted)
            return KSD_BAS_KSDS_NO_SESSION_ERR;
        std::uint16_t rc = m_dex.SelectFrame(index);
        if (rc != 0)
            return rc;
        m_variables.SetSelectedFrame(index);
        // the watches of the frame's routine come into scope
        m_watches.ReadAll(m_dex, m_dex.CurrentScopeTag());
        return 0;
    }
    // Reads the expression, and if an edit was typed and the read succeeded, writes the edit
    // parsed in the value's own type. Values of type 't', a type with no formatter, or an edit
    // that does not parse give KSD_RC_IVPARAM and an empty result. After a write the value is read
    // again.
    case DC_QUICK_WATCH: {
        std::string expression, old;
        m_watches.GetQuickWatch(expression, old);
        DexValue value;
        std::uint16_t rc = m_dex.GetVarValue(expression, value);
        std::string edit;
        // TakeQuickWatchEdit runs first, so a waiting edit is used up even when the read failed.
        if (m_watches.TakeQuickWatchEdit(edit) && rc == 0) {
            // the value typed for it, in the variable's own representation
            const KSWatchFormatter* f = KSWatchFormatter::ForType(value.type);
            DexValue typed;
            if (f == nullptr || value.type == 't' || !f->Parse(edit, typed)) {
                m_watches.SetQuickWatch(expression, "");
                return KSD_RC_IVPARAM;
            }
            typed.type = value.type;
            rc = m_dex.SetVarValue(expression, typed);
            if (rc == 0)
                rc = m_dex.GetVarValue(expression, value);
            // a watch on the same variable shows the new value too
            m_watches.ReadAll(m_dex, m_dex.CurrentScopeTag());
        }
        std::string text;
        if (rc == 0) {
            const KSWatchFormatter* f = KSWatchFormatter::ForType(value.type);
            text = f != nullptr ? f->Format(value) : kWatchNotReadable;
        }
        m_watches.SetQuickWatch(expression, text);
        return rc;
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------- results
namespace {

const char* const kTimeOut = "Action timed out.\r\n\tCheck if the plattform is up and running.";
const char* const kTimeOutTwice = "Action timed out two times.\r\n\tCheck if the plattform is up and running.";
const char* const kNoSession = "No debug session active.";

// A secondary time-out has its own text; every other code is named as unexpected.
std::string Unexpected(std::uint16_t code)
{
    if (code == KSD_RC_SEC_TIME_OUT_ERR)
        return "#ERROR - Secondary RPC timeout. Check connection and target.\r\n";
    return std::string("#ERROR - Unexpected - ") + KsdRcName(code) + " -> inform developers!";
}

std::string Error(const std::string& text) { return "#ERROR - " + text; }
std::string Info(const std::string& text) { return "INFO - " + text; }

// The texts of run, halt and the steps; `tab` is "\t" or "" as each command's texts have it.
void RunResult(std::uint16_t code, const char* tab, std::vector<std::string>& lines)
{
    // Code 0 adds no line.
    switch (code) {
    case 0: break;
    case KSD_BAS_COM_TIME_OUT_ERR:
        lines.push_back(Error(std::string("Action timed out.\r\n") + tab + "Check if the plattform is up and running."));
        break;
    case KSD_RC_SEC_TIME_OUT_ERR:
        lines.push_back(
            Error(std::string("Action timed out two times.\r\n") + tab + "Check if the plattform is up and running."));
        break;
    case KSD_BAS_KSDS_NO_SESSION_ERR: lines.push_back(Info(kNoSession)); break;
    default: lines.push_back(Unexpected(code)); break;
    }
}

}  // namespace

// Runs on the window side for each posted result. A successful load raises DC_START, so loading
// and starting follow one another. A failed load or start disconnects, and stop, remove and exit
// always do. Any lines written are followed by one empty line.
void HandleDebugResult(int command, std::uint16_t code, CKSWatchDoc& watches, DebugResultView& view)
{
    std::vector<std::string> lines;
    bool disconnect = false;
    switch (command) {
    case DC_LOAD:
        switch (code) {
        case 0:
            view.SetConnected(true);
            view.RaiseCommand(DC_START);
            break;
        case KSD_RC_INV_EP: lines.push_back(Error("Invalid entry point specified, check debug settings.")); break;
        case KSD_RC_SIGNATURE_ERR:
            lines.push_back(Error("KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl."));
            break;
        case KSD_RC_APP_INV_VERS_ERR:
            lines.push_back(Error("KS appl. has an illegal version, \r\n\trecompile and reload the KS appl."));
            break;
        case KSD_RC_INCFILE_NOT_FOUND: lines.push_back(Error("Include file not found, check directory settings.")); break;
        case KSD_RC_KSA_NOT_LOADED_ERR:
            lines.push_back(Error("KS appl. not loaded, \r\n\tload KS appl. onto target first."));
            break;
        case KSD_RC_KSI_NOT_LOADED_ERR:
            lines.push_back(Error("KS interpreter not found, \r\n\tload KSI onto target first."));
            break;
        case KSD_RC_IVPARAM:
            lines.push_back(Error("Wasn't able to load the debug info file due to an \r\n\tinvalid parameter, check all "
                                  "the settings and try again."));
            break;
        case KSD_RC_FATAL: lines.push_back(Error("FATAL Error: Please inform the developers.")); break;
        case KSD_BAS_COM_NOCONN_ERR:
            lines.push_back(Error("Wasn't able to connect to the debugging platform, \r\n\tcheck if platform is up and "
                                  "running and try again."));
            break;
        case KSD_RC_SIM_IN_USE:
            lines.push_back(Error("Wasn't able to connect to the debugging platform: \r\n\tORVSim is in use by "
                                  "another debugger, end that debug session and try again."));
            break;
        case KSD_BAS_COM_TIME_OUT_ERR: lines.push_back(Error(kTimeOut)); break;
        case KSD_RC_SEC_TIME_OUT_ERR: lines.push_back(Error(kTimeOutTwice)); break;
        case KSD_RC_SYS_FILE_NOT_FOUND:
            lines.push_back(Error("Cannot find system function debug info file.\r\n"));
            lines.push_back(Info("Check existence and the path setting in the Project Preferences."));
            break;
        case KSD_RC_KSD_FILE_NOT_FOUND:
            lines.push_back(Error("Cannot find the application debug info file.\r\n"));
            lines.push_back(Info("Maybe the program has not been compiled successfully."));
            break;
        case KSD_RC_PARSE_ERR:
            lines.push_back(Error("Couldn't read a symbol file successfully.\r\n\tIf a recompilation/restart doesn't "
                                  "help, please inform the developers."));
            break;
        default: lines.push_back(Unexpected(code)); break;
        }
        disconnect = code != 0;
        break;
    case DC_START:
    case DC_RESTART:
        switch (code) {
        case 0:
            view.SetConnected(true);
            view.OpenEntryPoint();
            lines.push_back(Info(command == DC_START ? "Start the application on the target now."
                                                     : "Debug session restarted."));
            break;
        case KSD_RC_INV_EP:
            // An invalid entry point on start writes no line; the user is asked whether to open
            // the preferences, and the view still disconnects.
            if (view.AskEditPreferences(kNoEntryPointQuestion))
                view.OpenDebugPreferences();
            break;
        case KSD_BAS_COM_TIME_OUT_ERR: lines.push_back(Error(kTimeOut)); break;
        case KSD_RC_SEC_TIME_OUT_ERR: lines.push_back(Error(kTimeOutTwice)); break;
        // A start refused for want of a session writes nothing but still disconnects.
        case KSD_BAS_KSDS_NO_SESSION_ERR: break;
        default: lines.push_back(Unexpected(code)); break;
        }
        disconnect = code != 0;
        break;
    case DC_STOP:
        switch (code) {
        case 0: lines.push_back(Info("Debug session terminated.")); break;
        case KSD_BAS_KSDS_NO_SESSION_ERR: lines.push_back(Info(kNoSession)); break;
        case KSD_BAS_COM_TIME_OUT_ERR: lines.push_back(Error(kTimeOut)); break;
        case KSD_RC_SEC_TIME_OUT_ERR: lines.push_back(Error(kTimeOutTwice)); break;
        default: lines.push_back(Unexpected(code)); break;
        }
        disconnect = true;
        break;
    case DC_REMOVE:
        switch (code) {
        case 0: break;
        case KSD_BAS_COM_NOCONN_ERR:
            lines.push_back(Error("Wasn't able to connect to the debugging platform.\r\n"));
            lines.push_back(Info("Check if platform is up and running and try again."));
            break;
        case KSD_RC_SIM_IN_USE:
            lines.push_back(Error("Wasn't able to connect to the debugging platform.\r\n"));
            lines.push_back(Info("ORVSim is in use by another debugger, end that debug session and try again."));
            break;
        case KSD_BAS_COM_TIME_OUT_ERR: lines.push_back(Error(kTimeOut)); break;
        case KSD_RC_SEC_TIME_OUT_ERR: lines.push_back(Error(kTimeOutTwice)); break;
        default: lines.push_back(Unexpected(code)); break;
        }
        disconnect = true;
        break;
    case DC_RUN:
    case DC_HALT:
    case DC_STEP_OVER: RunResult(code, "\t", lines); break;
    case DC_STEP:
        // A step drops the tab only in the text for the secondary time-out.
        if (code == KSD_RC_SEC_TIME_OUT_ERR)
            RunResult(code, "", lines);
        else
            RunResult(code, "\t", lines);
        break;
    case DC_STEP_OUT: RunResult(code, "", lines); break;
    case DC_RUN_TO_CURSOR:
    case DC_SET_NEXT:
        if (code == KSD_RC_IVPOS)
            lines.push_back(Error(command == DC_RUN_TO_CURSOR ? "Invalid position to run to."
                                                              : "Invalid position to set next statement."));
        else
            RunResult(code, "\t", lines);
        break;
    case DC_EXITED:
        lines.push_back(Info("Application exited on the target."));
        lines.push_back(Info("Debug session terminated."));
        view.ShowOutputBar();
        disconnect = true;
        break;
    case DC_WATCH_CHANGE: {
        // The failed expression comes from the watch document, quoted, for the messages below.
        const std::string quoted = "\"" + watches.LastFailedExpression() + "\"";
        switch (code) {
        case 0: break;
        case KSD_BAS_KSDS_TABLE_FULL_ERR:
            lines.push_back(Error(quoted + " cannot be registered, because the WVar table is full.\r\n"));
            lines.push_back(Info("Either, delete first another watch variable or\r\n\tincrease the table size in the "
                                 "project preferences dialog."));
            break;
        case KSD_RC_WVEXISTS: lines.push_back(Error(quoted + " is registered already.")); break;
        case KSD_RC_IVIDENT: lines.push_back(Error(quoted + " is an invalid identifier.")); break;
        case KSD_RC_NOVAR: lines.push_back(Error(quoted + " is not a variable.")); break;
        case KSD_RC_IVARRDIM:
            lines.push_back(Error("Index value(s) is(are) invalid, \n\tonly constants inside the limits are allowed."));
            break;
        case KSD_RC_IVSTRUCTCOMP: lines.push_back(Error(quoted + " is an invalid structure element.")); break;
        case KSD_BAS_COM_TIME_OUT_ERR: lines.push_back(Error(kTimeOut)); break;
        case KSD_RC_SEC_TIME_OUT_ERR: lines.push_back(Error(kTimeOutTwice)); break;
        default: lines.push_back(Unexpected(code)); break;
        }
        break;
    }
    case DC_SELECT_FRAME:
        if (code == KSD_RC_IVPARAM)
            lines.push_back(Error("Only the halted routine can be shown: the target reports no other frames."));
        else
            RunResult(code, "\t", lines);
        break;
    case DC_QUICK_WATCH: {
        std::string expression, value;
        watches.GetQuickWatch(expression, value);
        // The expression and value are read back from the watch document, where Perform stored
        // them.
        if (code == 0)
            lines.push_back("QUICKWATCH: " + expression + " = " + value);
        else
            lines.push_back(Error("Value of identifier \"" + expression + "\" is unretrievable."));
        break;
    }
    default: break;
    }
    if (disconnect)
        view.SetConnected(false);
    KSActivityState to = kActivityIdle;
    // The activity changes only when AfterResult gives a new state for this command and code.
    if (KSActivity::AfterResult(command, code, to))
        view.ActivityAfterResult(to);
    if (!lines.empty()) {
        for (const std::string& l : lines)
            view.WriteLine(l);
        view.WriteLine("");
    }
}
