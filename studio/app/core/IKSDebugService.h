// What the windows need from the debug session service: it takes the debug
// commands and runs them on its own thread.  Results come back as queued
// events (lines for the "Debug" tab, the current position, the activity
// state).
#pragma once

class IKSDebugService {
public:
    // Request numbers of the debug commands.
    enum Request : int {
        kStart = 1,
        kContinue = 2,
        kStop = 3,
        kBreak = 4,
        kStepInto = 5,
        kStepOver = 6,
        kStepOut = 7,
        kRunToCursor = 8,
        kSetNextStatement = 9,
        kQuickWatch = 10,
        kEraseDebugData = 11,
        kBreakpointsChanged = 17,  // apply the breakpoint document on the target
    };
    virtual ~IKSDebugService() = default;
    virtual void Post(int request) = 0;
    // Asks the worker to end and waits for it (with a limit).
    virtual void Shutdown() = 0;
};
