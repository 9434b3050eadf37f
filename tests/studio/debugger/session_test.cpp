// The debug session service: the output lines of every result, and the
// worker thread driven by a window thread through its command events.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "debugger/KSDebugWorker.h"
#include "trace/KSTrace.h"
#include "util/KSReturnCodes.h"
#include "debug_fixture.h"

namespace {

// Records what the result handler does to the window.
class RecordingView : public DebugResultView {
public:
    void WriteLine(const std::string& line) override { lines.push_back(line); }
    void SetConnected(bool on) override { connected = on ? 1 : 0; }
    void ActivityAfterResult(KSActivityState state) override { debugState = state; }
    void ShowOutputBar() override { outputShown = true; }
    void RaiseCommand(int command) override { raised.push_back(command); }
    void OpenEntryPoint() override { entryOpened = true; }
    bool AskEditPreferences(const std::string& q) override
    {
        question = q;
        return answerYes;
    }
    void OpenDebugPreferences() override { preferencesOpened = true; }

    // Each line the handler writes is appended in order, so a test compares the whole sequence,
    // including the empty line that closes each message.
    std::vector<std::string> lines;
    // An int rather than a bool: -1 means SetConnected was never called, so a case can tell "left
    // alone" from "set to 0 or 1".
    int connected = -1;
    // Also -1 until ActivityAfterResult is called; the state is stored as its int value so cases
    // can list it as a number.
    int debugState = -1;
    // answerYes is the user's answer that AskEditPreferences returns; a test sets it before the
    // handler runs.
    bool outputShown = false, entryOpened = false, answerYes = false, preferencesOpened = false;
    std::vector<int> raised;
    std::string question;
};

// Builds a fresh watch document whose quick watch holds expr with the value "12", runs the handler
// on a fresh view and returns only the lines. For example, Lines(DC_QUICK_WATCH, 0) yields
// "QUICKWATCH: x = 12" followed by "".
std::vector<std::string> Lines(int command, std::uint16_t code, const std::string& expr = "x")
{
    CKSWatchDoc watches;
    watches.SetQuickWatch(expr, "12");
    RecordingView view;
    HandleDebugResult(command, code, watches, view);
    return view.lines;
}

using L = std::vector<std::string>;

// Each case pairs a command and a code with the exact lines expected; an empty list means the
// result writes nothing. The step commands expect "\r\n" with no tab while the others expect
// "\r\n\t", so both forms are pinned separately.
TEST(DebugResults, EveryResultWritesItsLines)
{
    // Shared by the cases that expect the tabbed time-out texts; the step-command cases spell out
    // their untabbed variants inline.
    const std::string timeOut = "#ERROR - Action timed out.\r\n\tCheck if the plattform is up and running.";
    const std::string timeOut2 = "#ERROR - Action timed out two times.\r\n\tCheck if the plattform is up and running.";
    const std::string noSession = "INFO - No debug session active.";
    struct Case {
        int command;
        std::uint16_t code;
        L lines;
    } cases[] = {
        {DC_LOAD, 0, {}},
        {DC_LOAD, 275, {"#ERROR - Invalid entry point specified, check debug settings.", ""}},
        {DC_LOAD, 259, {"#ERROR - KS appl. is out of synchronisation, \r\n\trecompile and reload the KS appl.", ""}},
        {DC_LOAD, 260, {"#ERROR - KS appl. has an illegal version, \r\n\trecompile and reload the KS appl.", ""}},
        {DC_LOAD, 261, {"#ERROR - Include file not found, check directory settings.", ""}},
        {DC_LOAD, 258, {"#ERROR - KS appl. not loaded, \r\n\tload KS appl. onto target first.", ""}},
        {DC_LOAD, 257, {"#ERROR - KS interpreter not found, \r\n\tload KSI onto target first.", ""}},
        {DC_LOAD, 2, {"#ERROR - Wasn't able to load the debug info file due to an \r\n\tinvalid parameter, check all "
                      "the settings and try again.", ""}},
        {DC_LOAD, 4, {"#ERROR - FATAL Error: Please inform the developers.", ""}},
        {DC_LOAD, 10015, {"#ERROR - Wasn't able to connect to the debugging platform, \r\n\tcheck if platform is up "
                          "and running and try again.", ""}},
        {DC_LOAD, 10020, {timeOut, ""}},
        {DC_LOAD, 280, {timeOut2, ""}},
        {DC_LOAD, 277, {"#ERROR - Cannot find system function debug info file.\r\n",
                        "INFO - Check existence and the path setting in the Project Preferences.", ""}},
        {DC_LOAD, 278, {"#ERROR - Cannot find the application debug info file.\r\n",
                        "INFO - Maybe the program has not been compiled successfully.", ""}},
        {DC_LOAD, 279, {"#ERROR - Couldn't read a symbol file successfully.\r\n\tIf a recompilation/restart doesn't "
                        "help, please inform the developers.", ""}},
        {DC_LOAD, 256, {"#ERROR - Unexpected - KSD_RC_INV_RC_ERR -> inform developers!", ""}},
        {DC_START, 0, {"INFO - Start the application on the target now.", ""}},
        {DC_RESTART, 0, {"INFO - Debug session restarted.", ""}},
        {DC_START, 10020, {timeOut, ""}},
        {DC_RESTART, 280, {timeOut2, ""}},
        {DC_START, 10026, {}},
        {DC_START, 275, {}},
        {DC_START, 9, {"#ERROR - Unexpected - KSD_RC_NOMEMORY -> inform developers!", ""}},
        {DC_STOP, 0, {"INFO - Debug session terminated.", ""}},
        {DC_STOP, 10026, {noSession, ""}},
        {DC_STOP, 10020, {timeOut, ""}},
        {DC_REMOVE, 0, {}},
        {DC_REMOVE, 10015, {"#ERROR - Wasn't able to connect to the debugging platform.\r\n",
                            "INFO - Check if platform is up and running and try again.", ""}},
        {DC_REMOVE, 280, {timeOut2, ""}},
        {DC_RUN, 0, {}},
        {DC_RUN, 10020, {timeOut, ""}},
        {DC_HALT, 280, {timeOut2, ""}},
        {DC_STEP_OVER, 10026, {noSession, ""}},
        {DC_STEP, 280, {"#ERROR - Action timed out two times.\r\nCheck if the plattform is up and running.", ""}},
        {DC_STEP, 10020, {timeOut, ""}},
        {DC_STEP_OUT, 10020, {"#ERROR - Action timed out.\r\nCheck if the plattform is up and running.", ""}},
        {DC_STEP_OUT, 280, {"#ERROR - Action timed out two times.\r\nCheck if the plattform is up and running.", ""}},
        {DC_STEP_OUT, 10026, {noSession, ""}},
        {DC_RUN_TO_CURSOR, 269, {"#ERROR - Invalid position to run to.", ""}},
        {DC_RUN_TO_CURSOR, 10026, {noSession, ""}},
        {DC_SET_NEXT, 269, {"#ERROR - Invalid position to set next statement.", ""}},
        {DC_SET_NEXT, 10020, {timeOut, ""}},
        {DC_RUN, 271, {"#ERROR - Unexpected - KSD_RC_IVARRDIM -> inform developers!", ""}},
        {DC_RUN, 10017, {"#ERROR - Unexpected - KSD_BAS_COM_SEND_ERR -> inform developers!", ""}},
        {DC_EXITED, 0, {"INFO - Application exited on the target.", "INFO - Debug session terminated.", ""}},
        {DC_QUICK_WATCH, 0, {"QUICKWATCH: x = 12", ""}},
        {DC_QUICK_WATCH, 265, {"#ERROR - Value of identifier \"x\" is unretrievable.", ""}},
        {DC_NOTIFY, 0, {}},
        {DC_BREAKPOINTS, 0, {}},
    };
    // The message names the command and code, so a failing entry can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.command, c.code), c.lines) << "result " << c.command << ", code " << c.code;
}

// For DC_WATCH_CHANGE the messages name the expression "gA(2)", which the handler takes from the
// watch document after the failed registration, not from its own arguments; a zero code writes
// nothing.
TEST(DebugResults, RegistrationMessagesNameTheExpression)
{
    struct Case {
        std::uint16_t code;
        L lines;
    } cases[] = {
        {0, {}},
        {10028, {"#ERROR - \"gA(2)\" cannot be registered, because the WVar table is full.\r\n",
                 "INFO - Either, delete first another watch variable or\r\n\tincrease the table size in the project "
                 "preferences dialog.", ""}},
        {273, {"#ERROR - \"gA(2)\" is registered already.", ""}},
        {265, {"#ERROR - \"gA(2)\" is an invalid identifier.", ""}},
        {270, {"#ERROR - \"gA(2)\" is not a variable.", ""}},
        {271, {"#ERROR - Index value(s) is(are) invalid, \n\tonly constants inside the limits are allowed.", ""}},
        {272, {"#ERROR - \"gA(2)\" is an invalid structure element.", ""}},
        {10020, {"#ERROR - Action timed out.\r\n\tCheck if the plattform is up and running.", ""}},
        {274, {"#ERROR - Unexpected - KSD_RC_DMO_IVSIZE -> inform developers!", ""}},
    };
    // One scripted executive serves all cases; Codes queues the reply the next AddWatchVar
    // returns.
    ScriptedDex dex;
    for (const Case& c : cases) {
        // A fresh document each time, so every case registers a watch that has never been tried.
        CKSWatchDoc watches;
        watches.Add("gA(2)", "gA(2)", 5);
        dex.Codes("AddWatchVar", {c.code});
        EXPECT_EQ(watches.Process(dex, 0), c.code == 0 ? std::uint16_t(KSD_RC_IVIDENT) : c.code);  // unknown to the stand-in
        RecordingView view;
        // The handler gets the same code that Process saw, together with the document that now
        // holds the failed expression.
        HandleDebugResult(DC_WATCH_CHANGE, c.code, watches, view);
        EXPECT_EQ(view.lines, c.lines) << c.code;
    }
}

// In each case -1 means the handler did not touch that indicator. For example, {DC_LOAD, 259, 0,
// 0}: a failed load disconnects and sets state 0, while {DC_RUN, 0, -1, -1} changes neither.
TEST(DebugResults, IndicatorsAndDebugStateFollowTheResult)
{
    // These results do not depend on any watch, so one empty document serves every case.
    CKSWatchDoc watches;
    struct Case {
        int command;
        std::uint16_t code;
        int connected, state;
    } cases[] = {
        {DC_LOAD, 0, 1, -1},     {DC_LOAD, 259, 0, 0},  {DC_START, 0, 1, -1}, {DC_START, 10020, 0, 0},
        {DC_RESTART, 280, 0, 0}, {DC_STOP, 0, 0, 0},    {DC_EXITED, 0, 0, 0}, {DC_REMOVE, 0, 0, 0},
        {DC_NOTIFY, 0, -1, 3},   {DC_RUN_TO_CURSOR, 0, -1, 3}, {DC_SET_NEXT, 269, -1, 3},
        {DC_REFRESH_WATCHES, 0, -1, 3}, {DC_BREAKPOINTS, 0, -1, 3}, {DC_RUN, 0, -1, -1},
    };
    for (const Case& c : cases) {
        RecordingView view;
        HandleDebugResult(c.command, c.code, watches, view);
        EXPECT_EQ(view.connected, c.connected) << c.command << "/" << c.code;
        EXPECT_EQ(view.debugState, c.state) << c.command << "/" << c.code;
    }
    // Each follow-on action gets a view of its own: a good load raises DC_START, a good start
    // opens the entry point, and an exit shows the output bar.
    RecordingView load;
    HandleDebugResult(DC_LOAD, 0, watches, load);
    EXPECT_EQ(load.raised, std::vector<int>{DC_START});
    RecordingView start;
    HandleDebugResult(DC_START, 0, watches, start);
    EXPECT_TRUE(start.entryOpened);
    RecordingView exited;
    HandleDebugResult(DC_EXITED, 0, watches, exited);
    EXPECT_TRUE(exited.outputShown);
    RecordingView ask;
    // With the answer set to yes the handler opens the debug preferences after asking; the exact
    // question text is pinned as well.
    ask.answerYes = true;
    HandleDebugResult(DC_RESTART, 275, watches, ask);
    EXPECT_EQ(ask.question,
              "No valid entrypoint specified.\n(Re)Start of debug session will be terminated.\n\nEdit Debug Preferences?");
    EXPECT_TRUE(ask.preferencesOpened);
}

TEST(DebugWorkerLists, EntryPointsSkipTheApplicationManagersRoutines)
{
    // The result has 20 slots, padded with "". From {"Init", "Main", "Stop"} only "Main" is kept,
    // so slot 1 is already empty.
    auto list = DebugWorker::EntryPointList({"Init", "Main", "Stop"});
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0], "Main");
    EXPECT_EQ(list[1], "");
    std::vector<std::string> many{"Install", "init"};
    for (int i = 0; i < 25; ++i)
        many.push_back("P" + std::to_string(i));
    // "Install" is dropped and "init" is kept, so slot 0 is "init". P0 to P18 then fill slots 1 to
    // 19, and P19 to P24 are cut.
    list = DebugWorker::EntryPointList(many);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0], "init");  // letter case matters
    EXPECT_EQ(list[19], "P18");
    // Indexes 0 to 3 map to 1 to 4, and the out-of-range 7 falls back to 1.
    EXPECT_EQ(DexWrapper::SpeedIndex(0), 1);
    EXPECT_EQ(DexWrapper::SpeedIndex(1), 2);
    EXPECT_EQ(DexWrapper::SpeedIndex(2), 3);
    EXPECT_EQ(DexWrapper::SpeedIndex(3), 4);
    EXPECT_EQ(DexWrapper::SpeedIndex(7), 1);
}

