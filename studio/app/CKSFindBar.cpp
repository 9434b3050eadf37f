/*
 * Find and Replace for whichever editor view is active, reached only through the activeView
 * callback, which is asked anew on every action. Refresh searches the whole text with
 * KSTextSearch, and ShowStatus marks the spans in the view, writes the status and enables the
 * replace controls. WatchView holds one connection to the watched view's textChanged, which
 * restarts a 150 ms single-shot timer, and clears the marks from a view it leaves. Find,
 * ReplaceCurrent and ReplaceAll each search afresh and place the selection among the matches by
 * exact byte offsets before acting through Scintilla messages.
 */
#include "CKSFindBar.h"

#include "CKSStudioView.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Turns each match into a (start, length) pair in the same order, the form ShowMatches takes.
std::vector<std::pair<long, long>> Spans(const std::vector<KSTextMatch>& matches)
{
    std::vector<std::pair<long, long>> spans;
    spans.reserve(matches.size());
    for (const KSTextMatch& m : matches)
        spans.emplace_back(long(m.start), long(m.length));
    return spans;
}

// Returns the index of the match whose bounds equal the selection exactly, or -1 when it covers
// part of one, more than one or none: with matches 10..13 and 20..23, selecting 20..23 gives 1.
long Selected(CKSStudioView* view, const std::vector<KSTextMatch>& matches)
{
    const auto start = std::size_t(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
    const auto end = std::size_t(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (matches[i].start == start && matches[i].start + matches[i].length == end)
            return long(i);
    return -1;
}

}  // namespace

// The bar starts hidden and shows only through Open.
CKSFindBar::CKSFindBar(std::function<CKSStudioView*()> activeView, QWidget* parent)
    : QWidget(parent), m_activeView(std::move(activeView))
{
    setObjectName("FindBar");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);

    m_find = new QLineEdit(this);
    m_find->setObjectName("findText");
    m_find->setPlaceholderText("Find");
    m_find->setClearButtonEnabled(true);
    auto* previous = new QPushButton("Previous", this);
    previous->setObjectName("findPrevious");
    previous->setToolTip("Find the previous match (Shift+F3)");
    auto* next = new QPushButton("Next", this);
    next->setObjectName("findNext");
    next->setToolTip("Find the next match (F3)");
    m_matchCase = new QCheckBox("Match &case", this);
    m_wholeWord = new QCheckBox("&Whole word", this);
    m_regex = new QCheckBox("Regular e&xpression", this);
    m_status = new QLabel(this);
    m_status->setObjectName("findStatus");
    m_status->setMinimumWidth(110);
    auto* close = new QToolButton(this);
    close->setObjectName("findClose");
    close->setText(QString::fromUtf8("\u2715"));
    close->setToolTip("Close the find bar (Escape)");
    close->setAutoRaise(true);

    grid->addWidget(m_find, 0, 0);
    grid->addWidget(previous, 0, 1);
    grid->addWidget(next, 0, 2);
    grid->addWidget(m_matchCase, 0, 3);
    grid->addWidget(m_wholeWord, 0, 4);
    grid->addWidget(m_regex, 0, 5);
    grid->addWidget(m_status, 0, 6);
    grid->addWidget(close, 0, 7);

    m_replaceRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_replaceRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_replace = new QLineEdit(m_replaceRow);
    m_replace->setObjectName("replaceText");
    m_replace->setPlaceholderText("Replace with (\\1 or $1: a group of the expression)");
    m_replaceOne = new QPushButton("&Replace", m_replaceRow);
    m_replaceOne->setObjectName("replaceOne");
    m_replaceAll = new QPushButton("Replace &All", m_replaceRow);
    m_replaceAll->setObjectName("replaceAll");
    row->addWidget(m_replace, 1);
    row->addWidget(m_replaceOne);
    row->addWidget(m_replaceAll);
    grid->addWidget(m_replaceRow, 1, 0, 1, 8);
    grid->setColumnStretch(0, 1);

    // Every edit of the watched text restarts this timer, so a burst of typing is counted once,
    // 150 ms after it pauses; Refresh stops it whichever way it is reached.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(150);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CKSFindBar::Refresh);
    // Changes to the find text are counted at once, without the delay.
    connect(m_find, &QLineEdit::textChanged, this, &CKSFindBar::Refresh);
    // The signal carries no modifiers, so Shift+Return is told apart by asking the application.
    connect(m_find, &QLineEdit::returnPressed, this, [this] {
        if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
            FindPrevious();
        else
            FindNext();
    });
    connect(m_replace, &QLineEdit::returnPressed, this, &CKSFindBar::ReplaceCurrent);
    for (QCheckBox* box : {m_matchCase, m_wholeWord, m_regex})
        connect(box, &QCheckBox::toggled, this, &CKSFindBar::Refresh);
    connect(next, &QPushButton::clicked, this, &CKSFindBar::FindNext);
    connect(previous, &QPushButton::clicked, this, &CKSFindBar::FindPrevious);
    connect(m_replaceOne, &QPushButton::clicked, this, &CKSFindBar::ReplaceCurrent);
    connect(m_replaceAll, &QPushButton::clicked, this, &CKSFindBar::ReplaceAll);
    connect(close, &QToolButton::clicked, this, &CKSFindBar::Close);
    hide();
}

