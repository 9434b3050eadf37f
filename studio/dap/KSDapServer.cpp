/*
 * Serves the Debug Adapter Protocol over a framed channel. A reader thread pushes each incoming
 * message into an Inbox, where the debug worker's results, output lines and positions also arrive.
 * Run's loop pops worker events before messages and passes each request to Dispatch, which raises
 * debug commands on the worker; requests that need an answer pump worker events in WaitResult
 * until that command's result comes. Handle and Halted turn worker results into output, stopped,
 * continued, exited and terminated events. The Impl flags enforce the order initialize, launch or
 * attach, configurationDone, then motions and inspection.
 */
#include "dap/KSDapServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/KSDebugProject.h"
#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "debugger/KSCondition.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSDexWrapper.h"
#include "debugger/KSVariables.h"
#include "link/KSPorts.h"
#include "link/KSProtocol.h"
#include "lsp/KSFraming.h"
#include "project/CKSProjectDoc.h"
#include "project/KSCWrapper.h"
#include "project/KSProjectUI.h"
#include "util/KSReturnCodes.h"
#include "util/KSSearchList.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace ksdap {

namespace {

// The target is shown as a single thread; stopped, continued and threads answers all use this id.
constexpr int kThreadId = 1;
// The exception breakpoint filter offered by Capabilities; setExceptionBreakpoints turns error
// catching on only when this id is among the filters.
constexpr const char* kErrorFilter = "errors";
// Longest wait for the worker's answer to one request.
constexpr auto kAnswerWait = std::chrono::seconds(20);
// How often a running application's target is asked whether it still answers.
constexpr auto kProbeInterval = std::chrono::seconds(3);

// A request that gets an error response.
struct RequestError {
    // Run sends it as the message and the error body's format of the error response.
    std::string message;
};

// What the worker hands over, and the requests the reader thread read.
struct Event {
    // Result, Line and Position come from the worker; Message, BadMessage and InputEnd come from
    // the reader thread.
    enum Kind { Result, Line, Position, Message, BadMessage, InputEnd } kind;
    // Debug command of a Result event.
    int command = 0;
    // Result code of a Result; Handle and the request methods treat 0 as success.
    std::uint16_t code = 0;
    // The output line, the file of a Position, the raw JSON of a Message, or the framing error of
    // a BadMessage.
    std::string text;
    // Line and halt state of a Position; Handle ignores Position events, since Halted reads the
    // position from the worker's results instead.
    long line = 0;
    char state = 0;
};

// The worker's events and the editor's messages meet here; the adapter's
// thread takes the worker's first, so that a request sees every halt that
// came before it.
class Inbox : public DebugSessionReceiver {
public:
    // Called by the worker; each push takes the lock and then wakes the waiter in Pop.
    void PostResult(int command, std::uint16_t code) override { Push(m_worker, Event{Event::Result, command, code, {}, 0, 0}); }
    void OutputLine(const std::string& line) override { Push(m_worker, Event{Event::Line, 0, 0, line, 0, 0}); }
    void ShowPosition(const std::string& file, long line, char state) override
    {
        Push(m_worker, Event{Event::Position, 0, 0, file, line, state});
    }
    // Called by the reader thread. Messages wait in their own queue, so WaitResult, which pops
    // worker events only, never takes a request out of turn.
    void PushMessage(Event e) { Push(m_messages, std::move(e)); }

    // The next event of the worker (or, with `messages`, of either); false on time-out.
    bool Pop(Event& e, bool messages, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate guards against spurious wake-ups. With messages false, a request that
        // arrives during WaitResult stays queued until Run's loop pops it.
        if (!m_cv.wait_until(lock, until, [&] { return !m_worker.empty() || (messages && !m_messages.empty()); }))
            return false;
        // Worker events go first, so a request read after a halt is handled only after that halt's
        // result has been handled.
        std::deque<Event>& from = !m_worker.empty() ? m_worker : m_messages;
        e = std::move(from.front());
        from.pop_front();
        return true;
    }

private:
    void Push(std::deque<Event>& to, Event e)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            to.push_back(std::move(e));
        }
        // Notified after the lock is released; the one condition variable serves both kinds of
        // wait.
        m_cv.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Two queues under one lock: order is kept within each queue, not between worker events and
    // messages.
    std::deque<Event> m_worker, m_messages;
};