// ---- the worker on its thread

class Inbox : public DebugSessionReceiver {
public:
    // Called on the worker thread. Only this method notifies, so WaitFor wakes on results; lines
    // and positions are read after a result has been awaited.
    void PostResult(int command, std::uint16_t code) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        results.emplace_back(command, code);
        m_cv.notify_all();
    }
    void OutputLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.push_back(line);
    }
    void ShowPosition(const std::string& file, long line, char state) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        positions.push_back(file + ":" + std::to_string(line) + state);
    }
    // Waits for a result of `command`; its code, or -1 after 10 s.
    int WaitFor(int command)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        int code = -1;
        // The predicate scans only results after m_seen, so each call consumes a result. Two calls
        // of WaitFor(DC_STEP_OUT) therefore need two posted results, not the same one twice.
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto it = results.begin() + static_cast<long>(m_seen); it != results.end(); ++it)
                if (it->first == command) {
                    code = it->second;
                    // m_seen moves past the match, also skipping unmatched results before it. With
                    // results [START, STEP_OUT, RUN] and m_seen 0, WaitFor(RUN) sets m_seen to 3,
                    // and a later WaitFor(STEP_OUT) can only match a new result.
                    m_seen = static_cast<std::size_t>(it - results.begin()) + 1;
                    return true;
                }
            return false;
        });
        // Still -1 when the 10 s pass without a match; real codes are uint16, so they never
        // collide with it.
        return code;
    }
    // Returns a copy taken under the lock, so the caller can iterate while the worker keeps
    // posting.
    std::vector<std::pair<int, std::uint16_t>> Results()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return results;
    }
    std::vector<std::string> Positions()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return positions;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return lines;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::pair<int, std::uint16_t>> results;
    std::vector<std::string> lines, positions;
    // Index of the first result that no WaitFor call has yet consumed.
    std::size_t m_seen = 0;
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings each Raise hands to the worker; the start log checks the entry point, the
        // counts and the space ("start 4 128").
        settings.entryPoint = "Main";
        settings.port = "ORVSim";
        settings.numWVars = 4;
        settings.wVarSpace = 128;
        // A short poll interval, so a halt scripted into dex.states is noticed and posted quickly.
        worker.SetPollInterval(5);
    }
    // Every test must leave a worker that stops cleanly; the Stop test calls Stop itself first, so
    // a second Stop must also return true.
    void TearDown() override { EXPECT_TRUE(worker.Stop()); }
    // A session started on the target: the run commands have one to act on.
    void StartSession()
    {
        Raise(DC_START);
        ASSERT_EQ(inbox.WaitFor(DC_START), 0);
    }

    // Every command is raised with the settings as they are then, as the
    // window raises them.
    void Raise(int command) { worker.Raise(command, settings); }
    // What the last load found.
    std::string EntryPoint(int index)
    {
        std::vector<std::string> names;
        worker.Results().EntryPoints(names);
        // An index past the list gives "(none)", which differs from the "" that pads empty slots.
        return index < static_cast<int>(names.size()) ? names[index] : "(none)";
    }
    std::vector<std::string> DebugFiles()
    {
        std::vector<std::string> files;
        worker.Results().DebugFiles(files);
        return files;
    }

    ScriptedDex dex;
    KSDebugSettings settings;
    CKSWatchDoc watches;
    CKSBreakPointDoc breakpoints;
    Inbox inbox;
    // Declared last, so it is built after, and destroyed before, the dex, documents and inbox it
    // refers to.
    DebugWorker worker{dex, watches, breakpoints, inbox};
};

