// Takes the README's screenshots of KSStudio: the main window with a
// project open, the find bar with Find in Files' results, folded blocks
// and a commented selection, the completion list and a call tip, a failed build
// with its error marked, a debug session on
// orvsim halted at a breakpoint with watches, and one halted in a routine
// whose "String * 30" parameter is watched.  Run by
// scripts/screenshots.sh under Xvfb; writes PNG files into the directory
// given as its argument.
#include "CKSDebugSession.h"
#include "CKSEditorSheet.h"
#include "CKSFindBar.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "CKSDebugBars.h"
#include "CMainFrame.h"
#include "build_wait.h"

#include <QDockWidget>
#include "KSStudioApp.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

bool Copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// Lets the window work until `done` holds, at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

// The screen where the window is: the completion list and the call tip are
// windows of their own, which grabbing the main window leaves out.
bool ShootScreen(QWidget* window, const QString& path)
{
    Settle();
    const QPixmap shot = window->screen()->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                                                      window->frameGeometry().width(),
                                                      window->frameGeometry().height());
    if (!shot.save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool Shoot(QWidget* window, const QString& path)
{
    Settle();
    const QPixmap shot = window->grab();
    if (!shot.save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ksstudio_screenshots SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    QTemporaryDir work;
    const QString dir = work.path();
    // A world of its own: profile, desktop files and instance socket.
    setenv("KSSTUDIO_PROFILE", qPrintable(dir + "/profile.ini"), 1);
    setenv("XDG_DATA_HOME", qPrintable(dir + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(dir + "/config"), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(dir), 1);
    setenv("XDG_STATE_HOME", qPrintable(dir + "/state"), 1);
    setenv("KESTREL_IPC_NAMESPACE", qPrintable(QString("screenshots%1").arg(::getpid())), 1);

    QApplication application(argc, argv);
    const QString source = QString(argv[1]) + "/examples/";
    const QString out = argv[2];
    QDir().mkpath(out);
    QDir().mkpath(dir + "/survey");
    for (const char* name : {"measure.kss", "survey.ksi"})
        Copy(source + name, dir + "/survey/" + name);
    QDir().mkpath(dir + "/geometry");
    // The bundled debugging example, as shipped.
    for (const char* name : {"geometry.ksp", "geometry.kss", "survey.ksi"})
        Copy(source + name, dir + "/geometry/" + name);
    Copy(source + "errors/forward_call.kss", dir + "/survey/forward.kss");
    QDir().mkpath(dir + "/export");
    for (const char* name : {"export.kss", "survey.ksi"})
        Copy(source + name, dir + "/export/" + name);

    // The example project, made as New Project would.
    {
        CKSProjectDoc doc;
        doc.LoadDefault();
        doc.SetMainSourcePath(qPrintable(dir + "/survey/measure.kss"));
        doc.SetDebugInfo(true);
        if (!doc.Save(qPrintable(dir + "/survey/measure.ksp")))
            return 1;
    }
    // The export example, debugged as the geometry project is.
    {
        CKSProjectDoc doc;
        doc.LoadDefault();
        doc.SetMainSourcePath(qPrintable(dir + "/export/export.kss"));
        doc.SetOutputDirectory(qPrintable(dir + "/export/out"));
        doc.SetDebugInfo(true);
        doc.SetDebugPort("ORVSim");
        doc.SetDebugEntryPoint("ExportJob");
        doc.SetCatchErrors(false);
        if (!doc.Save(qPrintable(dir + "/export/export.ksp")))
            return 1;
    }

    // No questions: every message is printed and answered with No.
    CMainFrame::s_messageHook = [](const std::string& text, KSProjectUI::Buttons buttons,
                                   KSProjectUI::Icon) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return buttons == KSProjectUI::Buttons::Ok ? KSProjectUI::Answer::Ok : KSProjectUI::Answer::No;
    };
    CKSStudioApp app({"/project", dir + "/survey/measure.ksp"});
    if (app.Start() != CKSStudioApp::kContinue)
        return 1;
    CMainFrame* frame = app.Frame();
    frame->resize(1100, 760);
    frame->OpenSourceDocument(qPrintable(dir + "/survey/survey.ksi"));
    frame->OpenSourceDocument(qPrintable(dir + "/survey/measure.kss"));
    CKSStudioView* view = frame->ActiveView();
    view->ToggleBreakpoint(17);
    view->ToggleBreakpoint(21);
    view->setCursorPosition(20, 2);
    frame->Action("build")->trigger();
    BuildEnds(frame);  // a good build
    if (!Shoot(frame, out + "/ksstudio-project.png"))
        return 1;

    // The find bar on the main source, with Find in Files over the project
    // in the output window's "Find" tab.
    frame->Action("replace")->trigger();
    frame->FindBar()->FindEdit()->setText("MeasureTarget");
    frame->FindBar()->WholeWordBox()->setChecked(true);
    frame->FindBar()->ReplaceEdit()->setText("AimAndMeasure");
    view->setCursorPosition(0, 0);
    frame->Action("findNext")->trigger();
    frame->Action("findNext")->trigger();
    frame->FindInFiles("MeasPoint", {false, true, false}, "");
    if (!Shoot(frame, out + "/ksstudio-find.png"))
        return 1;
    frame->FindBar()->Close();
    frame->OutputBar()->setCurrentIndex(CKSOutputBar::kBuildTab);

    // Block editing: two routines folded in the margin, two lines just
    // commented with Ctrl+/ and still selected.
    view->FoldLines({11, 32});
    view->setSelection(54, 0, 56, 0);
    frame->Action("toggleComment")->trigger();
    view->SetFirstVisibleLine(1);
    if (!Shoot(frame, out + "/ksstudio-folding.png"))
        return 1;
    view->undo();
    view->FoldLines({});
    view->SendScintilla(QsciScintillaBase::SCI_FOLDALL, long(QsciScintillaBase::SC_FOLDACTION_EXPAND));
    // Typing a call in ShowPoint: the list of display routines with their
    // parameters after "MMI_Pri", then the call tip on the arguments.
    {
        frame->activateWindow();
        view->setFocus();
        const int line = int(view->TextBytes().substr(0, view->TextBytes().find("end ShowPoint")).size());
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(line) - 1);
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, "MMI_Pri");
        if (!ShootScreen(frame, out + "/ksstudio-completion.png"))
            return 1;
        QTest::keyClick(view, Qt::Key_Escape);
        QTest::keyClicks(view, "ntVal(5, 1, 12, ");
        if (!ShootScreen(frame, out + "/ksstudio-calltip.png"))
            return 1;
        QTest::keyClick(view, Qt::Key_Escape);
        view->SendScintilla(QsciScintillaBase::SCI_UNDO);
        view->SendScintilla(QsciScintillaBase::SCI_UNDO);
        view->SendScintilla(QsciScintillaBase::SCI_UNDO);
    }

    // A failed build: the project's main source is the faulty example.
    app.project.SetMainSourcePath(qPrintable(dir + "/survey/forward.kss"));
    frame->Action("build")->trigger();
    BuildEnds(frame);
    if (!Shoot(frame, out + "/ksstudio-build-error.png"))
        return 1;

    // The preference sheets, page by page.
    {
        CKSPreferencesSheet sheet(app.project, false, app.ProfilePath(), {"/dev/ttyUSB0"}, frame);
        sheet.show();
        for (int page = 0; page < sheet.Pages()->count(); ++page) {
            sheet.Pages()->setCurrentIndex(page);
            if (!Shoot(&sheet, out + QString("/ksstudio-preferences-%1.png").arg(page)))
                return 1;
        }
    }
    {
        CKSEditorSheet sheet(app.workspace.settings, frame);
        sheet.show();
        if (!Shoot(&sheet, out + "/ksstudio-workspace.png"))
            return 1;
    }

    // A debug session halted at a breakpoint, with watches, on the
    // simulator started from the Tools menu.
    const QString geometry = dir + "/geometry/geometry.kss";
    frame->OpenProjectPath(qPrintable(dir + "/geometry/geometry.ksp"));
    for (CKSStudioView* v : frame->Views())
        v->parentWidget()->close();
    frame->RemoveAllBreakpoints();
    Settle();
    frame->Action("build")->trigger();
    BuildEnds(frame);
    frame->Action("startSimulator")->trigger();
    // The simulator says on the Debug tab when it serves the link.
    if (!WaitFor([&] { return app.debugOutput.GetText().find("serving ORVSim") != std::string::npos; })) {
        std::fprintf(stderr, "screenshots: the simulator did not start\n");
        return 1;
    }
    frame->OpenSourceDocument(qPrintable(geometry));
    view = frame->FindView(qPrintable(geometry));
    view->ToggleBreakpoint(72);
    for (const char* name : {"perimeter", "k", "gCorners(2).dE", "gSides(1, 2)"})
        frame->WatchBar()->AddNamedWatch(name);
    auto haltedAt = [&](int line) {
        return WaitFor([&] { return app.activity == kActivityHalted && view->CurrentStatement() == line; });
    };
    frame->Action("startDebug")->trigger();
    bool halted = haltedAt(63);
    for (int pass = 0; halted && pass < 2; ++pass) {
        frame->Action("startDebug")->trigger();
        halted = haltedAt(72);
    }
    if (halted)
        halted = WaitFor([&] {
            return frame->WatchView()->topLevelItem(0) &&
                   !frame->WatchView()->topLevelItem(0)->text(CKSWatchView::kValueColumn).isEmpty();
        });
    bool shot = false;
    if (halted)
        shot = Shoot(frame, out + "/ksstudio-debug.png");
    else
        std::fprintf(stderr, "screenshots: the session did not halt at the breakpoint\n%s\n",
                     app.debugOutput.GetText().c_str());

    // The Variables and Call Stack windows: halted in SideLength on a
    // conditional breakpoint, the caller's frame selected.
    if (shot) {
        frame->RemoveAllBreakpoints();
        WaitFor([&] { return app.activity == kActivityHalted; });
        view->ToggleBreakpoint(33);
        std::string why;
        app.breakpoints.SetCondition(app.breakpoints.NumberAt(view->Path(), 33), "dn < -20", why);
        view->RefreshBreakpoints();
        frame->BreakpointsBar()->Refresh();
        WaitFor([&] { return app.activity == kActivityHalted; });
        frame->Action("startDebug")->trigger();
        halted = haltedAt(33);
        frame->VariablesBar()->parentWidget()->show();
        frame->VariablesBar()->parentWidget()->raise();
        frame->CallStackBar()->parentWidget()->show();
        frame->resizeDocks({static_cast<QDockWidget*>(frame->VariablesBar()->parentWidget())}, {260}, Qt::Vertical);
        QTreeWidget* locals = frame->VariablesBar()->Locals();
        if (halted) {
            frame->SelectFrame(1);
            halted = WaitFor([&] {
                return frame->CallStackBar()->topLevelItemCount() == 2 && locals->topLevelItemCount() > 0 &&
                       locals->topLevelItem(0)->text(0) == "k";
            });
        }
        shot = halted && Shoot(frame, out + "/ksstudio-variables.png");
        if (!halted)
            std::fprintf(stderr, "screenshots: the session did not halt in SideLength\n%s\n",
                         app.debugOutput.GetText().c_str());
    }
    frame->Action("stopDebug")->trigger();
    WaitFor([&] { return app.activity == kActivityIdle; });
    frame->Action("stopSimulator")->trigger();
    WaitFor([&] { return !frame->SimulatorBar()->IsRunning(); });
    if (!shot)
        return 1;

    // Halted in a function whose by-value "String * 30" parameter is
    // watched: its whole value shows, not its first character.
    const QString exporter = dir + "/export/export.kss";
    frame->OpenProjectPath(qPrintable(dir + "/export/export.ksp"));
    frame->RemoveAllBreakpoints();
    app.watches.DeleteContents();
    frame->RefreshWatches();
    Settle();
    frame->Action("build")->trigger();
    BuildEnds(frame);
    frame->Action("startSimulator")->trigger();
    if (!WaitFor([&] { return frame->SimulatorBar()->IsRunning(); }))
        return 1;
    QTest::qWait(500);  // until it serves
    frame->OpenSourceDocument(qPrintable(exporter));
    view = frame->FindView(qPrintable(exporter));
    if (!view)
        return 1;
    view->ToggleBreakpoint(25);  // p = InStr(name, " ")
    frame->Action("startDebug")->trigger();
    halted = WaitFor([&] { return app.activity == kActivityHalted && view->CurrentStatement() > 0; });
    for (int pass = 0; halted && view->CurrentStatement() != 25 && pass < 3; ++pass) {
        frame->Action("startDebug")->trigger();
        halted = haltedAt(25);
    }
    // The function's own names are watched where they are in scope.
    for (const char* name : {"job", "name", "p", "gFileName"})
        frame->WatchBar()->AddNamedWatch(name);
    if (halted)
        halted = WaitFor([&] {
            return frame->WatchView()->topLevelItem(0) &&
                   !frame->WatchView()->topLevelItem(0)->text(CKSWatchView::kValueColumn).isEmpty();
        });
    shot = halted && Shoot(frame, out + "/ksstudio-debug-string.png");
    if (!halted)
        std::fprintf(stderr, "screenshots: the export session did not halt in MakeFileName\n%s\n",
                     app.debugOutput.GetText().c_str());
    frame->Action("stopDebug")->trigger();
    WaitFor([&] { return app.activity == kActivityIdle; });
    frame->Action("stopSimulator")->trigger();
    WaitFor([&] { return !frame->SimulatorBar()->IsRunning(); });
    if (!shot)
        return 1;

    frame->close();
    return 0;
}