KSFindOptions CKSFindBar::Options() const
{
    return {m_matchCase->isChecked(), m_wholeWord->isChecked(), m_regex->isChecked()};
}

// A one-line selection becomes the text to find; a multi-line selection leaves the field as it
// was; with no selection the word at the caret is taken, the caret's line and column lowered by
// one to the editor's zero-based line and index.
void CKSFindBar::Open(bool replace)
{
    if (CKSStudioView* view = m_activeView()) {
        const QString selected = view->selectedText();
        if (!selected.isEmpty() && !selected.contains('\n'))
            m_find->setText(selected);
        else if (!view->hasSelectedText()) {
            const QString word = view->wordAtLineIndex(view->CaretLine() - 1, view->CaretColumn() - 1);
            if (!word.isEmpty())
                m_find->setText(word);
        }
    }
    // Refresh comes after show() because it returns early while the bar is hidden.
    m_replaceRow->setVisible(replace);
    show();
    Refresh();
    m_find->setFocus();
    m_find->selectAll();
}

// Clears the marks in the watched view and gives focus back to the active view.
void CKSFindBar::Close()
{
    hide();
    if (m_watched)
        m_watched->ShowMatches({}, -1);
    if (CKSStudioView* view = m_activeView())
        view->setFocus();
}

// Escape closes the bar; every other key goes on to QWidget.
void CKSFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// m_watched is a QPointer, so a view that has been destroyed reads as null and its marks are not
// cleared; the old connection is dropped before a new view is watched.
void CKSFindBar::WatchView(CKSStudioView* view)
{
    if (view == m_watched)
        return;
    if (m_watched)
        m_watched->ShowMatches({}, -1);
    disconnect(m_viewChanged);
    m_watched = view;
    // Typing in a long source recounts once the typing pauses.
    if (view)
        m_viewChanged = connect(view, &QsciScintilla::textChanged, this, [this] {
            if (isVisible())
                m_refreshTimer.start();
        });
}

// The status follows a fixed order: an empty field shows nothing, then the expression's error,
// then the search's stop message, "no match", "3 of 7" when the selection is a match, and
// otherwise the count. Replace needs a writable view, and its buttons also need a match.
void CKSFindBar::ShowStatus(CKSStudioView* view, const KSTextSearch& search,
                            const std::vector<KSTextMatch>& matches)
{
    const long current = view ? Selected(view, matches) : -1;
    if (view)
        view->ShowMatches(Spans(matches), current);
    if (m_find->text().isEmpty())
        m_status->clear();
    else if (!search.Valid())
        m_status->setText(QString::fromStdString(search.Error()));
    else if (!search.Stopped().empty())
        m_status->setText(QString::fromStdString(search.Stopped()));
    else if (matches.empty())
        m_status->setText("no match");
    else if (current >= 0)
        m_status->setText(QString("%1 of %2").arg(current + 1).arg(matches.size()));
    else
        m_status->setText(matches.size() == 1 ? QString("1 match") : QString("%1 matches").arg(matches.size()));
    // A bad expression or no match colours the field.
    m_find->setStyleSheet(!m_find->text().isEmpty() && matches.empty() ? "background: #ffd8d8" : "");
    const bool writable = view && !view->isReadOnly();
    m_replace->setEnabled(writable);
    m_replaceOne->setEnabled(writable && !matches.empty());
    m_replaceAll->setEnabled(writable && !matches.empty());
}