// While the worker is blocked inside STEP_OUT's call on dex.gate, the queued commands then run in
// ascending order. A command raised twice runs once, and 99 and -1 post no result.
TEST_F(WorkerTest, CommandsRaisedTogetherRunLowestFirst)
{
    worker.Start();
    StartSession();
    {
        // entered counts the calls into the executive; spinning until it changes makes sure the
        // worker is inside StepOut before the others are raised.
        const int before = dex.entered.load();
        std::lock_guard<std::mutex> hold(dex.gate);  // the worker blocks in its next call
        Raise(DC_STEP_OUT);
        while (dex.entered.load() == before)
            std::this_thread::yield();
        Raise(DC_STEP);
        Raise(DC_RUN);
        Raise(DC_HALT);
        Raise(DC_STEP);  // raised twice while waiting: runs once
        Raise(99);
        Raise(-1);
        // STEP_OUT stays raised while its call is performed, so a 1 ms WaitForCommand returns
        // false.
        EXPECT_TRUE(worker.IsRaised(DC_STEP_OUT));
        EXPECT_FALSE(worker.WaitForCommand(DC_STEP_OUT, 1));
    }
    // DC_STEP is the last one queued, so once its result arrives the order vector is complete.
    ASSERT_EQ(inbox.WaitFor(DC_STEP), 0);
    std::vector<int> order;
    for (const auto& [command, code] : inbox.Results())
        order.push_back(command);
    EXPECT_EQ(order, (std::vector<int>{DC_START, DC_STEP_OUT, DC_RUN, DC_HALT, DC_STEP}));
    // With the queue drained, waiting succeeds and the raised flag is cleared.
    EXPECT_TRUE(worker.WaitForCommand(DC_STEP, 1000));
    EXPECT_FALSE(worker.IsRaised(DC_STEP));
}

