// The source editor view: one per open source (".kss") or include (".ksi")
// document.  It colours through the Kestrel lexer, corrects the case of
// completed words, shows line numbers and a breakpoint margin whose marks
// live in the shared breakpoint document, folds routines, types and blocks
// in a margin of its own, and marks the current statement while the
// debugged program is halted.
#pragma once

#include "project/CFileWatch.h"
#include "editor/KSEditorSettings.h"

#include <Qsci/qsciscintilla.h>

#include <memory>
#include <string>

class QsciStyle;
class QTimer;

class CKSBreakPointDoc;
class CKSLexer;
class CKSSFormater;

class CKSStudioView : public QsciScintilla, public IKSEditorView {
    Q_OBJECT
public:
    static constexpr int kLineNumberMargin = 0;
    static constexpr int kBreakpointMargin = 1;
    static constexpr int kFoldMargin = 2;
    static constexpr int kBreakpointMarker = 0;
    static constexpr int kCurrentStatementMarker = 1;
    static constexpr int kCurrentStatementLine = 2;
    static constexpr int kBuildErrorMarker = 3;
    // A breakpoint with a condition or a log message, and a disabled one.
    static constexpr int kSpecialBreakpointMarker = 4;
    static constexpr int kDisabledBreakpointMarker = 5;
    // How long the mouse rests on a name before its value is asked for.
    static constexpr int kHoverMs = 500;
    // Lines styled ahead of the view at each turn of the event loop.
    static constexpr int kStyleAheadLines = 1500;
    // Indicators above those the lexer may take.
    static constexpr int kFindIndicator = 8;
    static constexpr int kCurrentFindIndicator = 9;
    static constexpr int kBlockPairIndicator = 10;
    // The changes of the text the window hears of as they are made.
    static constexpr int kEditEvents = SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT;

    CKSStudioView(const CKSSFormater& formater, CKSBreakPointDoc& breakpoints,
                  QWidget* parent = nullptr);
    ~CKSStudioView() override;

    // The document: a file, its title and its modified marker.
    bool LoadFile(const std::string& path, std::string& error);
    bool SaveFile(const std::string& path, std::string& error);
    const std::string& Path() const { return m_path; }
    // The file name, followed by " *" once the text changed after opening
    // or saving.
    const std::string& Title() const { return m_title; }
    bool IsModifiedDoc() const { return m_modifiedDoc; }
    CFileWatch& Watch() { return m_watch; }
    // The text as the editor holds it, in the file's bytes.
    std::string Bytes() const;
    // Puts a recovered text in place of the document's and marks it
    // modified; `path` (empty for a document never saved) becomes its file.
    void LoadRecovered(const std::string& path, const std::string& bytes);
    // Counts the changes of the text, so a copy is taken only after one.
    quint64 ChangeCount() const { return m_changes; }
    // The status bar's facts: "CRLF", "LF" or "CR"; the character set the
    // file was read in; whether typing overwrites.
    QString LineEndText() const;
    const std::string& Charset() const { return m_charset; }

    // Breakpoints: the margin shows the breakpoint document's records.
    // `line` counts from 1.  Toggle returns the new state.
    bool ToggleBreakpoint(int line);
    void RefreshBreakpoints();
    // The current statement (from 1; 0: none).
    void SetCurrentStatement(int line);
    int CurrentStatement() const { return m_currentLine; }
    // Puts the caret at the first character of the statement on `line`
    // (from 1) that is not a blank, and shows it.
    void PlaceCaretOnStatement(int line);

    // The error of a failed build: a mark in the margin and the message
    // under the line (from 1), until the text is edited or the next build
    // clears it.
    void ShowBuildError(int line, const std::string& message);
    void ClearBuildError();
    int BuildErrorLine() const { return m_errorLine; }

    // Caret position from 1, the column counting a tab as the editor draws it.
    int CaretLine() const;
    int CaretColumn() const;
    // Puts the caret at `line` and `column` as CaretLine and CaretColumn
    // count them, kept within the text.
    void PlaceCaret(int line, int column);
    void ShowPosition(int line, int column);

