// Brings the application's activity state to a wanted value by the moves
// the environment itself makes (the window tests need a session state
// without a target behind it).
#pragma once

#include "debugger/KSActivity.h"
#include "debugger/KSDebugWorker.h"

inline void DriveActivity(KSActivity& activity, int state)
{
    activity.EndBuild();
    activity.Move(kActivityIdle);
    if (state == kActivityBuilding) {
        activity.BeginBuild();
        return;
    }
    if (state == kActivityIdle)
        return;
    activity.Raise(DC_LOAD);
    if (state == kActivityDebugging)
        return;
    activity.Move(kActivityHalted);
    if (state == kActivityBreakpointsChanged)
        activity.Raise(DC_BREAKPOINTS);
}
