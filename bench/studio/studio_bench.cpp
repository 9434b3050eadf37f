// KSStudio on a large program, under QTest's offscreen platform: how long
// opening it takes (file read, colouring, first paint), one typed
// character (recolour, case correction, the modified marker), a caret
// move, a scroll by one page, and F7 to the caret on an error at its end;
// and the longest
// gap between two turns of the event loop while the user types at a quick
// typist's pace, during that build and after it, and during a debug
// session on the program under orvsim. Targets: open under 500 ms, a
// keystroke under 2 ms, F7 to the caret under 150 ms, no gap over 16 ms.
//
//   bench/studio/run.sh            (generates the program, builds, runs)
//   build/bin/studio_bench SOURCE ERROR_LINE
//   build/bin/studio_bench --debug SOURCE ENTRY_ROUTINE BREAK_LINE
//
// The debug session is run on a copy of SOURCE made into a project (debug
// information on, the simulator as its port) with the orvsim and the
// system symbol file beside this program: the session starts at
// ENTRY_ROUTINE, steps over three statements, runs to a breakpoint on
// BREAK_LINE and stops.
//
// Every gap is given twice: its length, and how much of it the window
// thread spent on the processor. On a machine that others load the two
// part: the rest is time the thread waited for a processor, which no code
// of ours decides. The keystroke is timed the same two ways.
//
// Painting is timed apart: under the offscreen platform the editor is
// drawn into an image by the processor, which a screen does not show.
//
// Figures (Release, run.sh on the 56,000-line program, 2 cores shared with
// three other engineers' builds, load average 2 to 3.5): open 30-105 ms; a
// keystroke 0.40-0.49 ms of processor on average, 2.9 ms at worst (6-6.4 ms
// before the editor kept the editing component from counting characters
// for a screen reader); a caret move 0.9 ms with its paint (4.1 before);
// page down 2-4 ms; F7 to the caret 30-62 ms; the most processor time
// between two turns 7-10 ms while typing, 3-8 ms during the build, 4-6 ms
// after it, 13-25 ms in the debug session on the whole program (halts
// 120-290 ms after the command).
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "fake_target.h"
#include "project/CKSProjectDoc.h"
#include "support/testfiles.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The processor time of the calling thread.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Lets the window finish what the last action queued (colouring, markers,
// the status bar) and paints the editor as a screen would.
void Settle(QWidget* view)
{
    QCoreApplication::processEvents();
    view->repaint();
    QCoreApplication::processEvents();
}

// The turns of the event loop, seen by a timer of 1 ms: the longest time
// between two turns, the window thread's processor time within it, and
// the most processor time between any two turns.
class GapWatch {
public:
    void Start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = ThreadCpuMs();
        m_worst = m_worstCpuIn = m_worstCpu = 0;
    }
    void Turn()
    {
        const double now = Ms(m_clock), cpu = ThreadCpuMs();
        if (now - m_last > m_worst) {
            m_worst = now - m_last;
            m_worstCpuIn = cpu - m_lastCpu;
        }
        if (cpu - m_lastCpu > m_worstCpu)
            m_worstCpu = cpu - m_lastCpu;
        m_last = now;
        m_lastCpu = cpu;
    }
    double Now() const { return Ms(m_clock); }
    void Print(const char* what) const
    {
        std::printf("longest gap     %8.1f ms  (target 16) %s; the window thread on the processor %.1f ms of it,"
                    " at most %.1f ms between two turns\n",
                    m_worst, what, m_worstCpuIn, m_worstCpu);
    }

private:
    QElapsedTimer m_clock;
    double m_last = 0, m_lastCpu = 0, m_worst = 0, m_worstCpuIn = 0, m_worstCpu = 0;
};

