// KSStudio on a large program, under QTest's offscreen platform: how long
// opening it takes (file read, colouring, first paint), one typed
// character (recolour, case correction, the modified marker), a scroll by
// one page, and F7 to the caret on an error at its end; and the longest
// gap between two turns of the event loop during that build. Targets: open
// under 500 ms, a keystroke under 2 ms, F7 to the caret under 150 ms, no
// gap over 16 ms.
//
//   bench/studio/run.sh            (generates the program, builds, runs)
//   build/bin/studio_bench SOURCE ERROR_LINE
//
// Painting is timed apart: under the offscreen platform the editor is
// drawn into an image by the processor, which a screen does not show.
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "support/testfiles.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Lets the window finish what the last action queued (colouring, markers,
// the status bar) and paints the editor as a screen would.
void Settle(QWidget* view)
{
    QCoreApplication::processEvents();
    view->repaint();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 3) {
        std::fprintf(stderr, "usage: studio_bench SOURCE ERROR_LINE\n");
        return 64;
    }
    const std::string original = argv[1];
    const int errorLine = std::atoi(argv[2]);
    // The environment keeps its settings, recovery copies and shared
    // objects in a directory of its own.
    const std::string dir = MakeTempDir();
    ScopedEnv profile("KSSTUDIO_PROFILE", (dir + "/profile.ini").c_str());
    ScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
    ScopedEnv ipc("KESTREL_IPC_NAMESPACE", ("studiobench" + std::to_string(::getpid())).c_str());
    ScopedEnv system("XDG_DATA_DIRS", (dir + "/system").c_str());
    ScopedEnv home("HOME", dir.c_str());
    const std::string source = dir + "/big.kss";
    const std::string text = ReadFile(original);
    if (text.empty() || !WriteFile(source, text)) {
        std::fprintf(stderr, "studio_bench: cannot copy %s\n", original.c_str());
        return 2;
    }
    // Every question (save before the build) is answered yes.
    CMainFrame::s_messageHook = [](const std::string&, KSProjectUI::Buttons buttons, KSProjectUI::Icon) {
        return buttons == KSProjectUI::Buttons::Ok ? KSProjectUI::Answer::Ok : KSProjectUI::Answer::Yes;
    };

    QApplication qapp(argc, argv);
    // Started without a project, so that opening the program is measured
    // from its file; Build then compiles the active document.
    auto app = std::make_unique<CKSStudioApp>(QStringList{});
    if (app->Start() != CKSStudioApp::kContinue) {
        std::fprintf(stderr, "studio_bench: KSStudio did not start\n");
        return 2;
    }
    CMainFrame* frame = app->Frame();
    frame->resize(1200, 900);
    QCoreApplication::processEvents();

    QElapsedTimer t;
    t.start();
    if (!frame->OpenSourceDocument(source)) {
        std::fprintf(stderr, "studio_bench: cannot open %s\n", source.c_str());
        return 2;
    }
    CKSStudioView* view = frame->ActiveView();
    Settle(view);
    const double open = Ms(t);
    std::printf("lines %d\n", view->lines());
    std::printf("open            %8.1f ms  (target 500)\n", open);

    // Typing in the middle of the program, a character at a time.
    const int middle = view->lines() / 2;
    view->setCursorPosition(middle, 0);
    Settle(view);
    // Each key is timed twice: handled (the key event and what it queues:
    // recolour, case correction, the modified marker) and then painted.
    constexpr int kKeys = 40;
    double worstKey = 0, allKeys = 0, allPaint = 0;
    for (int k = 0; k < kKeys; ++k) {
        t.restart();
        QTest::keyClick(view, k % 8 == 7 ? Qt::Key_Space : Qt::Key_X);
        QCoreApplication::processEvents();
        const double ms = Ms(t);
        t.restart();
        Settle(view);
        allPaint += Ms(t);
        allKeys += ms;
        if (ms > worstKey) worstKey = ms;
    }
    std::printf("keystroke       %8.2f ms  mean, %.2f ms worst  (target 2); its paint %.2f ms mean\n",
                allKeys / kKeys, worstKey, allPaint / kKeys);
    for (int k = 0; k < kKeys; ++k) QTest::keyClick(view, Qt::Key_Backspace);
    Settle(view);

    constexpr int kPages = 20;
    double allPages = 0, worstPage = 0, allPagePaint = 0;
    for (int k = 0; k < kPages; ++k) {
        t.restart();
        QTest::keyClick(view, Qt::Key_PageDown);
        QCoreApplication::processEvents();
        const double ms = Ms(t);
        t.restart();
        Settle(view);
        allPagePaint += Ms(t);
        allPages += ms;
        if (ms > worstPage) worstPage = ms;
    }
    std::printf("page down       %8.2f ms  mean, %.2f ms worst; its paint %.2f ms mean\n", allPages / kPages,
                worstPage, allPagePaint / kPages);

    // F7 from the event loop, which a timer watches: the longest gap
    // between two of its turns is the longest the window did not answer.
    view->setCursorPosition(0, 0);
    Settle(view);
    QElapsedTimer gapClock;
    double worstGap = 0, worstGapAfter = 0, lastTurn = 0, build = -1;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = Ms(gapClock);
        // Until the caret lands the build is under way; after it come the
        // paint at the error and the editor's diagnostics.
        double& worst = build < 0 ? worstGap : worstGapAfter;
        if (now - lastTurn > worst) worst = now - lastTurn;
        lastTurn = now;
        if (build < 0 && frame->ActiveView() && frame->ActiveView()->CaretLine() == errorLine) build = now;
        if (build >= 0 && now > build + 200) qapp.quit();
        if (now > 60000) qapp.quit();
    });
    double triggered = 0;
    QTimer::singleShot(20, [&] {
        triggered = Ms(gapClock);
        QTest::keyClick(frame, Qt::Key_F7);
    });
    gapClock.start();
    ticker.start();
    qapp.exec();
    ticker.stop();
    if (build < 0) {
        std::printf("F7 to the caret: the caret did not reach line %d (at %d, last error %ld)\n", errorLine,
                    frame->ActiveView() ? frame->ActiveView()->CaretLine() : -1,
                    frame->BuildCommand().LastCompileError());
    } else {
        std::printf("F7 to the caret %8.1f ms  (target 150)\n", build - triggered);
    }
    std::printf("longest gap     %8.1f ms  (target 16) between two turns of the event loop during the build\n",
                worstGap);
    std::printf("longest gap     %8.1f ms  in the 200 ms after the caret landed (the paint there, diagnostics)\n",
                worstGapAfter);
    frame->close();
    QCoreApplication::processEvents();
    app.reset();
    CMainFrame::s_messageHook = nullptr;
    return 0;
}
