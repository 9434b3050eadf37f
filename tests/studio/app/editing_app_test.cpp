// Block editing, folding and the session restore of KSStudio under QTest's
// offscreen platform: Toggle Comment on a mixed selection, indent and
// outdent, duplicate and move, each one undo step and refused in a
// read-only view; the fold levels the editor gives a source; a project's
// windows and breakpoints back after the project is opened again.
#include "studio_test_env.h"
#include "CKSStudioView.h"
#include "CMainFrame.h"
#include "KSStudioApp.h"
#include "core/KSFolding.h"
#include "project/CKSProjectDoc.h"
#include "project/KSProfile.h"
#include "support/testfiles.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

const char* const kLines[] = {
    "Program Edit",          // 0
    "Global Sub Init",       // 1
    "  Dim a As Integer",    // 2
    "  'a = 1",              // 3
    "",                      // 4
    "  If a = 0 Then",       // 5
    "    a = 2",             // 6
    "  End If",              // 7
    "End",                   // 8
    "End Edit",              // 9
};

std::string JoinBytes(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

// As text, so that a failure shows it.
QString Join(const std::vector<std::string>& lines) { return QString::fromStdString(JoinBytes(lines)); }

std::vector<std::string> Fixture() { return {std::begin(kLines), std::end(kLines)}; }

using Sci = QsciScintillaBase;

QString Text(CKSStudioView* view) { return QString::fromStdString(view->TextBytes()); }

long LineStart(CKSStudioView* view, int line) { return long(view->SendScintilla(Sci::SCI_POSITIONFROMLINE, line)); }

void Select(CKSStudioView* view, long anchor, long caret)
{
    view->SendScintilla(Sci::SCI_SETSEL, anchor, caret);
}

std::pair<long, long> Selection(CKSStudioView* view)
{
    return {long(view->SendScintilla(Sci::SCI_GETSELECTIONSTART)), long(view->SendScintilla(Sci::SCI_GETSELECTIONEND))};
}

}  // namespace

class EditingTest : public QObject {
    Q_OBJECT

private:
    std::string m_dir;
    std::unique_ptr<StudioTestEnv> m_studioEnv;
    std::unique_ptr<CKSStudioApp> m_app;

    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        WriteFile(path, text);
        return path;
    }

    CMainFrame* Start()
    {
        m_app = std::make_unique<CKSStudioApp>(QStringList{});
        if (m_app->Start() != CKSStudioApp::kContinue)
            return nullptr;
        return m_app->Frame();
    }

    CKSStudioView* OpenFixture(CMainFrame* frame)
    {
        if (!frame->OpenSourceDocument(Write("edit.kss", JoinBytes(Fixture()))))
            return nullptr;
        return frame->ActiveView();
    }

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

    // The command through its key, as the user gives it.
    static void Press(CMainFrame* frame, CKSStudioView* view, const QKeySequence& key)
    {
        frame->activateWindow();
        view->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QTest::keySequence(view, key);
    }

