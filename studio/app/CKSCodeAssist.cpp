#include "CKSCodeAssist.h"

#include "CKSStudioView.h"
#include "KSQtUtil.h"
#include "core/CKSOutputDoc.h"

#include <QTimer>
#include <QToolTip>

#include <algorithm>


using namespace kslang;

namespace {

// The user list's entries are separated by line feeds, so that an entry
// can show a routine's parameters with their blanks.
constexpr char kListSeparator = '\n';

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// What the list shows of an item: a routine with its parameter list, any
// other name with its detail.
std::string ListEntry(const CompletionItem& item)
{
    const std::string& d = item.detail;
    if (item.kind == SymbolKind::SystemRoutine || item.kind == SymbolKind::StandardFunction ||
        item.kind == SymbolKind::Sub || item.kind == SymbolKind::Function) {
        const std::size_t open = d.find('(');
        return open == std::string::npos ? item.label : item.label + d.substr(open);
    }
    if (item.kind == SymbolKind::Keyword || d.empty())
        return item.label;
    return item.label + "  " + d;
}

}  // namespace

CKSCodeAssist::CKSCodeAssist(Host host, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_outline(new QTreeWidget)
{
    m_outline->setObjectName("outline");
    m_outline->setHeaderHidden(true);
    connect(m_outline, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        CKSStudioView* view = m_host.activeView();
        if (!view || !item)
            return;
        const int line = item->data(0, Qt::UserRole).toInt();
        const int column = item->data(0, Qt::UserRole + 1).toInt();
        view->ShowPosition(line + 1, column + 1);
        view->setFocus();
    });
    m_worker = std::make_unique<CKSLangWorker>([this](LangAnswer answer) {
        // On the worker's thread: the window takes the answer on its own.
        ++m_answersOnTheWay;
        QMetaObject::invokeMethod(
            this,
            [this, answer = std::move(answer)] {
                --m_answersOnTheWay;
                OnAnswer(answer);
            },
            Qt::QueuedConnection);
    });
}

CKSCodeAssist::~CKSCodeAssist()
{
    m_worker.reset();
    if (!m_outline->parent())
        delete m_outline;
}

void CKSCodeAssist::Attach(CKSStudioView* view)
{
    Tracked& t = m_views[view];
    t.timer = new QTimer(view);
    t.timer->setSingleShot(true);
    t.timer->setInterval(kPauseMs);
    // The check's answer brings the outline too.
    connect(t.timer, &QTimer::timeout, this, [this, view] { CheckNow(view); });
    connect(view, &QsciScintilla::textChanged, t.timer, qOverload<>(&QTimer::start));
    connect(view, &QsciScintillaBase::SCN_CHARADDED, this, [this, view](int ch) { OnCharAdded(view, ch); });
    connect(view, qOverload<const char*, int>(&QsciScintillaBase::SCN_AUTOCSELECTION), this,
            [this, view](const char* text, int) { OnListSelection(view, text); });
    connect(view, &QsciScintillaBase::SCN_DWELLSTART, this,
            [this, view](int position, int x, int y) { OnDwell(view, position, x, y); });
    connect(view, &QsciScintillaBase::SCN_DWELLEND, this, [] { QToolTip::hideText(); });
    connect(view, &QObject::destroyed, this, [this, view] {
        m_views.erase(view);
        if (m_completeView == view)
            m_completeView = nullptr;
        if (m_tipView == view)
            m_tipView = nullptr;
        Sync();
    });
    view->SendScintilla(QsciScintillaBase::SCI_SETMOUSEDWELLTIME, 600);
    view->SendScintilla(QsciScintillaBase::SCI_INDICSETSTYLE, kErrorIndicator, QsciScintillaBase::INDIC_SQUIGGLE);
    view->SendScintilla(QsciScintillaBase::SCI_INDICSETFORE, kErrorIndicator, 0x0000D0);  // BGR: red
    view->SendScintilla(QsciScintillaBase::SCI_INDICSETSTYLE, kWarningIndicator, QsciScintillaBase::INDIC_SQUIGGLE);
    view->SendScintilla(QsciScintillaBase::SCI_INDICSETFORE, kWarningIndicator, 0x0080E0);  // orange
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSETSEPARATOR, long(kListSeparator));
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSETIGNORECASE, 1);
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSETMAXHEIGHT, 12);
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSETMAXWIDTH, 90);
}

