// Nothing typed is lost: the recovery copies of the KSStudio window (taken
// every few seconds, kept when KSStudio ends at once, removed by a save or
// a close, offered at the next start), end to end with a real KSStudio
// process ended by SIGTERM; and the status bar's facts of the active file
// and the editor's zoom.
#include "studio_test_env.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "core/KSInstance.h"
#include "core/KSRecovery.h"
#include "support/testfiles.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <deque>
#include <memory>
#include <unistd.h>

using Answer = KSProjectUI::Answer;
using Choice = CMainFrame::RecoveryChoice;

class RecoveryAppTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::unique_ptr<StudioTestEnv> m_studioEnv;
    std::vector<std::string> m_shown;
    // The offers made, and the answers given by original path (Later
    // when none is scripted).
    std::vector<std::pair<KSRecoveryCopy, std::string>> m_offers;
    std::map<std::string, Choice> m_answers;

    std::unique_ptr<CKSStudioApp> StartApp(const QStringList& args = {})
    {
        auto app = std::make_unique<CKSStudioApp>(args);
        if (app->Start() != CKSStudioApp::kContinue)
            return nullptr;
        return app;
    }

    std::string Write(const std::string& name, const std::string& text)
    {
        WriteFile(m_dir + "/" + name, text);
        return m_dir + "/" + name;
    }

    std::string RecoveryDir() const { return m_dir + "/state/KSStudio/recovery"; }

