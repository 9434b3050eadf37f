// The main window of KSStudio: the editor windows, the open files, output
// and watch bars, the menus and toolbars, the status bar, and the window
// side of every project, build and preference command.  Its code is kept
// by command group: CMainFrame.cpp (creation, idle work, closing),
// CMainFrameActions.cpp (commands, bars, menus), CMainFrameViews.cpp (views
// and windows), CMainFrameProject.cpp (project and build),
// CMainFrameDebug.cpp (debugging), CMainFrameSimulator.cpp and
// CMainFrameRecovery.cpp (recovery copies, the editor's zoom and status).
#pragma once

#include "CKSWatchBar.h"
#include "project/KSCWrapper.h"
#include "debugger/KSDebugWorker.h"
#include "project/KSProjectCommands.h"
#include "project/KSProjectUI.h"
#include "editor/KSSFormater.h"
#include "core/KSRecovery.h"

#include "CKSFindBar.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <future>
#include <thread>
#include <map>
#include <memory>

class CKSCodeAssist;
class CKSBreakpointsBar;
class CKSCallStackBar;
class CKSOpenFileBar;
class CKSVariablesBar;
class CKSOutputBar;
class CKSSimulatorBar;
class CKSStudioApp;
class CKSStudioView;
class CKSHelpWindow;
class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;

class CMainFrame : public QMainWindow, public KSProjectUI, public DebugResultView {
    Q_OBJECT
public:
    static constexpr const char* kBarStatesSection = "KSStudio.BarStates";
    static constexpr const char* kBarStatesError = "Toolbar states could not be loaded. Call support.";
    static constexpr int kIdleMs = 250;
    static constexpr int kLinkTimerMs = 187;
    static constexpr int kLinkIndicationMs = 250;

    explicit CMainFrame(CKSStudioApp& app);
    ~CMainFrame() override;

    // Answers in place of the dialogs, for tests and scripted use: a
    // message box hook gets every text the window would show.
    using MessageHook = std::function<Answer(const std::string&, Buttons, Icon)>;
    static MessageHook s_messageHook;
    // What the user chose for a recovered file; a hook answers in place of
    // the dialog (it gets the copy and the difference shown).
    enum class RecoveryChoice { Recover, Discard, Later };
    using RecoveryHook = std::function<RecoveryChoice(const KSRecoveryCopy&, const std::string&)>;
    static RecoveryHook s_recoveryHook;
    // How often modified documents are copied to the recovery folder.
    static constexpr int kRecoveryMs = 3000;

