// The watch list and the breakpoint list: formatters, the states of a
// watch, the texts of the value column, the refresh after a halt, and the
// breakpoint records as the editor and the worker change them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "util/KSReturnCodes.h"
#include "debug_fixture.h"

namespace {

DexValue Value(char type, double d = 0, std::int32_t i = 0, std::int16_t l = 0, std::string s = "")
{
    DexValue v;
    v.type = type;
    v.d = d;
    v.i = i;
    v.l = l;
    v.s = std::move(s);
    return v;
}

TEST(WatchFormatter, FormatsEveryType)
{
    const std::pair<DexValue, const char*> cases[] = {
        {Value('d', 1.5), "1.50000"},
        {Value('d', 0), "0.00000"},
        {Value('d', -1234567.0), "-1.23457E+06"},
        {Value('d', 1e-7), "1.00000E-07"},
        {Value('i', 0, -42), "-42"},
        {Value('i', 0, 2147483647), "2147483647"},
        {Value('l', 0, 0, 1), "TRUE"},
        {Value('l', 0, 0, -1), "TRUE"},
        {Value('l', 0, 0, 0), "FALSE"},
        {Value('s', 0, 0, 0, "abc"), "\"abc\""},
        {Value('s', 0, 0, 0, ""), "\"\""},
        {Value('c', 0, 0, 0, "x"), "\"x\""},
        {Value('t'), "???"},
    };
    for (const auto& [value, text] : cases) {
        const KSWatchFormatter* f = KSWatchFormatter::ForType(value.type);
        ASSERT_NE(f, nullptr) << value.type;
        EXPECT_EQ(f->Format(value), text);
    }
    EXPECT_EQ(KSWatchFormatter::ForType('u'), nullptr);
    EXPECT_EQ(KSWatchFormatter::ForType('o'), nullptr);
}

TEST(WatchFormatter, StringsShowAndTakeTheirControlCharactersEscaped)
{
    // The value as it is held, and as it is shown and typed (between the quote marks).
    const std::pair<std::string, std::string> both[] = {
        {"a\rb", "a\\rb"},
        {"tab\there", "tab\\there"},
        {std::string("\x01") + "x", "\\x01x"},
        {"line\nfeed", "line\\nfeed"},
        {"C:\\dir", "C:\\\\dir"},  // a backslash itself is escaped
        {"\x1f\x7f", "\\x1f\\x7f"},
        {"caf\xe9 \"q\"", "caf\xe9 \"q\""},  // other bytes and quote marks stay as they are
        {"", ""},
    };
    const KSWatchFormatter* f = KSWatchFormatter::ForType('s');
    for (const auto& [held, shown] : both) {
        EXPECT_EQ(f->Format(Value('s', 0, 0, 0, held)), "\"" + shown + "\"");
        DexValue v;
        ASSERT_TRUE(f->Parse(shown, v)) << shown;
        EXPECT_EQ(v.s, held) << shown;
    }
    DexValue v;
    ASSERT_TRUE(f->Parse("say \\\"hi\\\"", v));
    EXPECT_EQ(v.s, "say \"hi\"");
    ASSERT_TRUE(f->Parse("\\x4A\\x4b", v));  // either case of hexadecimal digits
    EXPECT_EQ(v.s, "JK");
    // An escape that means nothing is refused rather than guessed at.
    for (const char* bad : {"end\\", "\\q", "\\x", "\\x4", "\\xg0", "\\x00"}) {
        EXPECT_FALSE(f->Parse(bad, v)) << bad;
        EXPECT_FALSE(f->Check(bad)) << bad;
    }
}

TEST(WatchFormatter, ParsesAndChecksWhatTheUserTypes)
{
    struct Case {
        char type;
        const char* text;
        bool ok;
    } cases[] = {
        {'l', "TRUE", true}, {'l', "t", true}, {'l', "False", true}, {'l', "f", true},
        {'l', "yes", false}, {'l', "1", false}, {'l', "", false}, {'l', "TRUEX", false},
        {'d', "1.5", true}, {'d', "-2e3", true}, {'d', "7", true}, {'d', "1.5x", false},
        {'d', "", false}, {'d', " 1", false}, {'d', "0x10", false}, {'d', "nan", false},
        {'d', "1e999", false},
        {'i', "42", true}, {'i', "-7", true}, {'i', "4.2", false}, {'i', "", false},
        {'i', "12abc", false}, {'i', "2147483648", false}, {'i', "-2147483648", true},
        {'s', "", true}, {'s', "any text", true}, {'t', "whatever", true},
    };
    for (const Case& c : cases) {
        const KSWatchFormatter* f = KSWatchFormatter::ForType(c.type);
        DexValue v;
        EXPECT_EQ(f->Parse(c.text, v), c.ok) << c.type << " \"" << c.text << "\"";
        EXPECT_EQ(f->Check(c.text), c.ok) << c.type << " \"" << c.text << "\"";
    }
    DexValue v;
    ASSERT_TRUE(KSWatchFormatter::ForType('l')->Parse("t", v));
    EXPECT_EQ(v.l, 1);
    ASSERT_TRUE(KSWatchFormatter::ForType('l')->Parse("FALSE", v));
    EXPECT_EQ(v.l, 0);
    ASSERT_TRUE(KSWatchFormatter::ForType('i')->Parse("-7", v));
    EXPECT_EQ(v.i, -7);
    ASSERT_TRUE(KSWatchFormatter::ForType('d')->Parse("-2e3", v));
    EXPECT_EQ(v.d, -2000.0);
}

class WatchDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dex.watchTypes = {{"gCount", {'i', 0}}, {"gName", {'s', 0}}, {"k", {'i', 3}}, {"rec", {'u', 0}},
                          {"gFlag", {'l', 0}}};
    }
    std::string ValueOf(const std::string& name)
    {
        for (const WatchRow& r : doc.Rows())
            if (r.name == name)
                return r.value;
        return "(absent)";
    }
    std::int32_t StateOf(const std::string& name)
    {
        for (const WatchRow& r : doc.Rows())
            if (r.name == name)
                return r.state;
        return -1;
    }
    ScriptedDex dex;
    CKSWatchDoc doc;
};

