// The KSStudio windows under QTest's offscreen platform: start-up and the
// single instance, exit during a session, the editor (colouring, case
// correction, breakpoints, modified marker, caret text), the open files
// bar, the output tabs, the preference sheets, and Build on a faulty
// example landing on the error.
#include "studio_test_env.h"
#include "CKSDebugSession.h"
#include "CKSEditorSheet.h"
#include "CKSHelpWindow.h"
#include "CKSLexer.h"
#include "CKSOpenFileBar.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "build_wait.h"
#include "debugger/KSDebugWorker.h"
#include "KSHelpPages.h"
#include "core/KSPreferences.h"
#include "project/KSProfile.h"
#include "KSQtUtil.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"
#include "activity_util.h"
#include "support/testfiles.h"

#include <QAction>
#include <QTreeWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include "ksclib/ksc.h"
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>

using Answer = KSProjectUI::Answer;

namespace {

// Every message box the window shows, answered from a script (No, or OK,
// when the script is empty).
struct Messages {
    // Every text handed to the hook, in arrival order; tests compare the whole list or single
    // entries by index, so init must empty it before each test.
    std::vector<std::string> shown;
    // Answers are taken from the front, one per message, so a script of {Yes} answers only the
    // next message and any later one falls back to the default.
    std::deque<Answer> answers;
    // Install replaces the frame's static hook with a lambda that captures this, so this object
    // must outlive every window that could show a box; as a member of the test object it outlives
    // each test's local application.
    void Install()
    {
        // The buttons and icon are not shown to the user; only the buttons decide the default
        // answer below, and the text is only recorded.
        CMainFrame::s_messageHook = [this](const std::string& text, KSProjectUI::Buttons buttons,
                                           KSProjectUI::Icon) {
            shown.push_back(text);
            if (!answers.empty()) {
                // Copied before pop_front because pop_front destroys the front element.
                const Answer a = answers.front();
                answers.pop_front();
                return a;
            }
            // With an empty script, only a box offering just Ok gets Ok; any other set of buttons
            // gets No, so an unscripted save question leaves the file unsaved.
            return buttons == KSProjectUI::Buttons::Ok ? Answer::Ok : Answer::No;
        };
    }
    // Clearing the static hook on destruction keeps later code from calling the lambda through a
    // dangling this.
    ~Messages() { CMainFrame::s_messageHook = nullptr; }
};

// Reads an example from the source tree, whose root is the compile-time KSC_SOURCE_DIR;
// "errors/forward_call.kss" becomes <root>/examples/errors/forward_call.kss.
std::string SourceText(const std::string& name)
{
    return ReadFile(std::string(KSC_SOURCE_DIR) + "/examples/" + name);
}

}  // namespace

