#include "CKSStudioView.h"

#include "core/KSBlockEdit.h"
#include <QCursor>
#include <QMenu>
#include <cctype>

#include "core/KSBlockMatch.h"

#include "project/CIniFile.h"
#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "CKSLexer.h"
#include "CKSStudioViewAccessible.h"
#include "project/KSPath.h"
#include "KSQtUtil.h"
#include "editor/KSSFormater.h"
#include "core/KSRecovery.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QTimer>

#include <Qsci/qscistyle.h>
#include <QStyle>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
bool IsWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}
}  // namespace

CKSStudioView::CKSStudioView(const CKSSFormater& formater, CKSBreakPointDoc& breakpoints,
                             QWidget* parent)
    : QsciScintilla(parent), m_formater(formater), m_breakpoints(breakpoints),
      m_lexer(new CKSLexer(formater, this)), m_styleAhead(new QTimer(this))
{
    // The editor styles a text from its start up to what it shows: going
    // far down a long text would style every line on the way at once.
    // The lines below are styled ahead in short steps while the window
    // has nothing else to do.
    m_styleAhead->setSingleShot(true);
    m_styleAhead->setInterval(0);
    connect(m_styleAhead, &QTimer::timeout, this, &CKSStudioView::StyleAhead);
    setUtf8(true);
    // A screen reader's offsets are found from where each line starts:
    // the editing component's own accessible counts every character from
    // the start of the text at each caret move, which on a large program
    // costs more than the rest of a keystroke.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(ksstudio::StudioViewAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    SendScintilla(SCI_ALLOCATELINECHARACTERINDEX, long(SC_LINECHARACTERINDEX_UTF16));
    connect(this, &QsciScintilla::cursorPositionChanged, this, [this] {
        if (!QAccessible::isActive())
            return;
        QAccessibleTextCursorEvent event(this, ksstudio::StudioViewCaretOffset(this));
        QAccessible::updateAccessibility(&event);
    });
    setLexer(m_lexer);
    setEolMode(EolWindows);

    setMarginType(kLineNumberMargin, NumberMargin);
    setMarginWidth(kLineNumberMargin, QString("00000"));
    setMarginType(kBreakpointMargin, SymbolMargin);
    setMarginWidth(kBreakpointMargin, 16);
    // A click anywhere in the left margin, line numbers included, toggles
    // the line's breakpoint; lines are selected by dragging in the text.
    setMarginSensitivity(kLineNumberMargin, true);
    setMarginSensitivity(kBreakpointMargin, true);
    markerDefine(Circle, kBreakpointMarker);
    setMarkerBackgroundColor(QColor(200, 0, 0), kBreakpointMarker);
    setMarkerForegroundColor(QColor(120, 0, 0), kBreakpointMarker);
    setMarginMarkerMask(kBreakpointMargin, (1 << kBreakpointMarker) | (1 << kCurrentStatementMarker) |
                                               (1 << kBuildErrorMarker) | (1 << kSpecialBreakpointMarker) |
                                               (1 << kDisabledBreakpointMarker));
    markerDefine(Rectangle, kSpecialBreakpointMarker);
    setMarkerBackgroundColor(QColor(230, 120, 0), kSpecialBreakpointMarker);
    setMarkerForegroundColor(QColor(120, 50, 0), kSpecialBreakpointMarker);
    markerDefine(Circle, kDisabledBreakpointMarker);
    setMarkerBackgroundColor(QColor(255, 255, 255), kDisabledBreakpointMarker);
    setMarkerForegroundColor(QColor(160, 0, 0), kDisabledBreakpointMarker);
    markerDefine(RightArrow, kCurrentStatementMarker);
    setMarkerBackgroundColor(QColor(255, 220, 0), kCurrentStatementMarker);
    markerDefine(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(14, 14), kBuildErrorMarker);
    setAnnotationDisplay(AnnotationBoxed);
    markerDefine(Background, kCurrentStatementLine);
    setMarkerBackgroundColor(QColor(255, 250, 190), kCurrentStatementLine);

    // Routines, types and blocks fold in a margin of their own; the lexer
    // gives the lines their levels.
    setFolding(BoxedTreeFoldStyle, kFoldMargin);
    // The window hears of the text's changes alone: a change of a fold
    // level, a line state, a mark or a message otherwise reaches it as a
    // signal for each line, and styling a long text changes them all (a
    // folded block that stops being one is opened by the lexer).
    SendScintilla(SCI_SETMODEVENTMASK, long(kEditEvents));
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int, int linesAdded, int, int, int, int, int) {
                if (type & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT))
                    m_lexer->NoteEdit(int(SendScintilla(SCI_LINEFROMPOSITION, position)), linesAdded);
                else if (type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE))
                    NoteQuietEdit(int(SendScintilla(SCI_LINEFROMPOSITION, position)));
            });

    setCaretLineVisible(true);
    setCaretLineBackgroundColor(QColor(240, 244, 255));
    // A bracket and its partner are marked while the caret is on one;
    // block keywords are marked by MarkBlockPair.
    setBraceMatching(SloppyBraceMatch);
    setMatchedBraceBackgroundColor(QColor(200, 230, 255));
    indicatorDefine(StraightBoxIndicator, kFindIndicator);
    setIndicatorForegroundColor(QColor(255, 200, 0, 90), kFindIndicator);
    setIndicatorDrawUnder(true, kFindIndicator);
    indicatorDefine(FullBoxIndicator, kCurrentFindIndicator);
    setIndicatorForegroundColor(QColor(255, 140, 0, 160), kCurrentFindIndicator);
    setIndicatorDrawUnder(true, kCurrentFindIndicator);
    indicatorDefine(StraightBoxIndicator, kBlockPairIndicator);
    setIndicatorForegroundColor(QColor(80, 150, 255, 110), kBlockPairIndicator);
    setIndicatorDrawUnder(true, kBlockPairIndicator);

    connect(this, &QsciScintilla::textChanged, this, &CKSStudioView::OnTextChanged);
    connect(this, &QsciScintillaBase::SCN_CHARADDED, this, &CKSStudioView::OnCharAdded);
    connect(this, &QsciScintilla::marginClicked, this, &CKSStudioView::OnMarginClicked);
    connect(this, &QsciScintilla::marginRightClicked, this,
            [this](int margin, int line, Qt::KeyboardModifiers) { OnMarginRightClicked(margin, line); });
    SendScintilla(SCI_SETMOUSEDWELLTIME, kHoverMs);
    connect(this, &QsciScintillaBase::SCN_DWELLSTART, this, &CKSStudioView::OnDwell);
    connect(this, &QsciScintillaBase::SCN_DWELLEND, this, [this](int, int, int) { emit HoverLeft(); });
    connect(this, &QsciScintilla::cursorPositionChanged, this, [this] {
        MarkBlockPair();
        emit CaretMoved();
    });
}

