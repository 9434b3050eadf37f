// The output window: the tabs "Build" and "Debug", each a read-only view of
// its output document.  A document may change on any thread; its views are
// told through a queued signal and redraw on the window thread.
#pragma once

#include <QPlainTextEdit>
#include <QTabWidget>

#include <memory>

class CKSOutputDoc;

class CKSOutputView : public QPlainTextEdit {
    Q_OBJECT
public:
    CKSOutputView(CKSOutputDoc& doc, QWidget* parent = nullptr);
    ~CKSOutputView() override;
    CKSOutputDoc& Document() { return m_doc; }

signals:
    // Queued: emitted on the writer's thread, delivered on the window's.
    void DocumentChanged();
    // The user double-clicked a line.
    void LineActivated(const QString& line);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ShowDocument();

    CKSOutputDoc& m_doc;
    QString m_shown;  // the document's text as the view shows it
    int m_listener;
};

class CKSOutputBar : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kBuildTab = 0;
    static constexpr int kDebugTab = 1;
    static constexpr int kFindTab = 2;
    CKSOutputBar(CKSOutputDoc& build, CKSOutputDoc& debug, QWidget* parent = nullptr);
    ~CKSOutputBar() override;
    CKSOutputView* BuildView() const { return m_build; }
    CKSOutputView* DebugView() const { return m_debug; }
    // Find in Files' results, one line per match; the window's own.
    CKSOutputView* FindView() const { return m_find; }
    CKSOutputDoc& FindDocument() { return *m_findDoc; }
    void SetOutputFont(const QFont& font);

public slots:
    // A line for the "Debug" tab from any thread (the debug session
    // service's results).
    void AppendDebugLine(const QString& line);

private:
    CKSOutputView* m_build;
    CKSOutputView* m_debug;
    std::unique_ptr<CKSOutputDoc> m_findDoc;
    CKSOutputView* m_find;
};
