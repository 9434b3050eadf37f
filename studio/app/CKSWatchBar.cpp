/*
 * Shows the debugger's watch list as a two-column tree of names and values, with a toolbar and a
 * context menu, and turns the user's edits into changes of the watch document. CKSWatchView is the
 * tree: its delegate never writes an edit into a row but emits EditCommitted, Delete and Insert
 * become requests, and a trailing empty row with key 0 takes new watches. CKSWatchBar owns the
 * view and the actions, rebuilds every row from CKSWatchDoc in Refresh, and after a change asks
 * through the raise callback for a debugger command, only while the program is halted. A Refresh
 * that arrives while an editor is open waits until that editor closes.
 */
#include "CKSWatchBar.h"

#include "debugger/CKSWatchDoc.h"

#include "core/CKSWorkspaceDoc.h"
#include "debugger/KSDebugWorker.h"
#include "KSQtUtil.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QMenu>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// Hands the text of a finished edit to the bar instead of writing it into
// the row: the row only shows what the watch list holds.
class WatchDelegate : public QStyledItemDelegate {
public:
    // The view is both the parent and the receiver of the edit signals.
    explicit WatchDelegate(CKSWatchView* view) : QStyledItemDelegate(view), m_view(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        // Without a canEdit function every cell may be edited; with one, a false answer opens no
        // editor.
        if (m_view->canEdit && !m_view->canEdit(index))
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    // The model is ignored: the row changes only when the bar refreshes from the watch document.
    // Only line edits are handled.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            return;
        // The key always comes from the name column, 0 for the empty row; the cell's old text goes
        // along so messages can show it.
        const quint32 key = index.siblingAtColumn(CKSWatchView::kNameColumn).data(CKSWatchView::kKeyRole).toUInt();
        emit m_view->EditCommitted(key, index.column(), line->text(), index.data().toString());
    }

private:
    CKSWatchView* m_view;
};

// Searches linearly by key, skipping removed rows, and returns a copy of the row, not a reference
// into the document.
std::optional<WatchRow> FindRow(const CKSWatchDoc& doc, std::uint32_t key)
{
    for (WatchRow& row : doc.Rows())
        if (row.key == key && !KSWatchRemoved(row.state))
            return row;
    return std::nullopt;
}

// The two type codes whose value may be empty and whose shown value may carry quote marks, as
// CommitEdit treats them.
bool IsText(char type) { return type == 's' || type == 'c'; }

}  // namespace

// ---------------------------------------------------------------- the view

CKSWatchView::CKSWatchView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("WatchView");
    setColumnCount(2);
    setHeaderLabels({"Name", "Value"});
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed is narrowed by edit() below to the empty row's name cell.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setItemDelegate(new WatchDelegate(this));
    header()->setStretchLastSection(true);
    header()->resizeSection(kNameColumn, 120);
}

QSize CKSWatchView::sizeHint() const
{
    // A row counts at least the font height plus 4 pixels, or the first row's own hint when that
    // is larger. The height holds the header, kDefaultRows rows and both frame edges.
    const int row = std::max(fontMetrics().height() + 4, sizeHintForRow(0));
    const int height = header()->sizeHint().height() + kDefaultRows * row + 2 * frameWidth();
    return QSize(QTreeWidget::sizeHint().width(), height);
}

bool CKSWatchView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Typing opens an editor only on the empty row, always in its name column even when the value
    // cell is current; on any other row a typed key edits nothing. Double-click and the edit key
    // pass through unchanged.
    if (trigger == AnyKeyPressed) {
        QTreeWidgetItem* empty = EmptyRow();
        if (!empty || !index.isValid() || index.row() != indexOfTopLevelItem(empty))
            return false;
        return QTreeWidget::edit(index.siblingAtColumn(kNameColumn), trigger, event);
    }
    return QTreeWidget::edit(index, trigger, event);
}

std::uint32_t CKSWatchView::KeyOf(const QTreeWidgetItem* item) const
{
    // 0 stands for both no item and the empty row.
    return item ? item->data(kNameColumn, kKeyRole).toUInt() : 0;
}

QTreeWidgetItem* CKSWatchView::EmptyRow() const
{
    // The empty row is assumed to be the last one; Refresh always appends it last.
    return topLevelItemCount() > 0 ? topLevelItem(topLevelItemCount() - 1) : nullptr;
}

QTreeWidgetItem* CKSWatchView::RowOf(std::uint32_t key) const
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (KeyOf(topLevelItem(i)) == key)
            return topLevelItem(i);
    return nullptr;
}