private slots:
    void init()
    {
        m_studioEnv = std::make_unique<StudioTestEnv>("edittest");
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

    void theEditMenuShowsTheBlockCommandsWithTheirKeys()
    {
        CMainFrame* frame = Start();
        QVERIFY(frame);
        const std::pair<const char*, QKeySequence> keys[] = {
            {"toggleComment", QKeySequence(Qt::CTRL | Qt::Key_Slash)},
            {"duplicate", QKeySequence(Qt::CTRL | Qt::Key_D)},
            {"moveLinesUp", QKeySequence(Qt::ALT | Qt::Key_Up)},
            {"moveLinesDown", QKeySequence(Qt::ALT | Qt::Key_Down)},
        };
        for (const auto& [name, key] : keys) {
            QVERIFY2(frame->Action(name), name);
            QCOMPARE(frame->Action(name)->shortcut(), key);
        }
        // Tab and Shift+Tab belong to the editor; the menu names them.
        QVERIFY(frame->Action("indentLines")->text().endsWith("\tTab"));
        QVERIFY(frame->Action("outdentLines")->text().endsWith("\tShift+Tab"));
        QMenu* edit = nullptr;
        for (QAction* a : frame->menuBar()->actions())
            if (a->text() == "&Edit")
                edit = a->menu();
        QVERIFY(edit);
        for (const char* name : {"toggleComment", "indentLines", "outdentLines", "duplicate", "moveLinesUp", "moveLinesDown"})
            QVERIFY2(edit->actions().contains(frame->Action(name)), name);
    }

    void toggleCommentOnAMixedSelectionIsOneUndoStepAndKeepsSelectionAndMarks()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        QVERIFY(view->ToggleBreakpoint(6));  // "  If a = 0 Then"
        // Lines 2 to 5, the selection ending at the start of line 6.
        Select(view, LineStart(view, 2), LineStart(view, 6));
        Press(frame, view, QKeySequence(Qt::CTRL | Qt::Key_Slash));
        std::vector<std::string> commented = Fixture();
        commented[2] = "  'Dim a As Integer";
        commented[3] = "  ''a = 1";
        commented[5] = "  'If a = 0 Then";
        QCOMPARE(Text(view), Join(commented));
        QCOMPARE(Selection(view), std::make_pair(LineStart(view, 2), LineStart(view, 6)));
        QVERIFY(view->markersAtLine(5) & (1 << CKSStudioView::kBreakpointMarker));

        // Now every line that is not blank is commented: the same command
        // takes the comments away again.
        frame->Action("toggleComment")->trigger();
        QCOMPARE(Text(view), Join(Fixture()));
        frame->Action("toggleComment")->trigger();
        QCOMPARE(Text(view), Join(commented));
        view->undo();
        QCOMPARE(Text(view), Join(Fixture()));
        view->undo();
        QCOMPARE(Text(view), Join(commented));
    }

    void indentAndOutdentTheSelectedLinesInOneUndoStepEach()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        QCOMPARE(view->tabWidth(), 4);
        // The If block, by the menu and by the keys the menu names: a whole
        // step in or out; the lines it rewrites are indented as the editor's
        // settings have it (tabs of 4 columns).
        std::vector<std::string> in = Fixture(), back = Fixture(), out = Fixture(), one = Fixture();
        in[5] = "\t  If a = 0 Then";
        in[6] = "\t\ta = 2";
        in[7] = "\t  End If";
        back[6] = "\ta = 2";
        out[5] = "If a = 0 Then";
        out[6] = "a = 2";
        out[7] = "End If";
        Select(view, LineStart(view, 5), LineStart(view, 8));
        frame->Action("indentLines")->trigger();
        QCOMPARE(Text(view), Join(in));
        QCOMPARE(Selection(view), std::make_pair(LineStart(view, 5), LineStart(view, 8)));
        frame->Action("outdentLines")->trigger();
        QCOMPARE(Text(view), Join(back));
        frame->Action("outdentLines")->trigger();
        QCOMPARE(Text(view), Join(out));
        const std::vector<std::string> fixture = Fixture();
        const std::vector<std::string>* undone[] = {&back, &in, &fixture};
        for (const std::vector<std::string>* expected : undone) {
            view->undo();
            QCOMPARE(Text(view), Join(*expected));
        }

        Select(view, LineStart(view, 5), LineStart(view, 8));
        Press(frame, view, QKeySequence(Qt::Key_Tab));
        QCOMPARE(Text(view), Join(in));
        Press(frame, view, QKeySequence(Qt::SHIFT | Qt::Key_Backtab));
        Press(frame, view, QKeySequence(Qt::SHIFT | Qt::Key_Backtab));
        QCOMPARE(Text(view), Join(out));
        view->undo();
        QCOMPARE(Text(view), Join(back));
        view->undo();
        view->undo();
        QCOMPARE(Text(view), Join(Fixture()));

        // Without a selection the caret's line moves.
        view->PlaceCaret(3, 5);
        frame->Action("indentLines")->trigger();
        one[2] = "\t  Dim a As Integer";
        QCOMPARE(Text(view), Join(one));
    }

    void duplicateAndMoveAreOneUndoStepEach()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        struct Case {
            const char* name;
            long anchor, caret;  // positions in the fixture
            const char* action;
            std::vector<std::string> expected;
        };
        std::vector<std::string> duplicated = Fixture(), up = Fixture(), down = Fixture(), word = Fixture();
        duplicated.insert(duplicated.begin() + 2, kLines[2]);
        up.erase(up.begin() + 4);
        up.insert(up.begin() + 7, "");  // the If block over the blank line
        down.erase(down.begin() + 2);
        down.insert(down.begin() + 3, kLines[2]);
        word[2] = "  Dim aa As Integer";
        const long line2 = LineStart(view, 2), line5 = LineStart(view, 5), line8 = LineStart(view, 8);
        const Case cases[] = {
            {"duplicate the caret's line", line2 + 4, line2 + 4, "duplicate", duplicated},
            {"duplicate a selection", line2 + 6, line2 + 7, "duplicate", word},
            {"move a block up", line5, line8, "moveLinesUp", up},
            {"move a line down", line2 + 3, line2 + 3, "moveLinesDown", down},
        };
        for (const Case& c : cases) {
            Select(view, c.anchor, c.caret);
            frame->Action(c.action)->trigger();
            QVERIFY2(Text(view) == Join(c.expected), c.name);
            view->undo();
            QVERIFY2(Text(view) == Join(Fixture()), c.name);
        }
        // The keys reach the commands, not the editor's own bindings.
        Select(view, line2 + 3, line2 + 3);
        Press(frame, view, QKeySequence(Qt::ALT | Qt::Key_Down));
        QCOMPARE(Text(view), Join(down));
        Press(frame, view, QKeySequence(Qt::ALT | Qt::Key_Up));
        QCOMPARE(Text(view), Join(Fixture()));
        Press(frame, view, QKeySequence(Qt::CTRL | Qt::Key_D));
        QCOMPARE(Text(view), Join(duplicated));
        // Go to Matching's Ctrl+] too (the editor binds it to a paragraph move).
        view->undo();
        view->PlaceCaret(6, 3);  // on "If"
        Press(frame, view, QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
        QCOMPARE(view->CaretLine(), 8);
        // The first line goes no higher, the last no lower.
        view->PlaceCaret(1, 1);
        QVERIFY(!view->MoveLines(true));
        view->PlaceCaret(view->lines(), 1);
        QVERIFY(!view->MoveLines(false));
        QCOMPARE(Text(view), Join(Fixture()));
    }

    void aReadOnlyViewRefusesBlockEditing()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        view->setReadOnly(true);  // as a file of the program being debugged
        frame->UpdateCommands();
        Select(view, LineStart(view, 2), LineStart(view, 6));
        for (const char* name : {"toggleComment", "indentLines", "outdentLines", "duplicate", "moveLinesUp", "moveLinesDown"})
            QVERIFY2(!frame->Action(name)->isEnabled(), name);
        QVERIFY(!view->ToggleComment());
        QVERIFY(!view->IndentLines(false));
        QVERIFY(!view->DuplicateSelection());
        QVERIFY(!view->MoveLines(true));
        QCOMPARE(Text(view), Join(Fixture()));
        view->setReadOnly(false);
        frame->UpdateCommands();
        QVERIFY(frame->Action("toggleComment")->isEnabled());
    }

    // What a screen reader reads counts in Qt's string units (UTF-16), not
    // in the text's bytes: "ü", "ß" and "€" are one unit each (2, 2 and 3
    // bytes), the emoji two (4 bytes).  The offsets follow an edit above.
    void aScreenReaderReadsTheTextInCharactersNotBytes()
    {
        CMainFrame* frame = Start();
        // Offsets: line 0 "' Grüße" + CRLF is 0..8; line 1 starts at 9:
        // s 9, = 11, quote 13, € 14, emoji 15-16, x 17, quote 18, CRLF 19-20.
        const std::string bytes = "' Gr\xC3\xBC\xC3\x9F" "e\r\ns = \"\xE2\x82\xAC\xF0\x9F\x98\x80x\"\r\n";
        QVERIFY(frame->OpenSourceDocument(Write("reader.kss", bytes)));
        CKSStudioView* view = frame->ActiveView();
        QVERIFY(view);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);

        QCOMPARE(text->characterCount(), 21);
        QCOMPARE(text->text(0, 21), QString::fromUtf8(bytes.c_str()));
        view->SendScintilla(Sci::SCI_GOTOPOS, 23L);  // the byte of "x"
        QCOMPARE(text->cursorPosition(), 17);

        struct Case {
            int offset;
            QAccessible::TextBoundaryType boundary;
            const char* expected;  // UTF-8
            int start, end;
        };
        const Case cases[] = {
            {4, QAccessible::CharBoundary, "\xC3\xBC", 4, 5},
            {5, QAccessible::CharBoundary, "\xC3\x9F", 5, 6},
            {14, QAccessible::CharBoundary, "\xE2\x82\xAC", 14, 15},
            {15, QAccessible::CharBoundary, "\xF0\x9F\x98\x80", 15, 17},
            {17, QAccessible::CharBoundary, "x", 17, 18},
            {3, QAccessible::WordBoundary, "Gr\xC3\xBC\xC3\x9F" "e", 2, 7},
            {12, QAccessible::LineBoundary, "s = \"\xE2\x82\xAC\xF0\x9F\x98\x80x\"\r\n", 9, 21},
        };
        for (const Case& c : cases) {
            int start = -1, end = -1;
            QCOMPARE(text->textAtOffset(c.offset, c.boundary, &start, &end), QString::fromUtf8(c.expected));
            QCOMPARE(start, c.start);
            QCOMPARE(end, c.end);
        }
        int start = -1, end = -1;
        QCOMPARE(text->textAfterOffset(4, QAccessible::CharBoundary, &start, &end), QString::fromUtf8("\xC3\x9F"));
        QCOMPARE(text->textBeforeOffset(17, QAccessible::CharBoundary, &start, &end),
                 QString::fromUtf8("\xF0\x9F\x98\x80"));
        QCOMPARE(start, 15);

        // The reader puts the caret after the euro sign: byte 19.
        text->setCursorPosition(15);
        QCOMPARE(long(view->SendScintilla(Sci::SCI_GETCURRENTPOS)), 19L);
        text->setSelection(0, 2, 7);
        QCOMPARE(Selection(view), std::make_pair(2L, 9L));

        // "Ä" (2 bytes, 1 unit) typed in the comment moves all that follows
        // by one.
        view->SendScintilla(Sci::SCI_GOTOPOS, 2L);
        QTest::keyClicks(view, QString::fromUtf8("\xC3\x84"));
        QCOMPARE(text->characterCount(), 22);
        view->SendScintilla(Sci::SCI_GOTOPOS, 25L);
        QCOMPARE(text->cursorPosition(), 18);
        QCOMPARE(text->textAtOffset(16, QAccessible::CharBoundary, &start, &end),
                 QString::fromUtf8("\xF0\x9F\x98\x80"));
        QCOMPARE(start, 16);
        QCOMPARE(end, 18);
    }

    // Typed keys are told as a change once their text is in place (the
    // window hears of a key's edits before they are made): whoever hears
    // the change reads the text with the key in it, the title is marked,
    // and the lines a typed line break moved keep the styles of their
    // words.
    void aTypedKeyIsToldAsAChangeWithItsTextInPlace()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        view->SendScintilla(Sci::SCI_COLOURISE, 0L, -1L);
        auto styles = [view](int line) {
            QByteArray out;
            for (long p = LineStart(view, line); p < long(view->SendScintilla(Sci::SCI_GETLINEENDPOSITION, line)); ++p)
                out += char(view->SendScintilla(Sci::SCI_GETSTYLEAT, p));
            return out;
        };
        std::vector<QByteArray> before;
        for (int line = 5; line <= 9; ++line)
            before.push_back(styles(line));
        QVERIFY(before[0].contains(before[0].at(2)));  // "If" has a style

        std::vector<QString> heard;
        connect(view, &QsciScintilla::textChanged, view, [&heard, view] { heard.push_back(Text(view)); });
        const quint64 changes = view->ChangeCount();
        view->setFocus();
        view->SendScintilla(Sci::SCI_GOTOPOS, LineStart(view, 5));
        QTest::keyClicks(view, "a = 3");
        QTest::keyClick(view, Qt::Key_Return);
        std::vector<std::string> expected = Fixture();
        expected.insert(expected.begin() + 5, "a = 3");
        QCOMPARE(Text(view), Join(expected));
        QVERIFY(!heard.empty());
        QCOMPARE(heard.back(), Join(expected));
        std::vector<std::string> first = Fixture();
        first[5] = "a" + first[5];
        QCOMPARE(heard.front(), Join(first));  // the first key was in place when told
        QVERIFY(view->ChangeCount() > changes);
        QVERIFY(view->IsModifiedDoc());
        QVERIFY(QString::fromStdString(view->Title()).endsWith(" *"));
        QCoreApplication::processEvents();
        view->repaint();
        for (int line = 6; line <= 10; ++line)
            QCOMPARE(styles(line), before[std::size_t(line - 6)]);
    }

    void theEditorFoldsRoutinesAndBlocksAndFollowsEdits()
    {
        CMainFrame* frame = Start();
        CKSStudioView* view = OpenFixture(frame);
        QVERIFY(view);
        auto checkLevels = [view] {
            view->SendScintilla(Sci::SCI_COLOURISE, 0L, -1L);
            const std::vector<KSFoldLine> expected = KSFoldLevels(view->TextBytes());
            for (int line = 0; line < view->lines(); ++line) {
                const int level = int(view->SendScintilla(Sci::SCI_GETFOLDLEVEL, line));
                if ((level & Sci::SC_FOLDLEVELNUMBERMASK) - Sci::SC_FOLDLEVELBASE != expected[std::size_t(line)].level ||
                    bool(level & Sci::SC_FOLDLEVELHEADERFLAG) != expected[std::size_t(line)].header)
                    return line;
            }
            return -1;
        };
        QCOMPARE(checkLevels(), -1);
        // "Program" and "Global Sub" and "If" open blocks.
        for (int line : {0, 1, 5})
            QVERIFY(view->SendScintilla(Sci::SCI_GETFOLDLEVEL, line) & Sci::SC_FOLDLEVELHEADERFLAG);

        // Folding the routine hides its body and its "End", not the program's.
        view->FoldLines({2, 4});  // line 4 opens nothing: left alone
        QCOMPARE(view->FoldedLines(), std::vector<int>{2});
        for (int line = 2; line <= 8; ++line)
            QVERIFY(!view->SendScintilla(Sci::SCI_GETLINEVISIBLE, line));
        QVERIFY(view->SendScintilla(Sci::SCI_GETLINEVISIBLE, 9));

        // A block typed in the middle moves the levels below it.
        view->FoldLines({});
        view->SendScintilla(Sci::SCI_FOLDALL, long(Sci::SC_FOLDACTION_EXPAND));
        view->insertAt("  Do\r\n", 4, 0);
        QCOMPARE(checkLevels(), -1);
        view->insertAt("  Loop\r\n", 9, 0);
        QCOMPARE(checkLevels(), -1);

        // A folded routine whose first line stops opening one shows its
        // lines again.
        view->FoldLines({2});
        QCOMPARE(view->FoldedLines(), std::vector<int>{2});
        view->insertAt("' ", 1, 0);
        QCOMPARE(checkLevels(), -1);
        QVERIFY(view->FoldedLines().empty());
        for (int line = 2; line < view->lines(); ++line)
            QVERIFY2(view->SendScintilla(Sci::SCI_GETLINEVISIBLE, line), qPrintable(QString::number(line)));
    }

    void aProjectOpenedAgainBringsBackItsWindowsFoldsAndBreakpoints()
    {
        const std::string main = Write("geo.kss", JoinBytes(Fixture()));
        std::string longer;
        for (int i = 0; i < 120; ++i)
            longer += "' line " + std::to_string(i + 1) + "\r\n";
        longer += "Sub Later\r\n  Dim x As Integer\r\nEnd\r\n";
        for (int i = 0; i < 200; ++i)
            longer += "' more\r\n";
        const std::string include = Write("geo.ksi", longer);
        const std::string project = MakeProject("geo.ksp", main);
        const std::string other = MakeProject("other.ksp", Write("other.kss", "Program O\r\nEnd O\r\n"));

        CMainFrame* frame = Start();
        QVERIFY(frame);
        QVERIFY(frame->OpenProjectPath(project));
        CKSStudioView* mainView = frame->FindView(main);
        QVERIFY(mainView);
        mainView->FoldLines({6});  // the If block
        mainView->PlaceCaret(3, 7);
        QVERIFY(mainView->ToggleBreakpoint(3));
        QVERIFY(frame->OpenSourceDocument(include));
        CKSStudioView* includeView = frame->FindView(include);
        includeView->PlaceCaret(122, 3);
        includeView->SetFirstVisibleLine(100);
        QVERIFY(includeView->ToggleBreakpoint(122));
        QVERIFY(frame->OpenSourceDocument(main));  // the active one
        QCOMPARE(frame->ActiveView(), mainView);

        // Another project takes the place; its windows and breakpoints are
        // its own.
        QVERIFY(frame->OpenProjectPath(other));
        QCOMPARE(frame->Views().size(), std::size_t(1));
        QCOMPARE(m_app->breakpoints.Count(), std::size_t(0));
        // Then KSStudio ends, and starts again.
        frame->close();
        m_app.reset();
        frame = Start();
        QVERIFY(frame);
        QVERIFY(frame->Views().empty());
        QVERIFY(frame->OpenProjectPath(project));

        mainView = frame->FindView(main);
        includeView = frame->FindView(include);
        QVERIFY(mainView && includeView);
        QCOMPARE(frame->ActiveView(), mainView);
        QCOMPARE(mainView->CaretLine(), 3);
        QCOMPARE(mainView->CaretColumn(), 7);
        QCOMPARE(mainView->FoldedLines(), std::vector<int>{6});
        QVERIFY(!mainView->SendScintilla(Sci::SCI_GETLINEVISIBLE, 6));
        QCOMPARE(includeView->CaretLine(), 122);
        QCOMPARE(includeView->CaretColumn(), 3);
        QCOMPARE(includeView->FirstVisibleLine(), 100);
        QCOMPARE(m_app->breakpoints.LinesOf(main), std::vector<int>{3});
        QCOMPARE(m_app->breakpoints.LinesOf(include), std::vector<int>{122});
        QVERIFY(includeView->markersAtLine(121) & (1 << CKSStudioView::kBreakpointMarker));

        // Close Project keeps the session too; a file gone since stays away.
        frame->Action("closeProject")->trigger();
        QVERIFY(frame->Views().empty());
        QCOMPARE(m_app->breakpoints.Count(), std::size_t(0));
        QVERIFY(::unlink(include.c_str()) == 0);
        QVERIFY(frame->OpenProjectPath(project));
        QCOMPARE(frame->Views().size(), std::size_t(1));
        QCOMPARE(m_app->breakpoints.Count(), std::size_t(1));
        // The project file holds none of it.
        QCOMPARE(ReadFile(project).find("geo.ksi"), std::string::npos);
        frame->close();
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    EditingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "editing_app_test.moc"