CKSStudioView::~CKSStudioView() = default;

bool CKSStudioView::LoadFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "File \"" + path + "\" could not be loaded";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    m_loading = true;
    // Sources keep their line ends: the editor writes what it read.
    const std::string lineEnd = KSLineEndName(bytes, "");
    if (lineEnd == "CRLF")
        setEolMode(EolWindows);
    else if (lineEnd == "LF")
        setEolMode(EolUnix);
    else if (lineEnd == "CR")
        setEolMode(EolMac);
    m_charset = KSCharsetName(bytes);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_APPENDTEXT, bytes.size(), bytes.data());
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    setModified(false);
    m_loading = false;
    m_path = path;
    m_watch.SetPath(path);
    m_watch.Refresh();
    m_watch.ClearChanged();
    m_title = kspath::FileName(path);
    SetModifiedDoc(false);
    RefreshBreakpoints();
    return true;
}

std::string CKSStudioView::Bytes() const
{
    const int length = int(SendScintilla(SCI_GETLENGTH));
    const QByteArray text = bytes(0, length);
    return std::string(text.constData(), std::size_t(std::min<qsizetype>(text.size(), length)));
}

void CKSStudioView::LoadRecovered(const std::string& path, const std::string& bytes)
{
    m_loading = true;
    const std::string lineEnd = KSLineEndName(bytes, "");
    if (lineEnd == "CRLF")
        setEolMode(EolWindows);
    else if (lineEnd == "LF")
        setEolMode(EolUnix);
    else if (lineEnd == "CR")
        setEolMode(EolMac);
    // One undo step back to the saved text.
    SendScintilla(SCI_SETTARGETSTART, 0);
    SendScintilla(SCI_SETTARGETEND, SendScintilla(SCI_GETLENGTH));
    SendScintilla(SCI_REPLACETARGET, bytes.size(), bytes.data());
    m_loading = false;
    if (path != m_path) {
        m_path = path;
        m_watch.SetPath(path);
        m_watch.Refresh();
        m_watch.ClearChanged();
        RefreshBreakpoints();
    }
    ++m_changes;
    m_modifiedDoc = false;
    SetModifiedDoc(true);
}

