/*
 * The debugger's Variables, Call Stack and Breakpoints windows, drawn as Qt tree widgets. The
 * Variables bar posts each request to the variables document and files the returned ticket in
 * m_pending with the tree and row it is for. TakeAnswers later draws the answers that are done. A
 * row with children gets a placeholder child so it can be opened, and opening it asks for the real
 * children. Open rows are remembered by expression and page, so rows filled again come back
 * opened. The Call Stack bar redraws the document's frames. The breakpoint dialog parses a
 * condition and log message before writing them, and the Breakpoints bar redraws the list and
 * reports enable, delete and property changes through m_changed.
 */
#include "CKSDebugBars.h"

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/KSCondition.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSVariables.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A row that opens: a placeholder child until its rows came.
void AddPlaceholder(QTreeWidgetItem* item)
{
    // The placeholder sets neither the expression nor the page role, and that is how
    // HasPlaceholder tells it apart from a real row.
    auto* wait = new QTreeWidgetItem(item);
    wait->setText(0, "...");
}

bool HasPlaceholder(QTreeWidgetItem* item)
{
    // True only for a lone child carrying neither role; Fill always sets kExpressionRole on real
    // rows, so an opened row that already holds its children fails this test and is not asked for
    // again.
    return item->childCount() == 1 && item->child(0)->data(0, CKSVariablesBar::kExpressionRole).isNull() &&
           item->child(0)->data(0, CKSVariablesBar::kPageRole).isNull();
}

}  // namespace

// ---------------------------------------------------------------- Variables
CKSVariablesBar::CKSVariablesBar(CKSVariablesDoc& doc, std::function<void(int)> raise,
                                 std::function<void(const std::string&, const std::string&)> edit, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_raise(std::move(raise)), m_edit(std::move(edit))
{
    m_tabs = new QTabWidget(this);
    m_locals = MakeTree();
    m_globals = MakeTree();
    m_tabs->addTab(m_locals, "Locals");
    m_tabs->addTab(m_globals, "Globals");
    // The globals are asked for lazily: only when their tab becomes current and a refresh has
    // marked them stale since the last request.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        if (m_globalsStale && m_tabs->currentWidget() == m_globals) {
            AskGlobals();
            // Raises DC_VARIABLES so the worker answers the request just posted.
            m_raise(DC_VARIABLES);
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
}

QTreeWidget* CKSVariablesBar::MakeTree()
{
    auto* tree = new QTreeWidget(this);
    tree->setColumnCount(3);
    tree->setHeaderLabels({"Name", "Value", "Type"});
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    tree->setColumnWidth(kNameColumn, 140);
    tree->setColumnWidth(kValueColumn, 140);
    tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    connect(tree, &QTreeWidget::itemExpanded, this, &CKSVariablesBar::OnExpanded);
    // The key is the expression, "#", then the page's first element or -1 for a non-page row, the
    // same form OnExpanded records; e.g. the page starting at element 100 of "a" is "a#100".
    connect(tree, &QTreeWidget::itemCollapsed, this, [this, tree](QTreeWidgetItem* item) {
        m_open[tree].erase(S(item->data(0, kExpressionRole).toString()) + "#" +
                           std::to_string(item->data(0, kPageRole).isNull() ? -1 : item->data(0, kPageRole).toInt()));
    });
    connect(tree, &QTreeWidget::itemChanged, this, &CKSVariablesBar::OnChanged);
    return tree;
}

void CKSVariablesBar::Ask(QTreeWidget* tree, QTreeWidgetItem* parent, int scope, const std::string& expression,
                          long first)
{
    KSVariablesRequest request;
    request.scope = static_cast<KSVariableScope>(scope);
    request.expression = expression;
    request.first = first;
    // The document's ticket keys the pending entry, so TakeAnswers can find where each answer
    // goes.
    m_pending[m_doc.Ask(request)] = Pending{tree, parent, expression, first};
}

void CKSVariablesBar::Refresh()
{
    // The rows stay until the new ones come, so that nothing flickers.
    m_pending.clear();
    Ask(m_locals, nullptr, static_cast<int>(KSVariableScope::Locals), "", 0);
    m_globalsStale = true;
    if (m_tabs->currentWidget() == m_globals)
        AskGlobals();
    m_raise(DC_VARIABLES);
}

void CKSVariablesBar::AskGlobals()
{
    m_globalsStale = false;
    Ask(m_globals, nullptr, static_cast<int>(KSVariableScope::Globals), "", 0);
}

void CKSVariablesBar::Clear()
{
    m_pending.clear();
    m_globalsStale = false;
    // m_filling keeps the itemChanged signals raised while clearing from reaching OnChanged as
    // edits.
    m_filling = true;
    m_locals->clear();
    m_globals->clear();
    m_filling = false;
}

void CKSVariablesBar::TakeAnswers()
{
    // Answers not yet done stay in m_pending for a later call; finished ones are erased before
    // drawing, so each is drawn at most once.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const KSVariablesAnswer answer = m_doc.Answer(it->first);
        if (!answer.done) {
            ++it;
            continue;
        }
        const Pending p = it->second;
        it = m_pending.erase(it);
        if (p.parent != nullptr) {
            // the row may have gone with a refresh meanwhile
            bool alive = false;
            // The stored parent pointer may point to a row deleted by a refresh, so it is only
            // compared against the tree's live items, never dereferenced, until it is found.
            for (QTreeWidgetItemIterator w(p.tree); *w && !alive; ++w)
                alive = *w == p.parent;
            if (!alive)
                continue;
        }
        Fill(p.tree, p.parent, answer.rows);
    }
}