private slots:
    void init()
    {
        m_studioEnv = std::make_unique<StudioTestEnv>("rectest");
        m_dir = m_studioEnv->Dir();
        m_shown.clear();
        m_offers.clear();
        m_answers.clear();
        CMainFrame::s_messageHook = [this](const std::string& text, KSProjectUI::Buttons buttons,
                                           KSProjectUI::Icon) {
            m_shown.push_back(text);
            return buttons == KSProjectUI::Buttons::Ok ? Answer::Ok : Answer::No;
        };
        CMainFrame::s_recoveryHook = [this](const KSRecoveryCopy& copy, const std::string& diff) {
            m_offers.emplace_back(copy, diff);
            const auto it = m_answers.find(copy.path);
            return it == m_answers.end() ? Choice::Later : it->second;
        };
    }

    void cleanup()
    {
        CMainFrame::s_messageHook = nullptr;
        CMainFrame::s_recoveryHook = nullptr;
        m_studioEnv.reset();
    }

    // A real KSStudio gets a typed change and SIGTERM (or SIGHUP): it ends
    // within two seconds without a question, the copy holds the change, and
    // the next start offers it; recovering and saving leaves no copy behind.
    // A crash (SIGABRT) after the periodic copy leaves that copy.
    void aSigtermKeepsTheTypedChangeForTheNextStart_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGABRT, a crash") << int(SIGABRT);
    }

    void aSigtermKeepsTheTypedChangeForTheNextStart()
    {
        QFETCH(int, signal);
        const bool crash = signal == SIGABRT;
        const std::string saved = "program A\r\nend\r\n";
        const std::string source = Write("a.kss", saved);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KSSTUDIO_TEST_TYPING", "' typed\n");
        QProcess studio;
        studio.setProcessEnvironment(env);
        studio.setWorkingDirectory(QString::fromStdString(m_dir));  // a core file lands there
        studio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        studio.start(KSSTUDIO_BINARY, {QString::fromStdString(source)});
        QVERIFY(studio.waitForStarted(10000));
        auto kill = qScopeGuard([&studio] {
            if (studio.state() != QProcess::NotRunning) {
                studio.kill();
                studio.waitForFinished(5000);
            }
        });
        // It listens for other instances once its window runs.
        QTRY_VERIFY_WITH_TIMEOUT(FileExists(KSInstanceSocketPath()), 30000);
        if (crash)  // a crash leaves what the last periodic copy took
            QTRY_VERIFY_WITH_TIMEOUT(!CKSRecoveryStore(RecoveryDir()).List().empty(), 3 * CMainFrame::kRecoveryMs);
        else
            QTest::qWait(300);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(studio.processId()), signal), 0);
        if (crash) {
            QVERIFY(studio.waitForFinished(30000));
            QCOMPARE(studio.exitStatus(), QProcess::CrashExit);
        } else {
            QVERIFY(studio.waitForFinished(2000));
            QVERIFY2(clock.elapsed() < 2000, "KSStudio took longer than two seconds to end");
            QCOMPARE(studio.exitStatus(), QProcess::NormalExit);
            QCOMPARE(studio.exitCode(), 0);
        }

        const std::vector<KSRecoveryCopy> copies = CKSRecoveryStore(RecoveryDir()).List();
        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(copies[0].path, source);
        // Typed at the start of the file; the editor keeps the file's CRLF.
        QCOMPARE(copies[0].bytes, "' typed\r\n" + saved);
        QCOMPARE(ReadFile(source), saved);

        // The next start offers it beside the saved file.
        m_answers[source] = Choice::Recover;
        auto app = StartApp();
        QVERIFY(app);
        QTRY_COMPARE(m_offers.size(), std::size_t(1));
        QCOMPARE(m_offers[0].first.path, source);
        QCOMPARE(m_offers[0].second, std::string("@@ line 1 @@\n+ ' typed\n  program A\n  end\n"));
        CKSStudioView* view = app->Frame()->FindView(source);
        QVERIFY(view);
        QVERIFY(view->IsModifiedDoc());
        QCOMPARE(view->Bytes(), "' typed\r\n" + saved);
        QCOMPARE(ReadFile(source), saved);  // recovering is no save
        QCOMPARE(CKSRecoveryStore(RecoveryDir()).List().size(), std::size_t(1));

        app->Frame()->Action("saveFile")->trigger();
        QCOMPARE(ReadFile(source), "' typed\r\n" + saved);
        QVERIFY(CKSRecoveryStore(RecoveryDir()).List().empty());
        QVERIFY(m_shown.empty());
        app->Frame()->close();
    }

    // Ended at once while a simulator runs that ignores SIGTERM, KSStudio
    // still ends within two seconds, and the simulator goes with it.
    void endingAtOnceEndsARunningSimulatorInTime()
    {
        const std::string fake = Write("orvsim", "#!/bin/sh\ntrap '' TERM\nexec sleep 30\n");
        QVERIFY(::chmod(fake.c_str(), 0755) == 0);
        auto app = StartApp();
        QVERIFY(app);
        CKSSimulatorBar* bar = app->Frame()->SimulatorBar();
        kssim::Launch launch;
        launch.program = fake;
        launch.appsDirectory = m_dir;
        QVERIFY(bar->Start(launch));
        QTRY_VERIFY(bar->IsRunning());
        const pid_t pid = pid_t(bar->ProcessId());
        QTest::qWait(300);  // the shell has set its trap and become sleep
        QElapsedTimer clock;
        clock.start();
        app->Frame()->EndAtOnce();
        app.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
        QVERIFY(::kill(pid, 0) != 0);
    }

    void copiesFollowTheTextUntilASaveOrACloseRemovesThem()
    {
        const std::string source = Write("b.kss", "program B\nend\n");
        auto app = StartApp({QString::fromStdString(source)});
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSStudioView* view = frame->FindView(source);
        QVERIFY(view);
        const CKSRecoveryStore store(RecoveryDir());
        auto copyText = [&] {
            const std::vector<KSRecoveryCopy> copies = store.List();
            return copies.empty() ? std::string("(none)") : copies[0].bytes;
        };

        // Unmodified: nothing to copy.
        frame->WriteRecoveryCopies();
        QCOMPARE(copyText(), std::string("(none)"));
        // Every few seconds without being asked.
        view->insertAt("' one\n", 0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(copyText(), std::string("' one\nprogram B\nend\n"),
                                  3 * CMainFrame::kRecoveryMs);
        // A save removes it.
        frame->Action("saveFile")->trigger();
        QCOMPARE(copyText(), std::string("(none)"));

        // An ordinary close, answering No to the save question, removes it.
        view->insertAt("' two\n", 0, 0);
        frame->WriteRecoveryCopies();
        QCOMPARE(copyText(), std::string("' two\n' one\nprogram B\nend\n"));
        frame->Action("closeFile")->trigger();
        QCOMPARE(m_shown, std::vector<std::string>{"Save changes to " + source + "?"});
        QCOMPARE(copyText(), std::string("(none)"));
        QCOMPARE(ReadFile(source), std::string("' one\nprogram B\nend\n"));

        // A document never saved has a copy too, gone once it is saved.
        QVERIFY(frame->OpenSourceDocument(source));
        view = frame->FindView(source);
        frame->Action("newFile")->trigger();
        CKSStudioView* untitled = frame->ActiveView();
        QVERIFY(untitled && untitled->Path().empty());
        untitled->insert("' draft\n");
        view->insertAt("' three\n", 0, 0);

        // Ending at once asks nothing and keeps both copies as they are now.
        frame->EndAtOnce();
        QCOMPARE(m_shown.size(), std::size_t(1));
        QVERIFY(!frame->isVisible());
        const std::vector<KSRecoveryCopy> copies = store.List();
        QCOMPARE(copies.size(), std::size_t(2));
        QCOMPARE(copies[0].path, std::string());
        QCOMPARE(copies[0].title, std::string("Untitled1.kss"));
        QCOMPARE(copies[0].bytes, std::string("' draft\n"));
        QCOMPARE(copies[1].path, source);
        QCOMPARE(copies[1].bytes, std::string("' three\n' one\nprogram B\nend\n"));
        app.reset();  // the windows going do not take the copies along
        QCOMPARE(store.List().size(), std::size_t(2));
    }

    void theStartOffersOnlyChangedCopiesAndKeepsTheOnesPutOff()
    {
        const CKSRecoveryStore store(RecoveryDir());
        const std::string same = Write("same.kss", "x\n");
        const std::string discard = Write("discard.kss", "d\n");
        const std::string later = Write("later.kss", "l\n");
        const std::string gone = m_dir + "/gone.kss";
        std::string error;
        QVERIFY(store.Write(same, "same.kss", "x\n", error));
        QVERIFY(store.Write(discard, "discard.kss", "d2\n", error));
        QVERIFY(store.Write(later, "later.kss", "l2\n", error));
        QVERIFY(store.Write(gone, "gone.kss", "g\n", error));
        m_answers[discard] = Choice::Discard;
        m_answers[gone] = Choice::Recover;

        auto app = StartApp();
        QVERIFY(app);
        QTRY_COMPARE(m_offers.size(), std::size_t(3));
        QCOMPARE(m_offers[0].first.path, discard);
        QCOMPARE(m_offers[0].second, std::string("@@ line 1 @@\n- d\n+ d2\n"));
        QCOMPARE(m_offers[1].first.path, gone);
        QCOMPARE(m_offers[2].first.path, later);
        // The same bytes as saved: removed without a word; discarded: removed;
        // put off: kept; recovered: kept (under the same name) until saved.
        std::vector<std::string> left;
        for (const KSRecoveryCopy& c : store.List())
            left.push_back(c.path);
        QCOMPARE(left, (std::vector<std::string>{gone, later}));
        CKSStudioView* view = app->Frame()->FindView(gone);
        QVERIFY(view);
        QCOMPARE(view->Bytes(), std::string("g\n"));
        QVERIFY(view->IsModifiedDoc());
        QVERIFY(!FileExists(gone));
        QVERIFY(m_shown.empty());
        app->Frame()->EndAtOnce();
    }

    void theStatusBarShowsTheFileAndTheZoomReachesEveryEditor()
    {
        const std::string dos = Write("dos.kss", "program D\r\nend\r\n");
        const std::string lf = Write("unix.ksi", "' Gr\xFC\xDF" "e\nconst X = 1\n");
        auto app = StartApp({QString::fromStdString(dos)});
        QVERIFY(app);
        CMainFrame* frame = app->Frame();
        CKSStudioView* first = frame->FindView(dos);
        QCOMPARE(frame->LineEndLabel()->text(), QString("CRLF"));
        QCOMPARE(frame->CharsetLabel()->text(), QString("UTF-8"));
        QCOMPARE(frame->OverwriteLabel()->text(), QString("Insert"));
        QTest::keyClick(first, Qt::Key_Insert);
        QCOMPARE(frame->OverwriteLabel()->text(), QString("Overwrite"));
        QTest::keyClicks(first, "P");
        QCOMPARE(first->Bytes(), std::string("Program D\r\nend\r\n"));  // typed over

        QVERIFY(frame->OpenSourceDocument(lf));
        CKSStudioView* second = frame->FindView(lf);
        QCOMPARE(frame->LineEndLabel()->text(), QString("LF"));
        QCOMPARE(frame->CharsetLabel()->text(), QString("Windows-1252"));
        QCOMPARE(frame->OverwriteLabel()->text(), QString("Insert"));

        frame->Action("zoomIn")->trigger();
        frame->Action("zoomIn")->trigger();
        QCOMPARE(frame->Zoom(), 2);
        for (CKSStudioView* v : {first, second})
            QCOMPARE(int(v->SendScintilla(QsciScintillaBase::SCI_GETZOOM)), 2);
        frame->Action("zoomOut")->trigger();
        QCOMPARE(int(first->SendScintilla(QsciScintillaBase::SCI_GETZOOM)), 1);
        // The key in the editor reaches the window's command.
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        second->setFocus();
        QTest::keyClick(second, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(frame->Zoom(), 0);
        QCOMPARE(int(first->SendScintilla(QsciScintillaBase::SCI_GETZOOM)), 0);
        // Ctrl+wheel in one editor zooms the others too.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(second->viewport(), &wheel);
        QVERIFY(frame->Zoom() != 0);
        QCOMPARE(int(first->SendScintilla(QsciScintillaBase::SCI_GETZOOM)), frame->Zoom());
        // Shortcuts as users know them.
        QCOMPARE(frame->Action("zoomIn")->shortcut(), QKeySequence(QKeySequence::ZoomIn));
        QCOMPARE(frame->Action("zoomOut")->shortcut(), QKeySequence(QKeySequence::ZoomOut));
        QCOMPARE(frame->Action("zoomReset")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
        frame->EndAtOnce();
    }
};

QTEST_MAIN(RecoveryAppTest)
#include "recovery_app_test.moc"