    // The text as the editor holds it (UTF-8), its offsets the editor's.
    std::string TextBytes() const;
    // Find: every match marked, the one at `current` (an index, -1: none)
    // marked apart; an empty list clears the marks.
    void ShowMatches(const std::vector<std::pair<long, long>>& matches, long current);
    // The caret goes to the partner of the block keyword or the bracket it
    // is on; false when it is on neither.
    bool GoToMatching();
    // Goes to the start of `line` (from 1, kept within the text).
    void GoToLine(int line);

    // Block editing of the selected lines (the caret's line without a
    // selection).  Each is one undo step, keeps the selection on the text
    // it covered, and does nothing in a read-only view; false when nothing
    // changed.
    // "'" in front of the lines, or taken away when all are commented.
    bool ToggleComment();
    // One indentation step (the editor's indent settings) in or out.
    bool IndentLines(bool outdent);
    // The selection after itself; without one, the caret's line below it.
    bool DuplicateSelection();
    // The lines swap places with the line above or below.
    bool MoveLines(bool up);

    // Folding: the header lines (from 1) whose block is folded, and folding
    // such lines (others are left alone).
    std::vector<int> FoldedLines() const;
    void FoldLines(const std::vector<int>& lines);
    // The first line (from 1) shown at the top, and scrolling it there.
    int FirstVisibleLine() const;
    void SetFirstVisibleLine(int line);

    CKSLexer* Lexer() const { return m_lexer; }
    // True once every line of the text has its styles and fold level.
    bool FullyStyled() const;
    bool CaseCorrection() const { return m_caseCorrection; }

    // IKSEditorView
    void SetTabSize(int columns) override;
    void SetAutoIndent(bool on) override;
    void SetSyntaxColouring(bool on) override;
    void SetCaseCorrection(bool on) override;
    void SetCategoryFace(int category, const KSSymbolFace& face) override;
    void SetTextFont(const std::string& name, int height) override;
    void Recolour() override;

signals:
    void TitleChanged();
    // The user set or cleared a breakpoint (line from 1).
    void BreakpointToggled(int line, bool on);
    void CaretMoved();
    // Insert toggled overwrite mode.
    void OverwriteToggled();
    // The margin's context menu asked for a line's breakpoint properties.
    void BreakpointPropertiesRequested(int line);
    // The mouse rests on a name (a variable expression with its fields);
    // `at` in global coordinates.  Left: the mouse moved on.
    void NameHovered(const QString& name, const QPoint& at);
    void HoverLeft();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnTextChanged();
    void OnCharAdded(int ch);
    void CorrectCase(int ch);
    // A key's edits heard of before they are made (`line` from 0), and the
    // change told once they are.
    void NoteQuietEdit(int line);
    void FlushQuietEdit();
    void OnMarginClicked(int margin, int line, Qt::KeyboardModifiers modifiers);
    void OnMarginRightClicked(int margin, int line);
    void OnDwell(int position, int x, int y);
    void SetModifiedDoc(bool modified);
    void MarkBlockPair();
    // Styles the next lines not styled yet, and comes back at the next
    // turn of the event loop until the text's end.
    void StyleAhead();
    // The lines (from 0) the selection covers: a selection that ends at
    // the start of a line leaves that line out.
    std::pair<int, int> SelectedLines() const;

    const CKSSFormater& m_formater;
    CKSBreakPointDoc& m_breakpoints;
    CKSLexer* m_lexer;
    std::string m_path;
    std::string m_title;
    bool m_modifiedDoc = false;
    bool m_blockPairMarked = false;  // the block pair indicator lies somewhere in the text
    quint64 m_changes = 0;
    std::string m_charset = "UTF-8";
    bool m_loading = false;
    bool m_caseCorrection = true;
    bool m_correcting = false;
    bool m_quietEdits = false;
    bool m_quietPending = false;
    int m_quietLines = 0;
    int m_quietFirstLine = 0;
    int m_quietLastLine = 0;
    int m_currentLine = 0;
    int m_errorLine = 0;
    std::unique_ptr<QsciStyle> m_errorStyle;
    QTimer* m_styleAhead;
    CFileWatch m_watch;
};
