// ksdb: the Kestrel debugger on a terminal.  A line-oriented front end over
// the same debug session service that KSStudio draws: the Debug tab's lines
// are printed as the output window would receive them.
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "project/CKSProjectDoc.h"
#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "debugger/KSCondition.h"
#include "debugger/KSVariables.h"
#include "core/KSDebugProject.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSDexWrapper.h"
#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"
#include "link/KSPorts.h"
#include "link/KSProtocol.h"
#include "util/KSSearchList.h"

namespace {

// Exit statuses as the usage text gives them: 0 when every command succeeded, 1 once any command
// failed (Main keeps reading commands after that), and 2 for command-line or project errors before
// any session exists.
constexpr int kExitOk = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUsage = 2;

// Printed by --help, by the help command and after each command-line error; it also documents the
// condition syntax and hit rules that Execute accepts.
const char kUsage[] =
    "usage: ksdb [OPTIONS] PROJECT.ksp\n"
    "\n"
    "Debugs the Kestrel application of a project on the instrument simulator\n"
    "(orvsim) or on an instrument behind a serial line.  Commands are read from\n"
    "the terminal (with history) or from standard input, one per line; the\n"
    "debugger's messages are printed as KSStudio's Debug tab shows them.\n"
    "\n"
    "Commands:\n"
    "  load                  load the debug information and start the session\n"
    "  restart               start the session again at the entry point\n"
    "  stop                  end the session\n"
    "  remove                remove the debug data from the target\n"
    "  run, continue         let the application run\n"
    "  halt                  halt the running application\n"
    "  step                  step into\n"
    "  next                  step over calls\n"
    "  finish                step out of the routine\n"
    "  until FILE:LINE       run to that line\n"
    "  jump FILE:LINE        make that line the next statement\n"
    "  break FILE:LINE [if COND]\n"
    "                        set a breakpoint, halting only when COND holds\n"
    "  tbreak FILE:LINE [if COND]\n"
    "                        a breakpoint removed at its first halt\n"
    "  logpoint FILE:LINE MESSAGE\n"
    "                        print MESSAGE ({EXPR} replaced by its value) at\n"
    "                        every pass, never halting\n"
    "  condition N [COND]    give breakpoint N a condition (none: remove it)\n"
    "  ignore N COUNT        let breakpoint N pass COUNT hits before it halts\n"
    "  hits N =C|>=C|%C|off|reset\n"
    "                        halt on hit C only, from hit C on, on every C-th\n"
    "                        hit, on every hit; reset counts from 0 again\n"
    "  enable N, disable N   switch breakpoint N on or off, keeping it\n"
    "  clear FILE:LINE       clear a breakpoint\n"
    "  delete [N]            clear breakpoint N, or every breakpoint\n"
    "  print EXPR            show a variable (quick watch); an array or\n"
    "                        record with its elements or fields\n"
    "  set EXPR = VALUE      change a variable\n"
    "  display EXPR          print EXPR at every halt (undisplay EXPR: no more)\n"
    "  info locals           the halted routine's parameters and locals\n"
    "  info globals          the program's global variables\n"
    "  hex on|off            Integers also in hexadecimal\n"
    "  backtrace, bt         the call stack, innermost frame first\n"
    "  frame N, up, down     select a frame: print, info locals and watches\n"
    "                        read it\n"
    "  watch EXPR            add a watch; a watch that changed is shown at\n"
    "                        every halt\n"
    "  unwatch EXPR          remove a watch\n"
    "  watches               list the watches with their values\n"
    "  catch on|off          error catching\n"
    "  info breakpoints      list the breakpoints with their numbers,\n"
    "                        conditions, hit counts and rules\n"
    "  help                  this list\n"
    "  quit                  end the session and leave\n"
    "\n"
    "String values show control characters escaped (\\r, \\t, \\x01, \\\\), and\n"
    "set takes them so.  A condition compares variables and constants with\n"
    "=, <>, <, <=, >, >= joined by And, Or, Not and parentheses, as Kestrel\n"
    "does: k = 1000 And gName <> \"\", Not gFlag.  A hit is a pass with the\n"
    "condition true; a condition that cannot be evaluated halts and says why.\n"
    "\n"
    "load, restart and the run commands wait until the application has halted,\n"
    "exited or the command failed.  End of input ends the session.\n"
    "\n"
    "Options:\n"
    "  --port ORVSim|DEVICE  the simulator (default: the project's port) or a\n"
    "                        serial device such as /dev/ttyUSB0\n"
    "  --speed N             the project's speed setting: 0 19200, 1 9600,\n"
    "                        2 4800, 3 2400 baud\n"
    "  --timeout SECONDS     longest wait for the target (default 30)\n"
    "  --reply-timeout MS    longest wait for one reply on the link (default 810)\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 all commands done, 1 a command failed or timed out (the\n"
    "session goes on), 2 wrong command line or unreadable project.\n";

// Everything the worker hands over, queued for the main thread.
struct Event {
    // A Result uses command and code, a Line uses text, and a Position puts the file name in text
    // with line and state; fields a kind does not use keep their defaults.
    enum Kind { Result, Line, Position } kind;
    int command = 0;
    std::uint16_t code = 0;
    std::string text;
    long line = 0;
    char state = char(kDcalStateHalted);
};

// The receiver the worker calls from its own thread: each callback becomes an Event pushed under
// the mutex, and the main thread pops the events in arrival order, so all printing and document
// updates happen on the main thread.
class Queue : public DebugSessionReceiver {
public:
    void PostResult(int command, std::uint16_t code) override { Push(Event{Event::Result, command, code, {}, 0, 0}); }
    void OutputLine(const std::string& line) override { Push(Event{Event::Line, 0, 0, line, 0, 0}); }
    void ShowPosition(const std::string& file, long line, char state) override
    {
        Push(Event{Event::Position, 0, 0, file, line, state});
    }
    // Blocks until an event is queued or `until` passes, and returns false only on time-out with
    // the queue still empty; with `until` set to now, as Drain passes it, it returns at once on an
    // empty queue.
    bool Pop(Event& e, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate form ignores spurious wakeups and returns at once when events were queued
        // before the wait began.
        if (!m_cv.wait_until(lock, until, [this] { return !m_events.empty(); }))
            return false;
        e = std::move(m_events.front());
        m_events.pop_front();
        return true;
    }

private:
    void Push(Event e)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(std::move(e));
        }
        // The lock is released before the notify, so a woken waiter does not block again on a
        // mutex the pusher still holds.
        m_cv.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Event> m_events;
};