// The build has nobody to ask: every question gets its safe answer, and
// the texts shown are kept for the error response.
class AdapterUI : public KSProjectUI {
public:
    // buildOutput keeps the last text ShowBuildOutput got; message keeps the last MessageBox text,
    // which Build puts in its error when the build returns false.
    std::string buildOutput, message;
    Answer MessageBox(const std::string& text, Buttons buttons, Icon) override
    {
        message = text;
        // An Ok-only box is acknowledged; every other question gets No.
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    // Dialogs report false, as if no file was chosen.
    bool OpenFileDialog(const std::string&, const std::string&, std::string&) override { return false; }
    bool SaveFileDialog(const std::string&, const std::string&, std::string&) override { return false; }
    bool ShowProjectPreferences(CKSProjectDoc&, const std::string&, bool) override { return true; }
    std::string ActiveSourceDocument() override { return ""; }
    // A source counts as opened when it is a regular file on disk.
    bool OpenSourceDocument(const std::string& path) override { return fs::is_regular_file(path); }
    void ShowSourcePosition(const std::string&, long, int) override {}
    // Reports success, so a build that asks to save first goes on.
    bool SaveModifiedDocuments() override { return true; }
    void CloseSourceDocuments() override {}
    void RefreshOpenFilesBar() override {}
    void SetWaitCursor(bool) override {}
    void ShowBuildOutput(const std::string& text) override { buildOutput = text; }
};

// What a variables reference names: the locals of a frame, the globals,
// or the elements or fields of one array or record.
struct Container {
    // Locals, Globals or Children; Variables passes it to the worker unchanged.
    KSVariableScope scope;
    // For Children, the expression of the array or record whose members are listed; empty for
    // Locals and Globals.
    std::string expression;
    // Zero-based frame index; Variables and SetVariable select this frame before asking.
    int frame = 0;
};

// Codes meaning the link to the target failed or timed out; with a started session, Handle ends it
// through TargetLost.
bool IsLinkLost(std::uint16_t code)
{
    return code == KSD_BAS_COM_NOCONN_ERR || code == KSD_BAS_COM_TIME_OUT_ERR || code == KSD_RC_SEC_TIME_OUT_ERR;
}

// "5", "=5", ">=5", "%5" as a hit rule; false for anything else.
bool ParseHitCondition(const std::string& text, KSHitRule& rule, long& target)
{
    // Spaces and tabs are dropped first, so "> = 5" reads as ">=5".
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t')
            t += c;
    rule = KSHitRule::Equal;
    // rfind(x, 0) == 0 tests a prefix. No prefix keeps Equal, so "5" and "=5" mean the same.
    if (t.rfind(">=", 0) == 0) {
        rule = KSHitRule::AtLeast;
        t.erase(0, 2);
    } else if (t.rfind("=", 0) == 0) {
        t.erase(0, 1);
    } else if (t.rfind("%", 0) == 0) {
        rule = KSHitRule::Multiple;
        t.erase(0, 1);
    }
    // At most nine digits, so stol cannot overflow a long. "%12" becomes Multiple with 12; "%"
    // alone, "-3" or "5x" is refused.
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    target = std::stol(t);
    // Zero is refused even though target was already set, so callers must not use target after
    // false.
    return target >= 1;
}

}  // namespace

// Holds the adapter's whole state and is also the DebugResultView through which HandleDebugResult
// writes the Debug tab's lines, which become output events.
struct CKSDapServer::Impl : public DebugResultView {
    // Members are built in declaration order, and the worker is declared after the wrapper,
    // watches, breakpoints and inbox it gets, so they all exist when it is constructed; reordering
    // the fields would break this.
    Impl(int in, int out)
        : channel(in, out), wrapper(&DEX::Instance()), worker(wrapper, watches, breakpoints, inbox)
    {
    }

    ksframe::KSFramedChannel channel;
    Inbox inbox;
    DexWrapper wrapper;
    CKSWatchDoc watches;
    CKSBreakPointDoc breakpoints;
    DebugWorker worker;
    CKSProjectDoc project;
    // Keeps numbering and writing of each message together, so seq values go out in order and
    // messages are never interleaved.
    std::mutex sendLock;
    int seq = 0;

    // Set by initialize; every other request before it is refused in Dispatch.
    bool initialized = false;
    bool launched = false;       // launch or attach was accepted
    bool configured = false;     // configurationDone came
    bool connected = false;
    bool sessionStarted = false;  // DC_LOAD raised and not ended since
    bool terminatedSent = false;
    bool stopOnEntry = false;
    bool awaitingEntry = false;  // the next halt is the one at the entry point
    bool pauseAsked = false;
    // True only while SetVariable's quick-watch edit runs, so Handle does not pass that result to
    // HandleDebugResult.
    bool quietQuickWatch = false;
    // True between a stopped event and the next motion, restart or session end; stackTrace,
    // scopes, evaluate and the motions require it.
    bool halted = false;
    // The last motion raised, -1 before any; Halted reports a step when it was one of the step
    // commands.
    int lastMotion = -1;
    // The target is asked now and then whether it still answers while the
    // application runs (by setting its error catcher to what it is): the
    // answers outstanding.  Their lines and results are not the user's.
    int probes = 0;
    // Variables references of the current halt; stale ones are refused.
    std::map<int, Container> containers;
    // References start at 1 because 0 means no children in the protocol. They keep growing across
    // halts, so a number from an earlier halt is never reused and is refused once containers is
    // cleared.
    int nextReference = 1;

    // ---- output

