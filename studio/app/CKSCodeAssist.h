// The editor's code intelligence: completion lists, call tips, hover tool
// tips, go to definition, find references, the Outline window and errors
// shown as the user types.  Every answer comes from the window-free
// language service; this class only keeps the service's copy of the open
// texts in step with the editors and draws what it answers.
#pragma once

#include "lang/KSLangService.h"

#include <QObject>
#include <QTreeWidget>

#include <functional>
#include <map>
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
    void RefreshOutline();

    kslang::CKSLangService& Service() { return m_service; }

private:
    // Brings the service's copy of every open text up to date.
    void Sync();
    kslang::Position PositionOf(CKSStudioView* view, long offset) const;
    long OffsetOf(CKSStudioView* view, const kslang::Position& p) const;
    void OnCharAdded(CKSStudioView* view, int ch);
    void OnListSelection(CKSStudioView* view, const char* text);
    void OnDwell(CKSStudioView* view, int position, int x, int y);

    Host m_host;
    kslang::CKSLangService m_service;
    QTreeWidget* m_outline;
    struct Tracked {
        quint64 changes = ~quint64(0);
        QTimer* timer = nullptr;
        long listStart = -1;  // where the word of an open completion list begins
    };
    std::map<CKSStudioView*, Tracked> m_views;
    std::map<std::string, bool> m_synced;  // paths the service holds
};