void CKSWatchView::keyPressEvent(QKeyEvent* event)
{
    // Delete and Insert without modifiers become requests only while no editor is open, so inside
    // an editor they still edit the text.
    if (state() != QAbstractItemView::EditingState && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Delete) {
            emit RemoveRequested();
            return;
        }
        if (event->key() == Qt::Key_Insert) {
            emit AddRequested();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void CKSWatchView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTreeWidget::closeEditor(editor, hint);
    // Emitted after the base has closed the editor, so a pending refresh can follow.
    emit EditorClosed();
}

// ---------------------------------------------------------------- the bar

CKSWatchBar::CKSWatchBar(CKSWatchDoc& doc, std::function<int()> numWVars, MessageFunc message,
                         std::function<void(int)> raise, std::function<int()> activity, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_numWVars(std::move(numWVars)), m_message(std::move(message)),
      m_raise(std::move(raise)), m_activity(std::move(activity)), m_view(new CKSWatchView(this)),
      m_toolBar(new QToolBar(this))
{
    setObjectName("WatchBarWidget");
    m_toolBar->setObjectName("WatchToolBar");
    m_toolBar->setIconSize(QSize(16, 16));
    // Each text is "status tip\ntool tip", split by MakeAction.
    MakeAction("addWatch", "&Add Watch", "Add a watch.\nAdd Watch");
    MakeAction("removeWatch", "&Remove Watch",
               "Remove the currently selected  watch variable.\nRemove selected watch variable");
    MakeAction("updateAllWatches", "Update A&ll Watches", "Update all watch variables.\nUpdate all watch variables.");
    MakeAction("updateWatches", "&Update Watches", "Update the registered Watches.\nUpdate Watches");
    connect(Action("addWatch"), &QAction::triggered, this, [this] { AddWatch(); });
    connect(Action("removeWatch"), &QAction::triggered, this, &CKSWatchBar::RemoveSelectedWatch);
    connect(Action("updateAllWatches"), &QAction::triggered, this, &CKSWatchBar::UpdateAllWatches);
    connect(Action("updateWatches"), &QAction::triggered, this, &CKSWatchBar::UpdateWatches);

    // A theme icon name, with a standard style icon as the fallback when the theme has none.
    const std::pair<const char*, std::pair<const char*, QStyle::StandardPixmap>> icons[] = {
        {"addWatch", {"list-add", QStyle::SP_FileDialogNewFolder}},
        {"removeWatch", {"list-remove", QStyle::SP_DialogDiscardButton}},
        {"updateAllWatches", {"view-refresh", QStyle::SP_BrowserReload}},
        {"updateWatches", {"system-run", QStyle::SP_DialogApplyButton}},
    };
    for (const auto& [name, icon] : icons) {
        Action(name)->setIcon(QIcon::fromTheme(icon.first, style()->standardIcon(icon.second)));
        m_toolBar->addAction(Action(name));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_view);

    m_view->canEdit = [this](const QModelIndex& index) {
        const std::uint32_t key = index.siblingAtColumn(CKSWatchView::kNameColumn)
                                      .data(CKSWatchView::kKeyRole).toUInt();
        // The empty row's name cell takes a new watch. Its value cell never opens, because key 0
        // finds no row.
        if (index.column() == CKSWatchView::kNameColumn)
            return true;  // the empty row takes a new watch, the others a new name
        // A value is written while the application is halted, to a watch the target holds.
        const std::optional<WatchRow> row = key != 0 ? FindRow(m_doc, key) : std::nullopt;
        return row && row->state == WS_REGISTERED && Halted();
    };
    // The check may show a message box: not while the editor is still closing.
    connect(m_view, &CKSWatchView::EditCommitted, this, &CKSWatchBar::CommitEdit, Qt::QueuedConnection);
    // The pending refresh is queued so that it runs after the view has finished closing the
    // editor.
    connect(m_view, &CKSWatchView::EditorClosed, this, [this] {
        if (m_refreshPending)
            QMetaObject::invokeMethod(this, &CKSWatchBar::Refresh, Qt::QueuedConnection);
    });
    connect(m_view, &CKSWatchView::RemoveRequested, this, &CKSWatchBar::RemoveSelectedWatch);
    connect(m_view, &CKSWatchView::AddRequested, this, [this] { AddWatch(); });
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        // A double-click on the empty row's value cell opens its name cell instead.
        if (item == m_view->EmptyRow() && column != CKSWatchView::kNameColumn)
            m_view->editItem(item, CKSWatchView::kNameColumn);
    });
    connect(m_view, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A right-click first makes the row under the mouse current, so Remove Watch is enabled
        // for that row.
        if (QTreeWidgetItem* item = m_view->itemAt(pos))
            m_view->setCurrentItem(item);
        UpdateActions();
        QMenu menu(this);
        for (const char* name : {"addWatch", "removeWatch", "updateAllWatches", "updateWatches"})
            menu.addAction(Action(name));
        menu.exec(m_view->viewport()->mapToGlobal(pos));
    });

    // Builds the first rows, including the empty row, before the bar is shown.
    Refresh();
}