void CKSCodeAssist::Sync()
{
    const std::string includes = m_host.includeDirectories ? m_host.includeDirectories() : std::string();
    m_service.SetIncludeDirectories(includes);
    m_service.SetMainSource(m_host.mainSource ? m_host.mainSource() : std::string());
    std::map<std::string, bool> now;
    for (auto& [view, t] : m_views) {
        if (view->Path().empty())
            continue;
        now[view->Path()] = true;
        if (t.changes == view->ChangeCount() && m_service.IsOpen(view->Path()))
            continue;
        m_service.SetDocumentText(view->Path(), view->TextBytes());
        t.changes = view->ChangeCount();
    }
    for (const auto& [path, open] : m_synced)
        if (!now.count(path))
            m_service.CloseDocument(path);
    m_synced = std::move(now);
}

Position CKSCodeAssist::PositionOf(CKSStudioView* view, long offset) const
{
    const int line = int(view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, offset));
    const long start = long(view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
    return {line, int(offset - start)};
}

long CKSCodeAssist::OffsetOf(CKSStudioView* view, const Position& p) const
{
    return long(view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, p.line)) + p.column;
}

void CKSCodeAssist::Complete(CKSStudioView* view, bool explicitly)
{
    if (!view || view->Path().empty())
        return;
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    if (explicitly) {
        Sync();
        ShowCompletion(view, m_service.Complete(view->Path(), PositionOf(view, caret)), true);
        return;
    }
    // As the user types, the worker reads the text: the list opens when
    // its answer comes, if the user is still in the same word then.
    m_completeTicket = Ask(view, LangJobKind::Complete, PositionOf(view, caret));
    m_completeView = view;
}

void CKSCodeAssist::ShowCompletion(CKSStudioView* view, const Completion& c, bool explicitly)
{
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    if (c.items.empty()) {
        view->SendScintilla(QsciScintillaBase::SCI_AUTOCCANCEL);
        return;
    }
    const long start = OffsetOf(view, c.replace.start);
    // The word typed since: the caret is still in it, after its start.
    long end = caret;
    while (end > start && IsNameChar(char(view->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, end - 1))))
        --end;
    if (caret < start || end != start)
        return;
    // Typed in full already: nothing to offer unless asked.
    if (!explicitly && c.items.size() == 1 && caret - start == long(c.items[0].label.size()))
        return;
    std::string list;
    for (const CompletionItem& item : c.items)
        list += (list.empty() ? "" : std::string(1, kListSeparator)) + ListEntry(item);
    m_views[view].listStart = start;
    // The list follows the typing; its choice comes to OnListSelection,
    // which inserts the name alone instead of the whole entry.
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSETORDER, 1);  // Scintilla sorts as it compares
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCSHOW, caret - start, list.c_str());
}

void CKSCodeAssist::OnListSelection(CKSStudioView* view, const char* text)
{
    // Scintilla would insert the whole entry: cancelled, the name goes in.
    view->SendScintilla(QsciScintillaBase::SCI_AUTOCCANCEL);
    std::string name;
    for (const char* p = text; *p && IsNameChar(*p); ++p)
        name += *p;
    long start = m_views[view].listStart;
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    if (start < 0 || start > caret)
        start = caret;
    // The whole word the caret is in is replaced.
    long end = caret;
    const long length = long(view->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    while (end < length && IsNameChar(char(view->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, end))))
        ++end;
    view->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, start, end);
    view->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, long(name.size()), name.c_str());
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, start + long(name.size()));
    m_views[view].listStart = -1;
}