void CKSVariablesBar::Fill(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<KSVariableRow>& rows)
{
    // Set for the whole fill so that setting texts and flags does not reach OnChanged.
    m_filling = true;
    // The old children, usually the placeholder, are deleted before the new rows go in.
    if (parent != nullptr)
        qDeleteAll(parent->takeChildren());
    else
        tree->clear();
    std::vector<QTreeWidgetItem*> reopen;
    // The rows are made apart and go into the tree in one insertion: a
    // program's globals are thousands, and a row put into a shown tree
    // one at a time costs the tree's notices of each.
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const KSVariableRow& row : rows) {
        auto* item = new QTreeWidgetItem;
        items.append(item);
        item->setText(kNameColumn, Q(row.name));
        item->setText(kValueColumn, Q(row.value));
        item->setText(kTypeColumn, Q(row.type));
        item->setData(0, kExpressionRole, Q(row.expression));
        // values that changed since the last halt are red, as in the Watch window
        if (row.changed)
            item->setForeground(kValueColumn, Qt::red);
        // Rows lettered 'a' and 'r' are the ones that open; the other letters are editable in
        // place except 't'.
        const bool simple = row.letter != 'a' && row.letter != 'r';
        if (simple && row.letter != 't')
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        // With kVariablesPage at 100, a 250-element array gets three page rows, "[1 .. 100]",
        // "[101 .. 200]" and "[201 .. 250]", whose page role holds the 0-based first element 0,
        // 100 and 200; an array with no more children than a page opens directly through a
        // placeholder.
        if (row.letter == 'a' && row.children > kVariablesPage) {
            // an array opens into pages of 100 elements
            for (long first = 0; first < row.children; first += kVariablesPage) {
                auto* page = new QTreeWidgetItem(item);
                const long last = std::min(row.children, first + kVariablesPage);
                page->setText(kNameColumn, QString("[%1 .. %2]").arg(first + 1).arg(last));
                page->setData(0, kExpressionRole, Q(row.expression));
                page->setData(0, kPageRole, static_cast<int>(first));
                AddPlaceholder(page);
            }
        } else if (!simple && row.children > 0) {
            AddPlaceholder(item);
        }
        // Only non-page rows are reopened here, since only "#-1" keys are looked up.
        if (m_open[tree].count(row.expression + "#-1"))
            reopen.push_back(item);
    }
    if (parent != nullptr)
        parent->addChildren(items);
    else
        tree->addTopLevelItems(items);
    m_filling = false;
    // Expanding happens after insertion and after m_filling is cleared; each setExpanded fires
    // itemExpanded, and OnExpanded then asks for the children because the new row still has its
    // placeholder.
    for (QTreeWidgetItem* item : reopen)
        item->setExpanded(true);
}

