// The help window: shows the page that a help macro names (the compile
// error pages), or the index of all compile errors.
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
    QString CurrentHtml() const;

private:
    QTextBrowser* m_browser;
};