void CKSCodeAssist::ShowCallTip(CKSStudioView* view)
{
    if (!view || view->Path().empty())
        return;
    // Asked as the user types: the worker reads the text, and the tip is
    // drawn when its answer comes if the caret is still on that line.
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    m_tipTicket = Ask(view, LangJobKind::Signature, PositionOf(view, caret));
    m_tipView = view;
    m_tipAt = caret;
}

void CKSCodeAssist::DrawCallTip(CKSStudioView* view, long at, const SignatureHelp& help)
{
    // A long parameter list goes one parameter a line, so that the tip
    // stays within the window and the current parameter shows.
    std::string tip = help.label;
    const std::size_t open = tip.find('(');
    if (tip.size() > 60 && open != std::string::npos && !help.parameters.empty()) {
        const std::size_t close = tip.rfind(')');
        std::string lines = tip.substr(0, open + 1);
        for (std::size_t i = 0; i < help.parameters.size(); ++i)
            lines += "\n    " + help.parameters[i].label + (i + 1 < help.parameters.size() ? "," : "");
        tip = lines + (close != std::string::npos ? tip.substr(close) : std::string(")"));
    }
    std::size_t highlightStart = 0, highlightEnd = 0;
    if (help.activeParameter >= 0 && help.activeParameter < int(help.parameters.size())) {
        const std::string& p = help.parameters[help.activeParameter].label;
        // The n-th parameter's text after the opening parenthesis.
        std::size_t from = tip.find('(');
        for (int i = 0; i < help.activeParameter && from != std::string::npos; ++i)
            from = tip.find(',', from + 1);
        const std::size_t found = from == std::string::npos ? std::string::npos : tip.find(p, from);
        if (found != std::string::npos) {
            highlightStart = found;
            highlightEnd = found + p.size();
        }
        if (!help.parameters[help.activeParameter].documentation.empty())
            tip += "\n" + p + ": " + help.parameters[help.activeParameter].documentation;
    }
    if (!help.documentation.empty())
        tip += "\n" + help.documentation;
    view->SendScintilla(QsciScintillaBase::SCI_CALLTIPSHOW, at, tip.c_str());
    view->SendScintilla(QsciScintillaBase::SCI_CALLTIPSETHLT, long(highlightStart), long(highlightEnd));
}

void CKSCodeAssist::OnCharAdded(CKSStudioView* view, int ch)
{
    if (ch == '(' || ch == ',') {
        ShowCallTip(view);
        return;
    }
    if (ch == ')') {
        view->SendScintilla(QsciScintillaBase::SCI_CALLTIPCANCEL);
        if (view->SendScintilla(QsciScintillaBase::SCI_CALLTIPACTIVE) == 0)
            ShowCallTip(view);  // an outer call goes on
        return;
    }
    if (ch == '.') {
        // A list of names open before the dot would now match nothing.
        view->SendScintilla(QsciScintillaBase::SCI_AUTOCCANCEL);
        Complete(view, false);
        return;
    }
    if (!IsNameChar(char(ch)))
        return;
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    long start = caret;
    while (start > 0 && IsNameChar(char(view->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, start - 1))))
        --start;
    if (view->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE)) {
        // A name typed out in full closes the list that opened by itself,
        // so that the line end after it is a line end.
        char selected[1024] = {};
        view->SendScintilla(QsciScintillaBase::SCI_AUTOCGETCURRENTTEXT, 0ul, static_cast<char*>(selected));
        std::string name;
        for (const char* p = selected; *p && IsNameChar(*p); ++p)
            name += *p;
        std::string word;
        for (long p = start; p < caret; ++p)
            word += char(view->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, p));
        if (QString::fromStdString(word).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            view->SendScintilla(QsciScintillaBase::SCI_AUTOCCANCEL);
        return;
    }
    // The list opens once a name has three characters.
    if (caret - start == kListAfter)
        Complete(view, false);
}

void CKSCodeAssist::OnDwell(CKSStudioView* view, int position, int x, int y)
{
    if (position < 0 || view->Path().empty() || (m_host.debugging && m_host.debugging()))
        return;
    Sync();
    Hover hover;
    if (!m_service.HoverAt(view->Path(), PositionOf(view, position), &hover))
        return;
    QToolTip::showText(view->viewport()->mapToGlobal(QPoint(x, y)), Q(hover.text), view);
}