// Each private slot is one QTest case; QTest calls init before and cleanup after every case, and
// main runs them all through qExec.
class AppTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;  // this test's own directory
    // Owns the test's environment and directory; cleanup resets it after the case's local
    // application has already been destroyed.
    std::unique_ptr<StudioTestEnv> m_studioEnv;
    Messages m_messages;

    // Start's status is checked against kContinue; any other status yields null, so the caller's
    // QVERIFY(app) fails the case instead of using a half-started application.
    std::unique_ptr<CKSStudioApp> StartApp(const QStringList& args = {})
    {
        auto app = std::make_unique<CKSStudioApp>(args);
        const int status = app->Start();
        if (status != CKSStudioApp::kContinue)
            return nullptr;
        return app;
    }

    // Returns the full path inside the test directory so callers can pass it straight to open,
    // compare or project calls.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        WriteFile(path, text);
        return path;
    }

    // Builds a project from the defaults read against this test's profile, with the given main
    // source; qFatal stops the whole run on a failed save because no later step of the case could
    // succeed.
    std::string MakeProject(const std::string& name, const std::string& mainSource)
    {
        CKSProjectDoc doc;
        doc.SetProfilePath(m_dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetMainSourcePath(mainSource);
        const std::string path = m_dir + "/" + name;
        if (!doc.Save(path))
            qFatal("cannot save %s", path.c_str());
        return path;
    }

    // The child instances inherit the test's environment but are forced onto the offscreen
    // platform, as main does for this process, so they need no display.
    QProcessEnvironment ChildEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

private slots:
    // A new environment per case gives each case a fresh directory; the message list and script
    // are emptied so nothing from an earlier case leaks in, and the hook is installed again after
    // the previous one was left in place.
    void init()
    {
        m_studioEnv = std::make_unique<StudioTestEnv>("apptest");
        m_dir = m_studioEnv->Dir();
        m_messages.shown.clear();
        m_messages.answers.clear();
        m_messages.Install();
    }

    void cleanup()
    {
        m_studioEnv.reset();
    }

    // ---------------------------------------------------------------- start and stop

    void startupRunsInOrderAndShutDownStoresTheWorkspace()
    {
        // The project file and its main source are both written into the test directory, the
        // source a copy of hello.kss.
        const std::string project = MakeProject("p.ksp", Write("p.kss", SourceText("hello.kss")));
        auto app = StartApp({"/project", QString::fromStdString(project)});
        QVERIFY(app);
        // The exact start-up steps in order; QCOMPARE on the whole vector fails on a missing,
        // extra or reordered step.
        const std::vector<std::string> expected = {"instance", "workspace", "default project",
                                                   "main window", "file type", "command line",
                                                   "ready", "debug service", "project"};
        QCOMPARE(app->StartupLog(), expected);
        QVERIFY(app->ready);
        QVERIFY(app->debugSession->Running());
        QVERIFY(app->Frame()->isVisible());
        QCOMPARE(app->project.GetPathName(), project);
        QVERIFY(app->Frame()->windowTitle().contains("p.ksp"));
        // Registering the file type leaves a desktop entry under the test directory's data folder.
        QVERIFY(FileExists(m_dir + "/data/applications/KSStudio.ProjDoc.desktop"));
        QVERIFY(m_messages.shown.empty());  // no bar layout yet is no failure

        // A setting changed just before the window closes; reading 6 back from the profile shows
        // the workspace is stored at shutdown.
        app->workspace.settings.tabSize = 6;
        QVERIFY(app->Frame()->close());
        QVERIFY(!app->debugSession->Running());  // the worker ended with the window
        // A fresh profile object reads what the shutdown wrote to disk.
        KSProfile profile(m_dir + "/profile.ini");
        // The project opened at start-up is expected in the first most-recently-used slot.
        QCOMPARE(profile.GetString("ProjectMRU", "MRU-0", ""), project);
        // The bar layout stored at shutdown is what lets the next start run without the layout
        // failure message.
        QVERIFY(!profile.GetString("KSStudio.BarStates", "State", "").empty());
        QCOMPARE(profile.GetInt("Editor", "TabSize", 0), 6);

        // The next start restores that layout without complaint.
        app.reset();
        // The second start takes no arguments and reads the same profile the first one wrote.
        app = StartApp();
        QVERIFY(app);
        QVERIFY(m_messages.shown.empty());
        // The watch view stays hidden after the stored layout is restored.
        QVERIFY(!app->Frame()->WatchView()->isVisible());
        app->Frame()->close();
    }

    void theWatchBarTakesTheProjectLimitAndTheMainWindowsMessages()
    {
        // Started without a project, so the default project's settings apply until SetNumWVars
        // below.
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // The dock is looked up by object name, and its widget must be the frame's watch bar.
        auto* dock = frame->findChild<QDockWidget*>("WatchBar");
        QVERIFY(dock && dock->widget() == frame->WatchBar());
        QCOMPARE(frame->WatchBar()->View(), frame->WatchView());
        // With a limit of one watch, the named watch takes the only slot.
        app->project.SetNumWVars(1);
        QVERIFY(frame->WatchBar()->AddNamedWatch("gCount"));
        QVERIFY(frame->Action("addWatch")->isEnabled());
        // The second add through the action hits the limit: exactly one message, the limit text,
        // and the count stays at 1.
        frame->Action("addWatch")->trigger();
        QCOMPARE(m_messages.shown, std::vector<std::string>{kWatchLimitMessage});
        // 1u because Count returns an unsigned value and QCOMPARE needs both types to match.
        QCOMPARE(app->watches.Count(), 1u);
        frame->close();
    }

    void aBrokenBarLayoutIsReportedAndReplaced()
    {
        KSProfile profile(m_dir + "/profile.ini");
        // Stores a State value that start-up cannot use as a bar layout, as the single expected
        // error message shows.
        profile.WriteString("KSStudio.BarStates", "State", "bm90IGEgbGF5b3V0");
        QVERIFY(profile.Save());
        auto app = StartApp();
        QVERIFY(app);
        // Exactly one message: the failure is reported once and the start still completes.
        QCOMPARE(m_messages.shown.size(), std::size_t(1));
        QCOMPARE(m_messages.shown[0], std::string(CMainFrame::kBarStatesError));
        app->Frame()->close();
    }

    void aSecondInstanceHandsItsProjectToTheFirst()
    {
        const std::string project = MakeProject("q.ksp", Write("q.kss", SourceText("hello.kss")));
        auto app = StartApp();
        QVERIFY(app);
        // The spy records the text of every InstanceRequest the running instance emits, one entry
        // per second start.
        QSignalSpy requests(app.get(), &CKSStudioApp::InstanceRequest);

        // Opened at the next idle time, without the Close Project question.
        app->project.SetModifiedFlag(true);
        QProcess second;
        second.setProcessEnvironment(ChildEnvironment());
        // Children use the "-project" switch; each is expected to pass its request to the running
        // instance and exit with code 0.
        second.start(KSSTUDIO_BINARY, {"-project", QString::fromStdString(project)});
        // Up to ten seconds for the child to start before the case fails.
        QVERIFY(second.waitForStarted(10000));
        // The first instance answers from its event loop while we wait.
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 20000);
        // (it may have ended while the request was awaited)
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(20000));
        // A crash of the child would show as CrashExit here even if the request had arrived.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The request text has the form "SecondInstance project <path>" followed by a newline.
        QCOMPARE(requests[0][0].toString().toStdString(), "SecondInstance project " + project + "\n");
        // Polled, because the project opens at the next idle time, not when the request arrives.
        QTRY_COMPARE(app->project.GetPathName(), project);
        // The pending path is cleared once the project has been opened.
        QVERIFY(app->pendingProject.empty());
        QVERIFY(m_messages.shown.empty());

        // A start without arguments only asks for the focus.
        QProcess third;
        // Same offscreen environment, so this child also runs without a display.
        third.setProcessEnvironment(ChildEnvironment());
        third.start(KSSTUDIO_BINARY, {});
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, 20000);
        QVERIFY(third.state() == QProcess::NotRunning || third.waitForFinished(20000));
        QCOMPARE(third.exitCode(), 0);
        // Without arguments, the only request is to bring the window forward.
        QCOMPARE(requests[1][0].toString(), QString("SecondInstance focus Window\n"));
        QVERIFY(app->pendingProject.empty());
        // The focus request leaves the open project as it was.
        QCOMPARE(app->project.GetPathName(), project);

        // A file is opened in the first instance.
        const std::string source = Write("r.kss", "program R\nend\n");
        QProcess fourth;
        fourth.setProcessEnvironment(ChildEnvironment());
        // A source file as the only argument, without a switch.
        fourth.start(KSSTUDIO_BINARY, {QString::fromStdString(source)});
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 3, 20000);
        QVERIFY(fourth.state() == QProcess::NotRunning || fourth.waitForFinished(20000));
        // Polled until the running instance has opened a view for the file.
        QTRY_VERIFY(app->Frame()->FindView(source) != nullptr);
        app->Frame()->close();
    }

    void aProjectHandedOverTakesTheOldProjectsDocumentsAlong()
    {
        // Both projects use copies of hello.kss, so only the project switch, not the source text,
        // differs.
        const std::string oldSource = Write("old.kss", SourceText("hello.kss"));
        const std::string oldProject = MakeProject("old.ksp", oldSource);
        const std::string newSource = Write("new.kss", SourceText("hello.kss"));
        const std::string newProject = MakeProject("new.ksp", newSource);
        auto app = StartApp({"/project", QString::fromStdString(oldProject)});
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSStudioView* view = frame->FindView(oldSource);
        QVERIFY(view);
        view->insertAt("' changed\n", 0, 0);
        QVERIFY(view->IsModifiedDoc());

        // Handed over while a session runs, it waits for the session's end.
        DriveActivity(app->activity, kActivityDebugging);
        // Set directly, as a hand-over from a second instance would leave it.
        app->pendingProject = newProject;
        // The idle pass sees the session and leaves the old project open.
        frame->OnIdle();
        QCOMPARE(app->project.GetPathName(), oldProject);
        // Back to idle so the next idle pass may switch projects.
        DriveActivity(app->activity, kActivityIdle);

        // The modified source is offered once; No closes it unsaved.
        m_messages.answers = {Answer::No};
        // This pass switches, asking once about the modified source; the scripted No discards the
        // change.
        frame->OnIdle();
        QCOMPARE(app->project.GetPathName(), newProject);
        // Exactly one question, naming the old source's full path.
        QCOMPARE(m_messages.shown, std::vector<std::string>{"Save changes to " + oldSource + "?"});
        QVERIFY(frame->FindView(oldSource) == nullptr);
        QVERIFY(frame->FindView(newSource) != nullptr);
        // Only the new project's source remains open: one tab.
        QCOMPARE(frame->OpenFilesBar()->count(), 1);
        // The file on disk still holds the unmodified example, since No closed it unsaved.
        QCOMPARE(ReadFile(oldSource), SourceText("hello.kss"));

        // Nothing is asked again at the next build.
        frame->Action("build")->trigger();
        // QVERIFY fails the case if BuildEnds reports false.
        QVERIFY(BuildEnds(frame));
        // Still the single earlier message: the discarded document is not offered again when
        // building.
        QCOMPARE(m_messages.shown.size(), std::size_t(1));

        // Close Project closes the documents too.
        frame->Action("closeProject")->trigger();
        QVERIFY(frame->Views().empty());
        QVERIFY(!app->project.IsProjectFile());
        frame->close();
    }

    void recentlyUsedProjectsStayFilledAndEnabled()
    {
        const std::string first = MakeProject("first.ksp", Write("first.kss", SourceText("hello.kss")));
        const std::string second = MakeProject("second.ksp", Write("second.kss", SourceText("hello.kss")));
        {
            KSProfile profile(m_dir + "/profile.ini");
            // One MRU entry, the first project, written before start-up so the menu is filled from
            // the profile.
            profile.WriteInt("ProjectMRU", "CurrentMRUSize", 1);
            profile.WriteString("ProjectMRU", "MRU-0", first);
            QVERIFY(profile.Save());
        }
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // Collects the recent menu's action texts in menu order, so comparisons check order as
        // well as content.
        auto paths = [frame] {
            QStringList texts;
            for (QAction* a : frame->RecentMenu()->actions())
                texts << a->text();
            return texts;
        };
        QVERIFY(frame->RecentMenu()->isEnabled());
        QCOMPARE(paths(), QStringList{QString::fromStdString(first)});

        // A project opened another way joins the menu without opening it.
        QVERIFY(frame->OpenProjectPath(second));
        QCOMPARE(paths(), QStringList({QString::fromStdString(second), QString::fromStdString(first)}));
        QVERIFY(frame->RecentMenu()->isEnabled());
        // Index 1 is the first project here; triggering it opens it and moves it back to the top.
        frame->RecentMenu()->actions().at(1)->trigger();
        QCOMPARE(app->project.GetPathName(), first);
        QCOMPARE(paths().first(), QString::fromStdString(first));
        frame->close();
    }

    void toolbarButtonsShowIconsAndAboutNamesTheRelease()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // Every non-separator action of every toolbar needs a non-null icon that also renders at
        // 16 by 16; the action's object name is printed on failure.
        for (QToolBar* bar : frame->findChildren<QToolBar*>())
            for (QAction* action : bar->actions())
                if (!action->isSeparator())
                    QVERIFY2(!action->icon().isNull() && !action->icon().pixmap(16, 16).isNull(),
                             qPrintable(action->objectName()));
        // Where the theme lacks them, the shipped pictures stand in.
        if (!QIcon::hasThemeIcon("edit-cut"))
            QCOMPARE(frame->Action("cut")->icon().pixmap(16, 16).toImage(),
                     QIcon(":/icons/edit-cut.xpm").pixmap(16, 16).toImage());

        QString about;
        // Queued with a zero delay because trigger opens a modal box and blocks; the box's own
        // event loop runs this timer, which reads the text and accepts the box so trigger returns.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                about = box->text();
                box->accept();
            }
        });
        frame->Action("about")->trigger();
        // The text starts with "KSStudio ", the library's release string, a newline and "Built on
        // ".
        QVERIFY2(about.startsWith(QString("KSStudio ") + ksc_release() + "\nBuilt on "), qPrintable(about));
        // The build date follows as four, two and two digits joined by hyphens, then a newline.
        QVERIFY(QRegularExpression("Built on \\d{4}-\\d{2}-\\d{2}\n").match(about).hasMatch());
        frame->close();
    }

    void exitIsRefusedDuringADebugSession()
    {
        auto app = StartApp();
        QVERIFY(app);
        // For each of the states 2, 3 and 4, closing is refused and the refusal text is the latest
        // message.
        for (int state : {2, 3, 4}) {
            DriveActivity(app->activity, state);
            QVERIFY(!app->Frame()->close());
            QCOMPARE(m_messages.shown.back(), std::string(kExitRefusedText));
        }
        QVERIFY(app->Frame()->isVisible());
        // Back to idle; only then does close succeed, ending the case.
        DriveActivity(app->activity, kActivityIdle);
        QVERIFY(app->Frame()->close());
    }

    void debugCommandsFollowTheActivityState()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        QVERIFY(frame->OpenSourceDocument(Write("s.kss", "program S\nend\n")));
        // One row per activity state: the expected enable state of each action group after
        // UpdateCommands.
        struct Row {
            int state;
            bool start, brk, stop, step, cursor, quick;
        } rows[] = {
            {kActivityIdle, true, false, false, false, false, false},
            {kActivityBuilding, false, false, false, false, false, false},
            {kActivityDebugging, false, true, true, false, false, false},
            {kActivityHalted, true, false, true, true, true, true},
            {kActivityBreakpointsChanged, false, false, true, false, false, false},
        };
        for (const Row& r : rows) {
            // UpdateCommands runs after each state change so the enable states are recomputed
            // before they are read.
            DriveActivity(app->activity, r.state);
            frame->UpdateCommands();
            // Prefix for failure messages, e.g. "state 3 stepOver", naming the row and action that
            // failed.
            const QByteArray at = QByteArray("state ") + QByteArray::number(r.state);
            QVERIFY2(frame->Action("startDebug")->isEnabled() == r.start, at);
            QVERIFY2(frame->Action("breakDebug")->isEnabled() == r.brk, at);
            // Stop and erase share one expected value; in the table only the states from Debugging
            // to Breakpoints Changed enable them.
            for (const char* name : {"stopDebug", "eraseDebugData"})
                QVERIFY2(frame->Action(name)->isEnabled() == r.stop, at + " " + name);
            for (const char* name : {"stepInto", "stepOver", "stepOut"})
                QVERIFY2(frame->Action(name)->isEnabled() == r.step, at + " " + name);
            for (const char* name : {"runToCursor", "setNextStatement"})
                QVERIFY2(frame->Action(name)->isEnabled() == r.cursor, at + " " + name);
            QVERIFY2(frame->Action("quickWatch")->isEnabled() == r.quick, at);
            // Build is enabled in the idle state only, whatever the row's other columns say.
            QVERIFY2(frame->Action("build")->isEnabled() == (r.state == kActivityIdle), at);
        }
        // Default shortcuts for the debug actions, each compared exactly.
        const std::pair<const char*, QKeySequence> keys[] = {
            {"startDebug", QKeySequence(Qt::Key_F5)},          {"stopDebug", QKeySequence(Qt::SHIFT | Qt::Key_F5)},
            {"stepOver", QKeySequence(Qt::Key_F10)},           {"stepInto", QKeySequence(Qt::Key_F11)},
            {"stepOut", QKeySequence(Qt::SHIFT | Qt::Key_F11)}, {"runToCursor", QKeySequence(Qt::CTRL | Qt::Key_F10)},
        };
        for (const auto& [name, key] : keys)
            QCOMPARE(frame->Action(name)->shortcut(), key);
        // Catch Errors is a toggle; its enable state is not part of the table.
        QVERIFY(frame->Action("catchErrors")->isCheckable());
        DriveActivity(app->activity, kActivityIdle);
        frame->close();
    }

    void debugResultsDriveTheWindow()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        const std::string source = Write("s.kss", "program S\nglobal sub Main\n  write 1\nend Main\nend\n");
        app->project.SetMainSourcePath(source);
        // Registered by the bare file name, the way the halt below names it.
        app->project.AddDebugFile("s.kss");  // as the debug information names it

        // A halt names the file as the debug information does: it is found
        // in the source directory, opened read-only and its line marked.
        DriveActivity(app->activity, kActivityDebugging);
        frame->OnDebugPosition("s.kss", 3, 'H');
        CKSStudioView* view = frame->FindView(source);
        QVERIFY(view);
        QCOMPARE(view->CurrentStatement(), 3);
        // The caret is put on the statement at every halt, wherever the
        // user had left it.
        QCOMPARE(view->CaretLine(), 3);
        QCOMPARE(view->CaretColumn(), 3);
        // The caret is moved away so the next halt must move it back.
        view->setCursorPosition(0, 0);
        frame->OnDebugPosition("s.kss", 2, 'H');
        QCOMPARE(view->CaretLine(), 2);
        // The status label text has two leading spaces, then line and column from 1.
        QCOMPARE(frame->CaretLabel()->text(), QString("  Ln 2, Col 1"));
        frame->OnDebugPosition("s.kss", 3, 'H');
        // The halted document is read-only while the session lasts.
        QVERIFY(view->isReadOnly());
        // The stored position holds the full path, not the name the debug information used.
        QCOMPARE(app->workspace.GetExecPosition().file, source);
        // A notify result with code 0 leaves the session halted.
        frame->OnDebugResult(DC_NOTIFY, 0);
        QCOMPARE(app->activity, int(kActivityHalted));

        // The link indications: lit by activity, off again by the timer.
        frame->SetLinkIndication(true);
        QCOMPARE(frame->LinkLabel(0)->text(), QString("RX"));
        // Activity on link 1 styles its label; the polled check below waits for the timer to clear
        // the style again.
        frame->LinkActivity(1);
        QVERIFY(!frame->LinkLabel(1)->styleSheet().isEmpty());
        QTRY_VERIFY(frame->LinkLabel(1)->styleSheet().isEmpty());

        // The application ends on the target: the session ends everywhere.
        frame->SetConnected(true);
        // An exit result ends the session: idle, disconnected, no current statement, editable
        // document and no stored position.
        frame->OnDebugResult(DC_EXITED, 0);
        QCOMPARE(app->activity, int(kActivityIdle));
        QVERIFY(!frame->Connected());
        QCOMPARE(view->CurrentStatement(), 0);
        QVERIFY(!view->isReadOnly());
        QVERIFY(app->workspace.GetExecPosition().file.empty());
        QTRY_VERIFY(frame->OutputBar()->DebugView()->toPlainText().endsWith(
            "INFO - Application exited on the target.\nINFO - Debug session terminated.\n\n"));

        // A start refused for its entry point asks; Yes opens the Project
        // Preferences at the debug page.
        DriveActivity(app->activity, kActivityDebugging);
        // Yes to the question that follows, so the preferences sheet opens.
        m_messages.answers = {Answer::Yes};
        int page = -1;
        QString title;
        // The sheet is modal; the zero-delay timer runs inside its event loop, records the page
        // shown and rejects it so the call returns.
        QTimer::singleShot(0, [&] {
            if (auto* sheet = qobject_cast<CKSPreferencesSheet*>(QApplication::activeModalWidget())) {
                page = sheet->Pages()->currentIndex();
                title = sheet->Pages()->tabText(page);
                sheet->reject();
            }
        });
        // With code 275 the test expects the entry point question, and the session goes back to
        // idle.
        frame->OnDebugResult(DC_START, 275);
        QCOMPARE(m_messages.shown.back(), std::string("No valid entrypoint specified.\n(Re)Start of debug session "
                                                      "will be terminated.\n\nEdit Debug Preferences?"));
        // The sheet opens on the page titled "Debug".
        QCOMPARE(title, QString("Debug"));
        QCOMPARE(app->activity, int(kActivityIdle));
        // No: nothing opens.
        m_messages.answers = {Answer::No};
        // Reset so that the value left by the earlier sheet cannot satisfy the check; no timer is
        // queued this time.
        page = -1;
        frame->OnDebugResult(DC_START, 275);
        QCOMPARE(page, -1);
        frame->close();
    }

    void aNewSessionKeepsTheEarlierDebugLinesBelowARule()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // Main is declared global, so the debug entry point set next names an existing routine.
        const std::string source = Write("s.kss", "program S\nglobal sub Main\nend Main\nend\n");
        QVERIFY(frame->OpenSourceDocument(source));
        // With an entry point set, the entry point question is not raised.
        app->project.SetDebugEntryPoint("Main");
        // An earlier session's line, which the new session must keep.
        app->debugOutput.Append("serving ORVSim as /nowhere");
        app->debugOutput.EndLine();
        // No simulator runs: the session ends in its load.
        frame->StartDebugging();
        // Polled, because the failed load ends the session only later.
        QTRY_COMPARE(app->activity, int(kActivityIdle));
        const std::string text = app->debugOutput.GetText();
        // rfind from position 0 can only match at the start, so this checks that the output begins
        // with the earlier line, CRLF, the rule, CRLF and the load line.
        QVERIFY2(text.rfind(std::string("serving ORVSim as /nowhere\r\n") + kSessionRule + "\r\nLoading debug info file", 0) == 0,
                 text.c_str());
        frame->close();
    }

    void startDebuggingChecksTheSourceAndTheEntryPoint()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // The default project and no source open: no main source.
        frame->StartDebugging();
        QCOMPARE(m_messages.shown.at(0), std::string("No (valid) debug main source file specified.\n"
                                                     "A valid file must have the extension \"KSS\"."));
        // An include file is no main source either.
        QVERIFY(frame->OpenSourceDocument(Write("s.ksi", "' include\n")));
        // An include file is rejected with the same message: two messages, equal texts.
        frame->StartDebugging();
        QCOMPARE(m_messages.shown.size(), std::size_t(2));
        QCOMPARE(m_messages.shown.at(1), m_messages.shown.at(0));

        // With a source the entry point is asked for; No stops there.
        const std::string source = Write("s.kss", "program S\nend\n");
        // Opening the source makes it the main source, as the check after StartDebugging shows.
        QVERIFY(frame->OpenSourceDocument(source));
        // An empty entry point forces the entry point question.
        app->project.SetDebugEntryPoint("");
        frame->StartDebugging();
        QCOMPARE(app->project.GetMainSourcePath(), source);
        QCOMPARE(m_messages.shown.at(2), std::string("No application entrypoint specified.\nStart of "
                                                     "debug session will be terminated.\n\nEdit debug "
                                                     "preferences?"));
        // Answered No by default, so the session never starts.
        QCOMPARE(app->activity, int(kActivityIdle));

        // Yes leads to the debug page, whose list offers the source's
        // global subroutines before any build.
        WriteFile(source, "program S\nglobal sub Main\nend Main\nglobal sub Init\nend Init\nend\n");
        // Yes, so the debug page opens.
        m_messages.answers = {Answer::Yes};
        QString page;
        QStringList entries;
        QTimer::singleShot(0, [&] {
            if (auto* sheet = qobject_cast<CKSPreferencesSheet*>(QApplication::activeModalWidget())) {
                page = sheet->Pages()->tabText(sheet->Pages()->currentIndex());
                auto* list = sheet->findChild<QComboBox*>("entryPoint");
                // The null check on list keeps a missing control from crashing; the list then
                // stays empty and the comparison fails.
                for (int i = 0; list && i < list->count(); ++i)
                    entries << list->itemText(i);
                sheet->reject();
            }
        });
        frame->StartDebugging();
        QCOMPARE(page, QString("Debug"));
        // Exactly one entry, "Main", is expected in the list.
        QCOMPARE(entries, QStringList{"Main"});
        frame->close();
    }

    // ---------------------------------------------------------------- editor

    void openFilesBarMarksOnlyTheActiveDocument()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // Two programs and one include file, opened in this order, so the tab order is a, b, c.
        const std::string a = Write("a.kss", "program A\nend program\n");
        const std::string b = Write("b.ksi", "' include\n");
        const std::string c = Write("c.kss", "program C\nend program\n");
        for (const std::string& p : {a, b, c})
            QVERIFY(frame->OpenSourceDocument(p));
        QVERIFY(frame->OpenSourceDocument(b));  // already open: activated, not opened twice
        CKSOpenFileBar* bar = frame->OpenFilesBar();
        QCOMPARE(bar->count(), 3);
        QCOMPARE(bar->tabText(0), QString("a.kss"));
        // The active document's tab is written in angle brackets; the others show the plain file
        // name.
        QCOMPARE(bar->tabText(1), QString("<b.ksi>"));
        QCOMPARE(bar->tabText(2), QString("c.kss"));
        QCOMPARE(frame->ActiveView()->Path(), b);

        // Choosing a tab activates its document.
        bar->setCurrentIndex(2);
        QCOMPARE(frame->ActiveView()->Path(), c);
        QCOMPARE(bar->tabText(1), QString("b.ksi"));
        QCOMPARE(bar->tabText(2), QString("<c.kss>"));
        app->Frame()->close();
        // Polled until closing the window has removed every tab.
        QTRY_COMPARE(bar->count(), 0);
    }

    void theFirstChangeMarksTheDocumentUntilSaved()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // The file uses CRLF line ends, which saving must keep.
        const std::string path = Write("m.kss", "program M\r\nend program\r\n");
        QVERIFY(frame->OpenSourceDocument(path));
        CKSStudioView* view = frame->ActiveView();
        QCOMPARE(view->Title(), std::string("m.kss"));
        // The first change adds " *" to the title.
        view->insertAt("' note\r\n", 1, 0);
        QCOMPARE(view->Title(), std::string("m.kss *"));
        // A second change keeps a single " *".
        view->insertAt("' more\r\n", 1, 0);
        QCOMPARE(view->Title(), std::string("m.kss *"));
        // The tab shows both marks: the brackets of the active tab around the modified title.
        QCOMPARE(frame->OpenFilesBar()->tabText(0), QString("<m.kss *>"));

        // Closing asks; Yes saves with the file's own line ends.
        m_messages.answers = {Answer::Yes};
        QVERIFY(frame->close());
        QCOMPARE(m_messages.shown.at(0), "Save changes to " + path + "?");
        // Both lines were inserted at line index 1, so the later "' more" stands above "' note",
        // each ending in CRLF.
        QCOMPARE(ReadFile(path), std::string("program M\r\n' more\r\n' note\r\nend program\r\n"));
    }

    void aFileChangedOutsideIsReloadedOnRequest()
    {
        auto app = StartApp();
        QVERIFY(app);
        const std::string path = Write("o.kss", "program O\nend program\n");
        QVERIFY(app->Frame()->OpenSourceDocument(path));
        CKSStudioView* view = app->Frame()->ActiveView();
        // A local change, so the reload question has a modified document to replace.
        view->insertAt("x", 0, 0);
        QCOMPARE(view->Title(), std::string("o.kss *"));
        // A later modification time, whatever the file system's resolution.
        WriteFile(path, "program O2\nend program\n");
        // Access time set to now, modification time five seconds ahead with zero nanoseconds, so
        // the change is seen even on coarse timestamps.
        struct timespec times[2] = {{0, UTIME_NOW}, {::time(nullptr) + 5, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        // Yes to the reload question raised on the next idle pass.
        m_messages.answers = {Answer::Yes};
        app->Frame()->OnIdle();
        QCOMPARE(m_messages.shown.at(0), "File \"" + path + "\" was modified\nfrom outside KSStudio. RELOAD?");
        // Reloading replaces the local change with the file's new text and clears the modified
        // mark.
        QCOMPARE(view->text(), QString("program O2\nend program\n"));
        QCOMPARE(view->Title(), std::string("o.kss"));
        app->Frame()->OnIdle();
        // A second idle pass finds no newer change: still one message.
        QCOMPARE(m_messages.shown.size(), std::size_t(1));  // asked once per change
        app->Frame()->close();
    }

    void colouringCaseCorrectionAndCaret()
    {
        auto app = StartApp();
        QVERIFY(app);
        // Byte positions used below: "Dim" at 0, "x" at 4, "Integer" at 9, the comment mark at 17,
        // the second line starting at 24, "and" at 31, "0x1F" at 35 and "#include" at 40.
        const std::string path = Write("c.kss", "Dim x As Integer ' note\n\"it's\" and 0x1F\n#include <s.ksi>\n");
        QVERIFY(app->Frame()->OpenSourceDocument(path));
        CKSStudioView* view = app->Frame()->ActiveView();
        // Reads the style number Scintilla holds for the byte at the given position.
        auto styleAt = [view](int pos) { return int(view->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, pos)); };
        // Styles the whole text first, from 0 to the end (-1), so every position read below has
        // its style.
        view->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, -1);
        QCOMPARE(styleAt(0), 1);   // Dim: keyword
        QCOMPARE(styleAt(4), 0);   // x
        QCOMPARE(styleAt(9), 6);   // Integer: Constant face
        QCOMPARE(styleAt(17), 2);  // the comment
        QCOMPARE(styleAt(22), 2);
        QCOMPARE(styleAt(25), 3);  // 's inside the string is no comment
        QCOMPARE(styleAt(31), 5);  // and: operator word
        QCOMPARE(styleAt(35), 4);  // 0x1F
        QCOMPARE(styleAt(40), 8);  // #include
        QCOMPARE(styleAt(43), 8);
        QCOMPARE(styleAt(50), 3);  // <s.ksi>

        // An edit restyles the touched line, not the whole text.
        QString many;
        // 2000 identical lines, so a restyle of the whole text would show as a large count of
        // styled lines.
        for (int i = 0; i < 2000; ++i)
            many += "Dim v As Integer\n";
        view->setText(many);
        view->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, -1);
        // Zeroes the lexer's styled-line counter after the full styling, so the count below covers
        // only the edit.
        view->Lexer()->ResetStyledLines();
        // The insertion at line index 1000 turns that line into a comment.
        view->insertAt("' c", 1000, 0);
        // As drawing does: from the first position not styled any more.
        view->SendScintilla(QsciScintilla::SCI_COLOURISE,
                            view->SendScintilla(QsciScintilla::SCI_GETENDSTYLED),
                            view->positionFromLineIndex(1001, 0));
        // Fewer than 50 lines restyled for a one-line edit; the count is printed on failure.
        QVERIFY2(view->Lexer()->StyledLines() < 50, qPrintable(QString::number(view->Lexer()->StyledLines())));
        QCOMPARE(styleAt(int(view->positionFromLineIndex(1000, 0))), 2);
        // Below the lines restyled the text keeps its styles, except where
        // another edit went: two edits, the upper one's lines styled first
        // (as drawing there does), and the lower one is styled all the same.
        view->insertAt("' d", 10, 0);
        view->insertAt("' e", 1500, 0);
        view->SendScintilla(QsciScintilla::SCI_COLOURISE,
                            view->SendScintilla(QsciScintilla::SCI_GETENDSTYLED),
                            view->positionFromLineIndex(11, 0));
        view->SendScintilla(QsciScintilla::SCI_COLOURISE,
                            view->SendScintilla(QsciScintilla::SCI_GETENDSTYLED), -1L);
        QCOMPARE(styleAt(int(view->positionFromLineIndex(10, 0))), 2);
        QCOMPARE(styleAt(int(view->positionFromLineIndex(1500, 0))), 2);
        // The line after the edited one keeps its keyword style for "Dim".
        QCOMPARE(styleAt(int(view->positionFromLineIndex(1501, 0))), 1);  // Dim

        // Words are corrected when completed; not in comments.
        view->setText("");
        // Focus is needed so the simulated key presses reach the editor.
        view->setFocus();
        QTest::keyClicks(view, "dim n as integer");
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, "' dim x ");
        // Line ends are normalised to LF before comparing, since the editor may insert CRLF; the
        // word in the comment line stays lower case.
        QCOMPARE(view->text().replace("\r\n", "\n"), QString("Dim n As Integer\n' dim x "));
        // In an indented block the line end completes the last word too,
        // though the new line's indentation stands before the caret by then.
        QVERIFY(view->autoIndent());
        view->setText("");
        QTest::keyClicks(view, "  if x = 1 then");
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, "end if");
        QTest::keyClick(view, Qt::Key_Return);
        // Both keywords are corrected, "end if" after the new line's indentation of two spaces was
        // already in front of the caret.
        QCOMPARE(view->text().replace("\r\n", "\n"), QString("  If x = 1 Then\n  End If\n  "));
        app->workspace.settings.caseCorrection = false;
        // The changed setting takes effect only after it is applied to the editors.
        app->Frame()->ApplyEditorSettings();
        view->setText("");
        QTest::keyClicks(view, "dim y ");
        // With correction off, the typed text stays lower case.
        QCOMPARE(view->text(), QString("dim y "));

        // The second line starts with a tab, so its visual column depends on the tab width.
        view->setText("a\r\n\tbcd\r\n");
        view->setCursorPosition(1, 3);
        // Caret index 3 on "\tbcd" lies after tab, b and c; counted from 1 that is tab width plus
        // 3, e.g. column 7 for a tab width of 4.
        QTRY_COMPARE(app->Frame()->CaretLabel()->text(), QString("  Ln 2, Col %1").arg(view->tabWidth() + 3));
        app->Frame()->close();
    }

    void breakpointsToggleThroughTheDocument()
    {
        auto app = StartApp();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        const std::string path = Write("b.kss", "program B\n  a = 1\n  b = 2\n  c = 3\nend program\n");
        QVERIFY(frame->OpenSourceDocument(path));
        CKSStudioView* view = frame->ActiveView();
        // No worker: the records stay in the states the window gave them.
        app->debugSession->Stop();
        // The helper takes a line counted from 1 while markersAtLine counts from 0, and tests the
        // bit of the breakpoint marker.
        auto marked = [view](int line) {
            return (view->markersAtLine(line - 1) & (1 << CKSStudioView::kBreakpointMarker)) != 0;
        };

        // F9 on the caret's line, and a click into the margin.
        view->setCursorPosition(2, 0);
        frame->Action("toggleBreakpoint")->trigger();
        QCOMPARE(frame->Action("toggleBreakpoint")->shortcut(), QKeySequence(Qt::Key_F9));
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 3, Qt::NoModifier);
        QVERIFY(marked(3));
        QVERIFY(marked(4));
        // Find returns the record's index in insertion order, 0 and 1 here, and -1 when there is
        // none.
        QCOMPARE(app->breakpoints.Find(path, 3), 0);
        QCOMPARE(app->breakpoints.Find(path, 4), 1);

        // Before a session a second toggle removes the record.
        frame->Action("toggleBreakpoint")->trigger();
        QVERIFY(!marked(3));
        QCOMPARE(app->breakpoints.Find(path, 3), -1);

        // A real click on either margin, the line numbers included.
        for (int margin : {CKSStudioView::kLineNumberMargin, CKSStudioView::kBreakpointMargin}) {
            // The click x is the middle of the chosen margin: the widths of all margins to its
            // left plus half its own width.
            int x = 0;
            for (int m = 0; m < margin; ++m)
                x += view->marginWidth(m);
            x += view->marginWidth(margin) / 2;
            const int y = int(view->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0,
                                                  view->positionFromLineIndex(4, 0))) +
                          view->textHeight(4) / 2;
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
            QVERIFY2(marked(5), margin == 0 ? "line number margin" : "breakpoint margin");
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
            QVERIFY(!marked(5));
        }

        // Halted, a breakpoint set on the target is only marked for removal,
        // and the session is told that the breakpoints changed.
        app->breakpoints.ForEach([](CKSBreakPoint& r) { r.state = BS_SET; });
        DriveActivity(app->activity, kActivityHalted);
        emit view->marginClicked(CKSStudioView::kBreakpointMargin, 3, Qt::NoModifier);
        CKSBreakPoint r;
        QVERIFY(app->breakpoints.Get(path, 4, r));
        QCOMPARE(r.state, int(BS_REMOVE));
        QVERIFY(!marked(4));
        // The change moves the activity from Halted to Breakpoints Changed.
        QCOMPARE(app->activity, int(kActivityBreakpointsChanged));

        // The current statement mark follows the position, ignoring case.
        std::string upper = path;
        for (char& ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // The upper-case path must still find the view opened with the original case.
        frame->ShowExecPosition(upper, 2);
        QCOMPARE(view->CurrentStatement(), 2);
        // Ending the session clears the current statement mark.
        frame->EndDebugSession();
        QCOMPARE(view->CurrentStatement(), 0);
        DriveActivity(app->activity, kActivityIdle);
        frame->close();
    }

    // ---------------------------------------------------------------- output

    void debugLinesArriveThroughQueuedSignals()
    {
        auto app = StartApp();
        QVERIFY(app);
        CKSOutputBar* bar = app->Frame()->OutputBar();
        QCOMPARE(bar->tabText(0), QString("Build"));
        QCOMPARE(bar->tabText(1), QString("Debug"));
        // Fifty lines appended from a thread other than the window's.
        std::thread worker([&app] {
            for (int i = 0; i < 50; ++i) {
                app->debugOutput.Append("INFO - line " + std::to_string(i));
                app->debugOutput.EndLine();
            }
        });
        // Joined first, so every line has been appended before the view is polled.
        worker.join();
        QTRY_VERIFY(bar->DebugView()->toPlainText().endsWith("INFO - line 49\n"));
        QVERIFY(bar->DebugView()->toPlainText().startsWith("INFO - line 0\n"));
        // A new session starts with an empty tab.
        app->debugOutput.Clear();
        app->debugOutput.Append("#ERROR - no link");
        app->debugOutput.EndLine();
        QTRY_COMPARE(bar->DebugView()->toPlainText(), QString("#ERROR - no link\n"));
        app->Frame()->close();
    }

    // ---------------------------------------------------------------- preferences

    void projectPreferencesLoadCheckAndApply()
    {
        // A project built in memory only, never saved.
        const std::string dir = m_dir;
        CKSProjectDoc doc;
        doc.SetProfilePath(dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetPathName(dir + "/x.ksp");
        doc.SetMainSourcePath(dir + "/x.kss");
        doc.SetDebugPort("/dev/ttyUSB0");
        doc.SetDebugBaudRate(1);
        doc.SetModifiedFlag(false);

        // false selects the project variant (the title checks show the other one is "Default
        // Project Preferences"); the list gives the ports offered besides ORVSim.
        CKSPreferencesSheet sheet(doc, false, dir + "/profile.ini", {"/dev/ttyUSB0", "/dev/ttyS0"});
        QCOMPARE(sheet.windowTitle(), QString("Project Preferences"));
        QCOMPARE(sheet.Pages()->tabText(0), QString("Project"));
        QCOMPARE(sheet.Pages()->tabText(1), QString("Build"));
        QCOMPARE(sheet.Pages()->tabText(2), QString("Debug"));
        auto* projectFile = sheet.findChild<QLineEdit*>("projectFileName");
        auto* port = sheet.findChild<QComboBox*>("debugPort");
        auto* baud = sheet.findChild<QComboBox*>("baudRate");
        QVERIFY(projectFile && port && baud);
        QVERIFY(projectFile->isEnabled());
        QCOMPARE(projectFile->text().toStdString(), dir + "/x.ksp");
        QStringList ports;
        for (int i = 0; i < port->count(); ++i)
            ports << port->itemText(i);
        // ORVSim is always first, then the given ports in the given order.
        QCOMPARE(ports, QStringList({"ORVSim", "/dev/ttyUSB0", "/dev/ttyS0"}));
        QCOMPARE(port->currentText(), QString("/dev/ttyUSB0"));
        QCOMPARE(baud->currentText(), QString("9600"));
        QVERIFY(baud->isEnabled());
        // Choosing the simulator disables the baud rate field.
        port->setCurrentIndex(0);
        QVERIFY(!baud->isEnabled());  // no baud rate for the simulator
        QCOMPARE(baud->toolTip(), QString("Baud rate.\n[Default] 19200 Baud."));
        QCOMPARE(sheet.findChild<QLineEdit*>("includeDirectories")->toolTip(),
                 QString("Colon seperated list for the include directories."));

        sheet.findChild<QLineEdit*>("outputFileName")->setText("app");
        sheet.findChild<QCheckBox*>("debugInfo")->setChecked(true);
        sheet.findChild<QSpinBox*>("numWVars")->setValue(3);
        // Accepting the sheet writes its values into the document and marks it modified.
        sheet.accept();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(doc.IsModified());
        QCOMPARE(doc.GetDebugPort(), std::string("ORVSim"));
        QCOMPARE(doc.GetOutputFileName(), std::string("app"));
        // The language file name is expected to follow the output file name.
        QCOMPARE(doc.GetLanguageFileName(), std::string("app"));
        QVERIFY(doc.GetDebugInfo());
        QCOMPARE(int(doc.GetNumWVars()), 3);
        // The project variant of the sheet leaves the profile file unwritten.
        QVERIFY(!FileExists(dir + "/profile.ini"));
    }

    // Every setting of the build and debug pages has its control, which
    // shows the project's value and hands it back unchanged.
    void everyPageSettingHasAControlThatKeepsItsValue()
    {
        CKSProjectDoc doc;
        doc.SetProfilePath(m_dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetPathName(m_dir + "/x.ksp");
        // A copy of the settings, changed row by row and written back to the document.
        KSProjectSettings values = doc.Settings();
        // Each row on the pages gets a value unlike the default: "v" plus the control name for
        // text, except a listed port for DebugPort, the opposite boolean, 7 for Int16 and 3 for
        // Int32.
        for (const KSProjectSetting& row : KSProjectSettingTable()) {
            if (!row.OnPreferencePages())
                continue;
            std::string v;
            switch (row.Kind()) {
            case KSSettingKind::Text:
                v = std::string(row.key) == "DebugPort" ? "/dev/ttyS0" : std::string("v") + row.control;
                break;
            case KSSettingKind::Boolean: v = row.Text(values) == "True" ? "False" : "True"; break;
            case KSSettingKind::Int16: v = "7"; break;
            case KSSettingKind::Int32: v = "3"; break;  // also the last entry of the speed list
            }
            row.SetText(values, v);
            doc.SetSetting(row, values);
        }
        // The sheet is built over the changed document, with the one port the DebugPort row uses.
        CKSPreferencesSheet sheet(doc, false, m_dir + "/profile.ini", {"/dev/ttyS0"});
        const KSPreferences shown = sheet.Values();
        for (const KSProjectSetting& row : KSProjectSettingTable()) {
            if (!row.OnPreferencePages())
                continue;
            // Every such row must have a widget named by its control field; the key is printed on
            // failure.
            QVERIFY2(sheet.findChild<QWidget*>(row.control) != nullptr, row.key);
            // Each row read back from the sheet equals the document's text for that key.
            QCOMPARE(row.Text(shown), doc.GetSettingText(row.key));
        }
    }

    void defaultProjectPreferencesWriteTheProfile()
    {
        const std::string profilePath = m_dir + "/profile.ini";
        CKSProjectDoc doc;  // no project file: the default project takes the values too
        doc.SetProfilePath(profilePath);
        doc.LoadDefault();
        // A port not in the offered list, which is empty here.
        doc.SetDebugPort("/dev/ttyGONE");
        // true selects the Default Project variant, with the project file and main source fields
        // disabled.
        CKSPreferencesSheet sheet(doc, true, profilePath, {});
        QCOMPARE(sheet.windowTitle(), QString("Default Project Preferences"));
        auto* projectFile = sheet.findChild<QLineEdit*>("projectFileName");
        QCOMPARE(projectFile->text(), QString("[Default Project]"));
        QVERIFY(!projectFile->isEnabled());
        QVERIFY(!sheet.findChild<QLineEdit*>("mainSource")->isEnabled());
        QCOMPARE(sheet.findChild<QComboBox*>("debugPort")->currentText(), QString("ORVSim"));
        sheet.findChild<QLineEdit*>("language")->setText("GERMAN");
        sheet.findChild<QSpinBox*>("wVarSpace")->setValue(4096);
        // Apply writes the profile, and the stored port is ORVSim, not the unlisted port.
        QVERIFY(sheet.Apply());
        KSProfile profile(profilePath);
        QCOMPARE(profile.GetString("Project", "Language", ""), std::string("GERMAN"));
        QCOMPARE(profile.GetInt("Project", "WVarSpace", 0), 4096);
        QCOMPARE(profile.GetString("Project", "DebugPort", ""), std::string("ORVSim"));
        QCOMPARE(doc.GetLanguage(), std::string("GERMAN"));
    }

    void workspacePreferencesEditTheFaces()
    {
        CKSEditorSettings settings;
        // The sheet works on the settings object; what it would store is read through Settings().
        CKSEditorSheet sheet(settings);
        auto* tab = sheet.findChild<QSpinBox*>("tabSize");
        QCOMPARE(tab->minimum(), 1);
        QCOMPARE(tab->maximum(), 20);
        QCOMPARE(tab->toolTip(), QString("Set tabulator stop points."));
        // The stored "Fixedsys" does not exist here: the page shows, and
        // would store, the font the editor draws with, and says why.
        const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        if (!QFontDatabase::hasFamily("Fixedsys")) {
            // The label reads "9 pt" only at 96 logical DPI, so it is checked only there.
            if (sheet.logicalDpiY() == 96)
                QCOMPARE(sheet.findChild<QLabel*>("textFont")->text(), fixed + ", 9 pt");
            QCOMPARE(sheet.Settings().textFont, (KSFontSetting{fixed.toStdString(), -12}));
            QCOMPARE(sheet.Settings().outputFont.name, fixed.toStdString());
            auto* note = sheet.findChild<QLabel*>("textFontNote");
            QVERIFY(note && !note->isHidden());
            QCOMPARE(note->text(), "\"Fixedsys\" is not installed: the system's fixed font \"" + fixed + "\" is used.");
            QCOMPARE(KSQtFont(settings.textFont).family(), KSQtFont(sheet.Settings().textFont).family());
        }
        auto* categories = sheet.findChild<QListWidget*>("categories");
        // Eleven categories, "User Defined 1" at index 9.
        QCOMPARE(categories->count(), 11);
        QCOMPARE(categories->item(9)->text(), QString("User Defined 1"));
        categories->setCurrentRow(2);  // Comment
        auto* colour = sheet.findChild<QComboBox*>("colour");
        QCOMPARE(colour->count(), 20);
        QCOMPARE(colour->currentIndex(), 2);  // (0, 128, 0) is the palette's third colour
        // Index 13 is expected to store red, 255, 0, 0, into the Comment face.
        colour->setCurrentIndex(13);
        sheet.findChild<QCheckBox*>("italic")->setChecked(true);
        tab->setValue(8);
        QCOMPARE(sheet.Settings().faces[2].colour, KSRgb(255, 0, 0));
        QVERIFY(sheet.Settings().faces[2].italic);
        QVERIFY(!sheet.Settings().faces[1].italic);
        QCOMPARE(sheet.Settings().tabSize, 8);
        // Reset restores every face to the defaults and clears the italic box again.
        sheet.findChild<QPushButton*>("reset")->click();
        QCOMPARE(sheet.Settings().faces, KSDefaultSymbolFaces());
        QVERIFY(!sheet.findChild<QCheckBox*>("italic")->isChecked());
    }

    // ---------------------------------------------------------------- build

    void buildLeavesTheEventLoopTurning()
    {
        const std::string source =
            Write("forward_call.kss", SourceText("errors/forward_call.kss"));  // error 61 at (5)(3)
        const std::string project = MakeProject("f.ksp", source);
        auto app = StartApp({"/project", QString::fromStdString(project)});
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        QVERIFY(frame->OpenSourceDocument(source));
        // Another user of the compiler library (the editor's diagnostics,
        // say) holds it for a while: the build waits for it, the window not.
        std::atomic<bool> held{false};
        std::thread holder([&held] {
            std::lock_guard<std::mutex> lock(ksc_run_lock());
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        while (!held)
            std::this_thread::yield();
        // A zero-interval timer fires on each event loop pass; adding the bool counts the passes
        // during which the build ran.
        int turnsWhileBuilding = 0;
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] { turnsWhileBuilding += frame->BuildRunning(); });
        timer.start();
        frame->Action("build")->trigger();
        // The build is still running right after the trigger, since the lock is held.
        QVERIFY(frame->BuildRunning());
        QCOMPARE(app->activity, int(kActivityBuilding));
        QVERIFY(!frame->Action("build")->isEnabled());
        // Nothing writes the files the compiler reads.
        QVERIFY(!frame->Action("saveFile")->isEnabled());
        QVERIFY(!frame->Action("closeFile")->isEnabled());
        // A second build request during the first returns without starting another.
        frame->Build();  // a second F7 meanwhile starts nothing
        QVERIFY(BuildEnds(frame));
        // Joined only after the build has ended; the holder releases the lock by then.
        holder.join();
        // A positive count proves the event loop kept turning while the build waited.
        QVERIFY(turnsWhileBuilding > 0);
        // The result lands as from a build on the window's thread.
        QCOMPARE(app->activity, int(kActivityIdle));
        QVERIFY(frame->Action("build")->isEnabled());
        QVERIFY(frame->Action("saveFile")->isEnabled());
        // 61L because LastCompileError returns a long.
        QCOMPARE(frame->BuildCommand().LastCompileError(), 61L);
        CKSStudioView* view = frame->ActiveView();
        QVERIFY(view);
        QCOMPARE(view->CaretLine(), 5);
        QCOMPARE(view->CaretColumn(), 3);
        QTRY_VERIFY(frame->OutputBar()->BuildView()->toPlainText().contains("error 61, undefined identifier"));
        frame->close();
    }

    void buildOnAFaultyExampleLandsOnTheError()
    {
        const std::string source =
            Write("forward_call.kss", SourceText("errors/forward_call.kss"));  // error 61 at (5)(3)
        const std::string project = MakeProject("f.ksp", source);
        auto app = StartApp({"/project", QString::fromStdString(project)});
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        // No build yet, so there is no error to look up.
        QVERIFY(!frame->Action("helpOnError")->isEnabled());
        QCOMPARE(frame->Action("build")->shortcut(), QKeySequence(Qt::Key_F7));
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QCOMPARE(app->activity, int(kActivityIdle));
        QCOMPARE(frame->BuildCommand().LastCompileError(), 61L);
        CKSStudioView* view = frame->ActiveView();
        QVERIFY(view);
        QCOMPARE(view->Path(), source);
        QCOMPARE(view->CaretLine(), 5);
        QCOMPARE(view->CaretColumn(), 3);
        QCOMPARE(frame->CaretLabel()->text(), QString("  Ln 5, Col 3"));
        // The error is marked in the margin and told under its line ...
        auto errorMarked = [view](int line) {
            return (view->markersAtLine(line - 1) & (1 << CKSStudioView::kBuildErrorMarker)) != 0;
        };
        QVERIFY(errorMarked(5));
        QCOMPARE(view->annotation(4), QString("error 61, undefined identifier"));
        // ... until the text is edited,
        view->insertAt(" ", 0, 0);
        QVERIFY(!errorMarked(5));
        QVERIFY(view->annotation(4).isEmpty());
        // or the next build, which marks it again where it is now.
        view->insertAt("' moved\n", 0, 0);
        // Yes to the save question the build raises for the modified document.
        m_messages.answers = {Answer::Yes};  // save before the build
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QVERIFY(errorMarked(6));
        QCOMPARE(view->BuildErrorLine(), 6);
        const QString faulty = view->text();
        // Replaced with the error-free example, so the build clears the error line to 0.
        view->setText(QString::fromStdString(SourceText("hello.kss")));
        m_messages.answers = {Answer::Yes};
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        QCOMPARE(frame->BuildCommand().LastCompileError(), 0L);
        QCOMPARE(view->BuildErrorLine(), 0);
        QVERIFY(!errorMarked(6));
        // F1 on a system routine's name, in any letter case, shows its reference.
        view->setText("  gm_calcpolarpoint(s, 0, 10, 0, p)\n");
        view->setCursorPosition(0, 6);
        frame->Action("routineHelp")->trigger();
        QVERIFY(frame->HelpWindow()->CurrentHtml().contains("Sub GM_CalcPolarPoint(Station As GM_POINT_Type"));
        view->setCursorPosition(0, 21);  // on "s", no routine: the page stays
        frame->Action("routineHelp")->trigger();
        QVERIFY(frame->HelpWindow()->CurrentHtml().contains("GM_CalcPolarPoint"));
        view->setText(faulty);
        m_messages.answers = {Answer::Yes};
        frame->Action("build")->trigger();
        QVERIFY(BuildEnds(frame));
        CKSOutputBar* output = frame->OutputBar();
        // The output bar shows its build tab after a failed build.
        QCOMPARE(output->currentIndex(), int(CKSOutputBar::kBuildTab));
        QTRY_VERIFY(output->BuildView()->toPlainText().contains("error 61, undefined identifier"));

        // Help on the error shows its own page.
        QVERIFY(frame->Action("helpOnError")->isEnabled());
        // After a failed build, help on the error opens that error's own page.
        frame->Action("helpOnError")->trigger();
        const QString html = frame->HelpWindow()->CurrentHtml();
        QVERIFY(html.contains("Compiler error 61"));
        QVERIFY(html.contains("undefined identifier"));
        QVERIFY(html.contains("is not declared"));
        frame->close();
    }

    void everyCompilerMessageHasAHelpPage()
    {
        // The number follows "KSCErr" in the macro's first argument; without a number, or with no
        // macro, the result is 0.
        QCOMPARE(KSHelpMacroErrorNumber("AL(\"KSCErr61\",1,\"\", \"ErrMsg\")"), 61);
        QCOMPARE(KSHelpMacroErrorNumber("AL(\"KSCErr\",1)"), 0);
        QCOMPARE(KSHelpMacroErrorNumber(nullptr), 0);
        QCOMPARE(kHelpPageCount, 95);  // 1 to 96 without the unused 91
        QVERIFY(KSFindHelpPage(91) == nullptr);
        QCOMPARE(QString(KSFindHelpPage(37)->message), QString("new line expected"));
        // A help window on its own, without the main window.
        CKSHelpWindow help;
        // An unknown macro shows nothing new and reports false; the window stays on the index.
        QVERIFY(!help.ShowMacro("nothing"));
        QVERIFY(help.CurrentHtml().contains("undefined identifier"));  // the index
    }
};

int main(int argc, char** argv)
{
    // Set before QApplication is constructed, since the platform plugin is chosen then; this lets
    // every case run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTest test;
    // Runs every private slot as a test, with init and cleanup around each.
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
