// KSStudio debugging end to end under QTest's offscreen platform: the
// window builds the geometry example with F7, the breakpoint is set by the
// margin, and the session runs on a real orvsim under the test's own
// IPC namespace: halts mark the line, a watch shows and changes a value on
// the target, F10 moves the marker, Shift+F5 ends the session.
#include "CKSDebugBars.h"
#include "CKSDebugSession.h"
#include "CKSOutputBar.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "CMainFrame.h"
#include "build_wait.h"
#include "KSStudioApp.h"
#include "fake_target.h"
#include "support/testfiles.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

#include <deque>
#include <memory>

using Answer = KSProjectUI::Answer;

namespace {

// Generous: the sanitizer builds are slow, and a wait ends as soon as its
// condition holds.
constexpr int kWaitMs = 30000;

std::string Example(const std::string& name)
{
    return ReadFile(std::string(KSC_SOURCE_DIR) + "/examples/" + name);
}

}  // namespace

class DebugE2ETest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::unique_ptr<ScopedEnv> m_env[6];
    std::unique_ptr<IpcNamespace> m_ipc;
    std::vector<std::string> m_shown;
    std::deque<Answer> m_answers;

    // The Debug tab's text.
    static std::string DebugText(CKSStudioApp& app) { return app.debugOutput.GetText(); }
    static bool Has(CKSStudioApp& app, const std::string& text) { return DebugText(app).find(text) != std::string::npos; }

    std::string MakeProject(const std::string& source)
    {
        CKSProjectDoc doc;
        doc.SetProfilePath(m_dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetMainSourcePath(source);
        doc.SetOutputDirectory(m_dir);
        doc.SetDebugInfo(true);
        doc.SetSysFunFileName(KSC_SYSFUN);
        doc.SetDebugEntryPoint("ParcelArea");
        doc.SetDebugPort("ORVSim");
        doc.SetNumWVars(4);
        doc.SetWVarSpace(256);
        doc.SetCatchErrors(false);
        const std::string path = m_dir + "/geometry.ksp";
        if (!doc.Save(path))
            qFatal("cannot save %s", path.c_str());
        return path;
    }

private slots:
    void init()
    {
        m_dir = MakeTempDir();
        m_env[0] = std::make_unique<ScopedEnv>("KSSTUDIO_PROFILE", (m_dir + "/profile.ini").c_str());
        m_env[1] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (m_dir + "/data").c_str());
        m_env[2] = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir.c_str());
        m_env[3] = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (m_dir + "/system").c_str());
        // The recovery copies and the user's other files of this test only:
        // a copy left in the user's own folder would stop it with a question.
        m_env[4] = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (m_dir + "/state").c_str());
        m_env[5] = std::make_unique<ScopedEnv>("HOME", m_dir.c_str());
        m_ipc = std::make_unique<IpcNamespace>();
        m_shown.clear();
        m_answers.clear();
        CMainFrame::s_messageHook = [this](const std::string& text, KSProjectUI::Buttons buttons, KSProjectUI::Icon) {
            m_shown.push_back(text);
            if (!m_answers.empty()) {
                const Answer a = m_answers.front();
                m_answers.pop_front();
                return a;
            }
            return buttons == KSProjectUI::Buttons::Ok ? Answer::Ok : Answer::No;
        };
    }

    void cleanup()
    {
        CMainFrame::s_messageHook = nullptr;
        m_ipc.reset();
        for (auto& e : m_env)
            e.reset();
    }

    void buildBreakWatchStepAndStopOnTheSimulator()
    {
        const std::string source = m_dir + "/geometry.kss";
        WriteFile(source, Example("geometry.kss"));
        WriteFile(m_dir + "/survey.ksi", Example("survey.ksi"));
        const std::string project = MakeProject(source);

        ChildProcess sim;
        QVERIFY(sim.Start({ORVSIM_BINARY, "--apps", m_dir}));
        std::string port;
        QVERIFY(sim.WaitForSimulator(port, 10000));

        CKSStudioApp app({"/project", QString::fromStdString(project)});
        QCOMPARE(app.Start(), CKSStudioApp::kContinue);
        CMainFrame* frame = app.Frame();

        // F7 builds the debug information and the application.
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QCOMPARE(frame->BuildCommand().LastCompileError(), 0L);
        QVERIFY(FileExists(m_dir + "/geometry.ksd"));

        // A breakpoint by the margin: before a session it is new (state 0).
        QVERIFY(frame->OpenSourceDocument(source));
        CKSStudioView* view = frame->FindView(source);
        QVERIFY(view);
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 70 - 1, Qt::NoModifier);
        // One on a declaration, where no statement starts: the target moves it.
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 58 - 1, Qt::NoModifier);
        CKSBreakPoint bp;
        QVERIFY(app.breakpoints.Get(source, 70, bp));
        QCOMPARE(bp.state, int(BS_NEW));
        // The watch is typed into the watch window before the session and is
        // registered at its start.
        QVERIFY(frame->WatchBar()->AddNamedWatch("perimeter"));

        // F5: load, connect, start; the program halts at the entry point.
        QCOMPARE(frame->Action("startDebug")->shortcut(), QKeySequence(Qt::Key_F5));
        QVERIFY(frame->Action("startDebug")->isEnabled());
        QVERIFY(!frame->Action("stepOver")->isEnabled());
        frame->Action("startDebug")->trigger();
        QCOMPARE(app.activity, int(kActivityDebugging));
        QCOMPARE(frame->OutputBar()->currentIndex(), int(CKSOutputBar::kDebugTab));
        QVERIFY(frame->WatchBar()->isVisible());  // shown as the session starts
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 63, kWaitMs);
        QVERIFY2(Has(app, "Loading debug info file \"" + m_dir + "/geometry.ksd\"\r\n"), DebugText(app).c_str());
        QVERIFY2(Has(app, "Connecting to ORVSim\r\n"), DebugText(app).c_str());
        QVERIFY2(Has(app, "Starting debug session ...\r\n"), DebugText(app).c_str());
        QVERIFY2(Has(app, "INFO - Start the application on the target now.\r\n\r\n"), DebugText(app).c_str());
        QVERIFY(frame->Connected());
        QCOMPARE(frame->ConnectedLabel()->text(), QString("Connected"));
        QVERIFY(!frame->LinkLabel(0)->text().isEmpty());  // the link indication is enabled
        QVERIFY(app.breakpoints.Get(source, 70, bp));
        QCOMPARE(bp.state, int(BS_SET));
        // The moved breakpoint shows where the target put it.
        QVERIFY2(Has(app, "#WARNING - Couldn't set breakpoint at " + source + "::58 - moved to line 63.\r\n"),
                 DebugText(app).c_str());
        QVERIFY(!(view->markersAtLine(58 - 1) & (1 << CKSStudioView::kBreakpointMarker)));
        QVERIFY(view->markersAtLine(63 - 1) & (1 << CKSStudioView::kBreakpointMarker));
        // The debugged files are read-only while the session lasts, the
        // include file opened now too.
        QVERIFY(view->isReadOnly());
        QVERIFY(frame->OpenSourceDocument(m_dir + "/survey.ksi"));
        QVERIFY(frame->FindView(m_dir + "/survey.ksi")->isReadOnly());
        QCOMPARE(frame->FindView(m_dir + "/survey.ksi")->CurrentStatement(), 0);

        // Exit is refused during the session.
        QVERIFY(!frame->close());
        QCOMPARE(m_shown.back(), std::string(kExitRefusedText));

        // F5 runs on to the breakpoint; the watch shows its value.
        QVERIFY(frame->Action("stepOver")->isEnabled());
        frame->Action("startDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 70, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.watches.Rows().at(0).value, std::string("0.00000"), kWaitMs);
        // Every refresh makes the rows anew.
        QTRY_COMPARE_WITH_TIMEOUT(frame->WatchView()->topLevelItem(0)->text(CKSWatchView::kValueColumn),
                                  QString("0.00000"), kWaitMs);
        QTreeWidgetItem* row = frame->WatchView()->topLevelItem(0);
        QCOMPARE(frame->FindView(m_dir + "/survey.ksi")->CurrentStatement(), 0);

        // Breakpoints while halted: a new one goes to the target at once
        // (activity 4, then 3 again), and clearing one set there removes
        // its mark at once and its record once the target cleared it.
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 75 - 1, Qt::NoModifier);
        QCOMPARE(app.activity, int(kActivityBreakpointsChanged));
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        QVERIFY2(app.breakpoints.Get(source, 75, bp), DebugText(app).c_str());
        QCOMPARE(bp.state, int(BS_SET));
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 75 - 1, Qt::NoModifier);
        QVERIFY(!(view->markersAtLine(75 - 1) & (1 << CKSStudioView::kBreakpointMarker)));
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.breakpoints.Find(source, 75), -1, kWaitMs);

        // F10 moves the marker to the next line.
        QCOMPARE(frame->Action("stepOver")->shortcut(), QKeySequence(Qt::Key_F10));
        frame->Action("stepOver")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 71, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);

        // A value typed into the watch is written to the target: a quick
        // watch reads it back from there.
        row = frame->WatchView()->topLevelItem(0);
        emit frame->WatchView()->EditCommitted(frame->WatchView()->KeyOf(row), CKSWatchView::kValueColumn, "12.5",
                                               row->text(CKSWatchView::kValueColumn));
        QTRY_COMPARE_WITH_TIMEOUT(app.watches.Rows().at(0).value, std::string("12.5000"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(frame->WatchView()->topLevelItem(0)->text(CKSWatchView::kValueColumn),
                                  QString("12.5000"), kWaitMs);
        frame->QuickWatch("perimeter");
        QTRY_VERIFY2_WITH_TIMEOUT(Has(app, "QUICKWATCH: perimeter = 12.5000\r\n"), DebugText(app).c_str(), kWaitMs);

        // Restart: the program starts again and halts at the entry point.
        frame->Action("restartDebug")->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(Has(app, "INFO - Debug session restarted.\r\n"), DebugText(app).c_str(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 63, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);

        // Shift+F5 ends the session: editable views, no marker.
        QCOMPARE(frame->Action("stopDebug")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F5));
        frame->Action("stopDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityIdle), kWaitMs);
        QVERIFY2(Has(app, "INFO - Debug session terminated.\r\n"), DebugText(app).c_str());
        QVERIFY(!frame->Connected());
        for (CKSStudioView* v : frame->Views()) {
            QVERIFY(!v->isReadOnly());
            QCOMPARE(v->CurrentStatement(), 0);
        }
        QCOMPARE(app.watches.Rows().at(0).value, std::string());
        // The breakpoint stays for the next session.
        QVERIFY(view->markersAtLine(70 - 1) & (1 << CKSStudioView::kBreakpointMarker));
        QVERIFY(frame->close());
        QVERIFY(!app.debugSession->Running());
    }

    // The Breakpoints, Variables and Call Stack windows filled from a
    // session halted on a conditional breakpoint.
    void theDebuggerWindowsShowAHaltedSession()
    {
        const std::string source = m_dir + "/geometry.kss";
        WriteFile(source, Example("geometry.kss"));
        WriteFile(m_dir + "/survey.ksi", Example("survey.ksi"));
        const std::string project = MakeProject(source);
        ChildProcess sim;
        QVERIFY(sim.Start({ORVSIM_BINARY, "--apps", m_dir}));
        std::string port;
        QVERIFY(sim.WaitForSimulator(port, 10000));
        CKSStudioApp app({"/project", QString::fromStdString(project)});
        QCOMPARE(app.Start(), CKSStudioApp::kContinue);
        CMainFrame* frame = app.Frame();
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QCOMPARE(frame->BuildCommand().LastCompileError(), 0L);
        QVERIFY(frame->OpenSourceDocument(source));
        CKSStudioView* view = frame->FindView(source);
        QVERIFY(view);

        // In SideLength, only for a side that runs north by more than 20 m.
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 33 - 1, Qt::NoModifier);
        const std::uint32_t n = app.breakpoints.NumberAt(source, 33);
        QVERIFY(n != 0);
        {
            CKSBreakpointDialog dialog(app.breakpoints, n, frame);
            std::string error;
            dialog.Condition()->setText("dn >");
            QVERIFY(!dialog.Apply(error));
            QCOMPARE(error, std::string("Condition: the condition ends too early at column 5"));
            dialog.Condition()->setText("dn > 20");
            QVERIFY(dialog.Apply(error));
        }
        view->RefreshBreakpoints();
        QVERIFY(view->markersAtLine(33 - 1) & (1 << CKSStudioView::kSpecialBreakpointMarker));
        CKSBreakpointsBar* breakpoints = frame->BreakpointsBar();
        breakpoints->Refresh();
        QCOMPARE(breakpoints->topLevelItemCount(), 1);
        QCOMPARE(breakpoints->topLevelItem(0)->text(CKSBreakpointsBar::kLineColumn), QString("33"));
        QCOMPARE(breakpoints->topLevelItem(0)->text(CKSBreakpointsBar::kConditionColumn), QString("dn > 20"));

        frame->Action("startDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 63, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        frame->Action("startDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 33, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);

        // the second side is the first to run north: one hit
        QTRY_COMPARE_WITH_TIMEOUT(breakpoints->topLevelItem(0)->text(CKSBreakpointsBar::kHitsColumn), QString("1"),
                                  kWaitMs);
        CKSCallStackBar* stack = frame->CallStackBar();
        QTRY_COMPARE_WITH_TIMEOUT(stack->topLevelItemCount(), 2, kWaitMs);
        QCOMPARE(stack->topLevelItem(0)->text(0), QString("SideLength"));
        QCOMPARE(stack->topLevelItem(1)->text(0), QString("ParcelArea"));
        QCOMPARE(stack->topLevelItem(1)->text(2), QString("71"));

        QTreeWidget* locals = frame->VariablesBar()->Locals();
        QTRY_COMPARE_WITH_TIMEOUT(locals->topLevelItemCount(), 3, kWaitMs);
        QCOMPARE(locals->topLevelItem(1)->text(CKSVariablesBar::kNameColumn).toLower(), QString("dn"));
        QCOMPARE(locals->topLevelItem(1)->text(CKSVariablesBar::kValueColumn), QString("30.2500"));
        QCOMPARE(locals->topLevelItem(2)->text(CKSVariablesBar::kTypeColumn), QString("Distance"));

        // the globals are read when their tab is shown; an array of
        // records opens one level at a time
        QTreeWidget* globals = frame->VariablesBar()->Globals();
        QCOMPARE(globals->topLevelItemCount(), 0);
        frame->VariablesBar()->Tabs()->setCurrentWidget(globals);
        QTRY_VERIFY_WITH_TIMEOUT(globals->topLevelItemCount() > 0, kWaitMs);
        QTreeWidgetItem* corners = nullptr;
        for (int i = 0; i < globals->topLevelItemCount(); ++i)
            if (globals->topLevelItem(i)->text(0) == "gCorners")
                corners = globals->topLevelItem(i);
        QVERIFY(corners);
        corners->setExpanded(true);
        QTRY_COMPARE_WITH_TIMEOUT(corners->childCount(), 4, kWaitMs);
        QTreeWidgetItem* second = corners->child(1);
        QCOMPARE(second->text(0), QString("(2)"));
        second->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(second->childCount() > 1, kWaitMs);
        QCOMPARE(second->child(0)->text(CKSVariablesBar::kNameColumn), QString("dE"));
        QCOMPARE(second->child(0)->text(CKSVariablesBar::kValueColumn), QString("1050.50"));

        // the caller's frame: its line in the editor, its locals in the window
        emit stack->itemDoubleClicked(stack->topLevelItem(1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(app.debugSession->Variables().SelectedFrame(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(locals->topLevelItemCount() > 0 && locals->topLevelItem(0)->text(0) == "k", kWaitMs);
        QCOMPARE(locals->topLevelItem(0)->text(CKSVariablesBar::kValueColumn), QString("2"));
        QCOMPARE(view->CaretLine(), 71);
        QCOMPARE(view->CurrentStatement(), 33);  // the halt stays marked

        // a value typed in place is written in that frame
        locals->topLevelItem(0)->setText(CKSVariablesBar::kValueColumn, "3");
        QTRY_VERIFY2_WITH_TIMEOUT(Has(app, "QUICKWATCH: k = 3\r\n"), DebugText(app).c_str(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(locals->topLevelItemCount() > 0 &&
                                     locals->topLevelItem(0)->text(CKSVariablesBar::kValueColumn) == "3",
                                 kWaitMs);

        // the mouse resting on a name asks for the name with its fields and
        // constant indices; one after a variable index names nothing
        QSignalSpy hovered(view, &CKSStudioView::NameHovered);
        struct Hover {
            int line;
            const char* at;  // the text the mouse rests on, first in its line
            const char* name;
        } hovers[] = {
            {61, "perimeter", "perimeter"},
            {65, "2030", nullptr},  // a number
            {33, "dn ^", "dn"},
            {70, "dE - gCorners(k)", nullptr},  // gCorners(nxt).dE
        };
        for (const Hover& h : hovers) {
            hovered.clear();
            const QString lineText = view->text(h.line - 1);
            const int column = lineText.indexOf(h.at);
            QVERIFY2(column >= 0, h.at);
            const int position = int(view->positionFromLineIndex(h.line - 1, column));
            emit view->SCN_DWELLSTART(position, 5, 5);
            if (h.name == nullptr) {
                QCOMPARE(hovered.count(), 0);
                continue;
            }
            QCOMPARE(hovered.count(), 1);
            QCOMPARE(hovered.at(0).at(0).toString(), QString(h.name));
        }
        frame->HoverName(view, "perimeter", view->mapToGlobal(QPoint(20, 20)));
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QString("perimeter: Distance = 50.5000"), kWaitMs);

        frame->Action("stopDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityIdle), kWaitMs);
        QCOMPARE(locals->topLevelItemCount(), 0);
        QVERIFY(frame->close());
    }

    void theBundledProjectDebugsInTheApplicationAlone()
    {
        // A copy of the example project as it is shipped: relative paths, no
        // output directory yet, no system symbol file named, and the
        // simulator started from the Tools menu.
        const std::string ex = m_dir + "/examples";
        for (const char* name : {"geometry.ksp", "geometry.kss", "survey.ksi"})
            QVERIFY(WriteFile(ex + "/" + name, Example(name)));
        const std::string projectText = ReadFile(ex + "/geometry.ksp");
        const std::string source = ex + "/geometry.kss";

        CKSStudioApp app({"/project", QString::fromStdString(ex + "/geometry.ksp")});
        QCOMPARE(app.Start(), CKSStudioApp::kContinue);
        CMainFrame* frame = app.Frame();
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QCOMPARE(frame->BuildCommand().LastCompileError(), 0L);
        QVERIFY(FileExists(ex + "/out/geometry.ksa"));
        QVERIFY(FileExists(ex + "/out/geometry.ksd"));

        CKSSimulatorBar* bar = frame->SimulatorBar();
        frame->Action("startSimulator")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(bar->StatusText(),
                                  "Simulator running: applications of " + QString::fromStdString(ex) + "/out", kWaitMs);

        QVERIFY(frame->OpenSourceDocument(source));
        CKSStudioView* view = frame->FindView(source);
        QVERIFY(view);
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 72 - 1, Qt::NoModifier);
        // The simulator announces itself on the Debug tab once it serves.
        QTRY_VERIFY_WITH_TIMEOUT(Has(app, "serving ORVSim"), kWaitMs);
        frame->Action("startDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 63, kWaitMs);
        QVERIFY2(Has(app, "Loading debug info file \"" + ex + "/out/geometry.ksd\"\r\n"), DebugText(app).c_str());
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);
        frame->Action("startDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(view->CurrentStatement(), 72, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityHalted), kWaitMs);

        QVERIFY(frame->WatchBar()->AddNamedWatch("perimeter"));
        // Every refresh makes the rows anew.
        QTRY_COMPARE_WITH_TIMEOUT(frame->WatchView()->topLevelItem(0)->text(CKSWatchView::kValueColumn),
                                  QString("0.00000"), kWaitMs);
        QTreeWidgetItem* row = frame->WatchView()->topLevelItem(0);
        emit frame->WatchView()->EditCommitted(frame->WatchView()->KeyOf(row), CKSWatchView::kValueColumn, "7",
                                               row->text(CKSWatchView::kValueColumn));
        QTRY_VERIFY2_WITH_TIMEOUT(app.watches.Rows().at(0).value == "7.00000",
                                  (app.watches.Rows().at(0).value + "\n" + DebugText(app)).c_str(), kWaitMs);

        frame->Action("stopDebug")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityIdle), kWaitMs);
        QVERIFY2(Has(app, "INFO - Debug session terminated.\r\n"), DebugText(app).c_str());
        frame->Action("stopSimulator")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!bar->IsRunning(), kWaitMs);
        // The project file is as it was shipped.
        QVERIFY(frame->close());
        QCOMPARE(ReadFile(ex + "/geometry.ksp"), projectText);
    }

    void aFailedLoadEndsTheSessionAtOnce()
    {
        // Never built: the debug information is missing.
        const std::string source = m_dir + "/geometry.kss";
        WriteFile(source, Example("geometry.kss"));
        WriteFile(m_dir + "/survey.ksi", Example("survey.ksi"));
        CKSStudioApp app({"/project", QString::fromStdString(MakeProject(source))});
        QCOMPARE(app.Start(), CKSStudioApp::kContinue);
        CMainFrame* frame = app.Frame();
        QVERIFY(frame->OpenSourceDocument(source));
        frame->Action("startDebug")->trigger();
        QCOMPARE(app.activity, int(kActivityDebugging));
        QTRY_COMPARE_WITH_TIMEOUT(app.activity, int(kActivityIdle), kWaitMs);
        QVERIFY2(Has(app, "#ERROR - Cannot find the application debug info file.\r\n\r\n"
                          "INFO - Maybe the program has not been compiled successfully.\r\n\r\n"),
                 DebugText(app).c_str());
        QVERIFY(!frame->Connected());
        QVERIFY(!frame->FindView(source)->isReadOnly());
        QVERIFY(frame->Action("startDebug")->isEnabled());
        QVERIFY(frame->close());
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DebugE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "debug_e2e_test.moc"