TEST_F(WatchDocTest, TheListRefusesWatchesBeyondTheLimit)
{
    EXPECT_TRUE(doc.Add("a", "a", 2));
    EXPECT_TRUE(doc.Add("b", "b", 2));
    EXPECT_FALSE(doc.Add("c", "c", 2));
    EXPECT_EQ(doc.Count(), 2u);
    EXPECT_FALSE(doc.Add("x", "x", 0));
}

TEST_F(WatchDocTest, RegistrationFillsTheValueColumn)
{
    dex.watchValues[1] = IntValue(12);
    dex.watchValues[3] = Value('i', 0, 5);
    for (const char* n : {"gCount", "nothing", "k", "rec", "dup", "broken", "gName"})
        ASSERT_TRUE(doc.Add(n, n, 10));
    dex.Codes("AddWatchVar", {0, KSD_RC_NOVAR, 0, 0, KSD_RC_WVEXISTS, KSD_BAS_KSDS_TABLE_FULL_ERR, 0});
    dex.Codes("GetWatchVar", {0, 0, 0, KSD_BAS_COM_TIME_OUT_ERR});
    dex.scopeTag = 4;  // halted outside k's procedure
    EXPECT_EQ(doc.Process(dex, 4), KSD_RC_NOVAR);
    EXPECT_EQ(doc.LastFailedExpression(), "nothing");
    EXPECT_EQ(ValueOf("gCount"), "12");
    EXPECT_EQ(StateOf("gCount"), WS_REGISTERED);
    EXPECT_EQ(ValueOf("nothing"), "<illegal/unknown identifier>");
    EXPECT_EQ(StateOf("nothing"), WS_FAILED);
    EXPECT_EQ(ValueOf("k"), "<out of scope>");
    EXPECT_EQ(ValueOf("rec"), "<unable to convert to human readable format>");
    EXPECT_EQ(ValueOf("dup"), "<watch variable already registered>");
    EXPECT_EQ(ValueOf("broken"), "<unable to register watch variable>");
    EXPECT_EQ(ValueOf("gName"), "<unable to determine current value>");
    EXPECT_EQ(StateOf("gName"), WS_FAILED);

    // Processing again touches only what is still to do.
    dex.ClearLog();
    EXPECT_EQ(doc.Process(dex, 4), 0);
    EXPECT_EQ(dex.Count("AddWatchVar"), 0);
}