// Owns the whole session: the watch and breakpoint documents the worker reads, the queue it writes
// to, and the worker itself. Commands are raised to the worker and their results come back through
// the queue, which WaitResult and WaitHalt pump, handing every event to Handle.
class Debugger : public DebugResultView {
public:
    // The wrapper, documents and queue are declared before m_worker, so they are built before the
    // worker that takes them; the worker's thread starts only once all of them exist.
    Debugger(CKSProjectDoc& project, unsigned timeoutSec)
        : m_project(project), m_timeout(timeoutSec), m_wrapper(&DEX::Instance()),
          m_worker(m_wrapper, m_watches, m_breakpoints, m_queue)
    {
        m_worker.Start();
    }
    // Stopping the worker in the destructor body runs before any member is destroyed, so the
    // worker thread never posts into a destroyed queue or reads a freed document.
    ~Debugger() { m_worker.Stop(); }

    // ---- DebugResultView
    void WriteLine(const std::string& line) override { Print(line); }
    // Finish and the catch command use this to decide whether the target has to be told anything.
    void SetConnected(bool on) override { m_connected = on; }
    void ActivityAfterResult(KSActivityState) override {}
    // Notes that the result handling raised a start, which tells WaitHalt whether a successful
    // load will go on to a halt.
    void RaiseCommand(int command) override
    {
        if (command == DC_START)
            m_startRaised = true;
        Raise(command);
    }
    // A terminal has no dialog: the question is printed and answered no.
    bool AskEditPreferences(const std::string& question) override
    {
        Print(question);
        return false;
    }

    // Defined after the free helpers below; returns false when the command failed and sets quit
    // for quit or q.
    bool Execute(const std::string& line, bool& quit);

    // Every command goes with the project's settings as they are now.
    void Raise(int command) { m_worker.Raise(command, KSDebugSettingsOf(m_project)); }

