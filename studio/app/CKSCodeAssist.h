// The editor's code intelligence: completion lists, call tips, hover tool
// tips, go to definition, find references, the Outline window and errors
// shown as the user types.  Every answer comes from the window-free
// language service; this class only keeps the service's copy of the open
// texts in step with the editors and draws what it answers.
//
// What is asked while the user types (the check for errors after a pause,
// the outline, the list that opens by itself) goes to the language worker
// with a snapshot of the open texts, so that reading or compiling a large
// program never holds up the window; its answer comes back as a queued
// call and is drawn only when no edit has overtaken it.  The commands the
// user gives (Ctrl+Space, F12, Shift+F12, a hover, a call tip) are answered
// on the window thread from the service's own copy.
#pragma once

#include "lang/KSLangService.h"
#include "lang/KSLangWorker.h"

#include <QObject>
#include <QTreeWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CKSOutputDoc;
class CKSStudioView;
class QTimer;

class CKSCodeAssist : public QObject {
    Q_OBJECT
public:
    // The pause after the last change before the text is checked.
    static constexpr int kPauseMs = 500;
    // Characters of a name typed before the list opens by itself.
    static constexpr int kListAfter = 3;
    static constexpr int kErrorIndicator = 11;
    static constexpr int kWarningIndicator = 12;

    // What the assist needs of the main window.
    struct Host {
        std::function<std::vector<CKSStudioView*>()> views;
        std::function<CKSStudioView*()> activeView;
        // Opens a file and shows a position (line and column from 1).
        std::function<void(const std::string&, int, int)> show;
        std::function<std::string()> includeDirectories;
        std::function<std::string()> mainSource;
        // True while a debug session may show a variable's value on hover.
        std::function<bool()> debugging;
        // The "Find" tab's document and how to bring it to the front.
        std::function<CKSOutputDoc&()> findOutput;
        std::function<void()> showFindOutput;
    };

    CKSCodeAssist(Host host, QObject* parent = nullptr);
    ~CKSCodeAssist() override;

    // Follows an editor view from its creation.
    void Attach(CKSStudioView* view);
    // The Outline window's contents: the routines of the active file.
    QTreeWidget* Outline() const { return m_outline; }

    // ---- commands
    void Complete(CKSStudioView* view, bool explicitly = true);
    void ShowCallTip(CKSStudioView* view);
    bool GoToDefinition();
    // The uses of the name at the caret, as lines of the "Find" tab.
    int FindReferences();
    // Checks the view's text now instead of after the pause.
    void CheckNow(CKSStudioView* view);
    // Shows the active view's outline: at once when its text has not
    // changed since it was last read, else when the worker has read it.
    void RefreshOutline();

    kslang::CKSLangService& Service() { return m_service; }
    // True while the worker has a job, or an answer is on its way to the
    // window (tests wait for this).
    bool Working() const;

private:
    // Brings the service's copy of every open text up to date.
    void Sync();
    kslang::Position PositionOf(CKSStudioView* view, long offset) const;
    long OffsetOf(CKSStudioView* view, const kslang::Position& p) const;
    void OnCharAdded(CKSStudioView* view, int ch);
    void OnListSelection(CKSStudioView* view, const char* text);
    void OnDwell(CKSStudioView* view, int position, int x, int y);
    // The open texts as they are now, for the worker.
    kslang::LangSnapshot Snapshot();
    void OnAnswer(const kslang::LangAnswer& answer);
    void ShowDiagnostics(CKSStudioView* view, const std::vector<kslang::Diagnostic>& found);
    void ShowOutline(const std::vector<kslang::Symbol>& symbols);
    void ShowCompletion(CKSStudioView* view, const kslang::Completion& c, bool explicitly);
    void DrawCallTip(CKSStudioView* view, long at, const kslang::SignatureHelp& help);
    // Posts a job on the view's text as it is now; its ticket.
    std::uint64_t Ask(CKSStudioView* view, kslang::LangJobKind kind, const kslang::Position& position = {});

    Host m_host;
    kslang::CKSLangService m_service;
    QTreeWidget* m_outline;
    struct Tracked {
        quint64 changes = ~quint64(0);
        QTimer* timer = nullptr;
        long listStart = -1;  // where the word of an open completion list begins
        // The text last handed to the worker, and when it was taken.
        std::shared_ptr<const std::string> snapshot;
        quint64 snapshotChanges = ~quint64(0);
        // The check and the outline asked last.
        std::uint64_t checkTicket = 0;
        std::uint64_t outlineTicket = 0;
        // The outline of the text as it was at `outlineChanges`.
        std::vector<kslang::Symbol> outline;
        quint64 outlineChanges = ~quint64(0);
    };
    std::map<CKSStudioView*, Tracked> m_views;
    std::map<std::string, bool> m_synced;  // paths the service holds
    // The list asked of the worker as the user typed, and its view.
    std::uint64_t m_completeTicket = 0;
    CKSStudioView* m_completeView = nullptr;
    // The call tip asked last: its view and where the caret was.
    std::uint64_t m_tipTicket = 0;
    CKSStudioView* m_tipView = nullptr;
    long m_tipAt = -1;
    std::uint64_t m_ticket = 0;
    std::atomic<int> m_answersOnTheWay{0};
    // Last: stopped first, so that no answer comes while the rest goes.
    std::unique_ptr<kslang::CKSLangWorker> m_worker;
};
