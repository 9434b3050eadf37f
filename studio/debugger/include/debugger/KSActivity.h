// The activity state of the environment: what it is busy with (idle,
// building, a debug session running, halted, breakpoints changed while
// halted).  KSActivity is the one owner of the state and of every move
// between its values: the window asks it whether a command may be raised
// (and the state moves on when it is), the result handler names the state
// a posted result leads to, and the build begins and ends through it.
// Everyone else only reads it.  It lives on the window thread: the
// worker's results reach it queued.
#pragma once

#include <cstdint>

enum KSActivityState : int {
    kActivityIdle = 0,
    kActivityBuilding = 1,
    kActivityDebugging = 2,
    kActivityHalted = 3,
    kActivityBreakpointsChanged = 4,  // breakpoints changed while halted
};

class KSActivity {
public:
    KSActivityState State() const { return m_state; }
    // Command enabling compares the state with the values above.
    operator int() const { return m_state; }

    // Whether the debug command may be raised now.
    bool Allows(int command) const;
    // Raises the command as far as the state is concerned: false (and no
    // change) when the state refuses it, else the state moves on.
    bool Raise(int command);

    bool BeginBuild();
    void EndBuild();

    // A posted result leads to `to` (as AfterResult names it): false when
    // the state does not move (a stray result after the session ended).
    bool Move(KSActivityState to);

    // ---- the table
    // The state after `command` is raised in `from`; false when refused.
    static bool AfterCommand(KSActivityState from, int command, KSActivityState& to);
    // The state a result leads to; false when the result leaves it alone.
    static bool AfterResult(int command, std::uint16_t code, KSActivityState& to);
    // Whether a result may move `from` to `to`.
    static bool MayMove(KSActivityState from, KSActivityState to);

private:
    KSActivityState m_state = kActivityIdle;
};