TEST_F(WorkerTest, ACommandRaisedAgainWhileItIsPerformedRunsOnceMore)
{
    // No polling: the only call the worker makes is the command's.
    worker.SetPollInterval(600000);
    // The second raise comes while the first StepOut is blocked. It is kept rather than merged, so
    // two results are posted and StepOut is logged twice.
    worker.Start();
    StartSession();
    {
        const int before = dex.entered.load();
        std::lock_guard<std::mutex> hold(dex.gate);
        Raise(DC_STEP_OUT);
        while (dex.entered.load() == before)
            std::this_thread::yield();
        // As a watch value edited while the new watch is being read.
        Raise(DC_STEP_OUT);
    }
    // Two waits in a row consume two separate results, because of m_seen.
    ASSERT_EQ(inbox.WaitFor(DC_STEP_OUT), 0);
    ASSERT_EQ(inbox.WaitFor(DC_STEP_OUT), 0);
    EXPECT_TRUE(worker.WaitForCommand(DC_STEP_OUT, 1000));
    const std::vector<std::string> log = dex.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "StepOut"), 2);
}

TEST_F(WorkerTest, LoadFillsEntryPointsAndDebuggedFiles)
{
    worker.Start();
    // The baud rate set here appears as the last field of the logged LoadDebugInfo call.
    settings.baudRate = 2;
    Raise(DC_LOAD);
    EXPECT_EQ(inbox.WaitFor(DC_LOAD), 0);
    EXPECT_EQ(EntryPoint(0), "Main");
    EXPECT_EQ(EntryPoint(1), "");
    EXPECT_EQ(DebugFiles(), (std::vector<std::string>{"dbgprog.kss", "dbginc.ksi"}));
    EXPECT_EQ(dex.Log()[0], "LoadDebugInfo  ORVSim 2");

    // An entry point that the loaded list does not contain makes the load fail with KSD_RC_INV_EP.
    settings.entryPoint = "Elsewhere";
    Raise(DC_LOAD);
    EXPECT_EQ(inbox.WaitFor(DC_LOAD), KSD_RC_INV_EP);
    // Queues the reply of the next LoadDebugInfo, so the third load fails with that code.
    dex.Codes("LoadDebugInfo", {KSD_RC_SYS_FILE_NOT_FOUND});
    Raise(DC_LOAD);
    EXPECT_EQ(inbox.WaitFor(DC_LOAD), KSD_RC_SYS_FILE_NOT_FOUND);
}