QAction* CKSWatchBar::MakeAction(const QString& name, const QString& text, const char* texts)
{
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    // "status tip\ntool tip"
    const QString all = QString::fromUtf8(texts);
    // Example: "Add a watch.\nAdd Watch" gives the status tip "Add a watch." and the tool tip "Add
    // Watch". Without a newline, both tips get the whole text.
    const int lf = all.indexOf('\n');
    action->setStatusTip(all.left(lf));
    action->setToolTip(all.mid(lf + 1));
    m_actions[name] = action;
    return action;
}

QAction* CKSWatchBar::Action(const QString& name) const
{
    const auto it = m_actions.find(name);
    // nullptr for a name that MakeAction never created.
    return it == m_actions.end() ? nullptr : it->second;
}

bool CKSWatchBar::Halted() const
{
    // Without an activity callback the program counts as idle. A halt with changed breakpoints
    // also counts as halted.
    const int state = m_activity ? m_activity() : kActivityIdle;
    return state == kActivityHalted || state == kActivityBreakpointsChanged;
}

void CKSWatchBar::RaiseIfHalted(int command)
{
    // Debugger commands are sent only while halted; otherwise the document change waits until the
    // next halt.
    if (Halted() && m_raise)
        m_raise(command);
}

void CKSWatchBar::Message(const char* format, const QString& text)
{
    std::string message = format;
    // Only the first "%s" is replaced; a format without one is shown as it stands.
    if (const auto at = message.find("%s"); at != std::string::npos)
        message.replace(at, 2, S(text));
    if (m_message)
        m_message(message, KSProjectUI::Buttons::Ok, KSProjectUI::Icon::Stop);
}

void CKSWatchBar::UpdateActions()
{
    const bool halted = Halted();
    // Remove needs a watch row; the empty row and no current row both give key 0.
    Action("removeWatch")->setEnabled(m_view->KeyOf(m_view->currentItem()) != 0);
    Action("updateAllWatches")->setEnabled(halted);
    Action("updateWatches")->setEnabled(halted);
}

void CKSWatchBar::Refresh()
{
    // Redrawing would take the open editor away; it is done when the edit ends.
    if (m_view->IsEditing()) {
        // m_refreshPending is read when the editor closes.
        m_refreshPending = true;
        return;
    }
    m_refreshPending = false;
    const std::uint32_t current = m_view->KeyOf(m_view->currentItem());
    // Tells the empty row being current apart from no current row, since both give key 0.
    const bool emptyCurrent = m_view->currentItem() != nullptr && current == 0;

    std::map<std::uint32_t, std::string> shown;
    QList<QTreeWidgetItem*> items;
    for (const WatchRow& row : m_doc.Rows()) {
        if (KSWatchRemoved(row.state))
            continue;
        auto* item = new QTreeWidgetItem(QStringList{Q(row.name), Q(row.value)});
        item->setData(CKSWatchView::kNameColumn, CKSWatchView::kKeyRole, row.key);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        const auto before = m_shown.find(row.key);
        // The value turns red when it differs from the one shown at the last refresh, and both are
        // non-empty. Example: "1" to "2" is red; "" to "2" is not.
        if (before != m_shown.end() && !before->second.empty() && before->second != row.value && !row.value.empty())
            item->setForeground(CKSWatchView::kValueColumn, QBrush(Qt::red));
        shown[row.key] = row.value;
        items.append(item);
    }
    auto* empty = new QTreeWidgetItem(QStringList{QString(), QString()});
    empty->setData(CKSWatchView::kNameColumn, CKSWatchView::kKeyRole, 0u);
    empty->setFlags(empty->flags() | Qt::ItemIsEditable);
    items.append(empty);
    // The previous values are replaced by this refresh's, so removed watches drop out and each
    // comparison looks back one refresh only.
    m_shown.swap(shown);

    // The rows are drawn anew where they stood: selecting the empty row
    // again must not scroll the first watches out of view.
    const int scrolled = m_view->verticalScrollBar()->value();
    // Signals are blocked so that clear and setCurrentItem fire no currentItemChanged;
    // UpdateActions is called at the end instead.
    const QSignalBlocker block(m_view);
    m_view->clear();
    m_view->addTopLevelItems(items);
    // The same row is selected again by key, or the empty row. With no current row before, current
    // is 0 and nothing is selected, even though RowOf(0) finds the empty row. Auto-scroll is off
    // so selecting does not move the view.
    if (QTreeWidgetItem* again = emptyCurrent ? empty : m_view->RowOf(current); again && (emptyCurrent || current)) {
        m_view->setAutoScroll(false);
        m_view->setCurrentItem(again);
        m_view->setAutoScroll(true);
    }
    m_view->verticalScrollBar()->setValue(scrolled);
    UpdateActions();
}