bool CKSCodeAssist::GoToDefinition()
{
    CKSStudioView* view = m_host.activeView();
    if (!view || view->Path().empty())
        return false;
    Sync();
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    const std::vector<Location> found = m_service.Definition(view->Path(), PositionOf(view, caret));
    if (found.empty())
        return false;
    m_host.show(found.front().path, found.front().range.start.line + 1, found.front().range.start.column + 1);
    return true;
}

int CKSCodeAssist::FindReferences()
{
    CKSStudioView* view = m_host.activeView();
    if (!view || view->Path().empty())
        return 0;
    Sync();
    const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    const Position at = PositionOf(view, caret);
    std::vector<Location> found = m_service.References(view->Path(), at);
    CKSOutputDoc& out = m_host.findOutput();
    out.Clear();
    m_host.showFindOutput();
    // The lines have the shape of Find in Files' results, so that a double
    // click on one leads to its place the same way.
    for (const Location& l : found) {
        const std::string lineText(m_service.LineText(l.path, l.range.start.line));
        out.Append(l.path + "(" + std::to_string(l.range.start.line + 1) + ")(" +
                   std::to_string(l.range.start.column + 1) + "): " + lineText + "\r\n");
    }
    out.Append(found.empty() ? std::string("no references") : std::to_string(found.size()) +
                                                                (found.size() == 1 ? " reference" : " references"));
    out.EndLine();
    return int(found.size());
}

kslang::LangSnapshot CKSCodeAssist::Snapshot()
{
    LangSnapshot snapshot;
    snapshot.includeDirectories = m_host.includeDirectories ? m_host.includeDirectories() : std::string();
    snapshot.mainSource = m_host.mainSource ? m_host.mainSource() : std::string();
    for (auto& [view, t] : m_views) {
        if (view->Path().empty())
            continue;
        // A text that did not change is handed over as the same object,
        // which the worker does not read again.
        if (!t.snapshot || t.snapshotChanges != view->ChangeCount()) {
            t.snapshot = std::make_shared<const std::string>(view->TextBytes());
            t.snapshotChanges = view->ChangeCount();
        }
        snapshot.texts[view->Path()] = t.snapshot;
    }
    return snapshot;
}

std::uint64_t CKSCodeAssist::Ask(CKSStudioView* view, LangJobKind kind, const Position& position)
{
    LangJob job;
    job.ticket = ++m_ticket;
    job.version = view->ChangeCount();
    job.kind = kind;
    job.path = view->Path();
    job.position = position;
    job.snapshot = Snapshot();
    m_worker->Post(std::move(job));
    return m_ticket;
}

void CKSCodeAssist::CheckNow(CKSStudioView* view)
{
    auto it = m_views.find(view);
    if (!view || view->Path().empty() || it == m_views.end())
        return;
    it->second.checkTicket = Ask(view, LangJobKind::Check);
}

bool CKSCodeAssist::Working() const { return !m_worker->Idle() || m_answersOnTheWay.load() > 0; }

