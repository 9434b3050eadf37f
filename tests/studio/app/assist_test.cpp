// The editor's code intelligence through the main window: the completion
// list after three characters and on Ctrl+Space, the call tip inside a
// call, F12 into an include, Shift+F12 into the "Find" tab, the Outline
// window, and an error shown half a second after typing, with no file
// written.
#include "studio_test_env.h"
#include "CKSCodeAssist.h"
#include "CKSOutputBar.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "core/CKSOutputDoc.h"
#include "support/testfiles.h"

#include <QAction>
#include <QDockWidget>
#include <QPlainTextEdit>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace {

const char kInclude[] =
    "' shared declarations\n"
    "type MeasPoint\n"
    "  sId as String18\n"
    "  dHz as HzAngle\n"
    "end MeasPoint\n"
    "sub Report(p as MeasPoint)\n"
    "  MMI_PrintStr(1, 1, p.sId, True)\n"
    "end Report\n";

const char kMain[] =
    "program Demo\n"
    "#include \"defs.ksi\"\n"
    "dim gPoint as MeasPoint\n"
    "function Twice(byval n as Integer) as Integer\n"
    "  Twice = n * 2\n"
    "end Twice\n"
    "global sub Main\n"
    "  Report(gPoint)\n"
    "\n"
    "end Main\n"
    "end\n";

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The text of the open completion list (Scintilla gives the selected entry only).
std::string ListSelection(CKSStudioView* view)
{
    char buffer[1024] = {};
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCGETCURRENTTEXT, 0ul, static_cast<char*>(buffer));
    return buffer;
}

}  // namespace

class AssistTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::unique_ptr<StudioTestEnv> m_studioEnv;
    std::unique_ptr<CKSStudioApp> m_app;

    CMainFrame* Start()
    {
        m_app = std::make_unique<CKSStudioApp>(QStringList{});
        if (m_app->Start() != CKSStudioApp::kContinue)
            return nullptr;
        return m_app->Frame();
    }

    CKSStudioView* Open(CMainFrame* frame)
    {
        WriteFile(m_dir + "/src/defs.ksi", kInclude);
        WriteFile(m_dir + "/src/main.kss", kMain);
        if (!frame->OpenSourceDocument(m_dir + "/src/main.kss"))
            return nullptr;
        return frame->ActiveView();
    }

    // Puts the caret at the end of line `line` (from 0) and types `text`.
    void TypeAtEndOf(CKSStudioView* view, int line, const char* text)
    {
        view->setFocus();
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                            view->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line));
        QTest::keyClicks(view, text);
    }