TEST_F(WorkerTest, AHaltRegistersWatchesSetsBreakpointsAndSyncsErrorCatching)
{
    // Watch number 1 is scripted as an int holding 3, and the breakpoint at 35 is scripted to move
    // to 34.
    dex.watchTypes = {{"gCount", {'i', 0}}};
    dex.watchValues[1] = IntValue(3);
    watches.Add("gCount", "gCount", 4);
    breakpoints.Set("dbgprog.kss", 35, true);
    dex.moveTo["dbgprog.kss:35"] = 34;
    settings.catchErrors = true;
    worker.Start();
    Raise(DC_START);
    ASSERT_EQ(inbox.WaitFor(DC_START), 0);
    // A start first clears the breakpoints and watches on the target, once each, and then sets the
    // breakpoint held in the document.
    EXPECT_EQ(dex.Count("StartDebugSession Main start 4 128"), 1);
    EXPECT_EQ(dex.Count("ClearAllBreakPoints"), 1);
    EXPECT_EQ(dex.Count("DelAllWatchVars"), 1);
    EXPECT_EQ(dex.Count("SetBreakPoint dbgprog.kss:35"), 1);

    {
        // dex.states is read by the polling worker, so it is changed only under dex.m_lock; 'H'
        // scripts a halt that posts DC_NOTIFY.
        std::lock_guard<std::mutex> lock(dex.m_lock);
        dex.states = {'H'};
    }
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_TRUE(worker.SessionActive());
    // The position is reported as file, line and the state character; the halt also registers and
    // reads the watch and switches error catching ON, since catchErrors is true.
    EXPECT_EQ(inbox.Positions(), std::vector<std::string>{"dbgprog.kss:33H"});
    EXPECT_EQ(watches.Rows()[0].value, "3");
    EXPECT_EQ(dex.Count("SetErrorCatcherState ON"), 1);
    auto lines = inbox.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "#WARNING - Couldn't set breakpoint at dbgprog.kss::35 - moved to line 34."),
              lines.end());

    // the second halt finds the target's error catching as the settings want it
    {
        std::lock_guard<std::mutex> lock(dex.m_lock);
        // After the first halt the target already catches errors, so the second halt sends no
        // further SetErrorCatcherState.
        dex.states = {'E'};
    }
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_EQ(dex.Count("SetErrorCatcherState"), 1);

    {
        std::lock_guard<std::mutex> lock(dex.m_lock);
        // 'X' makes the worker post DC_EXITED and end the session.
        dex.states = {'X'};
    }
    ASSERT_EQ(inbox.WaitFor(DC_EXITED), 0);
    EXPECT_FALSE(worker.SessionActive());
}

