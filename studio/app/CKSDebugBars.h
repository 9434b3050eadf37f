// The debugger's windows beside the Watch window: the Variables window
// (Locals and Globals tabs, a tree whose arrays and records open one level
// at a time, arrays in pages of 100), the Call Stack window (a frame is
// selected by a double click) and the Breakpoints window (every breakpoint
// with its condition, hit count and log message, switched on and off in
// place, with a properties dialog).  They only draw and forward: the
// Variables document and the breakpoint list hold what they show, and the
// main window raises the worker's commands through the functions given.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CKSBreakPointDoc;
struct KSVariableRow;
class CKSVariablesDoc;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

class CKSVariablesBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNameColumn = 0;
    static constexpr int kValueColumn = 1;
    static constexpr int kTypeColumn = 2;
    static constexpr int kExpressionRole = Qt::UserRole;
    static constexpr int kPageRole = Qt::UserRole + 1;  // first element of a page row, -1 none

    // `raise` raises DC_VARIABLES; `edit` writes a value typed for an
    // expression (the quick watch edit) and reads the lists again after.
    CKSVariablesBar(CKSVariablesDoc& doc, std::function<void(int)> raise,
                    std::function<void(const std::string&, const std::string&)> edit, QWidget* parent = nullptr);

    QTreeWidget* Locals() const { return m_locals; }
    QTreeWidget* Globals() const { return m_globals; }
    QTabWidget* Tabs() const { return m_tabs; }

public slots:
    // A halt, or another frame: the locals are asked for again, and the
    // globals when their tab is shown, else when it is next shown (a
    // program's globals can be thousands of rows). The rows that were open
    // are opened again.
    void Refresh();
    // The worker answered DC_VARIABLES: the answers that came are drawn.
    void TakeAnswers();
    // The session ended: empty lists.
    void Clear();

private:
    void Ask(QTreeWidget* tree, QTreeWidgetItem* parent, int scope, const std::string& expression, long first);
    void AskGlobals();
    void Fill(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<KSVariableRow>& rows);
    void OnExpanded(QTreeWidgetItem* item);
    void OnChanged(QTreeWidgetItem* item, int column);
    QTreeWidget* MakeTree();

    struct Pending {
        QTreeWidget* tree;
        QTreeWidgetItem* parent;  // null: the top level
        std::string expression;   // of the parent; "" for the top level
        long first;
    };
    CKSVariablesDoc& m_doc;
    std::function<void(int)> m_raise;
    std::function<void(const std::string&, const std::string&)> m_edit;
    QTabWidget* m_tabs;
    QTreeWidget* m_locals;
    QTreeWidget* m_globals;
    std::map<std::uint32_t, Pending> m_pending;
    // expressions of the open rows, opened again after a refresh
    std::map<QTreeWidget*, std::map<std::string, bool>> m_open;
    bool m_filling = false;
    bool m_globalsStale = false;  // a halt came since the globals were asked for
};

class CKSCallStackBar : public QTreeWidget {
    Q_OBJECT
public:
    // `select` selects the frame (its index from the innermost).
    CKSCallStackBar(CKSVariablesDoc& doc, std::function<void(int)> select, QWidget* parent = nullptr);

public slots:
    // Draws the frames of the halt, the selected one marked.
    void Refresh();

private:
    CKSVariablesDoc& m_doc;
    std::function<void(int)> m_select;
};

// The properties of one breakpoint: condition, hit count rule, log message.
class CKSBreakpointDialog : public QDialog {
    Q_OBJECT
public:
    CKSBreakpointDialog(CKSBreakPointDoc& doc, std::uint32_t number, QWidget* parent = nullptr);
    // Applies what was typed; false (and the reason) when the breakpoint
    // list refuses the condition or the log message.
    bool Apply(std::string& error);

    QLineEdit* Condition() const { return m_condition; }
    QComboBox* HitRule() const { return m_rule; }
    QSpinBox* HitCount() const { return m_count; }
    QLineEdit* LogMessage() const { return m_log; }

    void accept() override;

private:
    CKSBreakPointDoc& m_doc;
    std::uint32_t m_number;
    QLineEdit* m_condition;
    QComboBox* m_rule;
    QSpinBox* m_count;
    QLineEdit* m_log;
    QLabel* m_error;
};

class CKSBreakpointsBar : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kEnabledColumn = 0;
    static constexpr int kFileColumn = 1;
    static constexpr int kLineColumn = 2;
    static constexpr int kConditionColumn = 3;
    static constexpr int kHitsColumn = 4;
    static constexpr int kLogColumn = 5;
    static constexpr int kNumberRole = Qt::UserRole;

    // `changed` tells the main window that the list changed (the target is
    // brought up to date while halted).
    CKSBreakpointsBar(CKSBreakPointDoc& doc, std::function<void()> changed, QWidget* parent = nullptr);

    // Opens the properties dialog of a breakpoint (also from the margin).
    void ShowProperties(std::uint32_t number);

public slots:
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CKSBreakPointDoc& m_doc;
    std::function<void()> m_changed;
    bool m_filling = false;
};