QString CKSStudioView::LineEndText() const
{
    switch (eolMode()) {
    case EolWindows: return "CRLF";
    case EolUnix: return "LF";
    case EolMac: return "CR";
    }
    return "CRLF";
}

void CKSStudioView::keyPressEvent(QKeyEvent* event)
{
    // Told of an insertion or a deletion, the editing component works out
    // for assistive technology how many characters lie before it, counting
    // from the start of the text: on a large program that is most of a
    // keystroke. While no such technology listens, a key's edits are heard
    // of before they are made and the change is told once the key is
    // handled (or before a typed character is looked at).
    if (QAccessible::isActive() || m_quietEdits) {
        QsciScintilla::keyPressEvent(event);
    } else {
        m_quietEdits = true;
        SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE));
        SendScintilla(SCI_SETCOMMANDEVENTS, 0L);
        QsciScintilla::keyPressEvent(event);
        SendScintilla(SCI_SETMODEVENTMASK, long(kEditEvents));
        SendScintilla(SCI_SETCOMMANDEVENTS, 1L);
        m_quietEdits = false;
        FlushQuietEdit();
    }
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier)
        emit OverwriteToggled();
}

bool CKSStudioView::SaveFile(const std::string& path, std::string& error)
{
    const std::string data = Bytes();
    if (!KSReplaceFile(path, data, error))
        return false;
    const bool renamed = path != m_path;
    m_path = path;
    m_watch.SetPath(path);
    m_watch.Refresh();
    m_watch.ClearChanged();
    setModified(false);
    m_title = kspath::FileName(path);
    SetModifiedDoc(false);
    if (renamed)
        RefreshBreakpoints();
    return true;
}

void CKSStudioView::SetModifiedDoc(bool modified)
{
    m_modifiedDoc = modified;
    // A document never saved goes by the name the window gave it.
    const std::string base = m_path.empty() ? S(property("untitledName").toString()) : kspath::FileName(m_path);
    if (!modified)
        m_title = base;
    else if (m_title.find('*') == std::string::npos)
        m_title += " *";
    emit TitleChanged();
}

bool CKSStudioView::FullyStyled() const
{
    return SendScintilla(SCI_GETENDSTYLED) >= SendScintilla(SCI_GETLENGTH);
}

void CKSStudioView::StyleAhead()
{
    if (FullyStyled())
        return;
    const long from = long(SendScintilla(SCI_GETENDSTYLED));
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, from));
    const long to = line + kStyleAheadLines >= lines() ? long(SendScintilla(SCI_GETLENGTH))
                                                         : long(SendScintilla(SCI_POSITIONFROMLINE, line + kStyleAheadLines));
    SendScintilla(SCI_COLOURISE, from, to);
    m_styleAhead->start();
}

void CKSStudioView::OnTextChanged()
{
    ++m_changes;
    m_styleAhead->start();
    // The build's error stood for the text as it was built.
    if (m_errorLine > 0 && !m_loading)
        ClearBuildError();
    if (m_loading || m_modifiedDoc)
        return;
    SetModifiedDoc(true);
}

void CKSStudioView::NoteQuietEdit(int line)
{
    if (!m_quietPending) {
        m_quietPending = true;
        m_quietLines = lines();
        m_quietFirstLine = m_quietLastLine = line;
    }
    m_quietFirstLine = std::min(m_quietFirstLine, line);
    m_quietLastLine = std::max(m_quietLastLine, line);
}