TEST_F(WorkerTest, ErrorCatchingAlreadyRightSendsNothing)
{
    // Target and settings already agree: the halt reads the state once and writes nothing. No
    // DC_START is needed for the polled halt to be noticed.
    dex.targetCatching = false;
    settings.catchErrors = false;
    worker.Start();
    {
        std::lock_guard<std::mutex> lock(dex.m_lock);
        dex.states = {'H'};
    }
    ASSERT_EQ(inbox.WaitFor(DC_NOTIFY), 0);
    EXPECT_EQ(dex.Count("GetErrorCatcherState"), 1);
    EXPECT_EQ(dex.Count("SetErrorCatcherState"), 0);
}

TEST_F(WorkerTest, QuickWatchAndItsEdit)
{
    // A double holding 1.5 on the target, shown with five decimals as "1.50000".
    dex.values["gRatio"] = DexValue{'d', 1.5, 0, 0, ""};
    worker.Start();
    watches.SetQuickWatch("gRatio", "");
    Raise(DC_QUICK_WATCH);
    ASSERT_EQ(inbox.WaitFor(DC_QUICK_WATCH), 0);
    std::string e, v;
    watches.GetQuickWatch(e, v);
    EXPECT_EQ(v, "1.50000");

    // An edit is written to the target and read back, so the shown value becomes "2.25000".
    watches.SetQuickWatchEdit("gRatio", "2.25");
    Raise(DC_QUICK_WATCH);
    ASSERT_EQ(inbox.WaitFor(DC_QUICK_WATCH), 0);
    watches.GetQuickWatch(e, v);
    EXPECT_EQ(v, "2.25000");

    // Text that does not parse as a double is refused with KSD_RC_IVPARAM, and the target keeps
    // 2.25.
    watches.SetQuickWatchEdit("gRatio", "abc");
    Raise(DC_QUICK_WATCH);
    EXPECT_EQ(inbox.WaitFor(DC_QUICK_WATCH), KSD_RC_IVPARAM);
    EXPECT_EQ(dex.values["gRatio"].d, 2.25);

    // An expression the target does not know yields KSD_RC_IVIDENT.
    watches.SetQuickWatch("nothing", "");
    Raise(DC_QUICK_WATCH);
    EXPECT_EQ(inbox.WaitFor(DC_QUICK_WATCH), KSD_RC_IVIDENT);
}