// Runs the event loop with `watch` looking at its turns and `step` called
// on each until it returns true (or a minute has passed).
bool Watch(GapWatch& watch, const std::function<bool(double)>& step)
{
    bool done = false;
    QTimer ticker;
    ticker.setInterval(1);
    watch.Start();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        watch.Turn();
        if (step(watch.Now()) || watch.Now() > 60000) {
            done = watch.Now() <= 60000;
            ticker.stop();
            QCoreApplication::exit(0);
        }
    });
    ticker.start();
    QCoreApplication::exec();
    return done;
}

// Settings, recovery copies and shared objects in a directory of its own.
struct BenchEnv {
    std::string dir = MakeTempDir();
    ScopedEnv profile{"KSSTUDIO_PROFILE", (dir + "/profile.ini").c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (dir + "/data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir + "/config").c_str()};
    ScopedEnv state{"XDG_STATE_HOME", (dir + "/state").c_str()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.c_str()};
    ScopedEnv system{"XDG_DATA_DIRS", (dir + "/system").c_str()};
    ScopedEnv home{"HOME", dir.c_str()};
    IpcNamespace ipc;
};

int Editing(const std::string& original, int errorLine)
{
    BenchEnv env;
    const std::string source = env.dir + "/big.kss";
    const std::string text = ReadFile(original);
    if (text.empty() || !WriteFile(source, text)) {
        std::fprintf(stderr, "studio_bench: cannot copy %s\n", original.c_str());
        return 2;
    }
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
    // The lines below the first page are styled while the window waits.
    {
        GapWatch watch;
        double styled = -1;
        Watch(watch, [&](double now) {
            if (view->FullyStyled())
                styled = now;
            return styled >= 0;
        });
        std::printf("styled ahead    %8.1f ms  after the first paint, the whole text\n", styled);
        watch.Print("while the text is styled ahead");
    }

    // Typing in the middle of the program, a character at a time.
    const int middle = view->lines() / 2;
    view->setCursorPosition(middle, 0);
    Settle(view);
    // Each key is timed twice: handled (the key event and what it queues:
    // recolour, case correction, the modified marker) and then painted.
    constexpr int kKeys = 40;
    double worstKey = 0, allKeys = 0, allPaint = 0, allCpu = 0, worstCpu = 0;
    for (int k = 0; k < kKeys; ++k) {
        t.restart();
        const double cpu = ThreadCpuMs();
        QTest::keyClick(view, k % 8 == 7 ? Qt::Key_Space : Qt::Key_X);
        QCoreApplication::processEvents();
        const double ms = Ms(t), cpuMs = ThreadCpuMs() - cpu;
        t.restart();
        Settle(view);
        allPaint += Ms(t);
        allKeys += ms;
        allCpu += cpuMs;
        if (ms > worstKey)
            worstKey = ms;
        if (cpuMs > worstCpu)
            worstCpu = cpuMs;
    }
    std::printf("keystroke       %8.2f ms  mean, %.2f ms worst  (target 2); on the processor %.2f ms mean,"
                " %.2f ms worst; its paint %.2f ms mean\n",
                allKeys / kKeys, worstKey, allCpu / kKeys, worstCpu, allPaint / kKeys);
    for (int k = 0; k < kKeys; ++k)
        QTest::keyClick(view, Qt::Key_Backspace);
    Settle(view);
    // The caret alone moving (an arrow key): what the window does on a
    // caret move without an edit, the screen reader's offset among it.
    double allMoveCpu = 0, worstMoveCpu = 0;
    for (int k = 0; k < kKeys; ++k) {
        const double cpu = ThreadCpuMs();
        QTest::keyClick(view, k % 2 ? Qt::Key_Left : Qt::Key_Right);
        Settle(view);
        const double cpuMs = ThreadCpuMs() - cpu;
        allMoveCpu += cpuMs;
        if (cpuMs > worstMoveCpu)
            worstMoveCpu = cpuMs;
    }
    std::printf("caret move      %8.2f ms  on the processor mean, %.2f ms worst, its paint included\n",
                allMoveCpu / kKeys, worstMoveCpu);

    // A quick typist: a key every 40 ms for four seconds, calls of the
    // program's routines (the list opens after three letters, the call
    // tip at the parenthesis and the comma), then the pause after which
    // the text is checked.
    {
        GapWatch watch;
        const std::string keys = "  n = F002(3, d)\r  P004(5, d)\r  n = F005(n, d)\r  P007(n + 1, d)\r"
                                 "  n = F008(2, d)\r  P010(n, d)\r";
        std::size_t typed = 0;
        double next = 20;
        Watch(watch, [&](double now) {
            if (typed < keys.size() && now >= next) {
                if (keys[typed] == '\r')
                    QTest::keyClick(view, Qt::Key_Return);
                else
                    QTest::keyClick(view, keys[typed]);
                ++typed;
                next += 40;
            }
            return typed == keys.size() && now > next + 1200;
        });
        watch.Print("while typing and in the check after");
        while (view->isUndoAvailable())
            view->undo();
        Settle(view);
    }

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
        if (ms > worstPage)
            worstPage = ms;
    }
    std::printf("page down       %8.2f ms  mean, %.2f ms worst; its paint %.2f ms mean\n", allPages / kPages,
                worstPage, allPagePaint / kPages);

    // F7 from the event loop: until the caret lands the build is under
    // way; after it come the paint at the error and the editor's check.
    view->setCursorPosition(0, 0);
    Settle(view);
    GapWatch building, after;
    double build = -1, triggered = -1;
    Watch(building, [&](double now) {
        if (triggered < 0 && now >= 20) {
            triggered = now;
            QTest::keyClick(frame, Qt::Key_F7);
        }
        if (triggered >= 0 && frame->ActiveView() && frame->ActiveView()->CaretLine() == errorLine) {
            build = now;
            return true;
        }
        return false;
    });
    if (build < 0) {
        std::printf("F7 to the caret: the caret did not reach line %d (at %d, last error %ld)\n", errorLine,
                    frame->ActiveView() ? frame->ActiveView()->CaretLine() : -1,
                    frame->BuildCommand().LastCompileError());
    } else {
        std::printf("F7 to the caret %8.1f ms  (target 150)\n", build - triggered);
    }
    building.Print("during the build");
    Watch(after, [&](double now) { return now > 700; });
    after.Print("in the 700 ms after the caret landed (the paint there, the check)");
    frame->close();
    QCoreApplication::processEvents();
    app.reset();
    return 0;
}

int Debugging(const std::string& original, const std::string& entry, int breakLine)
{
    BenchEnv env;
    const std::string bin = QCoreApplication::applicationDirPath().toStdString();
    const std::string source = env.dir + "/big.kss";
    if (!WriteFile(source, ReadFile(original))) {
        std::fprintf(stderr, "studio_bench: cannot copy %s\n", original.c_str());
        return 2;
    }
    CKSProjectDoc doc;
    doc.SetProfilePath(env.dir + "/profile.ini");
    doc.LoadDefault();
    doc.SetMainSourcePath(source);
    doc.SetOutputDirectory(env.dir);
    doc.SetDebugInfo(true);
    doc.SetSysFunFileName(bin + "/sysfun.ksd");
    doc.SetDebugEntryPoint(entry);
    doc.SetDebugPort("ORVSim");
    doc.SetNumWVars(4);
    doc.SetWVarSpace(256);
    doc.SetCatchErrors(false);
    const std::string project = env.dir + "/big.ksp";
    if (!doc.Save(project)) {
        std::fprintf(stderr, "studio_bench: cannot write %s\n", project.c_str());
        return 2;
    }
    ChildProcess sim;
    std::string port;
    if (!sim.Start({bin + "/orvsim", "--apps", env.dir}) || !sim.WaitForSimulator(port, 10000)) {
        std::fprintf(stderr, "studio_bench: orvsim did not start\n");
        return 2;
    }
    auto app = std::make_unique<CKSStudioApp>(QStringList{"/project", QString::fromStdString(project)});
    if (app->Start() != CKSStudioApp::kContinue) {
        std::fprintf(stderr, "studio_bench: KSStudio did not start\n");
        return 2;
    }
    CMainFrame* frame = app->Frame();
    frame->resize(1200, 900);
    frame->Action("build")->trigger();
    if (!QTest::qWaitFor([frame] { return !frame->BuildRunning(); }, 120000) ||
        frame->BuildCommand().LastCompileError() != 0) {
        std::fprintf(stderr, "studio_bench: the program did not build (error %ld)\n",
                     frame->BuildCommand().LastCompileError());
        return 2;
    }
    if (!frame->OpenSourceDocument(source))
        return 2;
    CKSStudioView* view = frame->FindView(source);
    view->ToggleBreakpoint(breakLine);
    Settle(view);

    // Start, three steps over, run to the breakpoint, stop: each command
    // once the one before has halted.
    GapWatch watch;
    int step = 0, lastLine = 0;
    double halts[6] = {};
    double asked = 0;
    auto halted = [&] { return int(app->activity) == kActivityHalted && view->CurrentStatement() > 0; };
    const bool done = Watch(watch, [&](double now) {
        switch (step) {
        case 0:
            if (now < 20)
                return false;
            asked = now;
            frame->Action("startDebug")->trigger();
            step = 1;
            return false;
        case 1: case 2: case 3: case 4:
            if (!halted() || view->CurrentStatement() == lastLine)
                return false;
            halts[step - 1] = now - asked;
            lastLine = view->CurrentStatement();
            asked = now;
            frame->Action(step < 4 ? "stepOver" : "startDebug")->trigger();
            ++step;
            return false;
        case 5:
            if (!halted() || view->CurrentStatement() != breakLine)
                return false;
            halts[4] = now - asked;
            asked = now;
            frame->Action("stopDebug")->trigger();
            step = 6;
            return false;
        default:
            if (int(app->activity) != kActivityIdle)
                return false;
            halts[5] = now - asked;
            return true;
        }
    });
    if (!done) {
        sim.Wait(200);
        std::printf("debug session: stopped at step %d (activity %d, line %d)\n%s\n%s\n", step, int(app->activity),
                    view->CurrentStatement(), app->debugOutput.GetText().c_str(), sim.Errors().c_str());
        return 1;
    }
    std::printf("debug session   start to the halt %.0f ms, steps %.0f/%.0f/%.0f ms, run to line %d %.0f ms,"
                " stop %.0f ms\n",
                halts[0], halts[1], halts[2], halts[3], breakLine, halts[4], halts[5]);
    watch.Print("during the debug session");
    frame->close();
    QCoreApplication::processEvents();
    app.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says for each tip that it cannot raise it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!text.startsWith("This plugin does not support"))
            std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(text));
    });
    const bool debug = argc > 1 && std::string(argv[1]) == "--debug";
    if ((!debug && argc < 3) || (debug && argc < 5)) {
        std::fprintf(stderr, "usage: studio_bench SOURCE ERROR_LINE\n"
                             "       studio_bench --debug SOURCE ENTRY_ROUTINE BREAK_LINE\n");
        return 64;
    }
    // Every question (save before the build) is answered yes.
    CMainFrame::s_messageHook = [](const std::string&, KSProjectUI::Buttons buttons, KSProjectUI::Icon) {
        return buttons == KSProjectUI::Buttons::Ok ? KSProjectUI::Answer::Ok : KSProjectUI::Answer::Yes;
    };
    QApplication qapp(argc, argv);
    const int status = debug ? Debugging(argv[2], argv[3], std::atoi(argv[4])) : Editing(argv[1], std::atoi(argv[2]));
    CMainFrame::s_messageHook = nullptr;
    return status;
}