    // ---- KSProjectUI
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon) override;
    bool OpenFileDialog(const std::string& defaultExtension, const std::string& filter,
                        std::string& path) override;
    bool SaveFileDialog(const std::string& defaultExtension, const std::string& filter,
                        std::string& path) override;
    bool ShowProjectPreferences(CKSProjectDoc& doc, const std::string& title, bool defaultMode) override;
    std::string ActiveSourceDocument() override;
    bool OpenSourceDocument(const std::string& path) override;
    void ShowSourcePosition(const std::string& path, long line, int column) override;
    bool SaveModifiedDocuments() override;
    void CloseSourceDocuments() override;
    void RefreshOpenFilesBar() override;
    void SetWaitCursor(bool on) override;
    void ShowBuildOutput(const std::string& text) override;
    void ProjectOpened(const std::string& path) override;

    // ---- commands
    bool OpenProjectPath(const std::string& path);
    bool OpenRecentProject(int id);
    // Starts the build: the compiler runs on its own thread, the result
    // comes back to the window as a queued call.
    void Build();
    // True from Build's start until its result has been shown.
    bool BuildRunning() const { return m_buildThread.joinable(); }
    void HelpOnCompileError();
    // F1: the reference of the system routine whose name the caret is on.
    void HelpOnRoutine();
    // Start/Run Debugging: continues a halted session, or checks the main
    // source and the entry point and hands the start to the session service.
    void StartDebugging();
    // The other debug commands; each does nothing in a state that does not
    // allow it.
    void StopDebugging();
    void BreakDebugging();
    void RestartDebugging();
    // Step into, step over, step out while halted.
    void Step(int command);
    // Run to cursor and set next statement: the caret of the active view.
    void RunToCursor();
    void SetNextStatement();
    // Shows the value of `expression` in the Debug tab while halted.
    void QuickWatch(const std::string& expression);
    void EraseDebugData();
    // The watch window's changes: the watch list command (11) or the
    // refresh (16), raised at once while the program is halted; otherwise
    // the next halt takes the list as it is.
    void RaiseWatchCommand(int command);
    void SetErrorCatching(bool on);
    void ToggleBreakpoint();
    void RemoveAllBreakpoints();
    // Opens the Project Preferences at the debug page.
    void DebugPreferences();
    void WorkspacePreferences();
    void ApplyEditorSettings();
    // One pass of idle processing (outside changes, the pending project,
    // command enabling).
    void OnIdle();
    // Enables the commands by the activity state.
    void UpdateCommands();
    // The current position of the debugged program (empty file: none).
    void ShowExecPosition(const std::string& file, int line);
    // A halt reported by the session service: the file (as the debug
    // information names it) is opened and its line marked.
    void OnDebugPosition(const QString& file, int line, QChar state);
    // A result posted by the session service.
    void OnDebugResult(int command, int code);
    // The path of a source named by the debug information: as it is when
    // it exists, else found in the source and include directories.
    std::string ResolveSourcePath(const std::string& name) const;
    // Whether `path` is one of the files of the program being debugged.
    bool IsDebuggedFile(const std::string& path) const;
    // The end of a debug session: no current statement, editable views.
    void EndDebugSession();
    // The link indications of the status bar.
    void SetLinkIndication(bool enabled);
    void LinkActivity(int which);
    bool Connected() const { return m_connected; }
    QLabel* ConnectedLabel() const { return m_connectedLabel; }
    QLabel* LinkLabel(int which) const { return m_linkLabels[which & 1]; }

    // ---- DebugResultView
    void WriteLine(const std::string& line) override;
    void SetConnected(bool on) override;
    void ActivityAfterResult(KSActivityState to) override;
    void ShowOutputBar() override;
    void RaiseCommand(int command) override;
    void OpenEntryPoint() override;
    bool AskEditPreferences(const std::string& question) override;
    void OpenDebugPreferences() override;

    // ---- recovery: every modified document is copied to the recovery
    // folder every few seconds; a save or close removes its copy.
    void WriteRecoveryCopies();
    // Offers each copy a run before left behind (at start-up).
    void OfferRecoveredFiles();
    // SIGTERM, SIGHUP, log-out: copies every modified document and ends at
    // once, asking nothing; the copies stay for the next start.
    void EndAtOnce();
    const CKSRecoveryStore& RecoveryStore() const { return m_recovery; }
    // The editor font's zoom, in points added to the font's size.
    void SetZoom(int points);
    int Zoom() const { return m_zoom; }

    // ---- the session of a project file: its source windows (caret, first
    // line, folds) and its breakpoints are kept in the profile when the
    // project is left or KSStudio ends, and come back when it is opened.
    void StoreSession();
    const std::string& SessionProject() const { return m_sessionProject; }

    // ---- state, for the tests and the debugger's windows
    CKSStudioView* ActiveView() const;
    CKSStudioView* FindView(const std::string& path) const;
    std::vector<CKSStudioView*> Views() const;
    CKSOpenFileBar* OpenFilesBar() const { return m_openFiles; }
    CKSOutputBar* OutputBar() const { return m_output; }
    CKSFindBar* FindBar() const { return m_findBar; }
    // Completion, call tips, hover, go to definition, references, the
    // Outline window and errors as the user types.
    CKSCodeAssist* CodeAssist() const { return m_assist.get(); }
    QDockWidget* OutlineDock() const { return m_outlineDock; }
    // Find in Files: the project's main source (or the active source
    // without a project), each include it names, and the sources of
    // `folder` when not empty; the results go to the "Find" tab.  Returns
    // the number of matches.
    int FindInFiles(const std::string& text, const KSFindOptions& options, const std::string& folder);
    CKSSimulatorBar* SimulatorBar() const { return m_simulatorBar; }
    CKSWatchView* WatchView() const { return m_watch; }
    CKSVariablesBar* VariablesBar() const { return m_variablesBar; }
    CKSCallStackBar* CallStackBar() const { return m_callStackBar; }
    CKSBreakpointsBar* BreakpointsBar() const { return m_breakpointsBar; }
    // Selects a frame of the call stack while halted: the editor shows its
    // line, the Variables window its locals, the watches read it.
    void SelectFrame(int index);
    // The tooltip over a name while halted: its value, when the session
    // gives it (asked now, shown when the answer comes).
    void HoverName(CKSStudioView* view, const std::string& name, const QPoint& at);
    void TakeHoverAnswer();
    CKSWatchBar* WatchBar() const { return m_watchBar; }
    QLabel* CaretLabel() const { return m_caretLabel; }
    QLabel* LineEndLabel() const { return m_lineEndLabel; }
    QLabel* CharsetLabel() const { return m_charsetLabel; }
    QLabel* OverwriteLabel() const { return m_overwriteLabel; }
    QAction* Action(const QString& name) const;
    KSBuild& BuildCommand() { return m_build; }
    KSProjectCommands& ProjectCommands() { return m_commands; }
    CKSHelpWindow* HelpWindow();
    QMenu* RecentMenu() const { return m_recentMenu; }