    void Send(json message)
    {
        std::lock_guard<std::mutex> lock(sendLock);
        // seq is set here, so callers build messages without one.
        message["seq"] = ++seq;
        // Compact dump; invalid UTF-8 in texts from the target or the files is replaced instead of
        // throwing.
        channel.Write(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    void Respond(const json& request, const json& body = json::object())
    {
        // request_seq falls back to 0 and command to empty when missing.
        Send({{"type", "response"},
              {"request_seq", request.value("seq", 0)},
              {"command", request.value("command", "")},
              {"success", true},
              {"body", body}});
    }
    void RespondError(const json& request, const std::string& message)
    {
        // The fields are read with explicit type checks because request may be null or not an
        // object after a failed parse, where value() would throw.
        json r = {{"type", "response"},
                  {"request_seq", request.is_object() && request.contains("seq") && request["seq"].is_number_integer()
                                      ? request["seq"].get<long long>()
                                      : 0},
                  {"command", request.is_object() && request.contains("command") && request["command"].is_string()
                                  ? request["command"].get<std::string>()
                                  : std::string()},
                  {"success", false},
                  {"message", message},
                  {"body", {{"error", {{"id", 1}, {"format", message}}}}}};
        Send(r);
    }
    void Emit(const std::string& event, const json& body = json::object())
    {
        Send({{"type", "event"}, {"event", event}, {"body", body}});
    }
    // Each line becomes one console output event with its own newline.
    void Output(const std::string& text) { Emit("output", {{"category", "console"}, {"output", text + "\n"}}); }

    // ---- DebugResultView: the Debug tab's lines become output events
    void WriteLine(const std::string& line) override { Output(line); }
    // Tracks whether the worker has a link to the target; breakpoint messages,
    // setExceptionBreakpoints, Stop and the probes depend on it.
    void SetConnected(bool on) override { connected = on; }
    void ActivityAfterResult(KSActivityState) override {}
    void RaiseCommand(int command) override { Raise(command); }
    // Nobody can answer here: the question is shown as output and declined.
    bool AskEditPreferences(const std::string& question) override
    {
        Output(question);
        return false;
    }

    // Every command takes the project's debug settings as they are now, so changes made by launch
    // or setExceptionBreakpoints apply to the next command.
    void Raise(int command) { worker.Raise(command, KSDebugSettingsOf(project)); }

    // ---- the session

    void EndSession()
    {
        // Drops the halt state and sends terminated at most once per session; StartSession re-arms
        // terminatedSent.
        containers.clear();
        halted = false;
        sessionStarted = false;
        awaitingEntry = false;
        if (!terminatedSent) {
            terminatedSent = true;
            Emit("terminated");
        }
    }

    void TargetLost()
    {
        Output("#ERROR - The target does not answer any more: debug session ended.");
        EndSession();
    }

    void Handle(const Event& e)
    {
        switch (e.kind) {
        case Event::Line:
            // While a probe is outstanding its announcement of error catching is hidden; every
            // other line is passed on.
            if (probes > 0 && (e.text == "Enable error catching." || e.text == "Disable error catching."))
                return;
            Output(e.text);
            return;
        case Event::Position: return;  // the halt is reported with its result
        case Event::Result: break;
        // Messages never reach Handle from Run, so other kinds are ignored here.
        default: return;
        }
        const int command = e.command;
        switch (command) {
        case DC_LOAD:
            // The worker's load results go into the project before the result is shown; a failed
            // load ends the session.
            KSTakeLoadResults(worker.Results(), project);
            HandleDebugResult(command, e.code, watches, *this);
            if (e.code != 0)
                EndSession();
            return;
        case DC_START:
        case DC_RESTART:
            HandleDebugResult(command, e.code, watches, *this);
            if (e.code != 0)
                EndSession();
            return;
        case DC_NOTIFY:
            // A notification result always leads to Halted, which builds the stopped event.
            HandleDebugResult(command, e.code, watches, *this);
            Halted();
            return;
        case DC_ERROR_CATCHING:
            // A probe's answer is neither shown nor taken as the user's: a lost link in a started
            // session ends it, any other code is ignored. A DC_ERROR_CATCHING from
            // setExceptionBreakpoints, which zeroes probes, falls through to the shared path
            // below.
            if (probes > 0) {
                --probes;
                if (IsLinkLost(e.code) && sessionStarted)
                    TargetLost();
                return;
            }
            break;
        case DC_EXITED:
            HandleDebugResult(command, e.code, watches, *this);
            // The exit code is always reported as 0.
            Emit("exited", {{"exitCode", 0}});
            EndSession();
            return;
        case DC_STOP:
        case DC_REMOVE:
            HandleDebugResult(command, e.code, watches, *this);
            return;
        case DC_QUICK_WATCH:
            if (!quietQuickWatch)
                HandleDebugResult(command, e.code, watches, *this);
            return;
        case DC_ENDED: return;
        default: break;
        }
        // Any other result is shown. For run commands, a lost link ends the session, and a success
        // reports the application running, except for DC_HALT and DC_SET_NEXT.
        HandleDebugResult(command, e.code, watches, *this);
        if (IsRunCommand(command)) {
            if (IsLinkLost(e.code) && sessionStarted)
                TargetLost();
            else if (e.code == 0 && command != DC_HALT && command != DC_SET_NEXT)
                Emit("continued", {{"threadId", kThreadId}, {"allThreadsContinued", true}});
        }
    }

    void Halted()
    {
        // References from the previous halt become invalid here.
        containers.clear();
        const KSHaltPosition at = worker.Results().Position();
        // The first halt after a load or restart is the entry point: breakpoint states are
        // reported, and without stopOnEntry the application runs on at once with no stopped event.
        if (awaitingEntry) {
            awaitingEntry = false;
            halted = true;
            ReportBreakpoints();
            if (!stopOnEntry) {
                halted = false;
                lastMotion = DC_RUN;
                Raise(DC_RUN);
                return;
            }
            Emit("stopped", {{"reason", "entry"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
            return;
        }
        halted = true;
        json body = {{"threadId", kThreadId}, {"allThreadsStopped", true}};
        if (at.state == char(kDcalStateErrorHalt)) {
            // "halted by BAS_NAME (NUMBER: text) at FILE:LINE": the error's part
            std::string text = KSHaltLine(at);
            const std::string by = "halted by ";
            const std::size_t where = text.rfind(" at ");
            // "halted by X (12: bad) at a.kss:3" gives "X (12: bad)"; rfind takes the last " at ",
            // and a text of any other form is used whole.
            if (text.rfind(by, 0) == 0 && where != std::string::npos)
                text = text.substr(by.size(), where - by.size());
            body["reason"] = "exception";
            body["description"] = text;
            body["text"] = text;
        } else if (pauseAsked) {
            body["reason"] = "pause";
        } else if (lastMotion == DC_STEP || lastMotion == DC_STEP_OVER || lastMotion == DC_STEP_OUT) {
            body["reason"] = "step";
        } else {
            body["reason"] = "breakpoint";
            CKSBreakPoint bp;
            // Without a breakpoint at the halt position, no ids are given.
            if (breakpoints.FindHit(at.file, at.line, bp))
                body["hitBreakpointIds"] = json::array({bp.key});
        }
        // Cleared on every non-entry halt, so a pause request affects only the next stop.
        pauseAsked = false;
        Emit("stopped", body);
    }

    // Pumps the worker's events until the command's result came: its code.
    std::uint16_t WaitResult(int command)
    {
        // One deadline for the whole wait, not for each event.
        const auto until = std::chrono::steady_clock::now() + kAnswerWait;
        Event e;
        // Only worker events are pumped; each is handled, so halts and lines that arrive meanwhile
        // are reported in order before the result returns.
        while (inbox.Pop(e, false, until)) {
            Handle(e);
            if (e.kind == Event::Result && e.command == command)
                return e.code;
        }
        // Run turns this into an error response; Stop catches it and ends the session anyway.
        throw RequestError{"the debug session did not answer in time"};
    }

    // ---- paths: the session names files as the debug information does

    std::string SessionFile(const std::string& path) const
    {
        const fs::path p(path);
        std::error_code ec;
        const fs::path rel = fs::relative(p, fs::path(project.GetSourcePath()), ec);
        // A path under the project's source folder becomes relative with forward slashes
        // ("src/a/b.kss" with source folder "src" gives "a/b.kss"); a path outside it, or one that
        // fails, is reduced to its file name.
        if (!ec && !rel.empty() && rel.native().rfind("..", 0) != 0)
            return rel.generic_string();
        return p.filename().string();
    }

    std::string SourcePath(const std::string& file) const
    {
        std::string name = file;
        // Backslashes from the debug information become slashes so fs::path splits the name.
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // Tried in order: source folder, each include folder, then the name as given; the first
        // regular file wins, otherwise the name is returned unchanged.
        std::vector<fs::path> tries{fs::path(project.GetSourcePath()) / name};
        for (const std::string& d : SplitSearchList(project.GetIncludePath()))
            tries.push_back(fs::path(d) / name);
        tries.push_back(fs::path(name));
        for (const fs::path& p : tries)
            if (fs::is_regular_file(p))
                return fs::absolute(p).lexically_normal().string();
        return name;
    }

    json Source(const std::string& file) const
    {
        // name is the bare file name, path the resolved one.
        return {{"name", fs::path(file).filename().string()}, {"path", SourcePath(file)}};
    }

    // ---- breakpoints

    json BreakpointJson(const CKSBreakPoint& bp, const std::string& refusal) const
    {
        json b = {{"id", bp.key}, {"line", bp.line}, {"source", Source(bp.file)}};
        // A refusal from the request wins; otherwise a disabled or not-set breakpoint is
        // unverified, with a message that depends on whether the target is connected.
        if (!refusal.empty()) {
            b["verified"] = false;
            b["message"] = refusal;
        } else if (!bp.enabled || bp.state != BS_SET) {
            b["verified"] = false;
            b["message"] = connected ? "No code at or after this line; the breakpoint is not set on the target."
                                     : "Set on the target when the debug session starts.";
        } else {
            b["verified"] = true;
        }
        return b;
    }

    void ReportBreakpoints()
    {
        // Gone breakpoints are skipped; each remaining one gets a changed event.
        for (const CKSBreakPoint& bp : breakpoints.Records())
            if (!KSBreakPointGone(bp.state))
                Emit("breakpoint", {{"reason", "changed"}, {"breakpoint", BreakpointJson(bp, "")}});
    }

    json SetBreakpoints(const json& args)
    {
        const json& source = args.at("source");
        std::string path = source.value("path", "");
        // Falls back to the source's name when no path is given.
        if (path.empty())
            path = source.value("name", "");
        if (path.empty())
            throw RequestError{"setBreakpoints needs a source with a path"};
        // Breakpoints are stored under the session's file name, so they match the file names of
        // the debug information and of halts.
        const std::string file = SessionFile(path);
        const json wanted = args.value("breakpoints", json::array());
        if (!wanted.is_array())
            throw RequestError{"breakpoints must be an array"};
        // The file's breakpoints are replaced as a whole.
        for (const CKSBreakPoint& bp : breakpoints.Records())
            if (!KSBreakPointGone(bp.state) && bp.file == file)
                breakpoints.RemoveNumber(bp.key);
        // keys, refusals and conditions run parallel to wanted, one entry per requested
        // breakpoint, key 0 for a line out of range, so the response lists them in the request's
        // order.
        std::vector<std::uint32_t> keys;
        std::vector<std::string> refusals;
        std::vector<std::string> conditions;
        for (const json& w : wanted) {
            const int line = w.at("line").get<int>();
            // Lines outside 1..0xFFFE get an unverified entry without touching the breakpoint
            // document.
            if (line < 1 || line > 0xFFFE) {
                keys.push_back(0);
                refusals.push_back("There is no line " + std::to_string(line) + ".");
                conditions.emplace_back();
                continue;
            }
            breakpoints.Set(file, line, true);
            // The number is read back after Set and names the breakpoint for the condition, hit
            // rule and log message calls.
            const std::uint32_t n = breakpoints.NumberAt(file, line);
            std::string refusal, why;
            const std::string condition = w.value("condition", "");
            // Later refusals overwrite earlier ones, so only the last failing setting of a
            // breakpoint is reported.
            if (!breakpoints.SetCondition(n, condition, why))
                refusal = "Condition \"" + condition + "\" refused: " + why + ".";
            KSHitRule rule = KSHitRule::Always;
            long target = 0;
            const std::string hits = w.value("hitCondition", "");
            // A bad hit condition falls back to Always, so the breakpoint still stops on every
            // hit.
            if (!hits.empty() && !ParseHitCondition(hits, rule, target)) {
                refusal = "Hit count \"" + hits + "\" refused: give N, =N, >=N or %N.";
                rule = KSHitRule::Always;
            }
            breakpoints.SetHitRule(n, rule, target);
            if (!breakpoints.SetLogMessage(n, w.value("logMessage", ""), why))
                refusal = "Log message refused: " + why + ".";
            keys.push_back(n);
            refusals.push_back(refusal);
            conditions.push_back(condition);
        }
        // a session brings them to the target at once, running or halted
        if (worker.SessionActive()) {
            // Refusals left from earlier updates are discarded, so only this update's are
            // collected.
            breakpoints.TakeRefusals();
            Raise(DC_BREAKPOINTS);
            WaitResult(DC_BREAKPOINTS);
            const std::vector<std::string> refused = breakpoints.TakeRefusals();
            std::string all;
            for (const std::string& r : refused)
                all += (all.empty() ? "" : " ") + r;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                CKSBreakPoint bp;
                // the symbols refused the condition: the earlier one is back
                if (keys[i] != 0 && refusals[i].empty() && breakpoints.GetNumber(keys[i], bp) &&
                    bp.condition != conditions[i])
                    refusals[i] = all.empty() ? "The condition was refused." : all;
            }
        }
        json list = json::array();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            CKSBreakPoint bp;
            // A breakpoint whose number no longer resolves is reported unverified with its
            // requested line.
            if (keys[i] == 0 || !breakpoints.GetNumber(keys[i], bp))
                list.push_back({{"verified", false}, {"message", refusals[i]}, {"line", wanted[i].value("line", 0)}});
            else
                list.push_back(BreakpointJson(bp, refusals[i]));
        }
        return {{"breakpoints", list}};
    }

    // ---- launch and attach

    void Configure(const json& args, bool launch)
    {
        // Launch and attach are accepted once per adapter.
        if (launched)
            throw RequestError{"a debug session was launched already"};
        const std::string path = args.value("project", "");
        if (path.empty())
            throw RequestError{"\"project\" must name the project file (.ksp)"};
        // A fifo or device would block the read or never end, so only a
        // regular file is opened.
        std::error_code ec;
        // status with an error code does not throw; a failed status counts as not existing.
        const fs::file_status st = fs::status(path, ec);
        if (!fs::exists(st))
            throw RequestError{"Cannot read project " + path + ". There is no such file."};
        if (!fs::is_regular_file(st))
            throw RequestError{"Cannot read project " + path + ". It is not a regular file."};
        if (!project.Load(path)) {
            const std::string& why = project.GetLoadError();
            throw RequestError{"Cannot read project " + path + (why.empty() ? "" : ". " + why)};
        }
        // port and speed from the request replace the project's values before the session starts.
        if (args.contains("port"))
            project.SetDebugPort(args.at("port").get<std::string>());
        if (args.contains("speed")) {
            // bits per second as the editor shows them, or the project's
            // setting number (0 19200, 1 9600, 2 4800, 3 2400)
            const long speed = args.at("speed").get<long>();
            int setting = -1;
            // Each setting matches either its own number or its rate; when several match, the last
            // one wins.
            for (int s = 0; s < kSpeedSettingCount; ++s)
                if (speed == s || speed == static_cast<long>(BaudOfSetting(s)))
                    setting = s;
            if (setting < 0)
                throw RequestError{"\"speed\" is 19200, 9600, 4800 or 2400 (bits per second)"};
            project.SetDebugBaudRate(setting);
        }
        // Without any port the simulator's is used.
        if (project.GetDebugPort().empty())
            project.SetDebugPort(kSimulatorPortName);
        // Attach never stops on entry and leaves the entry point, error catching and build alone.
        stopOnEntry = false;
        if (launch) {
            if (args.contains("entryPoint"))
                project.SetDebugEntryPoint(args.at("entryPoint").get<std::string>());
            if (args.contains("catchErrors"))
                project.SetCatchErrors(args.at("catchErrors").get<bool>());
            stopOnEntry = args.value("stopOnEntry", false);
            // With build true the project is compiled before the launch is answered; a failed
            // build refuses the launch.
            if (args.value("build", false))
                Build();
        }
        launched = true;
    }

    void Build()
    {
        // A UI of its own for this build, which answers every question and records the output.
        AdapterUI ui;
        KSCWrapper compiler;
        KSBuild build(project, compiler, ui);
        const bool compiled = build.Build();
        // Each line of the build output becomes an output event with a trailing carriage return
        // dropped; a final newline adds no empty line.
        for (std::size_t start = 0; start < ui.buildOutput.size();) {
            std::size_t stop = ui.buildOutput.find('\n', start);
            if (stop == std::string::npos)
                stop = ui.buildOutput.size();
            std::string line = ui.buildOutput.substr(start, stop - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Output(line);
            start = stop + 1;
        }
        // A false result from Build is reported with the last message box text.
        if (!compiled)
            throw RequestError{"Build failed: " + (ui.message.empty() ? std::string("the compiler did not run") : ui.message)};
        // A compile error refuses the launch with the whole output, trailing line ends removed, as
        // the message.
        if (build.LastCompileError() != 0) {
            std::string text = ui.buildOutput;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            throw RequestError{"Build failed: " + text};
        }
    }

    void StartSession()
    {
        // Set before DC_LOAD, so terminated can be sent again for this session and the first halt
        // after loading is taken as the entry.
        sessionStarted = true;
        terminatedSent = false;
        awaitingEntry = true;
        breakpoints.ResetForSession();
        Raise(DC_LOAD);
    }

    // ---- variables

    int Reference(const Container& c)
    {
        const int ref = nextReference++;
        containers[ref] = c;
        return ref;
    }

    KSVariablesAnswer Ask(const KSVariablesRequest& request)
    {
        // The request is queued with the worker under a ticket, DC_VARIABLES makes the worker
        // serve it, and the answer is fetched by that ticket afterwards.
        const std::uint32_t ticket = worker.Variables().Ask(request);
        Raise(DC_VARIABLES);
        // Three failures are told apart: the command failed, the ticket got no answer, or the
        // answer carries an error code from the target.
        if (WaitResult(DC_VARIABLES) != 0)
            throw RequestError{"the variables could not be read"};
        KSVariablesAnswer answer = worker.Variables().Answer(ticket);
        if (!answer.done)
            throw RequestError{"the variables could not be read"};
        if (answer.code != 0)
            throw RequestError{KsdRcMessage(answer.code)};
        return answer;
    }

    void SelectFrame(int index)
    {
        // No command is raised when the frame is already selected.
        if (index == worker.Variables().SelectedFrame())
            return;
        const std::vector<DexFrame> frames = worker.Variables().Frames();
        if (index < 0 || static_cast<std::size_t>(index) >= frames.size())
            throw RequestError{"no frame " + std::to_string(index + 1)};
        // Only frame 0 is available when the target cannot select frames.
        if (index > 0 && !worker.Variables().FramesSelectable())
            throw RequestError{"this target shows the halted routine only"};
        worker.SetFrame(index);
        Raise(DC_SELECT_FRAME);
        if (WaitResult(DC_SELECT_FRAME) != 0)
            throw RequestError{"the frame could not be selected"};
    }

    // Frame ids are one-based, as StackTrace gives index plus one; without the key the selected
    // frame is used.
    int FrameOf(const json& args, const char* key)
    {
        if (!args.contains(key))
            return worker.Variables().SelectedFrame();
        return args.at(key).get<int>() - 1;
    }

    json VariableJson(const KSVariableRow& row, int frame)
    {
        json v = {{"name", row.name}, {"value", row.value}, {"type", row.type}, {"evaluateName", row.expression}};
        // Only rows with children get a reference; arrays (letter 'a') report indexed children,
        // others named ones.
        v["variablesReference"] = row.children > 0 ? Reference({KSVariableScope::Children, row.expression, frame}) : 0;
        if (row.children > 0 && row.letter == 'a')
            v["indexedVariables"] = row.children;
        else if (row.children > 0)
            v["namedVariables"] = row.children;
        return v;
    }

    const Container& ContainerOf(const json& args)
    {
        const int ref = args.at("variablesReference").get<int>();
        auto it = containers.find(ref);
        if (it == containers.end())
            throw RequestError{"variables reference " + std::to_string(ref) + " is not valid at this halt"};
        return it->second;
    }

    json Variables(const json& args)
    {
        const Container c = ContainerOf(args);
        SelectFrame(c.frame);
        KSVariablesRequest request;
        request.scope = c.scope;
        request.expression = c.expression;
        // Hex values when the request's format asks for them.
        request.hex = args.contains("format") && args["format"].value("hex", false);
        if (c.scope == KSVariableScope::Children) {
            // Paging applies to children only: start is the first element, and a missing or zero
            // count asks for kVariablesPage rows.
            request.first = args.value("start", 0L);
            const long count = args.value("count", 0L);
            request.count = count > 0 ? count : kVariablesPage;
        }
        json list = json::array();
        for (const KSVariableRow& row : Ask(request).rows)
            list.push_back(VariableJson(row, c.frame));
        return {{"variables", list}};
    }

    KSVariableRow Describe(const std::string& expression)
    {
        KSVariablesRequest request;
        request.scope = KSVariableScope::Expression;
        request.expression = expression;
        const KSVariablesAnswer answer = Ask(request);
        // An answer without rows means the expression could not be read.
        if (answer.rows.empty())
            throw RequestError{"Value of identifier \"" + expression + "\" is unretrievable."};
        return answer.rows.front();
    }

    json Evaluate(const json& args)
    {
        const std::string expression = args.at("expression").get<std::string>();
        // Evaluation needs a halt; the frame from frameId, or the selected one, is selected first.
        if (!halted)
            throw RequestError{"the application is not halted"};
        const int frame = FrameOf(args, "frameId");
        SelectFrame(frame);
        const KSVariableRow row = Describe(expression);
        json v = VariableJson(row, frame);
        // The body carries the variable's reference and child counts, so the editor can expand the
        // result.
        json body = {{"result", row.value}, {"type", row.type}, {"variablesReference", v["variablesReference"]}};
        if (v.contains("indexedVariables"))
            body["indexedVariables"] = v["indexedVariables"];
        if (v.contains("namedVariables"))
            body["namedVariables"] = v["namedVariables"];
        return body;
    }

    json SetVariable(const json& args)
    {
        const Container c = ContainerOf(args);
        const std::string name = args.at("name").get<std::string>();
        std::string value = args.at("value").get<std::string>();
        SelectFrame(c.frame);
        // the container's row of that name says which expression it is
        KSVariablesRequest request;
        request.scope = c.scope;
        request.expression = c.expression;
        // A large count, so the search by name sees every member and not just the first page.
        request.count = 1 << 20;
        std::string expression;
        // When several rows have the name, the last one wins.
        for (const KSVariableRow& row : Ask(request).rows)
            if (row.name == name)
                expression = row.expression;
        if (expression.empty())
            throw RequestError{"no variable " + name + " here"};
        // A value given in double quotes, "abc", is written as abc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        watches.SetQuickWatchEdit(expression, value);
        // quietQuickWatch is reset on every exit, including a time-out thrown by WaitResult, so
        // later quick watches are shown again.
        quietQuickWatch = true;
        std::uint16_t code = 0;
        try {
            Raise(DC_QUICK_WATCH);
            code = WaitResult(DC_QUICK_WATCH);
        } catch (...) {
            quietQuickWatch = false;
            throw;
        }
        quietQuickWatch = false;
        if (code != 0)
            throw RequestError{"Invalid value entry: " + (value.empty() ? std::string("\"\"") : value)};
        // The value is read back, so the response shows what the target holds now.
        const KSVariableRow row = Describe(expression);
        return {{"value", row.value}, {"type", row.type}};
    }

    // ---- requests

    json StackTrace(const json& args)
    {
        if (!halted)
            throw RequestError{"the application is not halted"};
        const std::vector<DexFrame> frames = worker.Variables().Frames();
        // A negative startFrame counts as 0; levels of 0 or less means all frames.
        const long start = std::max(0L, args.value("startFrame", 0L));
        const long levels = args.value("levels", 0L);
        json list = json::array();
        for (std::size_t i = static_cast<std::size_t>(start); i < frames.size(); ++i) {
            if (levels > 0 && static_cast<long>(list.size()) >= levels)
                break;
            const DexFrame& f = frames[i];
            // The id is the index plus one, as FrameOf and Scopes expect.
            list.push_back({{"id", static_cast<int>(i) + 1},
                            {"name", f.routine},
                            {"source", Source(f.file)},
                            {"line", f.line},
                            {"column", 1}});
        }
        // totalFrames counts every frame, not just those returned.
        return {{"stackFrames", list}, {"totalFrames", frames.size()}};
    }

    json Scopes(const json& args)
    {
        if (!halted)
            throw RequestError{"the application is not halted"};
        const int frame = args.at("frameId").get<int>() - 1;
        const std::vector<DexFrame> frames = worker.Variables().Frames();
        if (frame < 0 || static_cast<std::size_t>(frame) >= frames.size())
            throw RequestError{"no frame " + std::to_string(frame + 1)};
        // Each scopes request makes two new references, both bound to this frame.
        return {{"scopes",
                 {{{"name", "Locals"},
                   {"presentationHint", "locals"},
                   {"variablesReference", Reference({KSVariableScope::Locals, "", frame})},
                   {"expensive", false}},
                  {{"name", "Globals"},
                   {"variablesReference", Reference({KSVariableScope::Globals, "", frame})},
                   {"expensive", false}}}}};
    }

    void Move(int command)
    {
        if (!halted)
            throw RequestError{"the application is not halted"};
        // The halt state is dropped before the command is raised, so the next halt builds fresh
        // references; the motion is remembered for Halted's reason.
        halted = false;
        containers.clear();
        lastMotion = command;
        Raise(command);
    }

    void Stop()
    {
        // A stop is raised on any sign of a session; if the target does not answer in time the
        // session still ends here, with a message.
        if (sessionStarted || connected || worker.SessionActive()) {
            Raise(DC_STOP);
            try {
                WaitResult(DC_STOP);
            } catch (const RequestError&) {
                Output("#ERROR - The target does not answer any more: debug session ended.");
            }
        }
        // Runs in every case, so terminated is sent once even without a session.
        EndSession();
    }

    static json Capabilities()
    {
        return {{"supportsConfigurationDoneRequest", true},
                {"supportsConditionalBreakpoints", true},
                {"supportsHitConditionalBreakpoints", true},
                {"supportsLogPoints", true},
                {"supportsSetVariable", true},
                {"supportsEvaluateForHovers", true},
                {"supportsRestartRequest", true},
                {"supportsTerminateRequest", true},
                {"exceptionBreakpointFilters",
                 {{{"filter", kErrorFilter}, {"label", "Run-time errors"}, {"default", false}}}}};
    }

    // Answers one request; true when the adapter is to end.
    bool Dispatch(const json& request)
    {
        // Run has checked that the message is an object with a string command; arguments that are
        // missing or not an object become an empty object.
        const std::string command = request["command"].get<std::string>();
        const json args = request.contains("arguments") && request["arguments"].is_object() ? request["arguments"]
                                                                                              : json::object();
        if (command == "initialize") {
            initialized = true;
            Respond(request, Capabilities());
            return false;
        }
        if (!initialized)
            throw RequestError{"the first request must be initialize"};
        // The response goes out before initialized, after which the editor sends its breakpoints
        // and configurationDone.
        if (command == "launch" || command == "attach") {
            Configure(args, command == "launch");
            Respond(request);
            Emit("initialized");
            return false;
        }
        // disconnect is the only request that ends the adapter, and Run then returns 0.
        if (command == "disconnect") {
            Stop();
            Respond(request);
            return true;
        }
        if (command == "setBreakpoints") {
            Respond(request, SetBreakpoints(args));
            return false;
        }
        if (command == "setExceptionBreakpoints") {
            // Only the errors filter matters; other filters and non-strings are ignored.
            const json filters = args.value("filters", json::array());
            bool on = false;
            for (const json& f : filters)
                on = on || (f.is_string() && f.get<std::string>() == kErrorFilter);
            project.SetCatchErrors(on);
            // With a link, the change goes to the target now; probes is zeroed so this result is
            // handled as the user's, not a probe's.
            if (connected) {
                probes = 0;
                Raise(DC_ERROR_CATCHING);
                WaitResult(DC_ERROR_CATCHING);
            }
            Respond(request, {{"breakpoints", json::array()}});
            return false;
        }
        if (command == "threads") {
            // the application is named after its compiled file
            std::string name = fs::path(project.GetDebugInfoPath()).stem().string();
            if (name.empty())
                name = "Kestrel application";
            Respond(request, {{"threads", {{{"id", kThreadId}, {"name", name}}}}});
            return false;
        }
        static const char* const kCommands[] = {"configurationDone", "stackTrace", "scopes",  "variables",
                                                "evaluate",          "setVariable", "continue", "next",
                                                "stepIn",            "stepOut",    "pause",    "restart",
                                                "terminate"};
        // Unknown commands are refused before the launch check, so their error names the command.
        if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
            throw RequestError{"unknown command \"" + command + "\""};
        if (!launched)
            throw RequestError{"launch or attach first"};
        if (command == "configurationDone") {
            if (configured)
                throw RequestError{"configurationDone came already"};
            configured = true;
            Respond(request);
            // The response goes out before the session starts, so the session's events follow it.
            StartSession();
            return false;
        }
        if (command == "stackTrace") {
            Respond(request, StackTrace(args));
            return false;
        }
        if (command == "scopes") {
            Respond(request, Scopes(args));
            return false;
        }
        if (command == "variables") {
            Respond(request, Variables(args));
            return false;
        }
        if (command == "evaluate") {
            Respond(request, Evaluate(args));
            return false;
        }
        if (command == "setVariable") {
            Respond(request, SetVariable(args));
            return false;
        }
        static const std::pair<const char*, int> kMoves[] = {
            {"continue", DC_RUN}, {"next", DC_STEP_OVER}, {"stepIn", DC_STEP}, {"stepOut", DC_STEP_OUT}};
        // continue, next, stepIn and stepOut map to motions, each needing a halt.
        for (const auto& [name, motion] : kMoves)
            if (command == name) {
                Move(motion);
                Respond(request, command == "continue" ? json{{"allThreadsContinued", true}} : json::object());
                return false;
            }
        if (command == "pause") {
            // pause needs a running session; the stopped event comes later through Halted with
            // reason pause.
            if (halted || !sessionStarted)
                throw RequestError{"the application is not running"};
            pauseAsked = true;
            Raise(DC_HALT);
            Respond(request);
            return false;
        }
        if (command == "restart") {
            if (!sessionStarted)
                throw RequestError{"no debug session to restart"};
            // The next halt is the entry again and gets the same stopOnEntry handling as after
            // launch.
            halted = false;
            containers.clear();
            awaitingEntry = true;
            Raise(DC_RESTART);
            Respond(request);
            return false;
        }
        // terminate ends the session but not the adapter.
        if (command == "terminate") {
            Stop();
            Respond(request);
            return false;
        }
        throw RequestError{"unknown command \"" + command + "\""};
    }

    void Reader()
    {
        // Runs on its own thread and pushes every message into the inbox; a framing error becomes
        // a BadMessage, and the end of input an InputEnd that ends the thread.
        for (;;) {
            Event e{Event::Message, 0, 0, {}, 0, 0};
            std::string why;
            const auto r = channel.ReadMessage(&e.text, &why);
            if (r == ksframe::KSFramedChannel::Read::End) {
                inbox.PushMessage(Event{Event::InputEnd, 0, 0, {}, 0, 0});
                return;
            }
            if (r == ksframe::KSFramedChannel::Read::Bad) {
                e.kind = Event::BadMessage;
                e.text = why;
            }
            inbox.PushMessage(std::move(e));
        }
    }

    int Run()
    {
        worker.Start();
        std::thread reader([this] { Reader(); });
        // Stays 1 unless disconnect ends the loop.
        int status = 1;
        for (bool done = false; !done;) {
            Event e;
            if (!inbox.Pop(e, true, std::chrono::steady_clock::now() + kProbeInterval)) {
                // A target that died while the application runs posts
                // nothing (its notifications just stay away): ask it now and
                // then, so that the editor hears of it.
                if (sessionStarted && connected && !halted && !awaitingEntry && probes == 0) {
                    ++probes;
                    Raise(DC_ERROR_CATCHING);
                }
                continue;
            }
            switch (e.kind) {
            case Event::InputEnd: done = true; break;
            // A framing error gets an error response without request_seq.
            case Event::BadMessage: RespondError(json(nullptr), e.text); break;
            case Event::Message: {
                // Parsed without exceptions: invalid JSON gives a discarded value.
                json request = json::parse(e.text, nullptr, false);
                if (request.is_discarded()) {
                    RespondError(json(nullptr), "the message is not JSON");
                    break;
                }
                if (!request.is_object() || request.value("type", "") != "request" || !request.contains("command") ||
                    !request["command"].is_string()) {
                    RespondError(request, "a request needs a type \"request\" and a command");
                    break;
                }
                try {
                    if (Dispatch(request)) {
                        status = 0;
                        done = true;
                    }
                } catch (const RequestError& error) {
                    RespondError(request, error.message);
                } catch (const json::exception& error) {
                    RespondError(request, std::string("bad arguments: ") + error.what());
                }
                break;
            }
            // Worker events are handled here when no request is waiting for them.
            default: Handle(e); break;
            }
        }
        // When input ended the session is stopped here; after disconnect Dispatch has stopped it
        // already.
        if (status != 0)
            Stop();
        worker.Stop();
        // The reader ends with the input; after disconnect it may still wait
        // for an editor that keeps the pipe open, and the program ends it.
        if (status != 0)
            reader.join();
        else
            reader.detach();
        return status;
    }
};

// The channel reads inputFd and writes outputFd; all work happens in Run.
CKSDapServer::CKSDapServer(int inputFd, int outputFd) : m_impl(std::make_unique<Impl>(inputFd, outputFd)) {}

// Defined here, where Impl is complete, as unique_ptr's destructor needs.
CKSDapServer::~CKSDapServer() = default;

int CKSDapServer::Run() { return m_impl->Run(); }

}  // namespace ksdap