void CKSVariablesBar::OnExpanded(QTreeWidgetItem* item)
{
    QTreeWidget* tree = item->treeWidget();
    const std::string expression = S(item->data(0, kExpressionRole).toString());
    const QVariant page = item->data(0, kPageRole);
    // The row is recorded as open even when its children are already there, so it reopens after
    // the next refresh.
    m_open[tree][expression + "#" + std::to_string(page.isNull() ? -1 : page.toInt())] = true;
    if (!HasPlaceholder(item))
        return;
    // A page row asks for children from its first element; any other row asks from element 0.
    Ask(tree, item, static_cast<int>(KSVariableScope::Children), expression, page.isNull() ? 0 : page.toInt());
    m_raise(DC_VARIABLES);
}

void CKSVariablesBar::OnChanged(QTreeWidgetItem* item, int column)
{
    if (m_filling || column != kValueColumn)
        return;
    std::string text = S(item->text(kValueColumn));
    // a hexadecimal form shown beside an Integer is not part of the value
    const std::size_t paren = text.find(" (0x");
    if (paren != std::string::npos)
        text.erase(paren);
    // Surrounding quotes are removed, so "\"abc\"" is sent as abc; a lone quote character is kept.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    m_edit(S(item->data(0, kExpressionRole).toString()), text);
}

// ---------------------------------------------------------------- Call Stack
CKSCallStackBar::CKSCallStackBar(CKSVariablesDoc& doc, std::function<void(int)> select, QWidget* parent)
    : QTreeWidget(parent), m_doc(doc), m_select(std::move(select))
{
    setColumnCount(3);
    setHeaderLabels({"Routine", "File", "Line"});
    setRootIsDecorated(false);
    setColumnWidth(0, 140);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // The top-level index is the frame's index from the innermost, as the Refresh loop below
        // adds frames in the document's order.
        m_select(indexOfTopLevelItem(item));
    });
}

void CKSCallStackBar::Refresh()
{
    clear();
    const std::vector<DexFrame> frames = m_doc.Frames();
    const int selected = m_doc.SelectedFrame();
    const bool selectable = m_doc.FramesSelectable();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, Q(frames[i].routine));
        item->setText(1, QFileInfo(Q(frames[i].file)).fileName());
        item->setText(2, QString::number(frames[i].line));
        // Bold is set on all three columns of the selected frame.
        if (static_cast<int>(i) == selected) {
            QFont bold = item->font(0);
            bold.setBold(true);
            for (int c = 0; c < 3; ++c)
                item->setFont(c, bold);
        }
        // without the target's frames only the halted routine can be shown
        if (!selectable && i > 0)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
}