public slots:
    // Shows the watch document's values (after the worker changed them).
    void RefreshWatches();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreateBars();
    void CreateCodeAssist();
    void RestoreBarStates();
    void SaveBarStates();
    void ShutDown();
    // Shows the result of the build that has just ended.
    void BuildEnded(const KSBuild::Outcome& outcome);
    // Waits at most `ms` for a running build's compiler to return. When it
    // does not, its partial outputs are removed and the process ends at
    // once: the window cannot go while the compiler still runs.
    void WaitForBuildOrEnd(int ms);
    // Makes the watch window tall enough for its default rows when the
    // layout left it shorter.
    void KeepWatchRowsInView();
    void UpdateCaption();
    void UpdateCaret();
    void FillRecentMenu();
    bool RecentMenuStale() const;
    CKSStudioView* CreateView();
    void AddView(CKSStudioView* view);
    bool SaveView(CKSStudioView* view, bool askName);
    bool OfferToSave(CKSStudioView* view);
    void CheckOutsideChanges(CKSStudioView* view);
    void OnViewBreakpoint(CKSStudioView* view, int line, bool on);
    void StartSimulator();
    void ConnectDebugSession();
    void MakeDebuggedViewsReadOnly();
    void OpenFile();
    CKSStudioView* NewFile();
    // The copy of a view, or its removal when the view is closed or saved
    // (not when KSStudio is ending at once).
    std::string RecoveryName(const CKSStudioView* view) const;
    void DropRecoveryCopy(CKSStudioView* view);
    void RecoverFile(const KSRecoveryCopy& copy);
    void FindInFilesDialog();
    void GoToLineDialog();
    // A "file(line)(column): " line of the output leads to its place.
    void JumpToOutputLine(const QString& line, bool diagnosticsOnly);
    QAction* Add(const QString& name, const QString& text, const char* statusText,
                 const QKeySequence& key, std::function<void()> handler);

    CKSStudioApp& m_app;
    CKSSFormater m_formater;
    KSProjectCommands m_commands;
    // The build's own flag of a compile under way; the activity state
    // moves through m_app.activity around it.
    KSBuild m_build;
    std::thread m_buildThread;
    std::future<void> m_buildDone;  // ready once the compiler has returned
    QMdiArea* m_mdi;
    CKSFindBar* m_findBar;
    CKSOpenFileBar* m_openFiles;
    CKSOutputBar* m_output;
    CKSWatchView* m_watch = nullptr;
    CKSWatchBar* m_watchBar = nullptr;
    QDockWidget* m_openFilesDock;
    QDockWidget* m_outputDock;
    QDockWidget* m_watchDock;
    std::unique_ptr<CKSCodeAssist> m_assist;
    QDockWidget* m_outlineDock = nullptr;
    CKSVariablesBar* m_variablesBar = nullptr;
    CKSCallStackBar* m_callStackBar = nullptr;
    CKSBreakpointsBar* m_breakpointsBar = nullptr;
    QDockWidget* m_variablesDock = nullptr;
    QDockWidget* m_callStackDock = nullptr;
    QDockWidget* m_breakpointsDock = nullptr;
    bool m_variablesEdit = false;  // a value typed in the Variables window is on its way
    int m_frameShown = 0;          // the frame the editor shows
    // the hover waiting for its value: ticket, view, place
    std::uint32_t m_hoverTicket = 0;
    CKSStudioView* m_hoverView = nullptr;
    QPoint m_hoverAt;
    QLabel* m_caretLabel;
    QLabel* m_lineEndLabel;
    QLabel* m_charsetLabel;
    QLabel* m_overwriteLabel;
    CKSRecoveryStore m_recovery;
    QTimer* m_recoveryTimer;
    // The change count of each view when it was last copied.
    std::map<const CKSStudioView*, quint64> m_copied;
    bool m_endingAtOnce = false;
    int m_zoom = 0;
    QLabel* m_linkLabels[2];
    QLabel* m_connectedLabel;
    bool m_connected = false;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    std::map<QString, QAction*> m_actions;
    QTimer* m_idleTimer;
    QTimer* m_linkTimer;
    bool m_linkEnabled = false;
    bool m_linkOn[2] = {false, false};
    QElapsedTimer m_linkSince[2];
    CKSHelpWindow* m_help = nullptr;
    CKSSimulatorBar* m_simulatorBar = nullptr;
    int m_untitled = 0;
    bool m_shutDown = false;
    bool m_closingDocuments = false;  // closing without the save question
    // The project file whose session the windows are (empty: none).
    std::string m_sessionProject;
};