TEST_F(WatchDocTest, TheRefreshShowsChangedWatchesOnly)
{
    doc.Add("gCount", "gCount", 10);
    doc.Add("k", "k", 10);
    doc.Add("gFlag", "gFlag", 10);
    dex.watchValues[1] = IntValue(1);
    dex.watchValues[2] = IntValue(2);
    dex.watchValues[3] = Value('l', 0, 0, 1);
    doc.Process(dex, 3);
    ASSERT_EQ(ValueOf("k"), "2");
    ASSERT_EQ(ValueOf("gFlag"), "TRUE");

    // nothing changed: no text changes
    doc.RefreshChanged(dex, 3);
    EXPECT_EQ(ValueOf("gCount"), "1");

    dex.changed = {{1, IntValue(10)}, {99, IntValue(5)}, {2, IntValue(20)}};
    dex.Codes("GetNextChangedVar", {0, KSD_BAS_COM_TIME_OUT_ERR, 0});
    int waits = 0;
    doc.RefreshChanged(dex, 5, [&] { ++waits; });
    EXPECT_EQ(waits, 1);  // one time-out retried after the pause
    EXPECT_EQ(ValueOf("gCount"), "10");
    EXPECT_EQ(ValueOf("k"), "<out of scope>");  // halted in another procedure
    EXPECT_EQ(ValueOf("gFlag"), "TRUE");
    EXPECT_EQ(dex.Count("GetNextChangedVar"), 4);
}

TEST_F(WatchDocTest, EditedValuesAreCheckedWrittenAndReadBack)
{
    doc.Add("gCount", "gCount", 10);
    doc.Add("gName", "gName", 10);
    doc.Add("nothing", "nothing", 10);
    dex.watchValues[1] = IntValue(1);
    dex.watchValues[2] = Value('s', 0, 0, 0, "old");
    doc.Process(dex, 0);

    EXPECT_FALSE(doc.EditValue("gCount", "4.5"));
    EXPECT_FALSE(doc.EditValue("gCount", ""));
    EXPECT_FALSE(doc.EditValue("nothing", "1"));  // not registered
    EXPECT_EQ(ValueOf("gCount"), "1");
    EXPECT_TRUE(doc.EditValue("gName", ""));  // an empty String is a value

    ASSERT_TRUE(doc.EditValue("gCount", "77"));
    ASSERT_TRUE(doc.EditValue("gName", std::string(30, 'z')));
    EXPECT_EQ(doc.Process(dex, 0), 0);
    EXPECT_EQ(dex.watchValues[1].i, 77);
    EXPECT_EQ(dex.watchValues[2].s, std::string(18, 'z'));  // cut at its declared length
    EXPECT_EQ(ValueOf("gCount"), "77");

    // A value typed while the watches are being read is written, not
    // overwritten by what the target held before.
    ASSERT_TRUE(doc.EditValue("gCount", "8"));
    doc.ReadAll(dex, 0);
    dex.changed = {{1, IntValue(77)}};
    doc.RefreshChanged(dex, 0);
    EXPECT_EQ(ValueOf("gCount"), "8");
    EXPECT_EQ(doc.Process(dex, 0), 0);
    EXPECT_EQ(dex.watchValues[1].i, 8);

    // A write the target refuses shows what the target still holds.
    ASSERT_TRUE(doc.EditValue("gCount", "5"));
    dex.Codes("SetWatchVar", {KSD_BAS_COM_TIME_OUT_ERR});
    EXPECT_EQ(doc.Process(dex, 0), KSD_BAS_COM_TIME_OUT_ERR);
    EXPECT_EQ(ValueOf("gCount"), "8");
}

TEST_F(WatchDocTest, RemovedWatchesAreDeletedOnTheTarget)
{
    doc.Add("gCount", "gCount", 10);
    doc.Add("later", "later", 10);
    doc.Process(dex, 0);
    EXPECT_TRUE(doc.Remove("later"));  // never registered: gone at once
    EXPECT_EQ(doc.Count(), 1u);
    EXPECT_TRUE(doc.Remove("gCount"));
    EXPECT_EQ(StateOf("gCount"), WS_TO_DELETE);
    EXPECT_FALSE(doc.Remove("gCount"));
    dex.Codes("DelWatchVar", {KSD_BAS_COM_TIME_OUT_ERR, 0});
    doc.Process(dex, 0);
    EXPECT_EQ(StateOf("gCount"), WS_DELETE_FAILED);
    EXPECT_EQ(doc.FindByNumber(1), 0);
    EXPECT_TRUE(doc.Remove("gCount"));  // tried again
    EXPECT_EQ(StateOf("gCount"), WS_TO_DELETE);
    doc.ResetRegistrations();
    EXPECT_EQ(doc.Count(), 0u);
}