private slots:
    void init()
    {
        m_studioEnv = std::make_unique<StudioTestEnv>("assisttest");
        m_dir = m_studioEnv->Dir();
        CMainFrame::s_messageHook = [](const std::string&, KSProjectUI::Buttons, KSProjectUI::Icon) {
            return KSProjectUI::Answer::No;
        };
    }

    void cleanup()
    {
        m_app.reset();
        CMainFrame::s_messageHook = nullptr;
        m_studioEnv.reset();
    }

    void theCommandsHaveTheirKeys()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        QCOMPARE(frame->Action("goToDefinition")->shortcut(), QKeySequence(Qt::Key_F12));
        QCOMPARE(frame->Action("findReferences")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F12));
        QCOMPARE(frame->Action("completeWord")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Space));
    }

    void typingThreeCharactersListsTheRoutinesWithTheirParameters()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        TypeAtEndOf(view, 8, "  MM");
        QVERIFY(!view->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE));
        // The list opens when the language worker has answered, on what
        // was typed by then.
        QTest::keyClicks(view, "I_PrintS");
        QTRY_VERIFY_WITH_TIMEOUT(view->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE), 5000);
        QCOMPARE(QString::fromStdString(ListSelection(view)),
                 QString("MMI_PrintStr(byVal iLine As Integer, byVal iColumn As Integer, byVal sText As DisplayLine, "
                         "byVal lClearLine As Logical)"));
        // Enter inserts the name alone, and the call tip follows the arguments.
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(view->TextBytes().find("  MMI_PrintStr\n") != std::string::npos);
        QTest::keyClicks(view, "(1, ");
        QTRY_VERIFY_WITH_TIMEOUT(view->SendScintilla(QsciScintillaBase::SCI_CALLTIPACTIVE), 5000);
        // Ctrl+Space after a record variable's dot lists its fields.
        TypeAtEndOf(view, 8, ")");
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, "  gPoint.");
        QTRY_VERIFY_WITH_TIMEOUT(view->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE), 5000);
        QCOMPARE(QString::fromStdString(ListSelection(view)), QString("dHz  As HzAngle"));
        QTest::keyClick(view, Qt::Key_Escape);
        frame->Action("completeWord")->trigger();
        QVERIFY(view->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE));
    }

    void f12GoesIntoTheIncludeAndShiftF12ListsTheUses()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        const long call = long(view->TextBytes().find("Report(gPoint)")) + 2;
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, call);
        frame->Action("findReferences")->trigger();
        const QString found = QString::fromStdString(frame->OutputBar()->FindDocument().GetText());
        QVERIFY2(found.contains(QString::fromStdString(m_dir + "/src/defs.ksi(6)(5): sub Report(p as MeasPoint)")),
                 qPrintable(found));
        QVERIFY2(found.contains(QString::fromStdString(m_dir + "/src/main.kss(8)(3):   Report(gPoint)")),
                 qPrintable(found));
        QVERIFY(found.contains("3 references"));
        QCOMPARE(frame->OutputBar()->currentIndex(), int(CKSOutputBar::kFindTab));

        frame->Action("goToDefinition")->trigger();
        CKSStudioView* include = frame->ActiveView();
        QVERIFY(include != view);
        QCOMPARE(QString::fromStdString(include->Path()), QString::fromStdString(m_dir + "/src/defs.ksi"));
        QCOMPARE(include->CaretLine(), 6);
    }

    void restingOnANameShowsWhatItIs()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        const long call = long(view->TextBytes().find("Report(gPoint)")) + 1;
        emit view->SCN_DWELLSTART(int(call), 10, 10);
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
        QVERIFY2(QToolTip::text().startsWith("sub Report(p as MeasPoint)"), qPrintable(QToolTip::text()));
        QVERIFY2(QToolTip::text().contains("defs.ksi line 6"), qPrintable(QToolTip::text()));
        emit view->SCN_DWELLEND(int(call), 10, 10);
    }

    void theOutlineListsTheRoutinesAndJumps()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        QTreeWidget* outline = frame->CodeAssist()->Outline();
        QTRY_COMPARE_WITH_TIMEOUT(outline->topLevelItemCount(), 2, 5000);
        QCOMPARE(outline->topLevelItem(0)->text(0), QString("Twice(n) As Integer"));
        QCOMPARE(outline->topLevelItem(1)->text(0), QString("Main()"));
        emit outline->itemDoubleClicked(outline->topLevelItem(1), 0);
        QCOMPARE(view->CaretLine(), 7);
    }

    void anErrorIsShownAfterAPauseWithoutWritingAFile()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        const std::vector<std::string> before = Names(m_dir + "/src");
        TypeAtEndOf(view, 8, "  dim late as Intgr");
        QCOMPARE(view->BuildErrorLine(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->BuildErrorLine(), 9, 3000);
        const long at = long(view->TextBytes().find("late"));
        QVERIFY(view->SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, CKSCodeAssist::kErrorIndicator, at - 4));
        QCOMPARE(Names(m_dir + "/src"), before);
        QCOMPARE(ReadFile(m_dir + "/src/main.kss"), std::string(kMain));
        // Taking the line away clears the mark after the next pause.
        view->SendScintilla(QsciScintillaBase::SCI_UNDO);
        QTRY_COMPARE_WITH_TIMEOUT(view->BuildErrorLine(), 0, 3000);
    }

    // The check runs on the worker while the user goes on editing: an answer
    // for a text that has changed since is never drawn, so the error mark
    // never stands on the line where the old text had it, and the answer
    // for the text as it is lands on the error's line now.
    void anAnswerOvertakenByAnEditIsDropped()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        CKSStudioView* view = Open(frame);
        QVERIFY(view);
        CKSCodeAssist* assist = frame->CodeAssist();
        TypeAtEndOf(view, 8, "  dim late as Intgr");
        // Checked at once, then two lines go in above the error before the
        // answer is taken, and the new text is checked too.
        assist->CheckNow(view);
        view->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT,
                            view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, 3), "' one\n' two\n");
        assist->CheckNow(view);
        const auto errorAt11 = [&] {
            // Every turn of the event loop on the way: never the old line.
            if (view->BuildErrorLine() == 9)
                return true;
            return view->BuildErrorLine() == 11 && !assist->Working();
        };
        QTRY_VERIFY_WITH_TIMEOUT(errorAt11(), 5000);
        QCOMPARE(view->BuildErrorLine(), 11);
        // The squiggle is where the compiler pointed, on the line as it is now.
        const long at = long(view->TextBytes().find("late"));
        QVERIFY(view->SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, CKSCodeAssist::kErrorIndicator, at - 4));
        // An edit after the last check leaves its answer undrawn: the mark
        // of the text before goes with the edit, and comes back after the
        // pause on the line where the error is then.
        assist->CheckNow(view);
        view->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0ul, "' three\n");
        QCOMPARE(view->BuildErrorLine(), 0);
        const auto errorAt12 = [&] {
            if (view->BuildErrorLine() == 11)
                return true;
            return view->BuildErrorLine() == 12 && !assist->Working();
        };
        QTRY_VERIFY_WITH_TIMEOUT(errorAt12(), 5000);
        QCOMPARE(view->BuildErrorLine(), 12);
    }
};

QTEST_MAIN(AssistTest)
#include "assist_test.moc"