TEST_F(WorkerTest, StopEndsTheSessionAndEmptiesTheWatchValues)
{
    dex.watchTypes = {{"gCount", {'i', 0}}};
    watches.Add("gCount", "gCount", 4);
    worker.Start();
    Raise(DC_WATCH_CHANGE);
    // With no value scripted, the registered watch reads as "0".
    ASSERT_EQ(inbox.WaitFor(DC_WATCH_CHANGE), 0);
    EXPECT_EQ(watches.Rows()[0].value, "0");
    Raise(DC_STOP);
    ASSERT_EQ(inbox.WaitFor(DC_STOP), 0);
    // A stop empties each value and marks it changed, so the window repaints the blank.
    EXPECT_EQ(watches.Rows()[0].value, "");
    EXPECT_TRUE(watches.Rows()[0].changed);
    // Stopping the worker posts DC_ENDED as its final result.
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(inbox.Results().back().first, DC_ENDED);
}

TEST_F(WorkerTest, RunCommandsWithoutASessionSayThatNoneIsActive)
{
    // The cursor that DC_RUN_TO_CURSOR later sends as "RunToLine dbgprog.kss:36".
    worker.SetCursor("dbgprog.kss", 36);
    const int commands[] = {DC_RUN, DC_HALT, DC_STEP, DC_STEP_OUT, DC_STEP_OVER, DC_RUN_TO_CURSOR, DC_SET_NEXT};
    auto expectRefused = [&](const char* when) {
        // Clearing first means the empty-log check covers only this round of raises.
        dex.ClearLog();
        for (int c : commands) {
            Raise(c);
            EXPECT_EQ(inbox.WaitFor(c), KSD_BAS_KSDS_NO_SESSION_ERR) << when << ": command " << c;
        }
        EXPECT_EQ(dex.Log(), std::vector<std::string>{}) << when;  // the target is not asked
    };
    worker.Start();
    expectRefused("before the start");

    StartSession();
    Raise(DC_RUN_TO_CURSOR);
    ASSERT_EQ(inbox.WaitFor(DC_RUN_TO_CURSOR), 0);
    EXPECT_EQ(dex.Count("RunToLine dbgprog.kss:36"), 1);
    {
        std::lock_guard<std::mutex> lock(dex.m_lock);
        // An exit ends the session just as a stop does, so the refusal is checked both after the
        // exit and after DC_STOP.
        dex.states = {'X'};  // the application ends
    }
    ASSERT_EQ(inbox.WaitFor(DC_EXITED), 0);
    expectRefused("after the end");

    StartSession();  // a restart runs again
    Raise(DC_RUN);
    ASSERT_EQ(inbox.WaitFor(DC_RUN), 0);
    Raise(DC_STOP);
    ASSERT_EQ(inbox.WaitFor(DC_STOP), 0);
    expectRefused("after the stop");
}

}  // namespace