void CKSStudioView::FlushQuietEdit()
{
    if (!m_quietPending)
        return;
    m_quietPending = false;
    const int added = lines() - m_quietLines;
    // The lines from the first edited to the last (moved by what was added)
    // lose their styles.
    m_lexer->NoteEdit(m_quietFirstLine, added);
    m_lexer->NoteEdit(m_quietLastLine + std::max(added, 0), 0);
    if (added != 0)
        emit linesChanged();
    emit textChanged();
}

void CKSStudioView::OnCharAdded(int ch)
{
    // Whoever looks at the typed character sees the text changed.
    FlushQuietEdit();
    CorrectCase(ch);
    FlushQuietEdit();
}

void CKSStudioView::CorrectCase(int ch)
{
    if (!m_caseCorrection || m_correcting || ch < 0 || (ch < 128 && IsWordByte(char(ch))))
        return;
    // The word just completed ends before the character that was typed;
    // a line end completes the last word of the line before, whatever
    // indentation the new line was given by then.
    const int caret = int(SendScintilla(SCI_GETCURRENTPOS));
    int wordEnd = int(SendScintilla(SCI_POSITIONBEFORE, caret));
    if (ch == '\n' || ch == '\r') {
        const int caretLine = int(SendScintilla(SCI_LINEFROMPOSITION, caret));
        if (caretLine == 0)
            return;
        wordEnd = int(SendScintilla(SCI_GETLINEENDPOSITION, caretLine - 1));
    }
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, wordEnd));
    const int lineStart = int(SendScintilla(SCI_POSITIONFROMLINE, line));
    if (wordEnd <= lineStart)
        return;
    const QByteArray raw = bytes(lineStart, wordEnd);
    const std::string text(raw.constData(), std::size_t(std::min<qsizetype>(raw.size(), wordEnd - lineStart)));
    std::size_t start = text.size();
    while (start > 0 && IsWordByte(text[start - 1]))
        --start;
    if (start == text.size() || (text[start] >= '0' && text[start] <= '9'))
        return;
    // The word's class in its line, so words in comments and strings stay.
    std::vector<HHTokenClass> classes(text.size());
    m_formater.ClassifyLine(HHText(text.data(), text.size()), classes.data());
    std::string word = text.substr(start);
    if (!m_formater.CorrectCase(word, classes[start]))
        return;
    m_correcting = true;
    SendScintilla(SCI_SETTARGETSTART, lineStart + int(start));
    SendScintilla(SCI_SETTARGETEND, wordEnd);
    SendScintilla(SCI_REPLACETARGET, word.size(), word.data());
    m_correcting = false;
}

void CKSStudioView::OnMarginClicked(int margin, int line, Qt::KeyboardModifiers)
{
    if (margin == kBreakpointMargin || margin == kLineNumberMargin)
        ToggleBreakpoint(line + 1);
}

bool CKSStudioView::ToggleBreakpoint(int line)
{
    if (line < 1)
        return false;
    const std::vector<int> lines = m_breakpoints.LinesOf(m_path);
    const bool on = std::find(lines.begin(), lines.end(), line) == lines.end();
    m_breakpoints.Set(m_path, line, on);
    RefreshBreakpoints();
    emit BreakpointToggled(line, on);
    return on;
}

void CKSStudioView::RefreshBreakpoints()
{
    markerDeleteAll(kBreakpointMarker);
    markerDeleteAll(kSpecialBreakpointMarker);
    markerDeleteAll(kDisabledBreakpointMarker);
    for (const CKSBreakPoint& bp : m_breakpoints.Records()) {
        if (bp.file != m_path || KSBreakPointGone(bp.state))
            continue;
        const int marker = !bp.enabled ? kDisabledBreakpointMarker
                           : !bp.condition.empty() || !bp.logMessage.empty() || bp.hitRule != KSHitRule::Always
                               ? kSpecialBreakpointMarker
                               : kBreakpointMarker;
        markerAdd(bp.line - 1, marker);
    }
}