// Reached from signals even while hidden: it still follows the active view but does not search.
// With no view, an empty match list is shown.
void CKSFindBar::Refresh()
{
    m_refreshTimer.stop();
    CKSStudioView* view = m_activeView();
    WatchView(view);
    if (!isVisible())
        return;
    const KSTextSearch search(m_find->text().toStdString(), Options());
    ShowStatus(view, search, view ? search.FindAll(view->TextBytes()) : std::vector<KSTextMatch>{});
}

// With no view or no text it opens the find-only bar if hidden and fails. Forward takes the first
// match starting at or after the selection's end; backward takes the last match ending at or
// before its start. With matches at 5..8, 12..15 and 30..33 and 12..15 selected, forward gives 30
// and backward gives 5.
bool CKSFindBar::Find(bool forward)
{
    CKSStudioView* view = m_activeView();
    WatchView(view);
    if (!view || m_find->text().isEmpty()) {
        if (!isVisible())
            Open(false);
        return false;
    }
    const KSTextSearch search(m_find->text().toStdString(), Options());
    const std::vector<KSTextMatch> matches = search.FindAll(view->TextBytes());
    if (!matches.empty()) {
        const auto selStart = std::size_t(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
        const auto selEnd = std::size_t(view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
        std::size_t index = 0;
        if (forward) {
            while (index < matches.size() && matches[index].start < selEnd)
                ++index;
            if (index == matches.size())
                index = 0;  // wrap to the top
        } else {
            index = matches.size();
            while (index > 0 && matches[index - 1].start + matches[index - 1].length > selStart)
                --index;
            index = index == 0 ? matches.size() - 1 : index - 1;  // wrap to the bottom
        }
        const KSTextMatch& m = matches[index];
        // The match's line is made visible before it is selected, so a match in a folded or
        // scrolled-off part is revealed.
        const long line = long(view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, long(m.start)));
        view->ensureLineVisible(int(line));
        view->SendScintilla(QsciScintillaBase::SCI_SETSEL, long(m.start), long(m.start + m.length));
    }
    ShowStatus(view, search, matches);
    return !matches.empty();
}

bool CKSFindBar::FindNext() { return Find(true); }
bool CKSFindBar::FindPrevious() { return Find(false); }

// Acts only when the selection is exactly a match; otherwise it selects the next match and returns
// FindNext's result. The replacement is built from the whole text so that expression groups
// resolve, and the caret is moved past the inserted text so that the following FindNext does not
// match inside it.
bool CKSFindBar::ReplaceCurrent()
{
    CKSStudioView* view = m_activeView();
    if (!view || view->isReadOnly())
        return false;
    const KSTextSearch search(m_find->text().toStdString(), Options());
    const std::string text = view->TextBytes();
    const std::vector<KSTextMatch> matches = search.FindAll(text);
    const long current = Selected(view, matches);
    if (current < 0)
        return FindNext();
    const KSTextMatch& m = matches[std::size_t(current)];
    const std::string replacement = search.Replacement(text, m, m_replace->text().toStdString());
    view->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, long(m.start), long(m.start + m.length));
    view->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, long(replacement.size()), replacement.c_str());
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(m.start + replacement.size()));
    FindNext();
    return true;
}

// Every offset comes from one copy of the text, and replacing from the last match back keeps the
// earlier offsets valid. Returns 0 without a view, for a read-only view, or when the search
// stopped early.
int CKSFindBar::ReplaceAll()
{
    CKSStudioView* view = m_activeView();
    if (!view || view->isReadOnly())
        return 0;
    const KSTextSearch search(m_find->text().toStdString(), Options());
    const std::string text = view->TextBytes();
    const std::vector<KSTextMatch> matches = search.FindAll(text);
    // Only every match or none.
    if (!search.Stopped().empty()) {
        ShowStatus(view, search, matches);
        return 0;
    }
    const std::string with = m_replace->text().toStdString();
    // Last to first, so that each match's offsets still hold; one undo step.
    view->beginUndoAction();
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string replacement = search.Replacement(text, *it, with);
        view->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, long(it->start), long(it->start + it->length));
        view->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, long(replacement.size()), replacement.c_str());
    }
    view->endUndoAction();
    Refresh();
    if (!matches.empty())
        m_status->setText(matches.size() == 1 ? QString("1 replaced") : QString("%1 replaced").arg(matches.size()));
    return int(matches.size());
}
