// The watch window: a docking bar with a small toolbar and the watch view,
// a list with the columns "Name" and "Value", one row per watch of the watch
// list and one empty row at the end where a new watch is typed.  The bar
// checks what the user types in place, hands it to the watch list, and asks
// the debug worker (through a function given by the main window) to bring the
// target up to date.  It draws the list again whenever Refresh() is called.
#pragma once

#include "project/KSProjectUI.h"

#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The watch list is only named here: the application's own documents and
// the debugger's share names this header must not bring together.
class CKSWatchDoc;
class QAction;
class QToolBar;

class CKSWatchView : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kNameColumn = 0;
    static constexpr int kValueColumn = 1;
    // The watch a row stands for (0 on the empty row).
    static constexpr int kKeyRole = Qt::UserRole;

    // Rows the window has room for without scrolling, by default.
    static constexpr int kDefaultRows = 8;

    explicit CKSWatchView(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    using QTreeWidget::edit;

    // Whether an in-place editor may open on a cell; the bar decides.
    std::function<bool(const QModelIndex&)> canEdit;

    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
    std::uint32_t KeyOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* EmptyRow() const;
    // The row of a watch; null when it has none.
    QTreeWidgetItem* RowOf(std::uint32_t key) const;

signals:
    // An in-place edit ended with a text (a cancelled one never comes here).
    void EditCommitted(quint32 key, int column, const QString& text, const QString& previous);
    // The editor closed, whether committed or cancelled.
    void EditorClosed();
    void RemoveRequested();
    void AddRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Typing on the selected empty row starts a new watch's name with what
    // was typed; the other rows are edited by a double click or F2.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
};

class CKSWatchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kEmptyEntry = "Entry must not be empty: %s\nResetting to previous value.";
    static constexpr const char* kEmptyValue = "Value must not be empty: %s\nResetting to previous value.";
    static constexpr const char* kInvalidValue = "Invalid value entry: %s\nResetting to previous value.";

    using MessageFunc = std::function<KSProjectUI::Answer(const std::string&, KSProjectUI::Buttons, KSProjectUI::Icon)>;

    // `numWVars` gives the project's number of watch variables, `message`
    // shows a message box, `raise` raises a command of the debug worker
    // (DC_WATCH_CHANGE, DC_REFRESH_WATCHES) and `activity` gives the
    // environment's activity state: the target is only asked while the
    // application is halted (3 or 4); at a halt the worker processes the
    // list anyway.
    CKSWatchBar(CKSWatchDoc& doc, std::function<int()> numWVars, MessageFunc message,
                std::function<void(int)> raise, std::function<int()> activity, QWidget* parent = nullptr);

    CKSWatchView* View() const { return m_view; }
    // "addWatch", "removeWatch", "updateAllWatches", "updateWatches".
    QAction* Action(const QString& name) const;

public slots:
    // Draws the list again from the watch list; values that differ from the
    // last drawing are shown in red.  Call it after watch results and halts.
    void Refresh();
    // Opens the editor on the empty row (or says that the list is full).
    void AddWatch();
    // Adds a watch for the name; false when refused.
    bool AddNamedWatch(const QString& name);
    void RemoveSelectedWatch();
    // Reads every watch again (command 16).
    void UpdateAllWatches();
    // Registers, deletes and writes what changed in the list (command 11).
    void UpdateWatches();
    // The checks of an in-place edit, then the change (key 0: the empty row).
    void CommitEdit(quint32 key, int column, const QString& text, const QString& previous);

private:
    bool Halted() const;
    void RaiseIfHalted(int command);
    void Message(const char* format, const QString& text);
    void UpdateActions();
    QAction* MakeAction(const QString& name, const QString& text, const char* texts);

    CKSWatchDoc& m_doc;
    std::function<int()> m_numWVars;
    MessageFunc m_message;
    std::function<void(int)> m_raise;
    std::function<int()> m_activity;
    CKSWatchView* m_view;
    QToolBar* m_toolBar;
    std::map<QString, QAction*> m_actions;
    std::map<std::uint32_t, std::string> m_shown;  // value texts of the last drawing
    bool m_refreshPending = false;
};
