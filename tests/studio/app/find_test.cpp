// Find and Replace in the active source through the find bar, Find in Files
// across an include with the jump from the "Find" tab, Go to Line and Go to
// Matching, each through the main window's commands on a fixture source.
#include "studio_test_env.h"
#include "CKSFindBar.h"
#include "CKSOutputBar.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "core/CKSOutputDoc.h"
#include "project/CKSProjectDoc.h"
#include "support/testfiles.h"

#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

// Fourteen CRLF-ended lines. The tests count on "count" in any case occurring 4 times (Sub Count,
// Call Count and both words of the comment) and "Count" with matching case 3 times. Whole-word
// "total" occurs 3 times, and only Count(3) has a bracketed argument without blanks.
const char kFixture[] =
    "Program Find\r\n"
    "Sub Count(n As Integer)\r\n"
    "  Dim total As Integer\r\n"
    "  For i = 1 To n\r\n"
    "    If total = 0 Then\r\n"
    "      total = Abs(n - 1)\r\n"
    "    End If\r\n"
    "  Next\r\n"
    "End\r\n"
    "Global Sub Init\r\n"
    "  Call Count(3)\r\n"
    "  ' count is not Count\r\n"
    "End\r\n"
    "End Find\r\n";

// Returns the byte offset in the view's TextBytes of the nth occurrence, counting from 0, or -1.
// Each later search starts one byte after the last hit, so overlapping hits count; "Count" with
// nth 2 is the one in the comment line.
long Pos(CKSStudioView* view, const std::string& text, int nth = 0)
{
    const std::string all = view->TextBytes();
    std::size_t at = all.find(text);
    while (nth-- > 0 && at != std::string::npos)
        at = all.find(text, at + 1);
    return at == std::string::npos ? -1 : long(at);
}

// True when the given Scintilla indicator has a nonzero value at pos, that is, when it covers that
// position.
bool Marked(CKSStudioView* view, int indicator, long pos)
{
    return view->SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, indicator, pos) != 0;
}

// The selection as Scintilla's start and end positions, compared as a pair against expected
// matches.
std::pair<long, long> Selection(CKSStudioView* view)
{
    return {long(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART)),
            long(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND))};
}

}  // namespace

// QTest runs each private slot as a test and calls init before and cleanup after it, so every test
// starts its own application on a fresh directory.
class FindTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::unique_ptr<StudioTestEnv> m_studioEnv;
    std::unique_ptr<CKSStudioApp> m_app;

    // Returns the full path, which is what the frame opens and what the Find output prints.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        WriteFile(path, text);
        return path;
    }

    // Builds the app with no command-line arguments and returns null when Start answers anything
    // but kContinue, so the callers' QVERIFY stops the test.
    CMainFrame* Start()
    {
        m_app = std::make_unique<CKSStudioApp>(QStringList{});
        if (m_app->Start() != CKSStudioApp::kContinue)
            return nullptr;
        return m_app->Frame();
    }

    // After a successful open, the active view is the newly written find.kss.
    CKSStudioView* OpenFixture(CMainFrame* frame)
    {
        if (!frame->OpenSourceDocument(Write("find.kss", kFixture)))
            return nullptr;
        return frame->ActiveView();
    }

    // The three options are set before the text, so the status read right afterwards is for the
    // text with every option in place.
    void SetFind(CKSFindBar* bar, const char* text, bool matchCase, bool wholeWord, bool regex)
    {
        bar->MatchCaseBox()->setChecked(matchCase);
        bar->WholeWordBox()->setChecked(wholeWord);
        bar->RegexBox()->setChecked(regex);
        bar->FindEdit()->setText(text);
    }