void CKSCodeAssist::OnAnswer(const LangAnswer& answer)
{
    if (answer.kind == LangJobKind::Signature) {
        if (answer.ticket != m_tipTicket || !m_views.count(m_tipView) || m_tipView->Path() != answer.path)
            return;
        CKSStudioView* view = m_tipView;
        m_tipView = nullptr;
        const long caret = long(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
        const long line = long(view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, caret));
        if (!answer.inCall || caret < m_tipAt ||
            line != long(view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, m_tipAt))) {
            view->SendScintilla(QsciScintillaBase::SCI_CALLTIPCANCEL);
            return;
        }
        DrawCallTip(view, m_tipAt, answer.signature);
        return;
    }
    if (answer.kind == LangJobKind::Complete) {
        // Only the list asked last, for a view still there whose text has
        // changed by no more than the word typed on since.
        if (answer.ticket != m_completeTicket || !m_views.count(m_completeView) ||
            m_completeView->Path() != answer.path)
            return;
        CKSStudioView* view = m_completeView;
        m_completeView = nullptr;
        const Position typedAt = answer.completion.replace.start;
        const long caretLine = long(view->SendScintilla(
            QsciScintillaBase::SCI_LINEFROMPOSITION, view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)));
        if (view->ChangeCount() != answer.version && caretLine != typedAt.line)
            return;
        ShowCompletion(view, answer.completion, false);
        return;
    }
    CKSStudioView* view = nullptr;
    for (auto& [v, t] : m_views)
        if ((t.checkTicket == answer.ticket || t.outlineTicket == answer.ticket) && v->Path() == answer.path)
            view = v;
    // Only the latest question of its kind is answered, and only for the
    // text as it still is: an edit since has started the pause before the
    // next check.
    if (!view || view->ChangeCount() != answer.version)
        return;
    Tracked& t = m_views[view];
    t.outline = answer.outline;
    t.outlineChanges = answer.version;
    if (view == m_host.activeView())
        ShowOutline(t.outline);
    if (answer.kind != LangJobKind::Check)
        return;
    // A build has the compiler: the window does not wait for it, the
    // check comes again after the next pause.
    if (answer.busy) {
        t.timer->start();
        return;
    }
    ShowDiagnostics(view, answer.diagnostics);
}

void CKSCodeAssist::ShowDiagnostics(CKSStudioView* view, const std::vector<Diagnostic>& found)
{
    const long length = long(view->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    for (int indicator : {kErrorIndicator, kWarningIndicator}) {
        view->SendScintilla(QsciScintillaBase::SCI_SETINDICATORCURRENT, indicator);
        view->SendScintilla(QsciScintillaBase::SCI_INDICATORCLEARRANGE, 0, length);
    }
    bool error = false;
    for (const Diagnostic& d : found) {
        if (d.path != view->Path())
            continue;
        const long start = std::min(OffsetOf(view, d.range.start), length);
        const long end = std::min(std::max(OffsetOf(view, d.range.end), start + 1), length);
        const int indicator = d.severity == Severity::Error ? kErrorIndicator : kWarningIndicator;
        view->SendScintilla(QsciScintillaBase::SCI_SETINDICATORCURRENT, indicator);
        view->SendScintilla(QsciScintillaBase::SCI_INDICATORFILLRANGE, start, end - start);
        if (d.severity == Severity::Error) {
            error = true;
            view->ShowBuildError(d.range.start.line + 1, "error " + std::to_string(d.number) + ": " + d.message);
        }
    }
    if (!error && view->BuildErrorLine() > 0)
        view->ClearBuildError();
}

void CKSCodeAssist::RefreshOutline()
{
    CKSStudioView* view = m_host.activeView();
    auto it = m_views.find(view);
    if (!view || view->Path().empty() || it == m_views.end()) {
        m_outline->clear();
        return;
    }
    if (it->second.outlineChanges == view->ChangeCount()) {
        ShowOutline(it->second.outline);
        return;
    }
    // Until the worker has read the text, the outline of another window
    // is not left standing.
    m_outline->clear();
    it->second.outlineTicket = Ask(view, LangJobKind::Outline);
}

void CKSCodeAssist::ShowOutline(const std::vector<Symbol>& symbols)
{
    m_outline->clear();
    for (const Symbol& s : symbols) {
        if (s.kind != SymbolKind::Sub && s.kind != SymbolKind::Function)
            continue;
        std::string label = s.name + "(";
        bool first = true;
        for (const Symbol& p : s.children)
            if (p.kind == SymbolKind::Parameter) {
                label += (first ? "" : ", ") + p.name;
                first = false;
            }
        label += ")";
        if (s.kind == SymbolKind::Function && !s.type.empty())
            label += " As " + s.type;
        auto* item = new QTreeWidgetItem(m_outline, QStringList{Q(label)});
        item->setData(0, Qt::UserRole, s.location.range.start.line);
        item->setData(0, Qt::UserRole + 1, s.location.range.start.column);
        item->setToolTip(0, Q(s.detail));
    }
}