void CKSStudioView::OnMarginRightClicked(int margin, int line)
{
    if (margin != kBreakpointMargin && margin != kLineNumberMargin)
        return;
    QMenu menu(this);
    const bool has = m_breakpoints.NumberAt(m_path, line + 1) != 0;
    QAction* toggle = menu.addAction(has ? "Remove Breakpoint" : "Insert Breakpoint");
    QAction* properties = menu.addAction("Breakpoint Properties...");
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen == toggle) {
        ToggleBreakpoint(line + 1);
    } else if (chosen == properties) {
        if (!has)
            ToggleBreakpoint(line + 1);
        emit BreakpointPropertiesRequested(line + 1);
    }
}

void CKSStudioView::OnDwell(int position, int x, int y)
{
    if (position < 0)
        return;
    // the name under the mouse with the fields before it ("gPair.nKey")
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, position));
    const int lineStart = int(SendScintilla(SCI_POSITIONFROMLINE, line));
    const std::string text = this->text(line).toStdString();
    std::size_t at = static_cast<std::size_t>(position - lineStart);
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (at >= text.size() || !isName(text[at]))
        return;
    // constant indices belong to the name: "gGrid(2, 3)", "gCorners(2).dE"
    auto isIndex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == ' '; };
    std::size_t end = at;
    while (end < text.size() && isName(text[end]))
        ++end;
    if (end < text.size() && text[end] == '(') {
        std::size_t close = end + 1;
        while (close < text.size() && isIndex(text[close]))
            ++close;
        if (close < text.size() && text[close] == ')' && close > end + 1)
            end = close + 1;
    }
    // A field after an index that is no constant ("gCorners(k).dE") names
    // nothing the debugger can read: no value is shown then.
    std::size_t start = at;
    for (;;) {
        while (start > 0 && isName(text[start - 1]))
            --start;
        if (start == 0 || text[start - 1] != '.')
            break;
        std::size_t back = start - 1;  // the "." before the name
        if (back > 0 && text[back - 1] == ')') {
            std::size_t open = back - 1;
            while (open > 0 && isIndex(text[open - 1]))
                --open;
            if (open == 0 || text[open - 1] != '(')
                return;
            back = open - 1;
        }
        if (back == 0 || !isName(text[back - 1]))
            return;
        start = back;
    }
    const std::string name = text.substr(start, end - start);
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return;
    emit NameHovered(QString::fromStdString(name), viewport()->mapToGlobal(QPoint(x, y)));
}

void CKSStudioView::SetCurrentStatement(int line)
{
    // Removing a mark from every line costs as much as the text is long:
    // the mark is taken from its line when it still stands there (a halted
    // program's files are read-only, so it stays put), else from all.
    const long marks = (1L << kCurrentStatementMarker) | (1L << kCurrentStatementLine);
    if (m_currentLine > 0 && m_currentLine <= lines() &&
        (long(SendScintilla(SCI_MARKERGET, long(m_currentLine - 1))) & marks) == marks) {
        markerDelete(m_currentLine - 1, kCurrentStatementMarker);
        markerDelete(m_currentLine - 1, kCurrentStatementLine);
    } else {
        markerDeleteAll(kCurrentStatementMarker);
        markerDeleteAll(kCurrentStatementLine);
    }
    m_currentLine = line > 0 && line <= lines() ? line : 0;
    // The caret stands on the current statement at a halt: its line gets a
    // frame then, so that the statement's colour shows through.
    setCaretLineFrameWidth(m_currentLine > 0 ? 1 : 0);
    if (m_currentLine > 0) {
        markerAdd(m_currentLine - 1, kCurrentStatementMarker);
        markerAdd(m_currentLine - 1, kCurrentStatementLine);
        ensureLineVisible(m_currentLine - 1);
    }
}

void CKSStudioView::PlaceCaretOnStatement(int line)
{
    if (line < 1 || line > lines())
        return;
    const int pos = int(SendScintilla(SCI_GETLINEINDENTPOSITION, line - 1));
    SendScintilla(SCI_GOTOPOS, pos);
    ensureLineVisible(line - 1);
}

void CKSStudioView::ShowBuildError(int line, const std::string& message)
{
    ClearBuildError();
    if (line < 1 || line > lines())
        return;
    m_errorLine = line;
    markerAdd(line - 1, kBuildErrorMarker);
    if (!message.empty()) {
        // One style for the view's life: each new one takes a style number.
        if (!m_errorStyle)
            m_errorStyle = std::make_unique<QsciStyle>(-1, "build error", QColor(150, 0, 0),
                                                       QColor(255, 232, 232), font());
        annotate(line - 1, Q(message), *m_errorStyle);
    }
}