TEST_F(WatchDocTest, RemovedWatchesWaitingForTheTargetLeaveRoomForNewOnes)
{
    doc.Add("gCount", "gCount", 2);
    doc.Add("gFlag", "gFlag", 2);
    doc.Process(dex, 0);
    ASSERT_TRUE(doc.RemoveByKey(doc.Rows()[0].key));
    EXPECT_TRUE(KSWatchRemoved(doc.Rows()[0].state));
    EXPECT_FALSE(doc.RemoveByKey(doc.Rows()[0].key));
    EXPECT_TRUE(doc.Add("k", "k", 2));
    EXPECT_FALSE(doc.Add("gName", "gName", 2));
}

TEST_F(WatchDocTest, ARenamedWatchIsDeletedForTheChangeAndRegisteredAgain)
{
    dex.watchValues[1] = IntValue(12);
    dex.watchValues[2] = Value('l', 0, 0, 1);
    doc.Add("gCount", "gCount", 10);
    doc.Add("typo", "typo", 10);
    doc.Process(dex, 0);
    ASSERT_EQ(StateOf("typo"), WS_FAILED);
    const std::uint32_t registered = doc.Rows()[0].key, failed = doc.Rows()[1].key;
    EXPECT_EQ(doc.Rows()[0].type, 'i');

    ASSERT_TRUE(doc.Rename(registered, "gFlag"));
    ASSERT_TRUE(doc.Rename(failed, "gName"));
    EXPECT_EQ(StateOf("gFlag"), WS_TO_DELETE_FOR_CHANGE);
    EXPECT_EQ(ValueOf("gFlag"), "");
    EXPECT_EQ(StateOf("gName"), WS_TO_REGISTER);  // the target never held it

    dex.ClearLog();
    dex.watchValues[3] = Value('s', 0, 0, 0, "abc");
    EXPECT_EQ(doc.Process(dex, 0), 0);
    EXPECT_EQ(dex.Log(), (std::vector<std::string>{"DelWatchVar 1", "AddWatchVar gFlag", "GetWatchVar 2",
                                                   "AddWatchVar gName", "GetWatchVar 3"}));
    EXPECT_EQ(StateOf("gFlag"), WS_REGISTERED);
    EXPECT_EQ(ValueOf("gFlag"), "TRUE");
    EXPECT_EQ(ValueOf("gName"), "\"abc\"");
    EXPECT_EQ(doc.Rows()[0].type, 'l');
    EXPECT_EQ(doc.Rows()[0].key, registered);  // still the same row

    // A delete the target refuses keeps the old registration.
    ASSERT_TRUE(doc.Rename(registered, "gCount"));
    dex.Codes("DelWatchVar", {KSD_BAS_COM_TIME_OUT_ERR});
    doc.Process(dex, 0);
    EXPECT_EQ(StateOf("gCount"), WS_DELETE_FOR_CHANGE_FAILED);
    EXPECT_EQ(ValueOf("gCount"), kWatchCannotRegister);
    EXPECT_FALSE(doc.Rename(12345, "x"));
}

TEST_F(WatchDocTest, ValuesAreEditedByKey)
{
    dex.watchValues[1] = IntValue(1);
    doc.Add("gCount", "gCount", 10);
    doc.Add("gCount", "gCount", 10);  // the same name twice: the key tells them apart
    dex.Codes("AddWatchVar", {0, KSD_RC_WVEXISTS});
    doc.Process(dex, 0);
    const std::uint32_t second = doc.Rows()[1].key;
    EXPECT_FALSE(doc.EditValueByKey(second, "5"));  // not registered
    ASSERT_TRUE(doc.EditValueByKey(doc.Rows()[0].key, "5"));
    doc.Process(dex, 0);
    EXPECT_EQ(dex.watchValues[1].i, 5);
    EXPECT_EQ(doc.LastKey(), second);
}

TEST_F(WatchDocTest, TheWorkerAndTheWindowShareTheList)
{
    dex.watchValues[1] = IntValue(1);
    std::atomic<bool> stop{false};
    std::thread window([&] {
        for (int i = 0; i < 200; ++i) {
            doc.Add("gCount", "gCount", 5);
            doc.Rows();
            doc.EditValue("gCount", "3");
            doc.Remove("gCount");
        }
        stop = true;
    });
    while (!stop.load()) {
        doc.Process(dex, 0);
        doc.RefreshChanged(dex, 0);
        doc.ReadAll(dex, 0);
    }
    window.join();
    EXPECT_LE(doc.Count(), 5u);
}