namespace {

// The trace lines of the wrapper, over an executive whose link is closed.
TEST(DexWrapperTrace, OperationsWriteTheirLines)
{
    // The trace goes to a temporary file, which is read back once the stream is detached.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    KSLog::SetStream(log);
    {
        // The block ends the environment setting and every object before the stream is detached
        // and read.
        ScopedEnv trace("KSSTUDIO_TRACE", "TP_DEXWRAP");
        SclConnection conn;
        Dcal dcal(conn);
        KSDC_SymbolModel model;
        DEX dex(dcal, model);
        DexWrapper wrapper(&dex);
        std::vector<std::string> output;
        // The output callback receives only user-facing lines: loading, connecting and disabling
        // error catching. The other calls write nothing there.
        wrapper.SetOutput([&](const std::string& l) { output.push_back(l); });
        // With an empty file name the load fails, yet both of its output lines are written first.
        EXPECT_EQ(wrapper.LoadDebugInfo("", "sys.ksd", "src", "a; b", "/dev/ttyS0", 1), KSD_RC_IVPARAM);
        EXPECT_EQ(wrapper.Run(), KSD_RC_NOTINIT);
        EXPECT_EQ(wrapper.StepOut(), KSD_RC_NOTINIT);
        long line = 20;
        EXPECT_EQ(wrapper.SetBreakPoint("a.kss", line, true), KSD_RC_IVPOS);
        DexValue v;
        EXPECT_EQ(wrapper.GetVarValue("gX", v), KSD_RC_IVPOS);
        EXPECT_EQ(wrapper.SetErrorCatcherState(false), KSD_RC_NOTINIT);
        EXPECT_EQ(wrapper.ClearAllBreakPoints(), KSD_RC_NOTINIT);  // never traced
        EXPECT_EQ(output, (std::vector<std::string>{"Loading debug info file \"\"",
                                                    "Connecting to ORV device at port /dev/ttyS0.",
                                                    "Disable error catching."}));
    }
    // Detached before reading, so nothing more is written while the file is read.
    KSLog::SetStream(nullptr);
    const std::string text = ReadStream(log);
    std::fclose(log);
    // Each traced call shows its arguments and the name of the returned code; GetVarValue writes
    // "..." for its value argument, and the catcher flag is shown as OFF.
    EXPECT_EQ(text, "LoadDebugInfo(\"\", \"sys.ksd\", \"src\", \"a; b\", \"/dev/ttyS0\", 1) returned: KSD_RC_IVPARAM\n"
                    "Run() returned: KSD_RC_NOTINIT\n"
                    "StepOut() returned: KSD_RC_NOTINIT\n"
                    "SetBreakPoint(\"a.kss\", 20, true) returned: KSD_RC_IVPOS\n"
                    "GetVarValue(\"gX\",...) returned: KSD_RC_IVPOS\n"
                    "SetErrorCatcherState(OFF) returned: KSD_RC_NOTINIT\n");
}

}  // namespace
