#include "debugger/KSActivity.h"

#include "debugger/KSDebugWorker.h"
#include "util/KSReturnCodes.h"

namespace {

bool InSession(KSActivityState s)
{
    return s == kActivityDebugging || s == kActivityHalted || s == kActivityBreakpointsChanged;
}

}  // namespace

bool KSActivity::AfterCommand(KSActivityState from, int command, KSActivityState& to)
{
    to = from;
    switch (command) {
    case DC_LOAD:
        // Start Debugging: the load raises the start itself
        if (from != kActivityIdle)
            return false;
        to = kActivityDebugging;
        return true;
    case DC_RUN:
    case DC_STEP:
    case DC_STEP_OUT:
    case DC_STEP_OVER:
    case DC_RUN_TO_CURSOR:
        // the program runs until the next halt is reported
        if (from != kActivityHalted)
            return false;
        to = kActivityDebugging;
        return true;
    case DC_RESTART:
        if (from != kActivityDebugging && from != kActivityHalted)
            return false;
        to = kActivityDebugging;
        return true;
    case DC_HALT: return from == kActivityDebugging;
    case DC_STOP:
    case DC_REMOVE: return InSession(from);
    case DC_SET_NEXT:
    case DC_QUICK_WATCH: return from == kActivityHalted;
    case DC_WATCH_CHANGE:
    case DC_REFRESH_WATCHES:
    case DC_VARIABLES:
    case DC_SELECT_FRAME: return from == kActivityHalted || from == kActivityBreakpointsChanged;
    case DC_BREAKPOINTS:
        // while halted a changed breakpoint goes to the target at once
        if (from != kActivityHalted)
            return false;
        to = kActivityBreakpointsChanged;
        return true;
    case DC_ERROR_CATCHING: return true;  // wanted whenever a target is connected
    default: return false;
    }
}

bool KSActivity::AfterResult(int command, std::uint16_t code, KSActivityState& to)
{
    switch (command) {
    case DC_LOAD:
    case DC_START:
    case DC_RESTART:
        if (code == 0)
            return false;
        to = kActivityIdle;
        return true;
    case DC_STOP:
    case DC_EXITED:
    case DC_REMOVE: to = kActivityIdle; return true;
    case DC_NOTIFY:
    case DC_REFRESH_WATCHES:
    case DC_BREAKPOINTS: to = kActivityHalted; return true;
    default: break;
    }
    if (!IsRunCommand(command))
        return false;
    // A target that has no session any more ends it here too, or the
    // environment would wait for a halt that never comes.
    if (code == KSD_BAS_KSDS_NO_SESSION_ERR) {
        to = kActivityIdle;
        return true;
    }
    if (command != DC_RUN_TO_CURSOR && command != DC_SET_NEXT)
        return false;
    to = kActivityHalted;
    return true;
}

bool KSActivity::MayMove(KSActivityState from, KSActivityState to)
{
    // Results move a session only: a build is ended by the build, and a
    // result that arrives after the session ended leaves the idle state.
    if (!InSession(from))
        return false;
    return to == kActivityIdle || to == kActivityHalted;
}

bool KSActivity::Allows(int command) const
{
    KSActivityState to;
    return AfterCommand(m_state, command, to);
}

bool KSActivity::Raise(int command)
{
    KSActivityState to;
    if (!AfterCommand(m_state, command, to))
        return false;
    m_state = to;
    return true;
}

bool KSActivity::BeginBuild()
{
    if (m_state != kActivityIdle)
        return false;
    m_state = kActivityBuilding;
    return true;
}

void KSActivity::EndBuild()
{
    if (m_state == kActivityBuilding)
        m_state = kActivityIdle;
}

bool KSActivity::Move(KSActivityState to)
{
    if (!MayMove(m_state, to) || to == m_state)
        return false;
    m_state = to;
    return true;
}