// ---- the window never waits for the target

// Starts `worker` on a thread of its own while `gate` is held, waits until
// it is inside a call that waits for the gate (`entered` counts those
// calls), then runs `window` on another thread.  True when the window's
// calls came back while the worker was still inside that call.  A window
// that waited for the list would wait until the gate opens: the 5 s are
// only a bound on the failure, never reached when all is well.
bool WindowGoesOnWhileTheWorkerWaits(std::mutex& gate, std::atomic<int>& entered, const std::function<void()>& worker,
                                     const std::function<void()>& window)
{
    std::unique_lock<std::mutex> target(gate);
    const int before = entered.load();
    std::thread w(worker);
    while (entered.load() == before)
        std::this_thread::yield();
    auto done = std::async(std::launch::async, window);
    const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    target.unlock();
    done.wait();
    w.join();
    return inTime;
}

TEST(WindowAndWorker, TheWindowsCallsReturnWhileTheWorkerWaitsForTheTarget)
{
    for (const char* pass : {"register", "read", "changed", "retry", "breakpoints"}) {
        ScriptedDex dex;
        CKSWatchDoc watches;
        CKSBreakPointDoc breakpoints;
        for (int i = 0; i < 10; ++i) {
            const std::string name = "w" + std::to_string(i);
            dex.watchTypes[name] = {'i', 0};
            watches.Add(name, name, 20);
        }
        breakpoints.Add("prog.kss", 30);
        const std::string p = pass;
        if (p != "register")
            watches.Process(dex, 0);  // ten watches registered on the target
        if (p == "changed" || p == "retry")
            dex.changed = {{1, IntValue(5)}, {2, IntValue(6)}};
        if (p == "retry")
            dex.Codes("GetNextChangedVar", {KSD_BAS_COM_TIME_OUT_ERR, 0});
        std::mutex sleepGate;  // the retry's wait, for the "retry" pass
        std::atomic<int> sleeping{0};
        auto retryWait = [&] {
            ++sleeping;
            std::lock_guard<std::mutex> wait(sleepGate);
        };
        const std::function<void()> worker = [&] {
            if (p == "register")
                watches.Process(dex, 0);
            else if (p == "read")
                watches.ReadAll(dex, 0);
            else if (p == "changed" || p == "retry")
                watches.RefreshChanged(dex, 0, retryWait);
            else
                breakpoints.Process(dex, [](const std::string&) {});
        };
        const std::function<void()> window = [&] {
            // command enabling, a margin repaint, a watch edit, a new watch, a toggle
            watches.Rows();
            watches.Count();
            watches.EditValue("w3", "7");
            watches.Add("x", "x", 20);
            breakpoints.IsSetAt("prog.kss", 30);
            breakpoints.LinesOf("prog.kss");
            breakpoints.Set("prog.kss", 40, true);
        };
        const bool inTime = p == "retry" ? WindowGoesOnWhileTheWorkerWaits(sleepGate, sleeping, worker, window)
                                         : WindowGoesOnWhileTheWorkerWaits(dex.gate, dex.entered, worker, window);
        EXPECT_TRUE(inTime) << pass;
    }
}