void CKSStudioView::ClearBuildError()
{
    if (m_errorLine == 0)
        return;
    // Clearing every line's annotation notifies the editor once per line
    // of the text: only the line that holds the message is cleared.  The
    // mark and the message move together with the edits, so the mark's
    // line is where the message is now.
    const int marked = int(SendScintilla(SCI_MARKERNEXT, 0L, long(1 << kBuildErrorMarker)));
    for (int line : {marked, m_errorLine - 1})
        if (line >= 0 && line < lines())
            clearAnnotations(line);
    m_errorLine = 0;
    markerDeleteAll(kBuildErrorMarker);
}

int CKSStudioView::CaretLine() const
{
    const int pos = int(SendScintilla(SCI_GETCURRENTPOS));
    return int(SendScintilla(SCI_LINEFROMPOSITION, pos)) + 1;
}

int CKSStudioView::CaretColumn() const
{
    const int pos = int(SendScintilla(SCI_GETCURRENTPOS));
    return int(SendScintilla(SCI_GETCOLUMN, pos)) + 1;
}

void CKSStudioView::PlaceCaret(int line, int column)
{
    line = std::clamp(line, 1, std::max(1, lines()));
    const long pos = long(SendScintilla(SCI_FINDCOLUMN, line - 1, std::max(0, column - 1)));
    SendScintilla(SCI_GOTOPOS, pos);
}

void CKSStudioView::ShowPosition(int line, int column)
{
    if (line < 1)
        return;
    const int lineCount = lines();
    if (line > lineCount)
        line = lineCount;
    // The compiler counts columns in characters read, a tab as one.
    const int lineStart = int(SendScintilla(SCI_POSITIONFROMLINE, line - 1));
    const int lineEnd = int(SendScintilla(SCI_GETLINEENDPOSITION, line - 1));
    int pos = lineStart;
    for (int c = 1; c < column && pos < lineEnd; ++c)
        pos = int(SendScintilla(SCI_POSITIONAFTER, pos));
    SendScintilla(SCI_GOTOPOS, std::min(pos, lineEnd));
    ensureLineVisible(line - 1);
}

void CKSStudioView::SetTabSize(int columns) { setTabWidth(columns); }
void CKSStudioView::SetAutoIndent(bool on) { setAutoIndent(on); }
void CKSStudioView::SetSyntaxColouring(bool on) { m_lexer->SetColouring(on); }
void CKSStudioView::SetCaseCorrection(bool on) { m_caseCorrection = on; }

void CKSStudioView::SetCategoryFace(int category, const KSSymbolFace& face)
{
    m_lexer->SetFace(category, face);
}

void CKSStudioView::SetTextFont(const std::string& name, int height)
{
    const QFont font = KSQtFont(KSFontSetting{name, height});
    m_lexer->SetTextFont(font);
    setMarginsFont(font);
}

void CKSStudioView::Recolour() { recolor(); }

std::string CKSStudioView::TextBytes() const
{
    const long length = long(SendScintilla(SCI_GETLENGTH));
    const QByteArray bytes = this->bytes(0, int(length));
    // bytes() ends the copy with the terminating zero.
    return std::string(bytes.constData(), std::size_t(std::min<long>(length, bytes.size())));
}

void CKSStudioView::ShowMatches(const std::vector<std::pair<long, long>>& matches, long current)
{
    const long length = long(SendScintilla(SCI_GETLENGTH));
    for (int indicator : {kFindIndicator, kCurrentFindIndicator}) {
        SendScintilla(SCI_SETINDICATORCURRENT, indicator);
        SendScintilla(SCI_INDICATORCLEARRANGE, 0, length);
    }
    SendScintilla(SCI_SETINDICATORCURRENT, kFindIndicator);
    for (const auto& [start, count] : matches)
        SendScintilla(SCI_INDICATORFILLRANGE, start, count);
    if (current >= 0 && std::size_t(current) < matches.size()) {
        SendScintilla(SCI_SETINDICATORCURRENT, kCurrentFindIndicator);
        SendScintilla(SCI_INDICATORFILLRANGE, matches[std::size_t(current)].first,
                      matches[std::size_t(current)].second);
    }
}

