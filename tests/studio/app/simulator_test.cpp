// Tools > Start Simulator under QTest's offscreen platform, with the real
// orvsim: it serves the project's output directory on this process's
// namespace, its display shows in the simulator bar, Stop and shut-down end
// it with its shared objects, and a simulator that dies or cannot start is
// noticed.
#include "CKSOutputBar.h"
#include "CKSSimulatorBar.h"
#include "CMainFrame.h"
#include "build_wait.h"
#include "link/KSDcal.h"
#include "link/KSScl.h"
#include "KSStudioApp.h"
#include "activity_util.h"
#include "support/testfiles.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include "CKSWatchBar.h"
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

const char kHello[] =
    "program Hello\n"
    "global sub Main\n"
    "  MMI_PrintStr(2, 3, \"Hello there\", True)\n"
    "  write 42\n"
    "end Main\n"
    "end Hello\n";

// The command line a process was started with.
QStringList CommandLine(qint64 pid)
{
    QFile file(QString("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList parts = QString::fromLocal8Bit(file.readAll()).split(QChar('\0'));
    if (!parts.isEmpty() && parts.back().isEmpty())
        parts.pop_back();
    return parts;
}

}  // namespace

class SimulatorTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::string m_ns;
    std::unique_ptr<ScopedEnv> m_env[7];
    std::vector<std::string> m_messages;
    int m_count = 0;

    // The namespace's shared objects that exist now.
    std::vector<std::string> Objects() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir("/dev/shm")) {
            while (dirent* e = ::readdir(d))
                if (std::strncmp(e->d_name, m_ns.c_str(), m_ns.size()) == 0)
                    names.emplace_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    // A project whose build writes hello.ksa into its output directory, built.
    std::unique_ptr<CKSStudioApp> StartBuiltProject(const std::string& out = "out")
    {
        const std::string source = m_dir + "/src/hello.kss";
        WriteFile(source, kHello);
        WriteFile(m_dir + "/" + out + "/.keep", "");
        CKSProjectDoc doc;
        doc.SetProfilePath(m_dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetMainSourcePath(source);
        doc.SetOutputDirectory(m_dir + "/" + out);
        const std::string project = m_dir + "/hello.ksp";
        if (!doc.Save(project))
            qFatal("cannot save %s", project.c_str());
        auto app = std::make_unique<CKSStudioApp>(QStringList{"/project", QString::fromStdString(project)});
        if (app->Start() != CKSStudioApp::kContinue)
            return nullptr;
        app->Frame()->Action("build")->trigger();
        if (!BuildEnds(app->Frame()) || !FileExists(m_dir + "/" + out + "/hello.ksa"))
            return nullptr;
        return app;
    }

    // Runs the application on the simulator as the debugger does: a session
    // without breakpoints, run to its end.
    bool RunHelloToItsEnd()
    {
        SclConnection scl;
        Dcal dcal(scl);
        int speed = 0;
        if (dcal.Open("ORVSim", speed) != 0)
            return false;
        DcalAppInfo info;
        if (dcal.GetAppInfo("Hello", info) != 0)
            return false;
        char sig[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(sig + 2 * i, 3, "%02X", info.signature[i]);
        std::uint8_t result[549];
        std::int16_t length = 0;
        if (dcal.StartDebugSession("Hello", "Main", sig, 0, 0, 0, result, length) != 0)
            return false;
        auto next = [&](std::uint8_t& state) {
            std::int32_t pc = 0;
            for (int i = 0; i < 2000; ++i)
                if (dcal.GetNotification(state, pc) == 0 && state != 'U')
                    return true;
            return false;
        };
        std::uint8_t state = 'U';
        if (!next(state) || state != 'H' || dcal.RunControl(0) != 0 || !next(state) || state != 'X')
            return false;
        dcal.Close();
        return true;
    }

private slots:
    void init()
    {
        m_dir = MakeTempDir();
        m_ns = "simtest" + std::to_string(::getpid()) + "_" + std::to_string(++m_count) + "_";
        m_env[0] = std::make_unique<ScopedEnv>("KSSTUDIO_PROFILE", (m_dir + "/profile.ini").c_str());
        m_env[1] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (m_dir + "/data").c_str());
        m_env[2] = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_dir + "/config").c_str());
        m_env[3] = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir.c_str());
        m_env[4] = std::make_unique<ScopedEnv>("KESTREL_IPC_NAMESPACE", m_ns.c_str());
        m_env[5] = std::make_unique<ScopedEnv>("HOME", m_dir.c_str());
        // The recovery copies of this test only, whatever the machine's setting.
        m_env[6] = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (m_dir + "/state").c_str());
        m_messages.clear();
        CMainFrame::s_messageHook = [this](const std::string& text, KSProjectUI::Buttons, KSProjectUI::Icon) {
            m_messages.push_back(text);
            return KSProjectUI::Answer::No;
        };
    }

    void cleanup()
    {
        CMainFrame::s_messageHook = nullptr;
        // What a killed simulator left behind.
        for (const std::string& name : Objects())
            ::shm_unlink(("/" + name).c_str());
        for (auto& e : m_env)
            e.reset();
    }

    void startShowsTheDisplayAndStopEndsItWithItsObjects()
    {
        // (an output directory long enough to be shortened in the bar)
        const std::string out = "output/of/the/survey/applications/for/the/instrument/out";
        auto app = StartBuiltProject(out);
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSSimulatorBar* bar = frame->SimulatorBar();
        QCOMPARE(bar->objectName(), QString("SimulatorBar"));
        QVERIFY(bar->isHidden());
        QVERIFY(!frame->Action("stopSimulator")->isEnabled());

        QSignalSpy started(bar, &CKSSimulatorBar::Started);
        frame->Action("startSimulator")->trigger();
        QVERIFY(started.count() == 1 || started.wait(10000));
        QVERIFY(bar->IsRunning());
        QVERIFY(!bar->isHidden());
        // The watch window, opened beside it, gets room for eight rows.
        auto* watchDock = frame->findChild<QDockWidget*>("WatchBar");
        QVERIFY(watchDock);
        watchDock->show();
        const int rows = frame->WatchView()->header()->height() +
                         CKSWatchView::kDefaultRows * frame->WatchView()->fontMetrics().height();
        QTRY_VERIFY2(frame->WatchView()->height() >= rows,
                     qPrintable(QString("%1 < %2").arg(frame->WatchView()->height()).arg(rows)));
        QCOMPARE(bar->StatusText(), "Simulator running: applications of " + QString::fromStdString(m_dir + "/" + out));
        // At the bar's narrowest the path is shortened in its middle, on a
        // line of its own; the tool tip has it whole.
        auto* status = bar->findChild<QLabel*>("SimulatorStatus");
        QVERIFY(status);
        bar->setFloating(true);
        bar->resize(10, bar->height());
        QTRY_VERIFY(status->text().contains(QChar(0x2026)));
        const QStringList shown = status->text().split('\n');
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], QString("Simulator running: applications of"));
        QVERIFY(shown[1].startsWith("/") && shown[1].endsWith("/out"));
        QVERIFY(!status->wordWrap());
        for (const QString& line : shown)
            QVERIFY(status->fontMetrics().horizontalAdvance(line) <= status->contentsRect().width());
        QCOMPARE(status->toolTip(), bar->StatusText());
        bar->setFloating(false);
        QVERIFY(!frame->Action("startSimulator")->isEnabled());
        QVERIFY(frame->Action("stopSimulator")->isEnabled());
        const QStringList args = CommandLine(bar->ProcessId());
        QVERIFY2(args.size() >= 3 && args[0].endsWith("/orvsim") && args[1] == "--apps" &&
                     args[2] == QString::fromStdString(m_dir + "/" + out),
                 qPrintable(args.join(' ')));

        // The debugger of this process finds it, and what the application
        // draws appears in the bar; what it writes goes to the Debug tab.
        QTRY_VERIFY_WITH_TIMEOUT(frame->OutputBar()->DebugView()->toPlainText().contains("serving ORVSim"), 10000);
        QVERIFY(RunHelloToItsEnd());
        QTRY_VERIFY_WITH_TIMEOUT(bar->DisplayLines().join('\n').contains("Hello there"), 10000);
        QCOMPARE(bar->DisplayLines().size(), 8);
        QVERIFY(bar->DisplayView()->toPlainText().contains("Hello there"));
        QTRY_VERIFY_WITH_TIMEOUT(frame->OutputBar()->DebugView()->toPlainText().contains("42"), 10000);

        // A second start says so and starts nothing.
        const qint64 pid = bar->ProcessId();
        frame->Action("startSimulator")->setEnabled(true);
        frame->Action("startSimulator")->trigger();
        QCOMPARE(m_messages, std::vector<std::string>{"The simulator is running already."});
        QCOMPARE(bar->ProcessId(), pid);

        // Stopping it under a debug session asks first (answered No here).
        m_messages.clear();
        DriveActivity(app->activity, kActivityHalted);
        frame->Action("stopSimulator")->trigger();
        QCOMPARE(m_messages, std::vector<std::string>{kssim::kStopWhileDebugging});
        QVERIFY(bar->IsRunning());
        DriveActivity(app->activity, kActivityIdle);

        QVERIFY(!Objects().empty());
        QSignalSpy ended(bar, &CKSSimulatorBar::Ended);
        frame->Action("stopSimulator")->trigger();
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        QCOMPARE(ended.at(0).at(0).toInt(), 0);
        QCOMPARE(bar->StatusText(), QString("Simulator stopped"));
        QVERIFY(Objects().empty());
        QVERIFY(frame->Action("startSimulator")->isEnabled());
        QVERIFY(!frame->Action("stopSimulator")->isEnabled());
        // The last display stays to be read.
        QVERIFY(bar->DisplayLines().join('\n').contains("Hello there"));
        frame->close();
    }

    void aKilledSimulatorIsNoticedAndCanBeStartedAgain()
    {
        auto app = StartBuiltProject();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSSimulatorBar* bar = frame->SimulatorBar();
        QSignalSpy started(bar, &CKSSimulatorBar::Started);
        QSignalSpy ended(bar, &CKSSimulatorBar::Ended);
        frame->Action("startSimulator")->trigger();
        QVERIFY(started.count() == 1 || started.wait(10000));
        // Killed while it serves, so that its objects stay behind.
        QTRY_VERIFY_WITH_TIMEOUT(frame->OutputBar()->DebugView()->toPlainText().contains("serving ORVSim"), 10000);
        ::kill(static_cast<pid_t>(bar->ProcessId()), SIGKILL);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.at(0).at(1).toBool(), true);
        QCOMPARE(bar->StatusText(), QString("Simulator ended unexpectedly (signal SIGKILL)"));
        QVERIFY(frame->Action("startSimulator")->isEnabled());
        QVERIFY(m_messages.empty());
        QVERIFY(!Objects().empty());

        // The objects it left behind are no obstacle to the next one.
        frame->Action("startSimulator")->trigger();
        QVERIFY(started.count() == 2 || started.wait(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(frame->OutputBar()->DebugView()->toPlainText().count("serving ORVSim") == 2,
                                  qPrintable(frame->OutputBar()->DebugView()->toPlainText()), 10000);
        QVERIFY(RunHelloToItsEnd());
        frame->close();
    }

    void shutDownEndsTheSimulatorAndRemovesItsObjects()
    {
        auto app = StartBuiltProject();
        QVERIFY(app);
        CKSSimulatorBar* bar = app->Frame()->SimulatorBar();
        QSignalSpy started(bar, &CKSSimulatorBar::Started);
        app->Frame()->Action("startSimulator")->trigger();
        QVERIFY(started.count() == 1 || started.wait(10000));
        const pid_t pid = static_cast<pid_t>(bar->ProcessId());
        QTRY_VERIFY_WITH_TIMEOUT(!Objects().empty(), 10000);
        app->Frame()->close();
        app.reset();
        QVERIFY(Objects().empty());
        QVERIFY(::kill(pid, 0) != 0);  // ended and reaped
    }

    void aSimulatorHoldingTheNamesAndNothingToServeAreReported()
    {
        auto app = StartBuiltProject();
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSSimulatorBar* bar = frame->SimulatorBar();

        // One started by hand in the same namespace holds the link.
        QProcess other;
        other.start(QString(ORVSIM_BINARY), {});
        QVERIFY(other.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += other.readAllStandardError()).contains("serving"), said.constData(),
                                  10000);
        QSignalSpy ended(bar, &CKSSimulatorBar::Ended);
        frame->Action("startSimulator")->trigger();
        QVERIFY(ended.count() == 1 || ended.wait(10000));
        QCOMPARE(ended.at(0).at(0).toInt(), 3);
        QCOMPARE(m_messages.size(), size_t(1));
        QCOMPARE(m_messages[0], std::string(kssim::kNamesTaken));
        QTRY_VERIFY(frame->OutputBar()->DebugView()->toPlainText().contains("another simulator"));
        other.terminate();
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(Objects().empty());

        // An output directory that is not there yet is reported before
        // anything starts.
        app->project.SetOutputDirectory(m_dir + "/nowhere");
        m_messages.clear();
        frame->Action("startSimulator")->trigger();
        QCOMPARE(m_messages, std::vector<std::string>{"The output directory \"" + m_dir +
                                                      "/nowhere\" does not exist yet: build the project first."});
        QVERIFY(!bar->IsRunning());
        frame->close();
    }
};

QTEST_MAIN(SimulatorTest)
#include "simulator_test.moc"
