/*
 * Shows help pages in a text browser whose links the window handles itself: each clicked link is
 * passed to ShowMacro as a macro, so the index's "KSCErr" links open error pages and the "index"
 * link on an error page goes the same way. Error pages come from the compiled-in help tables, and
 * routine pages come from RoutineDecls.
 */
#include "CKSHelpWindow.h"

#include "KSHelpPages.h"
#include "ksclib/kscroutinedoc.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

CKSHelpWindow::CKSHelpWindow(QWidget* parent) : QDialog(parent), m_browser(new QTextBrowser(this))
{
    setWindowTitle("KSStudio Help");
    resize(520, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    // Left to itself, the browser would try to load the link target; anchorClicked routes it to
    // ShowMacro instead.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        ShowMacro(url.toString().toStdString());
    });
}

bool CKSHelpWindow::ShowMacro(const std::string& macro)
{
    const KSHelpPage* page = KSFindHelpPage(KSHelpMacroErrorNumber(macro.c_str()));
    if (!page) {
        ShowIndex();
        return false;
    }
    m_browser->setHtml(QString::fromUtf8(page->html) +
                       "<p><a href=\"index\">All compiler errors</a></p>");
    setWindowTitle(QString("KSStudio Help - Compiler error %1").arg(page->number));
    return true;
}

void CKSHelpWindow::ShowIndex()
{
    QString html = "<html><body><h2>Compiler errors</h2><ul>";
    // Each entry links "KSCErr" followed by the page number, with the message HTML-escaped.
    for (int i = 0; i < kHelpPageCount; ++i)
        html += QString("<li><a href=\"KSCErr%1\">%1</a> %2</li>")
                    .arg(kHelpPages[i].number)
                    .arg(QString::fromUtf8(kHelpPages[i].message).toHtmlEscaped());
    html += "</ul></body></html>";
    m_browser->setHtml(html);
    setWindowTitle("KSStudio Help");
}

bool CKSHelpWindow::ShowRoutine(const QString& name)
{
    // The first declaration matching in any letter case wins; when none matches, the browser keeps
    // its page.
    for (const RoutineDecl& decl : RoutineDecls()) {
        if (name.compare(QString::fromUtf8(decl.name), Qt::CaseInsensitive) != 0)
            continue;
        m_browser->setHtml(QString::fromStdString(
            "<html><body>" + RoutineReferenceHtml(decl, FindRoutineDoc(decl.name), true) + "</body></html>"));
        setWindowTitle(QString("KSStudio Help - %1").arg(QString::fromUtf8(decl.name)));
        return true;
    }
    return false;
}

QString CKSHelpWindow::CurrentHtml() const { return m_browser->toHtml(); }