    // Runs once input ends or quit was typed; a stop goes out only while a link or session exists,
    // and its result is awaited so the target is stopped before the worker is shut down.
    void Finish()
    {
        if (m_connected || m_worker.SessionActive()) {
            Raise(DC_STOP);
            WaitResult(DC_STOP);
        }
    }

private:
    // Each line is flushed at once, so output keeps its order with readline's prompt and reaches a
    // pipe reader without delay.
    void Print(const std::string& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Messages of ksdb itself carry this prefix, which sets them apart from the target's #ERROR
    // lines.
    void Error(const std::string& text) { Print("ksdb: " + text); }

    // Handles one event; the result's command and code come back.
    void Handle(const Event& e)
    {
        // Line events print, Position events show the halt, and Result events are routed by
        // command below, most of them through HandleDebugResult, which writes the Debug tab's
        // lines back through WriteLine.
        switch (e.kind) {
        case Event::Line: Print(e.text); break;
        case Event::Position: ShowHalt(e.text, e.line, e.state); break;
        case Event::Result:
            // The load's results go to the project before the generic handling runs.
            if (e.command == DC_LOAD)
                KSTakeLoadResults(m_worker.Results(), m_project);
            // Only notify and exited change the halted flag; any other result leaves it as it was.
            if (e.command == DC_NOTIFY || e.command == DC_EXITED)
                m_halted = e.command == DC_NOTIFY;
            // A halt also refreshes the watches: refused ones drop out, then changed watches
            // print, then every display expression, in that order.
            if (e.command == DC_NOTIFY) {
                HandleDebugResult(e.command, e.code, m_watches, *this);
                DropRefusedWatches();
                ShowChangedWatches();
                ShowDisplays();
                break;
            }
            // While ShowDisplays raises its own quick watches, their results must not print the
            // generic quick-watch line.
            if (e.command == DC_QUICK_WATCH && m_displaying)
                break;  // the display prints its own line
            // Hexadecimal is added only to a successful quick watch, before HandleDebugResult
            // prints its value.
            if (e.command == DC_QUICK_WATCH && e.code == 0 && m_hex)
                AddHex();
            // m_typedValue is non-empty only while a set waits, so a parameter error there is
            // reported with the value the user typed.
            if (e.command == DC_QUICK_WATCH && e.code == KSD_RC_IVPARAM && !m_typedValue.empty()) {
                // the value typed for `set` does not fit the variable's type
                Print("#ERROR - Invalid value entry: " + m_typedValue);
                Print("");
                break;
            }
            HandleDebugResult(e.command, e.code, m_watches, *this);
            break;
        }
    }

    // A watch the target refused because its variable is watched already
    // leaves the list: the list holds no second, broken entry for it.
    void DropRefusedWatches()
    {
        // A watch counts as refused when it failed with the already-registered text; its key also
        // leaves m_shown, so no last-shown value outlives it.
        for (const WatchRow& row : m_watches.Rows())
            if (row.state == WS_FAILED && row.value == kWatchAlreadyRegistered) {
                m_watches.RemoveByKey(row.key);
                m_shown.erase(row.key);
                Print("#ERROR - \"" + row.name + "\" is registered already.");
                Print("");
            }
    }

    // Every watch whose value text differs from the one shown last, as the
    // Watch window marks it.
    void ShowChangedWatches()
    {
        // m_shown maps a watch's key to the value text printed last: a watch with no entry or
        // other text prints, and its text is remembered. With "5" shown and "6" now, "watch k = 6"
        // prints; at the next halt still at "6", nothing prints.
        for (const WatchRow& row : m_watches.Rows()) {
            // Removed watches are skipped and keep whatever entry m_shown has for them.
            if (KSWatchRemoved(row.state))
                continue;
            auto it = m_shown.find(row.key);
            if (it != m_shown.end() && it->second == row.value)
                continue;
            m_shown[row.key] = row.value;
            Print("watch " + row.name + " = " + row.value);
        }
    }

    void ShowHalt(const std::string& file, long line, char state)
    {
        // The worker's results describe the latest halt in full; that description is used only
        // when it matches the place this event carried.
        KSHaltPosition at = m_worker.Results().Position();
        if (at.file != file || at.line != line || at.state != state) {
            // a later halt overtook this one: only its place is known
            at = KSHaltPosition{};
            at.file = file;
            at.line = line;
            at.state = state;
        }
        Print(KSHaltLine(at));
        ShowSource(file, line);
    }

    void ShowSource(const std::string& file, long line)
    {
        // Nothing prints when the source line cannot be found.
        std::string text;
        if (SourceLine(file, line, text))
            Print(std::to_string(line) + "\t" + text);
    }

    bool SourceLine(const std::string& file, long line, std::string& text)
    {
        namespace fs = std::filesystem;
        // Backslash separators become slashes so std::filesystem splits the path here:
        // "src\main.ks" becomes "src/main.ks".
        std::string name = file;
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // Tried in order: the name as given, then under the project's source path, then under each
        // include directory.
        std::vector<fs::path> tries{fs::path(name), fs::path(m_project.GetSourcePath()) / name};
        for (const std::string& d : SplitSearchList(m_project.GetIncludePath()))
            tries.push_back(fs::path(d) / name);
        // The first file that opens decides: when it is shorter than `line`, the search ends with
        // false instead of trying the next place.
        for (const fs::path& p : tries) {
            std::ifstream in(p);
            if (!in)
                continue;
            std::string l;
            // Lines count from 1; getline drops the '\n', but a file with CRLF ends leaves a '\r',
            // which is removed below.
            for (long n = 1; std::getline(in, l); ++n)
                if (n == line) {
                    if (!l.empty() && l.back() == '\r')
                        l.pop_back();
                    text = l;
                    return true;
                }
            return false;
        }
        return false;
    }

    std::chrono::steady_clock::time_point Deadline() const
    {
        // The time-out, in seconds from --timeout (default 30), starts again for each wait, not
        // once per command.
        return std::chrono::steady_clock::now() + std::chrono::seconds(m_timeout);
    }

    // Pumps events until the command's result came; its code, or -1 on time-out.
    int WaitResult(int command)
    {
        // One deadline covers the whole wait: events for other commands do not extend it.
        auto until = Deadline();
        Event e;
        // Every event met on the way is handled, printed and halts shown, even when it belongs to
        // another command.
        while (m_queue.Pop(e, until)) {
            Handle(e);
            if (e.kind == Event::Result && e.command == command)
                return e.code;
        }
        // On time-out the caller gets -1, which it treats as failure like any non-zero code.
        Error("timed out waiting for the target");
        return -1;
    }

    // Pumps events until the application halted or exited, or a result of
    // `failing` commands reports an error.
    bool WaitHalt(std::initializer_list<int> failing)
    {
        auto until = Deadline();
        Event e;
        while (m_queue.Pop(e, until)) {
            Handle(e);
            if (e.kind != Event::Result)
                continue;
            // A halt or an exit ends the wait as success.
            if (e.command == DC_NOTIFY || e.command == DC_EXITED)
                return e.command == DC_NOTIFY || e.command == DC_EXITED;
            // For load, `failing` holds both load and start, so a start that fails after a good
            // load ends the wait with false.
            for (int f : failing)
                if (e.command == f && e.code != 0)
                    return false;
            // A successful load after which the handling raised no start will not halt, so the
            // wait stops here instead of running into the time-out; RaiseCommand sets
            // m_startRaised while Handle processes the load result just above.
            if (e.command == DC_LOAD && e.code == 0 && !m_startRaised)
                return false;
        }
        Error("timed out waiting for the target");
        return false;
    }

    // Anything that came in meanwhile (a halt while the user typed).
    void Drain()
    {
        Event e;
        // A deadline of now makes Pop return at once on an empty queue, so Drain never blocks.
        while (m_queue.Pop(e, std::chrono::steady_clock::now()))
            Handle(e);
    }

    bool RunCommand(int command)
    {
        // The command's own result comes first; only when it succeeded does the wait go on to the
        // halt or exit.
        Raise(command);
        int code = WaitResult(command);
        if (code != 0)
            return false;
        // A run to a line that the worker reports as idle does not run the application, so no halt
        // is awaited.
        if (command == DC_RUN_TO_CURSOR && m_worker.LastRunToLineIdle())
            return true;
        return WaitHalt({});
    }

    bool ParsePosition(const std::string& arg, std::string& file, long& line)
    {
        std::size_t colon = arg.rfind(':');
        // Refuses input without a colon, with an empty file (":12") or with an empty line
        // ("f.ks:").
        if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
            return false;
        char* end = nullptr;
        long n = std::strtol(arg.c_str() + colon + 1, &end, 10);
        // The rest must be digits only, giving a line from 1 to 0xFFFE: "f.ks:12x" and "f.ks:0"
        // are refused.
        if (*end != '\0' || n < 1 || n > 0xFFFE)
            return false;
        file = arg.substr(0, colon);
        line = n;
        return true;
    }

    // Without an active session, breakpoint edits stay in the document and this succeeds at once;
    // with one, the changed list is sent and its result awaited.
    bool Breakpoints()
    {
        if (!m_worker.SessionActive())
            return true;
        Raise(DC_BREAKPOINTS);
        return WaitResult(DC_BREAKPOINTS) == 0;
    }

    // An Integer value of the quick watch also in hexadecimal (a Double
    // always shows its decimal point, so digits alone are an Integer).
    void AddHex()
    {
        std::string expression, value;
        m_watches.GetQuickWatch(expression, value);
        // Index of the first digit: 1 after a leading minus sign, 0 otherwise.
        const std::size_t digits = value.rfind('-', 0) == 0 ? 1 : 0;
        // Only an optional minus sign with decimal digits, at most 11 characters in all, counts as
        // an Integer; "3.5", "" and "-" stay as they are, while "-42" (first digit at 1, three
        // characters) is rewritten with its hexadecimal form.
        if (value.size() <= digits || value.size() > 11 ||
            value.find_first_not_of("0123456789", digits) != std::string::npos)
            return;
        m_watches.SetQuickWatch(expression,
                                CKSVariablesDoc::FormatInteger(static_cast<std::int32_t>(std::stol(value)), true));
    }

    // Every `display` expression, printed after each halt.
    void ShowDisplays()
    {
        // m_displaying blocks re-entry, since the quick watches below are awaited with WaitResult,
        // whose handled events may include another halt that calls ShowDisplays.
        if (m_displays.empty() || m_displaying)
            return;
        m_displaying = true;
        for (const std::string& expression : m_displays) {
            // Each expression goes through the quick-watch slot, replacing whatever a print left
            // there.
            m_watches.SetQuickWatch(expression, "");
            Raise(DC_QUICK_WATCH);
            const int code = WaitResult(DC_QUICK_WATCH);
            std::string e, value;
            m_watches.GetQuickWatch(e, value);
            // An expression that failed to evaluate shows kWatchNoValue in place of a value.
            Print("display " + expression + " = " + (code == 0 ? value : std::string(kWatchNoValue)));
        }
        m_displaying = false;
    }

    // Asks the worker for a Variables list and waits for it.
    bool AskVariables(const KSVariablesRequest& request, KSVariablesAnswer& answer)
    {
        // The request is registered before the command is raised, so the worker finds it when it
        // runs DC_VARIABLES; the ticket picks this request's answer afterwards.
        const std::uint32_t ticket = m_worker.Variables().Ask(request);
        Raise(DC_VARIABLES);
        if (WaitResult(DC_VARIABLES) != 0)
            return false;
        answer = m_worker.Variables().Answer(ticket);
        // False when the command failed or the answer is not done; the callers check answer.code
        // themselves.
        return answer.done;
    }

    // A row prints as "name: type = value", with the indent in front.
    static std::string RowText(const KSVariableRow& row, const std::string& indent)
    {
        return indent + row.name + ": " + row.type + " = " + row.value;
    }

    bool ListVariables(KSVariableScope scope)
    {
        // m_halted is false before the first halt and after an exit; variable lists need a halted
        // target.
        if (!m_halted) {
            Print("INFO - No debug session active.");
            return false;
        }
        KSVariablesRequest request;
        request.scope = scope;
        request.hex = m_hex;
        KSVariablesAnswer answer;
        if (!AskVariables(request, answer))
            return false;
        if (answer.code != 0) {
            Print(std::string("#ERROR - ") + KsdRcMessage(answer.code));
            return false;
        }
        // An empty list still counts as success.
        if (answer.rows.empty())
            Print(scope == KSVariableScope::Locals ? "no locals" : "no globals");
        for (const KSVariableRow& row : answer.rows)
            Print(RowText(row, ""));
        return true;
    }

    // An array or record with its elements or fields (the first page of an
    // array); false when the expression names neither.
    bool PrintExpanded(const std::string& expression, bool& ok)
    {
        KSVariablesRequest request;
        // Children asks for the expression's elements or fields; a scalar yields an error or no
        // rows, and print falls back to the quick watch.
        request.scope = KSVariableScope::Children;
        request.expression = expression;
        request.hex = m_hex;
        KSVariablesAnswer answer;
        if (!AskVariables(request, answer) || answer.code != 0 || answer.rows.empty())
            return false;
        Print(expression + " = {");
        for (const KSVariableRow& row : answer.rows)
            Print(RowText(row, "  "));
        // A list exactly one page long may be cut short, so a hint follows it.
        if (answer.rows.size() == static_cast<std::size_t>(kVariablesPage))
            Print("  ... (print one element to see the others)");
        Print("}");
        // ok is set only when the expansion was printed.
        ok = true;
        return true;
    }

    bool ShowFrames()
    {
        if (!m_halted) {
            Print("INFO - No debug session active.");
            return false;
        }
        // The frames come from the worker's Variables store; listing them sends nothing to the
        // target.
        const std::vector<DexFrame> frames = m_worker.Variables().Frames();
        const int selected = m_worker.Variables().SelectedFrame();
        for (std::size_t i = 0; i < frames.size(); ++i)
            Print(FrameText(frames[i], static_cast<int>(i), static_cast<int>(i) == selected));
        return true;
    }

    static std::string FrameText(const DexFrame& f, int index, bool selected)
    {
        // The selected frame is marked with ">", as in ">#0  Main at main.ks:12".
        return std::string(selected ? ">" : " ") + "#" + std::to_string(index) + "  " + f.routine + " at " + f.file +
               ":" + std::to_string(f.line);
    }

    bool SelectFrame(int index)
    {
        if (!m_halted) {
            Print("INFO - No debug session active.");
            return false;
        }
        const std::vector<DexFrame> frames = m_worker.Variables().Frames();
        // Frame 0 is the innermost; an index outside the list is refused.
        if (index < 0 || static_cast<std::size_t>(index) >= frames.size()) {
            Error("no frame " + std::to_string(index) + " (frames 0 to " + std::to_string(frames.size() - 1) + ")");
            return false;
        }
        // The worker gets the index first and the select command then acts on it; print, info
        // locals and the watches then read that frame.
        m_worker.SetFrame(index);
        Raise(DC_SELECT_FRAME);
        if (WaitResult(DC_SELECT_FRAME) != 0)
            return false;
        const DexFrame& f = frames[static_cast<std::size_t>(index)];
        Print(FrameText(f, index, true));
        ShowSource(f.file, f.line);
        return true;
    }

    // A reference: the project must outlive the Debugger.
    CKSProjectDoc& m_project;
    // Seconds that each wait for the target may last.
    unsigned m_timeout;
    // Built over the DEX singleton, whose reply time-out Main may already have set.
    DexWrapper m_wrapper;
    CKSWatchDoc m_watches;
    CKSBreakPointDoc m_breakpoints;
    Queue m_queue;
    // Declared after every member it takes, so it is built last and destroyed first.
    DebugWorker m_worker;
    bool m_connected = false;
    bool m_halted = false;
    // Cleared by load and set by RaiseCommand when a start is raised.
    bool m_startRaised = false;
    std::string m_typedValue;  // of a `set` under way
    // Keyed by the watch documents' keys; ShowChangedWatches compares against these texts.
    std::map<std::uint32_t, std::string> m_shown;  // value text of each watch as last printed
    // Kept in the order added, each expression once.
    std::vector<std::string> m_displays;
    // True only while ShowDisplays runs.
    bool m_displaying = false;
    // Switched by hex on|off; AddHex and the variable requests read it.
    bool m_hex = false;

};

// A decimal count of a command.
bool Count(const std::string& text, long& value)
{
    // At most nine digits keeps stol within range even for a 32-bit long; signs, spaces and the
    // empty string are refused: "12" passes, "-1" and "1e3" fail.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stol(text);
    return true;
}

// Breakpoint numbers start at 1, so "0" is refused.
bool BreakpointNumber(const std::string& text, std::uint32_t& n)
{
    long value = 0;
    if (!Count(text, value) || value < 1)
        return false;
    n = static_cast<std::uint32_t>(value);
    return true;
}

std::string Trim(const std::string& s)
{
    // Space, tab, CR and LF are trimmed; an all-blank string gives "".
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool Debugger::Execute(const std::string& input, bool& quit)
{
    // Events that came in while the user typed, such as a halt after a run, print before this
    // command's output.
    Drain();
    std::string line = Trim(input);
    // Blank lines and lines starting with '#' are comments and succeed.
    if (line.empty() || line[0] == '#')
        return true;
    // cmd is the first word and arg the trimmed rest; without whitespace, substr up to npos takes
    // the whole line as cmd.
    std::size_t space = line.find_first_of(" \t");
    std::string cmd = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : Trim(line.substr(space));
    // Commands that take no argument print an error and fail when one was given.
    auto noArg = [&]() {
        if (!arg.empty()) {
            Error(cmd + " takes no argument");
            return false;
        }
        return true;
    };

    // quit is set before the argument check, so "quit x" still leaves, but the command counts as
    // failed.
    if (cmd == "quit" || cmd == "q") {
        quit = true;
        return noArg();
    }
    if (cmd == "help") {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (cmd == "load") {
        if (!noArg())
            return false;
        // Cleared before the load goes out, so only a start raised by this load's result counts in
        // WaitHalt.
        m_startRaised = false;
        Raise(DC_LOAD);
        // Waits for the first halt; a failed load or start ends the wait as failure.
        return WaitHalt({DC_LOAD, DC_START});
    }
    if (cmd == "restart") {
        if (!noArg())
            return false;
        Raise(DC_RESTART);
        return WaitHalt({DC_RESTART});
    }
    if (cmd == "stop" || cmd == "remove") {
        if (!noArg())
            return false;
        int c = cmd == "stop" ? DC_STOP : DC_REMOVE;
        Raise(c);
        return WaitResult(c) == 0;
    }
    // Every alias maps to one worker command, run through RunCommand.
    static const std::pair<const char*, int> kRun[] = {
        {"run", DC_RUN}, {"continue", DC_RUN}, {"c", DC_RUN}, {"halt", DC_HALT}, {"step", DC_STEP},
        {"s", DC_STEP},  {"next", DC_STEP_OVER}, {"n", DC_STEP_OVER}, {"finish", DC_STEP_OUT},
    };
    for (const auto& [name, command] : kRun)
        if (cmd == name)
            return noArg() && RunCommand(command);
    if (cmd == "until" || cmd == "jump" || cmd == "break" || cmd == "b" || cmd == "clear" || cmd == "tbreak" ||
        cmd == "logpoint") {
        // position defaults to the whole argument; only break, b, tbreak and logpoint split off a
        // rest after it, so "until f.ks:3 x" fails to parse.
        std::string file, position = arg, rest;
        long l = 0;
        const std::size_t gap = arg.find_first_of(" \t");
        if (gap != std::string::npos && (cmd == "break" || cmd == "b" || cmd == "tbreak" || cmd == "logpoint")) {
            position = arg.substr(0, gap);
            rest = Trim(arg.substr(gap));
        }
        if (!ParsePosition(position, file, l)) {
            Error(cmd + " needs FILE:LINE");
            return false;
        }
        if (cmd == "logpoint" || cmd == "tbreak" || cmd == "break" || cmd == "b") {
            std::string condition;
            if (cmd == "logpoint") {
                if (rest.empty()) {
                    Error("logpoint needs FILE:LINE MESSAGE");
                    return false;
                }
            } else if (!rest.empty()) {
                // The rest must begin with "if" in any case followed by a space or tab: "if k = 1"
                // gives the condition "k = 1", while "iffy" or a bare "if" is refused.
                if (rest.size() < 3 || !SameTextNoCase(rest.substr(0, 2), "if") || (rest[2] != ' ' && rest[2] != '\t')) {
                    Error(cmd + " takes FILE:LINE [if CONDITION]");
                    return false;
                }
                condition = Trim(rest.substr(3));
                // Parsed here first so a syntax error fails before any breakpoint is set or
                // changed.
                KSCondition check;
                std::string why;
                if (!check.Parse(condition, why)) {
                    Print("#ERROR - Condition \"" + condition + "\" refused: " + why + ".");
                    return false;
                }
            }
            if (cmd == "logpoint") {
                // The log message, with its {EXPR} parts, is checked the same way before anything
                // changes.
                KSLogMessage check;
                std::string why;
                if (!check.Parse(rest, why)) {
                    Print("#ERROR - Log message refused: " + why + ".");
                    return false;
                }
            }
            // Whether the line had a breakpoint before; Set then creates or keeps it, and NumberAt
            // gives its number either way.
            const bool existed = m_breakpoints.NumberAt(file, static_cast<int>(l)) != 0;
            m_breakpoints.Set(file, static_cast<int>(l), true);
            const std::uint32_t n = m_breakpoints.NumberAt(file, static_cast<int>(l));
            std::string why;
            // `break` gives the breakpoint its condition (or none); a
            // logpoint on it keeps the one it has
            if (cmd != "logpoint" && (!condition.empty() || existed))
                m_breakpoints.SetCondition(n, condition, why);
            // break and tbreak clear any log message, and logpoint sets its own.
            m_breakpoints.SetLogMessage(n, cmd == "logpoint" ? rest : "", why);
            // Only tbreak makes the breakpoint temporary; break and logpoint clear that flag.
            m_breakpoints.SetTemporary(n, cmd == "tbreak");
            Print((cmd == "logpoint" ? "Logpoint " : "Breakpoint ") + std::to_string(n) + " at " + file + ":" +
                  std::to_string(l));
            // a condition the symbols refuse fails the command
            m_breakpoints.TakeRefusals();
            // The refusals taken just before are thrown away, so the check after sending sees only
            // refusals caused by this change.
            const bool done = Breakpoints();
            return done && m_breakpoints.TakeRefusals().empty();
        }
        if (cmd == "until") {
            // until and jump set the cursor that the worker reads for run-to-cursor and set-next.
            m_worker.SetCursor(file, l);
            return RunCommand(DC_RUN_TO_CURSOR);
        }
        if (cmd == "jump") {
            m_worker.SetCursor(file, l);
            Raise(DC_SET_NEXT);
            return WaitResult(DC_SET_NEXT) == 0;
        }
        // Only clear gets this far, so the breakpoint at that place is removed and the change
        // sent.
        m_breakpoints.Set(file, static_cast<int>(l), cmd != "clear");
        return Breakpoints();
    }
    if (cmd == "delete") {
        if (!arg.empty()) {
            std::uint32_t n = 0;
            // A malformed number and a number with no breakpoint both report "no breakpoint N".
            if (!BreakpointNumber(arg, n) || !m_breakpoints.RemoveNumber(n)) {
                Error("no breakpoint " + arg);
                return false;
            }
            return Breakpoints();
        }
        // Every breakpoint is switched off by its file and line, then the whole change is sent
        // once.
        for (const CKSBreakPoint& bp : m_breakpoints.Records())
            m_breakpoints.Set(bp.file, bp.line, false);
        return Breakpoints();
    }
    if (cmd == "condition" || cmd == "ignore" || cmd == "hits" || cmd == "enable" || cmd == "disable") {
        const std::size_t gap = arg.find_first_of(" \t");
        // Without whitespace, the whole argument is the number and rest is empty.
        const std::string number = arg.substr(0, gap);
        const std::string rest = gap == std::string::npos ? "" : Trim(arg.substr(gap));
        std::uint32_t n = 0;
        CKSBreakPoint bp;
        if (!BreakpointNumber(number, n) || !m_breakpoints.GetNumber(n, bp)) {
            Error(number.empty() ? cmd + " needs a breakpoint number" : "no breakpoint " + number);
            return false;
        }
        if (cmd == "condition") {
            std::string why;
            // An empty rest removes the condition, as the usage text promises.
            if (!m_breakpoints.SetCondition(n, rest, why)) {
                Print("#ERROR - Condition \"" + rest + "\" refused: " + why + ".");
                return false;
            }
            // Without a session, the condition stays in the document for the next load.
            if (!m_worker.SessionActive())
                return true;
            m_breakpoints.TakeRefusals();
            const bool done = Breakpoints();
            return done && m_breakpoints.TakeRefusals().empty();
        }
        if (cmd == "enable" || cmd == "disable") {
            if (!rest.empty()) {
                Error(cmd + " takes one breakpoint number");
                return false;
            }
            m_breakpoints.Enable(n, cmd == "enable");
            return Breakpoints();
        }
        KSHitRule rule = KSHitRule::Always;
        long count = 0;
        std::string value = rest;
        if (cmd == "ignore") {
            if (!Count(value, count) || count < 0) {
                Error("ignore needs N COUNT");
                return false;
            }
            // ignore N C passes C hits and halts from hit C+1 on: "ignore 3 2" gives AtLeast with
            // count 3; C of 0 halts on every hit again. The hit count restarts from 0.
            rule = count == 0 ? KSHitRule::Always : KSHitRule::AtLeast;
            ++count;
            m_breakpoints.ResetHits(n);
        } else if (value == "reset") {
            m_breakpoints.ResetHits(n);
            return true;
        } else if (value == "off") {
            rule = KSHitRule::Always;
        } else {
            // The prefix picks the rule: ">=5" is AtLeast 5, "=5" Equal 5, "%5" Multiple 5; a
            // value without a prefix is cleared so the count check below refuses it.
            if (value.rfind(">=", 0) == 0) {
                rule = KSHitRule::AtLeast;
                value = value.substr(2);
            } else if (value.rfind("=", 0) == 0) {
                rule = KSHitRule::Equal;
                value = value.substr(1);
            } else if (value.rfind("%", 0) == 0) {
                rule = KSHitRule::Multiple;
                value = value.substr(1);
            } else {
                value.clear();
            }
            // The count must be at least 1, so "=0" and "%0" are refused.
            if (!Count(Trim(value), count) || count < 1) {
                Error("hits needs N =COUNT, >=COUNT, %COUNT, off or reset");
                return false;
            }
        }
        // ignore and hits end here, changing only the breakpoint document and succeeding without
        // waiting on the target.
        m_breakpoints.SetHitRule(n, rule, count);
        return true;
    }
    if (cmd == "info") {
        if (arg == "locals")
            return ListVariables(KSVariableScope::Locals);
        if (arg == "globals")
            return ListVariables(KSVariableScope::Globals);
        if (arg != "breakpoints") {
            Error("info knows: info breakpoints, info locals, info globals");
            return false;
        }
        // The records are copied into a local list before printing.
        auto records = m_breakpoints.Records();
        if (records.empty())
            Print("no breakpoints");
        for (const CKSBreakPoint& bp : records) {
            // Records whose state marks them gone are left out of the list.
            if (KSBreakPointGone(bp.state))
                continue;
            std::string text = std::to_string(bp.key) + "  " + bp.file + ":" + std::to_string(bp.line);
            if (!bp.condition.empty())
                text += "  if " + bp.condition;
            if (!bp.logMessage.empty())
                text += "  log \"" + bp.logMessage + "\"";
            text += "  hits " + std::to_string(bp.hits);
            if (bp.hitRule != KSHitRule::Always)
                text += ", halts at " + KSHitRuleText(bp.hitRule, bp.hitTarget);
            if (!bp.enabled)
                text += "  disabled";
            if (bp.temporary)
                text += "  once";
            // An enabled breakpoint that is not in the set state is flagged as not placed on the
            // target.
            if (bp.enabled && bp.state != BS_SET)
                text += "  (not set on the target)";
            Print(text);
        }
        return true;
    }
    if (cmd == "hex") {
        if (arg != "on" && arg != "off") {
            Error("hex needs on or off");
            return false;
        }
        // Takes effect at the next print, variable list and display.
        m_hex = arg == "on";
        return true;
    }
    if (cmd == "backtrace" || cmd == "bt" || cmd == "where")
        return noArg() && ShowFrames();
    if (cmd == "frame" || cmd == "up" || cmd == "down") {
        long index = 0;
        // up adds 1, towards outer frames since frame 0 is innermost, and down subtracts 1;
        // SelectFrame refuses a step past either end.
        const int selected = m_worker.Variables().SelectedFrame();
        if (cmd == "frame") {
            // Count takes plain digits only, so a negative frame number is refused here.
            if (!Count(arg, index)) {
                Error("frame needs a frame number");
                return false;
            }
        } else {
            if (!noArg())
                return false;
            index = selected + (cmd == "up" ? 1 : -1);
        }
        return SelectFrame(static_cast<int>(index));
    }
    if (cmd == "display" || cmd == "undisplay") {
        if (arg.empty()) {
            Error(cmd + " needs an expression");
            return false;
        }
        // Displays are matched by their exact text.
        auto it = std::find(m_displays.begin(), m_displays.end(), arg);
        if (cmd == "undisplay") {
            if (it == m_displays.end()) {
                Error("no display " + arg);
                return false;
            }
            m_displays.erase(it);
            return true;
        }
        if (it == m_displays.end())
            m_displays.push_back(arg);
        // While halted, the new expression shows at once: the list is narrowed to it for one
        // ShowDisplays call and then restored, so the others do not print again.
        if (m_halted) {
            const std::vector<std::string> all = m_displays;
            m_displays = {arg};
            ShowDisplays();
            m_displays = all;
        }
        return true;
    }
    if (cmd == "print" || cmd == "p") {
        if (arg.empty()) {
            Error("print needs an expression");
            return false;
        }
        bool expanded = false;
        // When halted, an array or record is expanded first; otherwise the quick watch runs and
        // Handle prints its result.
        if (m_halted && PrintExpanded(arg, expanded))
            return expanded;
        m_watches.SetQuickWatch(arg, "");
        Raise(DC_QUICK_WATCH);
        return WaitResult(DC_QUICK_WATCH) == 0;
    }
    if (cmd == "set") {
        // The first '=' splits, so "set a = b = c" gives the expression "a" and the value "b = c".
        std::size_t eq = arg.find('=');
        std::string expr = eq == std::string::npos ? "" : Trim(arg.substr(0, eq));
        if (expr.empty()) {
            Error("set needs EXPR = VALUE");
            return false;
        }
        std::string value = Trim(arg.substr(eq + 1));
        // Surrounding quotes are stripped: set s = "abc" sends abc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        m_watches.SetQuickWatchEdit(expr, value);
        // Set only for the length of the wait, so Handle recognises this set's error; an empty
        // value is shown as "" in that message.
        m_typedValue = value.empty() ? "\"\"" : value;
        Raise(DC_QUICK_WATCH);
        int code = WaitResult(DC_QUICK_WATCH);
        m_typedValue.clear();
        return code == 0;
    }
    if (cmd == "watch" || cmd == "unwatch") {
        if (arg.empty()) {
            Error(cmd + " needs an expression");
            return false;
        }
        if (cmd == "unwatch") {
            if (!m_watches.Remove(arg)) {
                Error("no watch " + arg);
                return false;
            }
            if (!m_worker.SessionActive())
                return true;
            Raise(DC_WATCH_CHANGE);
            return WaitResult(DC_WATCH_CHANGE) == 0;
        }
        // Names are compared case-insensitively against the watches not removed, before anything
        // is added.
        const std::string quoted = "\"" + arg + "\"";
        for (const WatchRow& row : m_watches.Rows())
            if (!KSWatchRemoved(row.state) && SameTextNoCase(row.name, arg)) {
                Print("#ERROR - " + quoted + " is registered already.");
                Print("");
                return false;
            }
        // GetNumWVars gives the project's watch limit, beyond which Add fails.
        if (!m_watches.Add(arg, arg, m_project.GetNumWVars())) {
            Print(kWatchLimitMessage);
            return false;
        }
        // The key of the watch just added, used to find it again after the change is sent.
        const std::uint32_t key = m_watches.LastKey();
        // Without a session the watch stays in the list and is registered when a session halts.
        if (!m_worker.SessionActive()) {
            Print("INFO - " + quoted + " will be registered when the session halts.");
            Print("");
            return true;
        }
        Raise(DC_WATCH_CHANGE);
        const int code = WaitResult(DC_WATCH_CHANGE);
        for (const WatchRow& row : m_watches.Rows()) {
            if (row.key != key)
                continue;
            // A registered watch prints its value and stores it in m_shown, so the next halt does
            // not report it as changed.
            if (row.state == WS_REGISTERED) {
                m_shown[key] = row.value;
                Print("INFO - " + quoted + " is registered: " + row.value);
                Print("");
            } else if (row.state == WS_FAILED && row.value == kWatchAlreadyRegistered) {
                // refused: the variable is watched under another name
                m_watches.RemoveByKey(key);
            }
        }
        return code == 0;
    }
    if (cmd == "watches") {
        if (!noArg())
            return false;
        // Every row prints with its value text, removed ones included.
        for (const WatchRow& row : m_watches.Rows())
            Print(row.name + "\t" + row.value);
        return true;
    }
    if (cmd == "catch") {
        if (arg != "on" && arg != "off") {
            Error("catch needs on or off");
            return false;
        }
        // The setting is stored in the project so the next load uses it; a connected target is
        // told at once.
        m_project.SetCatchErrors(arg == "on");
        if (!m_connected)
            return true;
        Raise(DC_ERROR_CATCHING);
        return WaitResult(DC_ERROR_CATCHING) == 0;
    }
    Error("unknown command: " + cmd + " (help lists the commands)");
    return false;
}

int Main(int argc, char** argv)
{
    std::string port, projectPath;
    // -1 means no --speed was given, so the project's setting stays.
    int speed = -1;
    long timeout = 30;
    // 0 keeps the link's own reply time-out.
    long replyTimeout = 0;  // the link's own
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argv entry as the option's value, advancing i; returns null, after
        // printing the usage, when the option is last.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ksdb: %s needs a value\n\n%s", name, kUsage);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a == "--port") {
            const char* v = value("--port");
            if (v == nullptr)
                return kExitUsage;
            port = v;
        } else if (a == "--speed" || a == "--timeout" || a == "--reply-timeout") {
            const char* v = value(a.c_str());
            if (v == nullptr)
                return kExitUsage;
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            // Ranges: --timeout 1 to 3600 seconds, --reply-timeout 1 to 60000 ms, --speed 0 to
            // kSpeedSettingCount - 1.
            const long most = a == "--timeout" ? 3600 : 60000;
            // The value must be a whole decimal number: "" and "30s" are refused.
            bool bad = *v == '\0' || *end != '\0' ||
                       (a == "--speed" ? (n < 0 || n >= kSpeedSettingCount) : (n < 1 || n > most));
            if (bad) {
                std::fprintf(stderr, "ksdb: bad value for %s: %s\n\n%s", a.c_str(), v, kUsage);
                return kExitUsage;
            }
            if (a == "--speed")
                speed = static_cast<int>(n);
            else if (a == "--timeout")
                timeout = n;
            else
                replyTimeout = n;
        } else if (!a.empty() && a[0] == '-') {
            // Any other argument starting with '-' is refused, so a project path cannot begin with
            // one.
            std::fprintf(stderr, "ksdb: unknown option %s\n\n%s", a.c_str(), kUsage);
            return kExitUsage;
        } else if (projectPath.empty()) {
            projectPath = a;
        } else {
            std::fprintf(stderr, "ksdb: one project only\n\n%s", kUsage);
            return kExitUsage;
        }
    }
    if (projectPath.empty()) {
        std::fprintf(stderr, "ksdb: no project given\n\n%s", kUsage);
        return kExitUsage;
    }
    // Checked before Load, so a missing file gets this short message instead of a load error.
    if (!std::filesystem::is_regular_file(projectPath)) {
        std::fprintf(stderr, "ksdb: cannot read project %s\n", projectPath.c_str());
        return kExitUsage;
    }
    CKSProjectDoc project;
    if (!project.Load(projectPath)) {
        const std::string& why = project.GetLoadError();
        std::fprintf(stderr, "ksdb: cannot read project %s%s%s\n", projectPath.c_str(), why.empty() ? "" : ". ",
                     why.c_str());
        return kExitUsage;
    }
    // The command line's port and speed take precedence over the project's settings.
    if (!port.empty())
        project.SetDebugPort(port);
    if (speed >= 0)
        project.SetDebugBaudRate(speed);
    // With no port from either the command line or the project, the simulator is used.
    if (project.GetDebugPort().empty())
        project.SetDebugPort(kSimulatorPortName);
    // The link's log goes to stderr, keeping stdout for the debugger's own lines.
    KSLog::SetStream(stderr);
    // Set on the singleton before the Debugger's wrapper is built over it.
    if (replyTimeout > 0)
        DEX::Instance().SetReplyTimeout(static_cast<std::uint32_t>(replyTimeout));

    int status = kExitOk;
    {
        // Constructing the Debugger starts the worker thread; the inner scope makes its destructor
        // stop the worker before Main returns.
        Debugger dbg(project, static_cast<unsigned>(timeout));
        // readline with history is used only when both standard input and output are terminals;
        // otherwise lines come from std::cin, so piped command scripts work.
        const bool tty = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
        for (bool quit = false; !quit;) {
            std::string line;
            if (tty) {
                char* text = ::readline("(ksdb) ");
                // readline returns null at end of input (Ctrl-D), which ends the loop as quit
                // does.
                if (text == nullptr)
                    break;
                line = text;
                std::free(text);
                // Blank lines stay out of the history.
                if (!Trim(line).empty())
                    ::add_history(line.c_str());
            } else if (!std::getline(std::cin, line)) {
                break;
            }
            // A failed command sets status 1 and the loop goes on; status never returns to 0.
            if (!dbg.Execute(line, quit))
                status = kExitCommandFailed;
        }
        // Runs after quit and after end of input alike.
        dbg.Finish();
    }
    return status;
}

}  // namespace

// Forwards to Main, which lives in the anonymous namespace.
int main(int argc, char** argv) { return Main(argc, argv); }