void CKSWatchBar::AddWatch()
{
    const auto rows = m_doc.Rows();
    const auto live = std::count_if(rows.begin(), rows.end(), [](const WatchRow& r) { return !KSWatchRemoved(r.state); });
    // Only live rows count against the limit. Otherwise the watch is added later, when the name
    // edit commits through CommitEdit and AddNamedWatch.
    if (live >= m_numWVars()) {
        Message(kWatchLimitMessage, QString());
        return;
    }
    m_view->setCurrentItem(m_view->EmptyRow());
    m_view->editItem(m_view->EmptyRow(), CKSWatchView::kNameColumn);
}

bool CKSWatchBar::AddNamedWatch(const QString& name)
{
    const std::string text = S(name.trimmed());
    // A name that is blank after trimming is dropped without a message.
    if (text.empty())
        return false;
    // The text serves as both arguments of Add, together with the limit; a refusal is reported
    // with the limit message.
    if (!m_doc.Add(text, text, m_numWVars())) {
        Message(kWatchLimitMessage, QString());
        return false;
    }
    RaiseIfHalted(DC_WATCH_CHANGE);
    Refresh();
    return true;
}

void CKSWatchBar::RemoveSelectedWatch()
{
    const std::uint32_t key = m_view->KeyOf(m_view->currentItem());
    // Nothing happens for the empty row or when the document refuses the removal.
    if (key == 0 || !m_doc.RemoveByKey(key))
        return;
    RaiseIfHalted(DC_WATCH_CHANGE);
    Refresh();
}

// Both only ask the debugger; the rows change when the document is updated.
void CKSWatchBar::UpdateAllWatches() { RaiseIfHalted(DC_REFRESH_WATCHES); }

void CKSWatchBar::UpdateWatches() { RaiseIfHalted(DC_WATCH_CHANGE); }

void CKSWatchBar::CommitEdit(quint32 key, int column, const QString& text, const QString& previous)
{
    // Key 0 is the empty row, and only its name cell adds a watch.
    if (key == 0) {
        if (column == CKSWatchView::kNameColumn)
            AddNamedWatch(text);
        return;
    }
    const std::optional<WatchRow> row = FindRow(m_doc, key);
    if (!row) {  // removed while the editor was open
        Refresh();
        return;
    }
    // An empty name is refused with the old text in the message, and an unchanged name is not
    // renamed. The refresh that follows puts back whatever the document holds.
    if (column == CKSWatchView::kNameColumn) {
        const QString name = text.trimmed();
        if (name.isEmpty())
            Message(kEmptyEntry, previous);
        else if (S(name) != row->name && m_doc.Rename(key, S(name)))
            RaiseIfHalted(DC_WATCH_CHANGE);
        Refresh();
        return;
    }
    // Only the text types may take an empty value.
    if (text.isEmpty() && !IsText(row->type)) {
        Message(kEmptyValue, previous);
        Refresh();
        return;
    }
    // A String is shown between double quote marks; typed back with them,
    // they are not part of the value.
    QString value = text;
    // Example: "abc" typed with its quote marks is stored as abc; a lone " (one character) is kept
    // as it is.
    if (IsText(row->type) && value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    // A value the document refuses is reported with the text as typed.
    if (m_doc.EditValueByKey(key, S(value)))
        RaiseIfHalted(DC_WATCH_CHANGE);
    else
        Message(kInvalidValue, text);
    // Every path ends in a refresh, so the cell shows the document's value rather than the
    // editor's text.
    Refresh();
}