void CKSStudioView::MarkBlockPair()
{
    // Clearing the indicator over a long text costs as much as the text is
    // long, so it is cleared only where a pair was marked.
    SendScintilla(SCI_SETINDICATORCURRENT, kBlockPairIndicator);
    if (m_blockPairMarked) {
        SendScintilla(SCI_INDICATORCLEARRANGE, 0, long(SendScintilla(SCI_GETLENGTH)));
        m_blockPairMarked = false;
    }
    // Only a caret on its line's block keyword is worth pairing through the
    // whole text.
    const long pos = long(SendScintilla(SCI_GETCURRENTPOS));
    const long line = long(SendScintilla(SCI_LINEFROMPOSITION, pos));
    const long lineStart = long(SendScintilla(SCI_POSITIONFROMLINE, line));
    const long lineEnd = long(SendScintilla(SCI_GETLINEENDPOSITION, line));
    const QByteArray lineBytes = bytes(int(lineStart), int(lineEnd));
    const std::string lineText(lineBytes.constData(), std::size_t(std::max(0L, lineEnd - lineStart)));
    bool onKeyword = false;
    for (const KSBlockKeyword& k : KSBlockKeywords(lineText))
        onKeyword = onKeyword || (pos - lineStart >= long(k.start) && pos - lineStart <= long(k.start + k.length));
    if (!onKeyword)
        return;
    if (const auto pair = KSMatchingBlock(TextBytes(), std::size_t(pos)))
        for (const KSBlockKeyword& k : {pair->here, pair->partner}) {
            SendScintilla(SCI_INDICATORFILLRANGE, long(k.start), long(k.length));
            m_blockPairMarked = true;
        }
}

bool CKSStudioView::GoToMatching()
{
    const long pos = long(SendScintilla(SCI_GETCURRENTPOS));
    if (const auto pair = KSMatchingBlock(TextBytes(), std::size_t(pos))) {
        SendScintilla(SCI_GOTOPOS, long(pair->partner.start));
        return true;
    }
    // A bracket at the caret or just before it.
    for (long at : {pos, pos - 1}) {
        if (at < 0)
            continue;
        const long partner = long(SendScintilla(SCI_BRACEMATCH, at, 0L));
        if (partner >= 0) {
            SendScintilla(SCI_GOTOPOS, partner);
            return true;
        }
    }
    return false;
}

void CKSStudioView::GoToLine(int line)
{
    line = std::clamp(line, 1, std::max(1, lines()));
    SendScintilla(SCI_GOTOLINE, line - 1);
    ensureLineVisible(line - 1);
}

std::pair<int, int> CKSStudioView::SelectedLines() const
{
    const long start = long(SendScintilla(SCI_GETSELECTIONSTART));
    const long end = long(SendScintilla(SCI_GETSELECTIONEND));
    const int first = int(SendScintilla(SCI_LINEFROMPOSITION, start));
    int last = int(SendScintilla(SCI_LINEFROMPOSITION, end));
    if (last > first && long(SendScintilla(SCI_POSITIONFROMLINE, last)) == end)
        --last;
    return {first, last};
}

