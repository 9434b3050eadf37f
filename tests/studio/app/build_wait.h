// Build runs the compiler on a thread of its own and shows the result when
// it returns: a test that looks at the result waits for that first.
#pragma once

#include "CMainFrame.h"

#include <QTest>

inline bool BuildEnds(CMainFrame* frame, int ms = 120000)
{
    return QTest::qWaitFor([frame] { return !frame->BuildRunning(); }, ms);
}
