// The help window: shows the page that a help macro names (the compile
// error pages), the index of all compile errors, or the reference page of
// a system routine.
#pragma once

#include <QDialog>

class QTextBrowser;

class CKSHelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit CKSHelpWindow(QWidget* parent = nullptr);
    // Shows the page of a help macro ("AL(\"KSCErr61\",...)"); the index
    // when the macro names no page.  False in that case.
    bool ShowMacro(const std::string& macro);
    void ShowIndex();
    // Shows the reference of the system routine `name` (any letter case);
    // false, showing nothing new, when no routine has that name.
    bool ShowRoutine(const QString& name);
    QString CurrentHtml() const;

private:
    QTextBrowser* m_browser;
};