bool CKSStudioView::ToggleComment()
{
    if (isReadOnly())
        return false;
    const auto [first, last] = SelectedLines();
    std::vector<std::string> text;
    for (int line = first; line <= last; ++line) {
        const long start = long(SendScintilla(SCI_POSITIONFROMLINE, line));
        const long end = long(SendScintilla(SCI_GETLINEENDPOSITION, line));
        const QByteArray b = bytes(int(start), int(end));
        text.emplace_back(b.constData(), std::size_t(std::min<qsizetype>(b.size(), end - start)));
    }
    const std::vector<KSLineEdit> edits = KSToggleCommentEdits(text);
    if (edits.empty())
        return false;
    // The selection follows the text it covered: an end past an edit's
    // column moves with the line's text.
    struct End {
        long line, column;
    };
    auto endAt = [this](long pos) {
        const long line = long(SendScintilla(SCI_LINEFROMPOSITION, pos));
        return End{line, pos - long(SendScintilla(SCI_POSITIONFROMLINE, line))};
    };
    End ends[2] = {endAt(long(SendScintilla(SCI_GETANCHOR))), endAt(long(SendScintilla(SCI_GETCURRENTPOS)))};
    for (End& end : ends)
        for (const KSLineEdit& e : edits)
            if (end.line == first + long(e.line) && end.column > long(e.column))
                end.column = std::max(long(e.column), end.column - long(e.erase)) + long(e.insert.size());
    // Line by line, so each line keeps its marks.
    beginUndoAction();
    for (const KSLineEdit& e : edits) {
        const long pos = long(SendScintilla(SCI_POSITIONFROMLINE, first + int(e.line))) + long(e.column);
        if (e.erase > 0)
            SendScintilla(SCI_DELETERANGE, pos, long(e.erase));
        if (!e.insert.empty())
            SendScintilla(SCI_INSERTTEXT, pos, e.insert.c_str());
    }
    endUndoAction();
    SendScintilla(SCI_SETSEL, long(SendScintilla(SCI_POSITIONFROMLINE, ends[0].line)) + ends[0].column,
                  long(SendScintilla(SCI_POSITIONFROMLINE, ends[1].line)) + ends[1].column);
    return true;
}

bool CKSStudioView::IndentLines(bool outdent)
{
    if (isReadOnly())
        return false;
    const auto [first, last] = SelectedLines();
    const int step = indentationWidth() > 0 ? indentationWidth() : tabWidth();
    bool changed = false;
    beginUndoAction();
    for (int line = first; line <= last; ++line) {
        const int indent = indentation(line);
        const long lineEnd = long(SendScintilla(SCI_GETLINEENDPOSITION, line));
        const bool blank = long(SendScintilla(SCI_GETLINEINDENTPOSITION, line)) == lineEnd;
        // A whole step, as Tab does to a selection, so that lines keep their
        // places to each other and outdenting undoes it; blank lines get no
        // indentation of their own.
        const int wanted = outdent ? std::max(0, indent - step) : blank ? indent : indent + step;
        if (wanted != indent) {
            setIndentation(line, wanted);
            changed = true;
        }
    }
    endUndoAction();
    return changed;
}

bool CKSStudioView::DuplicateSelection()
{
    if (isReadOnly())
        return false;
    const long length = long(SendScintilla(SCI_GETLENGTH));
    SendScintilla(SCI_SELECTIONDUPLICATE);
    return long(SendScintilla(SCI_GETLENGTH)) != length;
}

bool CKSStudioView::MoveLines(bool up)
{
    if (isReadOnly())
        return false;
    const auto [first, last] = SelectedLines();
    if ((up && first == 0) || (!up && last + 1 >= lines()))
        return false;
    SendScintilla(up ? SCI_MOVESELECTEDLINESUP : SCI_MOVESELECTEDLINESDOWN);
    return true;
}

std::vector<int> CKSStudioView::FoldedLines() const
{
    std::vector<int> out;
    for (int line : contractedFolds())
        out.push_back(line + 1);
    return out;
}

void CKSStudioView::FoldLines(const std::vector<int>& folds)
{
    // The levels of lines never shown yet are not known until styled.
    SendScintilla(SCI_COLOURISE, 0L, -1L);
    for (int line : folds) {
        if (line < 1 || line > lines())
            continue;
        const int level = int(SendScintilla(SCI_GETFOLDLEVEL, line - 1));
        if ((level & SC_FOLDLEVELHEADERFLAG) && SendScintilla(SCI_GETFOLDEXPANDED, line - 1))
            SendScintilla(SCI_TOGGLEFOLD, line - 1);
    }
}

int CKSStudioView::FirstVisibleLine() const
{
    const long display = long(SendScintilla(SCI_GETFIRSTVISIBLELINE));
    return int(SendScintilla(SCI_DOCLINEFROMVISIBLE, display)) + 1;
}

void CKSStudioView::SetFirstVisibleLine(int line)
{
    line = std::clamp(line, 1, std::max(1, lines()));
    SendScintilla(SCI_SETFIRSTVISIBLELINE, SendScintilla(SCI_VISIBLEFROMDOCLINE, line - 1));
}
