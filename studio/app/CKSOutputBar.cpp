/*
 * Shows output documents as read-only text. Each view registers a listener on its document that
 * only emits a queued signal, so the text is read and drawn in ShowDocument on the window's
 * thread. The bar holds the build, debug and find views as tabs along its bottom, and it owns the
 * find document itself.
 */
#include "CKSOutputBar.h"

#include "core/CKSOutputDoc.h"
#include "KSQtUtil.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

CKSOutputView::CKSOutputView(CKSOutputDoc& doc, QWidget* parent)
    : QPlainTextEdit(parent), m_doc(doc)
{
    setReadOnly(true);
    setLineWrapMode(NoWrap);
    connect(this, &CKSOutputView::DocumentChanged, this, &CKSOutputView::ShowDocument,
            Qt::QueuedConnection);
    // The listener's id is kept so that the destructor can take it off the document again.
    m_listener = m_doc.AddListener([this] { emit DocumentChanged(); });
    ShowDocument();
}

void CKSOutputView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit LineActivated(textCursor().block().text());
}

CKSOutputView::~CKSOutputView() { m_doc.RemoveListener(m_listener); }

void CKSOutputView::ShowDocument()
{
    QString text = QString::fromUtf8(m_doc.GetText());
    text.replace("\r\n", "\n");
    // An unchanged text costs nothing, and m_shown must hold the same line ends as the widget for
    // the prefix test below to hold.
    if (text == m_shown)
        return;
    // Debug lines arrive one by one: only the new end is added.
    if (!m_shown.isEmpty() && text.startsWith(m_shown)) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(m_shown.size()));
    } else {
        setPlainText(text);
    }
    m_shown = text;
    // Each change scrolls to the newest lines at the bottom.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

CKSOutputBar::CKSOutputBar(CKSOutputDoc& build, CKSOutputDoc& debug, QWidget* parent)
    : QTabWidget(parent), m_build(new CKSOutputView(build, this)), m_debug(new CKSOutputView(debug, this))
{
    setTabPosition(South);
    addTab(m_build, "Build");
    addTab(m_debug, "Debug");
    m_findDoc = std::make_unique<CKSOutputDoc>();
    m_find = new CKSOutputView(*m_findDoc, this);
    m_find->setObjectName("FindOutput");
    addTab(m_find, "Find");
}

// The Find view goes before the document it shows.
CKSOutputBar::~CKSOutputBar() { delete m_find; }

void CKSOutputBar::SetOutputFont(const QFont& font)
{
    m_build->setFont(font);
    m_debug->setFont(font);
    m_find->setFont(font);
}

void CKSOutputBar::AppendDebugLine(const QString& line)
{
    CKSOutputDoc& doc = m_debug->Document();
    doc.Append(S(line));
    doc.EndLine();
}