TEST_F(WatchDocTest, WhatTheWindowChangesWhileTheWorkerWaitsIsKept)
{
    // A watch removed while its registration is under way is deleted on the
    // target once the registration comes back.
    doc.Add("gCount", "gCount", 5);
    EXPECT_TRUE(WindowGoesOnWhileTheWorkerWaits(
        dex.gate, dex.entered, [&] { doc.Process(dex, 0); }, [&] { EXPECT_TRUE(doc.Remove("gCount")); }));
    EXPECT_EQ(doc.Count(), 0u);
    EXPECT_EQ(dex.Count("DelWatchVar 1"), 1);

    // A value typed while the worker reads is not overwritten by the old one,
    // and is written by the next pass.
    doc.Add("gName", "gName", 5);
    dex.watchValues[2] = Value('s', 0, 0, 0, "old");
    doc.Process(dex, 0);
    ASSERT_EQ(ValueOf("gName"), "\"old\"");
    EXPECT_TRUE(WindowGoesOnWhileTheWorkerWaits(
        dex.gate, dex.entered, [&] { doc.ReadAll(dex, 0); }, [&] { EXPECT_TRUE(doc.EditValue("gName", "new")); }));
    EXPECT_EQ(ValueOf("gName"), "new");
    doc.Process(dex, 0);
    EXPECT_EQ(dex.Count("SetWatchVar 2"), 1);
    EXPECT_EQ(dex.watchValues[2].s, "new");

    // A watch renamed while its registration is under way: the old
    // registration is deleted and the new expression registered.
    doc.Add("gFlag", "gFlag", 5);
    const std::uint32_t key = doc.LastKey();
    EXPECT_TRUE(WindowGoesOnWhileTheWorkerWaits(
        dex.gate, dex.entered, [&] { doc.Process(dex, 0); }, [&] { EXPECT_TRUE(doc.Rename(key, "gCount")); }));
    doc.Process(dex, 0);
    EXPECT_EQ(dex.Count("DelWatchVar 3"), 1);
    EXPECT_EQ(dex.Count("AddWatchVar gCount"), 2);
    EXPECT_EQ(StateOf("gCount"), WS_REGISTERED);
}

// ---- breakpoints

TEST(BreakPointDoc, SetAndClearFollowTheRecordStates)
{
    CKSBreakPointDoc doc;
    doc.Set("a.kss", 10, true);
    doc.Set("a.kss", 10, true);
    ASSERT_EQ(doc.Records().size(), 1u);
    EXPECT_EQ(doc.Records()[0].targetLine, -1);
    EXPECT_FALSE(doc.IsSetAt("a.kss", 10));
    doc.Set("a.kss", 10, false);  // never on the target: gone
    EXPECT_TRUE(doc.Records().empty());
    doc.Set("a.kss", 12, false);
    EXPECT_TRUE(doc.Records().empty());

    ScriptedDex dex;
    doc.Set("a.kss", 10, true);
    std::vector<std::string> out;
    doc.Process(dex, [&](const std::string& l) { out.push_back(l); });
    EXPECT_TRUE(doc.IsSetAt("a.kss", 10));
    EXPECT_FALSE(doc.IsSetAt("A.KSS", 10));  // the file is compared exactly
    doc.Set("a.kss", 10, false);
    EXPECT_EQ(doc.Records()[0].state, BS_REMOVE);
    doc.Set("a.kss", 10, true);  // set again before the target heard of it
    EXPECT_EQ(doc.Records()[0].state, BS_NEW);
    doc.Set("a.kss", 10, false);  // still on the target: it must be cleared there
    EXPECT_EQ(doc.Records()[0].state, BS_REMOVE);
    doc.Process(dex, [&](const std::string& l) { out.push_back(l); });
    EXPECT_TRUE(doc.Records().empty());
    EXPECT_EQ(dex.Count("ClearBreakPoint a.kss:10"), 1);
    EXPECT_TRUE(out.empty());
}

TEST(BreakPointDoc, ABreakpointClearedWhileTheWorkerSetsItIsClearedOnTheTarget)
{
    CKSBreakPointDoc doc;
    ScriptedDex dex;
    doc.Set("a.kss", 10, true);
    EXPECT_TRUE(WindowGoesOnWhileTheWorkerWaits(
        dex.gate, dex.entered, [&] { doc.Process(dex, [](const std::string&) {}); },
        [&] { doc.Set("a.kss", 10, false); }));
    EXPECT_EQ(dex.Count("ClearBreakPoint a.kss:10"), 1);
    EXPECT_TRUE(doc.Records().empty());
    EXPECT_FALSE(doc.IsSetAt("a.kss", 10));
}

TEST(BreakPointDoc, TheWorkerMovesOrRemovesWhatCannotBeSet)
{
    CKSBreakPointDoc doc;
    ScriptedDex dex;
    dex.moveTo["prog.kss:35"] = 34;
    dex.moveTo["prog.kss:36"] = 34;
    doc.Add("prog.kss", 35);
    doc.Add("prog.kss", 20);
    doc.Add("prog.kss", 34);
    doc.Add("prog.kss", 36);
    dex.Codes("SetBreakPoint", {0, KSD_RC_IVPOS, 0, 0});
    std::vector<std::string> out;
    doc.Process(dex, [&](const std::string& l) { out.push_back(l); });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "#WARNING - Couldn't set breakpoint at prog.kss::35 - moved to line 34.",
                       "#ERROR - Unable to set break point, removed.",
                       "#WARNING - Couldn't set breakpoint at prog.kss::36 - moved to line 34.",
                   }));
    // 35 and 36 moved onto the record for 34 itself
    auto records = doc.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].line, 34);
    EXPECT_EQ(records[0].targetLine, 34);
    EXPECT_TRUE(doc.IsSetAt("prog.kss", 34));
    doc.Purge();
    doc.DeleteContents();
    EXPECT_TRUE(doc.Records().empty());
}

