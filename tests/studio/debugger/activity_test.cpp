// The activity state: which commands each state lets the window raise and
// where they lead, where the results lead, and the build's begin and end.
#include <gtest/gtest.h>

#include "debugger/KSActivity.h"
#include "debugger/KSDebugWorker.h"
#include "util/KSReturnCodes.h"

namespace {

constexpr KSActivityState I = kActivityIdle, B = kActivityBuilding, D = kActivityDebugging, H = kActivityHalted,
                          C = kActivityBreakpointsChanged;
// kRefused is -1, outside the state range, so one int column can hold either a target state or a
// refusal. In the result table it means the result leaves the state alone.
constexpr int kRefused = -1;

// Each row gives the state a command leads to from each of the five states. Stop, for example, is
// allowed while debugging, halted or with changed breakpoints, but it leaves each of those states
// as it was. Leaving the session is the job of the stop result, which the next test sends to idle.
TEST(Activity, EachStateAllowsItsCommandsAndRefusesTheOthers)
{
    struct Case {
        const char* name;
        int command;
        int after[5];  // in idle, building, debugging, halted, breakpoints changed
    } cases[] = {
        {"start (load)", DC_LOAD, {D, kRefused, kRefused, kRefused, kRefused}},
        {"run", DC_RUN, {kRefused, kRefused, kRefused, D, kRefused}},
        {"step", DC_STEP, {kRefused, kRefused, kRefused, D, kRefused}},
        {"step out", DC_STEP_OUT, {kRefused, kRefused, kRefused, D, kRefused}},
        {"step over", DC_STEP_OVER, {kRefused, kRefused, kRefused, D, kRefused}},
        {"run to cursor", DC_RUN_TO_CURSOR, {kRefused, kRefused, kRefused, D, kRefused}},
        {"restart", DC_RESTART, {kRefused, kRefused, D, D, kRefused}},
        {"break", DC_HALT, {kRefused, kRefused, D, kRefused, kRefused}},
        {"stop", DC_STOP, {kRefused, kRefused, D, H, C}},
        {"erase debug data", DC_REMOVE, {kRefused, kRefused, D, H, C}},
        {"set next statement", DC_SET_NEXT, {kRefused, kRefused, kRefused, H, kRefused}},
        {"quick watch", DC_QUICK_WATCH, {kRefused, kRefused, kRefused, H, kRefused}},
        {"watch change", DC_WATCH_CHANGE, {kRefused, kRefused, kRefused, H, C}},
        {"refresh watches", DC_REFRESH_WATCHES, {kRefused, kRefused, kRefused, H, C}},
        {"breakpoints", DC_BREAKPOINTS, {kRefused, kRefused, kRefused, C, kRefused}},
        {"error catching", DC_ERROR_CATCHING, {I, B, D, H, C}},
        {"quit", DC_QUIT, {kRefused, kRefused, kRefused, kRefused, kRefused}},
        {"out of range", 99, {kRefused, kRefused, kRefused, kRefused, kRefused}},
    };
    for (const Case& c : cases)
        for (int from = I; from <= C; ++from) {
            // When AfterCommand refuses, `to` is ignored, because the expectation then compares
            // kRefused.
            KSActivityState to = I;
            const bool allowed = KSActivity::AfterCommand(KSActivityState(from), c.command, to);
            EXPECT_EQ(allowed ? int(to) : kRefused, c.after[from]) << c.name << " in state " << from;
        }
}

// AfterResult looks only at the command and its return code, not at a current state. A load, start
// or restart that succeeds leaves the state alone, and one that fails goes to idle. A stop goes to
// idle with either code shown. A run or step moves only with the no-session code.
TEST(Activity, ResultsLeadToHaltedOrIdle)
{
    struct Case {
        int command;
        std::uint16_t code;
        int to;  // kRefused: the result leaves the state alone
    } cases[] = {
        {DC_LOAD, 0, kRefused},          {DC_LOAD, KSD_RC_INV_EP, I},
        {DC_START, 0, kRefused},         {DC_START, KSD_BAS_COM_TIME_OUT_ERR, I},
        {DC_RESTART, 0, kRefused},       {DC_RESTART, KSD_RC_SEC_TIME_OUT_ERR, I},
        {DC_STOP, 0, I},                 {DC_STOP, KSD_BAS_KSDS_NO_SESSION_ERR, I},
        {DC_EXITED, 0, I},               {DC_REMOVE, 0, I},
        {DC_NOTIFY, 0, H},               {DC_REFRESH_WATCHES, 0, H},
        {DC_BREAKPOINTS, 0, H},          {DC_RUN_TO_CURSOR, 0, H},
        {DC_SET_NEXT, KSD_RC_IVPOS, H},  {DC_RUN, 0, kRefused},
        {DC_STEP, KSD_BAS_COM_TIME_OUT_ERR, kRefused},
        {DC_RUN, KSD_BAS_KSDS_NO_SESSION_ERR, I},
        {DC_STEP_OVER, KSD_BAS_KSDS_NO_SESSION_ERR, I},
        {DC_RUN_TO_CURSOR, KSD_BAS_KSDS_NO_SESSION_ERR, I},
        {DC_WATCH_CHANGE, 0, kRefused},  {DC_QUICK_WATCH, 0, kRefused},
    };
    for (const Case& c : cases) {
        KSActivityState to = kActivityBuilding;
        const bool moves = KSActivity::AfterResult(c.command, c.code, to);
        EXPECT_EQ(moves ? int(to) : kRefused, c.to) << "result " << c.command << ", code " << c.code;
    }
    // Only a session is moved by results: a late result neither revives an
    // ended session nor ends a build.
    const struct {
        KSActivityState from, to;
        bool allowed;
    } moves[] = {
        {D, H, true}, {H, H, true}, {C, H, true}, {D, I, true}, {H, I, true}, {C, I, true},
        {I, H, false}, {I, I, false}, {B, I, false}, {B, H, false}, {H, D, false}, {H, C, false},
    };
    // MayMove gates a result's target separately: only the three session states may move, and only
    // to halted or idle.
    for (const auto& m : moves)
        EXPECT_EQ(KSActivity::MayMove(m.from, m.to), m.allowed) << m.from << " -> " << m.to;
}

// The owner keeps the state. Raise checks a command against it and applies it, Move applies a
// result's target under MayMove's rule, and a build may begin only from idle and ends back in
// idle.
TEST(Activity, ASessionAndABuildGoThroughTheOwner)
{
    KSActivity activity;
    EXPECT_EQ(activity.State(), kActivityIdle);
    EXPECT_FALSE(activity.Raise(DC_STEP));
    EXPECT_FALSE(activity.Move(kActivityHalted));  // a stray halt before any session
    EXPECT_EQ(activity.State(), kActivityIdle);

    ASSERT_TRUE(activity.BeginBuild());
    EXPECT_FALSE(activity.BeginBuild());
    // Allows only asks: during the build the load is refused, and the state stays building until
    // EndBuild.
    EXPECT_FALSE(activity.Allows(DC_LOAD));
    activity.EndBuild();
    EXPECT_EQ(activity.State(), kActivityIdle);

    ASSERT_TRUE(activity.Raise(DC_LOAD));
    EXPECT_EQ(activity.State(), kActivityDebugging);
    // A build cannot begin while a session runs.
    EXPECT_FALSE(activity.BeginBuild());
    EXPECT_TRUE(activity.Move(kActivityHalted));
    EXPECT_TRUE(activity.Raise(DC_BREAKPOINTS));
    EXPECT_EQ(activity.State(), kActivityBreakpointsChanged);
    // With changed breakpoints a step is refused until a result moves the session back to halted.
    EXPECT_FALSE(activity.Raise(DC_STEP));
    EXPECT_TRUE(activity.Move(kActivityHalted));
    EXPECT_TRUE(activity.Raise(DC_STEP_OVER));
    // Converting the object to int gives the current state's value.
    EXPECT_EQ(int(activity), int(kActivityDebugging));
    EXPECT_TRUE(activity.Move(kActivityIdle));
    // Idle is not a session state, so a second move to idle is refused.
    EXPECT_FALSE(activity.Move(kActivityIdle));
    activity.EndBuild();  // no build runs: nothing changes
    EXPECT_EQ(activity.State(), kActivityIdle);
}

}  // namespace