private slots:
    // Every message box during a test is answered No through the hook, so no test waits on a
    // click.
    void init()
    {
        m_studioEnv = std::make_unique<StudioTestEnv>("findtest");
        m_dir = m_studioEnv->Dir();
        CMainFrame::s_messageHook = [](const std::string&, KSProjectUI::Buttons, KSProjectUI::Icon) {
            return KSProjectUI::Answer::No;
        };
    }

    // The app goes first, while the hook still answers anything shown as it closes and the
    // environment it ran in still exists.
    void cleanup()
    {
        m_app.reset();
        CMainFrame::s_messageHook = nullptr;
        m_studioEnv.reset();
    }

    // Each command is looked up by name, and a missing action fails with that name as the message
    // before its shortcut is compared.
    void theCommandsHaveTheirKeys()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        const std::pair<const char*, QKeySequence> keys[] = {
            {"find", QKeySequence::Find},
            {"findNext", QKeySequence(Qt::Key_F3)},
            {"findPrevious", QKeySequence(Qt::SHIFT | Qt::Key_F3)},
            {"replace", QKeySequence(Qt::CTRL | Qt::Key_H)},
            {"findInFiles", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
            {"goToLine", QKeySequence(Qt::CTRL | Qt::Key_G)},
            {"goToMatching", QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
        };
        for (const auto& [name, key] : keys) {
            QVERIFY2(frame->Action(name), name);
            QCOMPARE(frame->Action(name)->shortcut(), key);
        }
    }

    // With "to(tal)?" as a case-insensitive expression, the four hits are the three totals and the
    // "To" of the For line, and matching case leaves 3. As plain whole-word text, the brackets and
    // question mark are searched for literally and never occur.
    void findCountsWithEachOptionInTheBar()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        frame->Action("find")->trigger();
        CKSFindBar* bar = frame->FindBar();
        QVERIFY(bar->isVisible() || !bar->isHidden());
        struct Case {
            const char* text;
            bool matchCase, wholeWord, regex;
            QString status;
        } cases[] = {
            {"count", false, false, false, "4 matches"},
            {"Count", true, false, false, "3 matches"},
            {"Coun", false, true, false, "no match"},
            {"Abs", false, true, false, "1 match"},
            {"to(tal)?", false, false, true, "4 matches"},
            {"to(tal)?", true, false, true, "3 matches"},
            {"to(tal)?", false, true, false, "no match"},  // plain: the brackets are text
        };
        for (const Case& c : cases) {
            SetFind(bar, c.text, c.matchCase, c.wholeWord, c.regex);
            QCOMPARE(bar->Status()->text(), c.status);
        }
        // An unclosed bracket is no valid expression, and the status reports that instead of a
        // count.
        SetFind(bar, "a(b", false, false, true);
        QVERIFY(bar->Status()->text().contains("regular expression"));
    }

    // Three forward finds go through the Counts in order, and a fourth wraps to the first; each
    // selects five bytes, the length of Count. Going back from the first wraps to the third.
    void findNextAndPreviousWrapAndMarkTheMatches()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        frame->Action("find")->trigger();
        CKSFindBar* bar = frame->FindBar();
        SetFind(bar, "Count", true, false, false);
        // With the caret at 0, the first find lands on the first Count.
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0L);
        const long first = Pos(view, "Count"), second = Pos(view, "Count", 1), third = Pos(view, "Count", 2);
        QVERIFY(third > second && second > first);
        const long expected[] = {first, second, third, first};
        for (long at : expected) {
            frame->Action("findNext")->trigger();
            QCOMPARE(Selection(view), std::make_pair(at, at + 5));
        }
        QCOMPARE(bar->Status()->text(), QString("1 of 3"));
        frame->Action("findPrevious")->trigger();  // wraps to the bottom
        QCOMPARE(Selection(view), std::make_pair(third, third + 5));
        QCOMPARE(bar->Status()->text(), QString("3 of 3"));
        // Every match marked, the current one apart; "count" (other case) not.
        for (long at : {first, second, third})
            QVERIFY(Marked(view, CKSStudioView::kFindIndicator, at));
        QVERIFY(Marked(view, CKSStudioView::kCurrentFindIndicator, third));
        QVERIFY(!Marked(view, CKSStudioView::kCurrentFindIndicator, first));
        // Pos finds the first lowercase count, the one in the comment, which a case-sensitive
        // search leaves unmarked.
        QVERIFY(!Marked(view, CKSStudioView::kFindIndicator, Pos(view, "count")));
        // Closing the bar takes the marks away.
        bar->Close();
        QVERIFY(!Marked(view, CKSStudioView::kFindIndicator, first));
    }

    void anExpressionThatBacktracksWithoutEndStopsWithAWordInTheBar()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame->OpenSourceDocument(Write("long.kss", "Program L\r\n' " + std::string(60, 'a') + "-b\r\nEnd L\r\n")));
        CKSStudioView* view = frame->ActiveView();
        frame->Action("replace")->trigger();
        CKSFindBar* bar = frame->FindBar();
        bar->ReplaceEdit()->setText("x");
        SetFind(bar, "(a+)+b", false, false, true);
        QCOMPARE(bar->Status()->text(), QString("the regular expression took too many steps on line 2"));
        const std::string before = view->TextBytes();
        QCOMPARE(bar->ReplaceAll(), 0);
        QCOMPARE(view->TextBytes(), before);
    }

    // The expected text replaces every "total", which equals the whole-word result because total
    // never sits inside a longer word here. One undo must restore the whole source.
    void replaceAllIsOneUndoStep()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        frame->Action("replace")->trigger();
        CKSFindBar* bar = frame->FindBar();
        QVERIFY(!bar->ReplaceEdit()->isHidden());
        SetFind(bar, "total", false, true, false);
        bar->ReplaceEdit()->setText("sum");
        QCOMPARE(bar->ReplaceAll(), 3);
        QCOMPARE(bar->Status()->text(), QString("3 replaced"));
        std::string expected = kFixture;
        for (std::size_t at; (at = expected.find("total")) != std::string::npos;)
            expected.replace(at, 5, "sum");
        QCOMPARE(view->TextBytes(), expected);
        view->undo();
        QCOMPARE(view->TextBytes(), std::string(kFixture));
    }

    // Count(n As Integer) and Abs(n - 1) hold blanks, which \w does not match, so only Count(3)
    // qualifies. The replacement mixes the $1 and \2 group forms with $0 for the whole match,
    // giving Count, then 3, then Count(3).
    void replaceWithAGroupReferenceOneAtATime()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        frame->Action("replace")->trigger();
        CKSFindBar* bar = frame->FindBar();
        SetFind(bar, R"((\w+)\((\w+)\))", false, false, true);
        QCOMPARE(bar->Status()->text(), QString("1 match"));  // Count(3); Abs(n - 1) has blanks
        bar->ReplaceEdit()->setText(R"($1_\2 = $0)");
        QVERIFY(bar->ReplaceCurrent());  // nothing selected yet: finds it first
        // This call replaces the match that the first call selected.
        QVERIFY(bar->ReplaceCurrent());
        QVERIFY(view->TextBytes().find("  Call Count_3 = Count(3)\r\n") != std::string::npos);
        QCOMPARE(bar->Status()->text(), QString("1 of 1"));  // the new text matches again, and is found
    }

    // A read-only view disables the replace field and the Replace All button, and both replace
    // calls fail as well, leaving the text as written.
    void replaceIsRefusedInAReadOnlySource()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        view->setReadOnly(true);  // as a source under debugging is
        frame->Action("replace")->trigger();
        CKSFindBar* bar = frame->FindBar();
        SetFind(bar, "total", false, false, false);
        bar->ReplaceEdit()->setText("sum");
        QVERIFY(!bar->ReplaceEdit()->isEnabled());
        QVERIFY(!bar->findChild<QPushButton*>("replaceAll")->isEnabled());
        QCOMPARE(bar->ReplaceAll(), 0);
        QVERIFY(!bar->ReplaceCurrent());
        QCOMPARE(view->TextBytes(), std::string(kFixture));
        // Finding still works.
        QVERIFY(bar->FindNext());
    }

    // The main source includes inc\defs.ksi with a backslash, and the saved project is passed
    // after /project so the app starts on it.
    void findInFilesListsTheIncludeAndJumpsThere()
    {
        const std::string main = Write("p.kss", "#include \"inc\\defs.ksi\"\r\nProgram P\r\n  x = Limit\r\nEnd\r\n");
        const std::string include = Write("inc/defs.ksi", "' the limits\r\nConst Limit = 3\r\n");
        CKSProjectDoc doc;
        doc.SetProfilePath(m_dir + "/profile.ini");
        doc.LoadDefault();
        doc.SetMainSourcePath(main);
        QVERIFY(doc.Save(m_dir + "/p.ksp"));
        m_app = std::make_unique<CKSStudioApp>(QStringList{"/project", QString::fromStdString(m_dir + "/p.ksp")});
        QCOMPARE(m_app->Start(), int(CKSStudioApp::kContinue));
        CMainFrame* frame = m_app->Frame();

        // Whole-word "limit" in any case hits "x = Limit" and "Const Limit" but not "limits" in
        // the include's comment, so there are 2. Each result reads path(line)(column): text with
        // 1-based columns, so after the six bytes of "  x = " Limit starts at column 7; the
        // include's path comes back with "/" under m_dir.
        QCOMPARE(frame->FindInFiles("limit", {false, true, false}, ""), 2);
        CKSOutputBar* output = frame->OutputBar();
        QCOMPARE(output->currentIndex(), int(CKSOutputBar::kFindTab));
        QCOMPARE(output->tabText(CKSOutputBar::kFindTab), QString("Find"));
        QCOMPARE(output->FindDocument().GetText(),
                 main + "(3)(7):   x = Limit\r\n" + m_dir + "/inc/defs.ksi(2)(7): Const Limit = 3\r\n"
                 "\"limit\": 2 matches in 2 files, 2 searched\r\n");

        // A double click on the include's line opens it at the match.
        CKSOutputView* view = output->FindView();
        QCoreApplication::processEvents();  // the view shows the document through a queued signal
        // Block 1 of the Find document is the second listed line, the one in the include.
        QTextCursor line(view->document()->findBlockByNumber(1));
        view->setTextCursor(line);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(line).center());
        CKSStudioView* opened = frame->ActiveView();
        QVERIFY(opened);
        QCOMPARE(opened->Path(), m_dir + "/inc/defs.ksi");
        QCOMPARE(opened->CaretLine(), 2);
        QCOMPARE(opened->CaretColumn(), 7);
    }

    // Triggering goToLine runs the dialog modally and returns only after it closes. The zero-delay
    // timer fires inside that dialog's event loop, reads the label, enters 11 and accepts.
    void goToLineShowsTheLineCount()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        QString label;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            label = dialog->labelText();
            dialog->setIntValue(11);
            dialog->accept();
        });
        frame->Action("goToLine")->trigger();
        QCOMPARE(label, QString("Line number (1 - 15):"));  // the empty line after the last line ending
        QCOMPARE(view->CaretLine(), 11);
        // The caret lands at the start of the line, column 1.
        QCOMPARE(view->CaretColumn(), 1);
    }

    // Each case puts the caret at the start of one keyword and expects Go to Matching to move it
    // to the start of its partner. "End\r\nGlobal" picks the End that closes Sub Count, and
    // "End\r\nEnd Find" the End that closes Sub Init.
    void goToMatchingBlockKeywordAndBracket()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        struct Case {
            const char* from;
            int nth;
            const char* to;
            int toNth;
        } cases[] = {
            {"End If", 0, "If total", 0},
            {"If total", 0, "End If", 0},
            {"For i", 0, "Next", 0},
            {"Sub Count", 0, "End\r\nGlobal", 0},
            {"Sub Init", 0, "End\r\nEnd Find", 0},
            {"End Find", 0, "Program", 0},
        };
        for (const Case& c : cases) {
            view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, Pos(view, c.from, c.nth));
            frame->Action("goToMatching")->trigger();
            QCOMPARE(long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)), Pos(view, c.to, c.toNth));
        }
        // The pair is marked while the caret is on one of them.
        const long sub = Pos(view, "Sub Count"), end = Pos(view, "End\r\nGlobal");
        // One byte into the keyword rather than at its start, the pair is still marked.
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, sub + 1);
        QTest::qWait(20);  // the editor reports the caret's move when it updates
        QVERIFY(Marked(view, CKSStudioView::kBlockPairIndicator, sub));
        QVERIFY(Marked(view, CKSStudioView::kBlockPairIndicator, end));
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, Pos(view, "Dim"));
        QTest::qWait(20);
        QVERIFY(!Marked(view, CKSStudioView::kBlockPairIndicator, sub));
        // A bracket: the caret on "(" goes to its ")".
        const long open = Pos(view, "(n - 1)");
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, open);
        frame->Action("goToMatching")->trigger();
        QCOMPARE(long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)), open + 6);
        // On neither: the caret stays.
        const long dim = Pos(view, "Dim") + 1;
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, dim);
        frame->Action("goToMatching")->trigger();
        QCOMPARE(long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)), dim);
    }
};

// The offscreen platform is set before QApplication is built, so the tests need no display.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FindTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "find_test.moc"