TEST(BreakPointDoc, TheMarginShowsWhatTheUserStillWants)
{
    CKSBreakPointDoc doc;
    doc.Add("/p/a.kss", 3);
    doc.Add("/p/A.kss", 3);  // file names compare exactly
    doc.Add("/p/a.kss", 9);
    EXPECT_EQ(doc.Count(), 3u);
    ScriptedDex dex;
    dex.moveTo["/p/a.kss:9"] = 11;
    doc.Process(dex, [](const std::string&) {});
    doc.Set("/p/a.kss", 3, false);  // set on the target: only marked
    EXPECT_EQ(doc.Count(), 3u);
    EXPECT_EQ(doc.LinesOf("/p/a.kss"), std::vector<int>{11});  // the moved one shows where it went
    doc.Set("/p/a.kss", 3, true);
    EXPECT_EQ(doc.LinesOf("/p/a.kss"), (std::vector<int>{3, 11}));
}

TEST(BreakPointDoc, CallbacksMayCallBackIn)
{
    CKSBreakPointDoc doc;
    doc.Add("/p/a.kss", 10);
    doc.Add("/p/a.kss", 20);
    doc.ForEach([&doc](CKSBreakPoint& r) {
        EXPECT_GE(doc.Find(r.file, r.line), 0);
        if (r.line == 10) {
            r.state = BS_MOVED;
            r.targetLine = 12;
            doc.Add("/p/b.kss", 1);  // a record added from inside is visited too
        } else if (r.line == 20) {
            r.state = BS_REMOVED;
        }
    });
    EXPECT_TRUE(doc.IsSetAt("/p/a.kss", 12));
    EXPECT_FALSE(doc.IsSetAt("/p/a.kss", 10));
    doc.Set("/p/a.kss", 10, true);  // a moved record keeps its state
    CKSBreakPoint r;
    ASSERT_TRUE(doc.Get("/p/a.kss", 10, r));
    EXPECT_EQ(r.state, BS_MOVED);
    doc.Purge();
    EXPECT_EQ(doc.Count(), 2u);
    EXPECT_EQ(doc.Find("/p/a.kss", 20), -1);
}

// The worker's passes and the window's changes meet in the document; its
// lock makes each operation whole, so neither loses the other's update: a
// counter that both raise within their passes ends at the sum of both, and
// no record added during the other's pass goes missing. The window's pass
// takes its time between reading a record and writing it back, which an
// unguarded list would give the worker to raise the counter meanwhile.
TEST(BreakPointDoc, TwoThreadsLoseNoUpdate)
{
    constexpr int kShared = 10, kWindowPasses = 10, kOwn = 10;
    CKSBreakPointDoc doc;
    for (int line = 1; line <= kShared; ++line)
        doc.Add("/p/a.kss", line);
    std::atomic<bool> done{false};
    int workerPasses = 0;
    std::latch start(2);
    std::thread worker([&] {
        start.arrive_and_wait();
        while (!done) {
            doc.ForEach([](CKSBreakPoint& r) {
                if (r.file == "/p/a.kss")
                    ++r.targetLine;
            });
            ++workerPasses;
            std::this_thread::yield();
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < kWindowPasses; ++i) {
        doc.Set("/p/b.kss", i % kOwn + 1, true);
        doc.ForEach([](CKSBreakPoint& r) {
            if (r.file != "/p/a.kss")
                return;
            const std::int32_t seen = r.targetLine;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            r.targetLine = seen + 1;
        });
    }
    done = true;
    worker.join();
    int shared = 0, own = 0;
    for (const CKSBreakPoint& r : doc.Records()) {
        if (r.file == "/p/a.kss") {
            ++shared;
            EXPECT_EQ(r.targetLine, -1 + kWindowPasses + workerPasses) << "line " << r.line;
        } else {
            ++own;
        }
    }
    EXPECT_EQ(shared, kShared);
    EXPECT_EQ(own, kOwn);
}

}  // namespace