// ---------------------------------------------------------------- Breakpoints
CKSBreakpointDialog::CKSBreakpointDialog(CKSBreakPointDoc& doc, std::uint32_t number, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_number(number)
{
    CKSBreakPoint bp;
    m_doc.GetNumber(number, bp);
    setWindowTitle(QString("Breakpoint %1 at %2:%3").arg(number).arg(QFileInfo(Q(bp.file)).fileName()).arg(bp.line));
    m_condition = new QLineEdit(Q(bp.condition), this);
    m_condition->setPlaceholderText("k = 1000 And Not gFlag");
    m_rule = new QComboBox(this);
    m_rule->addItems({"Always", "When the hit count is equal to", "When the hit count is at least",
                      "When the hit count is a multiple of"});
    // The combo's item order matches KSHitRule's values, with index 0 being Always.
    m_rule->setCurrentIndex(static_cast<int>(bp.hitRule));
    m_count = new QSpinBox(this);
    m_count->setRange(1, 1000000000);
    // The spin box starts at 1 because its range begins at 1, which replaces a target of 0 or
    // less.
    m_count->setValue(bp.hitTarget > 0 ? static_cast<int>(bp.hitTarget) : 1);
    m_count->setEnabled(bp.hitRule != KSHitRule::Always);
    // Index 0 is Always, which needs no count.
    connect(m_rule, &QComboBox::currentIndexChanged, this, [this](int i) { m_count->setEnabled(i != 0); });
    m_log = new QLineEdit(Q(bp.logMessage), this);
    m_log->setPlaceholderText("k = {k}, total {gTotal}");
    m_error = new QLabel(this);
    m_error->setStyleSheet("color: red");
    m_error->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow("Condition:", m_condition);
    form->addRow("Halt:", m_rule);
    form->addRow("Hit count:", m_count);
    form->addRow("Log message:", m_log);
    form->addRow(new QLabel(QString("Hit so far: %1").arg(bp.hits), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKSBreakpointDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKSBreakpointDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
}

bool CKSBreakpointDialog::Apply(std::string& error)
{
    // both texts are read before anything changes, so a refusal changes nothing
    KSLogMessage log;
    // An empty log message is not parsed and is written as empty.
    if (!m_log->text().isEmpty() && !log.Parse(S(m_log->text()), error)) {
        error = "Log message: " + error;
        return false;
    }
    KSCondition condition;
    // A condition that is only blanks skips the parse but is still written below as typed.
    if (!m_condition->text().trimmed().isEmpty() && !condition.Parse(S(m_condition->text()), error)) {
        error = "Condition: " + error;
        return false;
    }
    m_doc.SetCondition(m_number, S(m_condition->text()), error);
    m_doc.SetLogMessage(m_number, S(m_log->text()), error);
    m_doc.SetHitRule(m_number, static_cast<KSHitRule>(m_rule->currentIndex()), m_count->value());
    return true;
}

void CKSBreakpointDialog::accept()
{
    std::string error;
    // On a refusal the dialog stays open, showing the reason.
    if (!Apply(error)) {
        m_error->setText(Q(error));
        return;
    }
    QDialog::accept();
}

CKSBreakpointsBar::CKSBreakpointsBar(CKSBreakPointDoc& doc, std::function<void()> changed, QWidget* parent)
    : QTreeWidget(parent), m_doc(doc), m_changed(std::move(changed))
{
    setColumnCount(6);
    setHeaderLabels({"", "File", "Line", "Condition", "Hit count", "Log message"});
    setRootIsDecorated(false);
    setColumnWidth(kEnabledColumn, 28);
    // Only the check box column is forwarded, and not while Refresh is filling the tree.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (m_filling || column != kEnabledColumn)
            return;
        m_doc.Enable(item->data(0, kNumberRole).toUInt(), item->checkState(kEnabledColumn) == Qt::Checked);
        m_changed();
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ShowProperties(item->data(0, kNumberRole).toUInt()); });
}

void CKSBreakpointsBar::Refresh()
{
    m_filling = true;
    clear();
    for (const CKSBreakPoint& bp : m_doc.Records()) {
        // Breakpoints whose state counts as gone are not listed.
        if (KSBreakPointGone(bp.state))
            continue;
        auto* item = new QTreeWidgetItem(this);
        // The breakpoint's key is kept in the number role, which the check box, double click and
        // Delete handlers read back.
        item->setData(0, kNumberRole, bp.key);
        item->setCheckState(kEnabledColumn, bp.enabled ? Qt::Checked : Qt::Unchecked);
        item->setText(kFileColumn, QFileInfo(Q(bp.file)).fileName());
        item->setToolTip(kFileColumn, Q(bp.file));
        item->setText(kLineColumn, QString::number(bp.line));
        item->setText(kConditionColumn, Q(bp.condition));
        std::string hits = std::to_string(bp.hits);
        // For any rule other than Always, the hit count shows the rule's text beside it.
        if (bp.hitRule != KSHitRule::Always)
            hits += " (halts at " + KSHitRuleText(bp.hitRule, bp.hitTarget) + ")";
        item->setText(kHitsColumn, Q(hits));
        item->setText(kLogColumn, Q(bp.logMessage));
    }
    m_filling = false;
}

void CKSBreakpointsBar::ShowProperties(std::uint32_t number)
{
    CKSBreakPoint bp;
    // An unknown number opens no dialog.
    if (!m_doc.GetNumber(number, bp))
        return;
    CKSBreakpointDialog dialog(m_doc, number, this);
    // The list is redrawn and the change reported only when the dialog was accepted, i.e. after
    // Apply succeeded.
    if (dialog.exec() == QDialog::Accepted) {
        Refresh();
        m_changed();
    }
}

void CKSBreakpointsBar::keyPressEvent(QKeyEvent* event)
{
    // Delete removes the current row's breakpoint; every other key goes to the tree's own
    // handling.
    if (event->key() == Qt::Key_Delete && currentItem() != nullptr) {
        m_doc.RemoveNumber(currentItem()->data(0, kNumberRole).toUInt());
        Refresh();
        m_changed();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
