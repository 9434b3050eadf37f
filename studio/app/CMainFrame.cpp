#include "CMainFrame.h"

#include "CKSCodeAssist.h"
#include "CKSDebugSession.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "project/KSProfile.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMdiArea>
#include <QVBoxLayout>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

namespace {
// How long the window waits for a compiler still running when it goes.
constexpr int kCloseBuildMs = 10000;
}  // namespace

CMainFrame::MessageHook CMainFrame::s_messageHook;

// The icons shipped with the program live in a static library: their
// resources are registered by hand (outside any namespace, as Qt needs).
static void InitStudioResources() { Q_INIT_RESOURCE(ksstudio); }

CMainFrame::CMainFrame(CKSStudioApp& app)
    : m_app(app), m_commands(app.project, app.mru, *this),
      m_build(app.project, app.wrapper, *this), m_mdi(new QMdiArea(this)),
      m_recovery(KSRecoveryDirectory())
{
    InitStudioResources();
    setObjectName("MainFrame");
    resize(1000, 700);
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The find bar lies under the editor windows, inside the editor area.
    auto* editorArea = new QWidget(this);
    auto* editorLayout = new QVBoxLayout(editorArea);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(0);
    m_findBar = new CKSFindBar([this] { return ActiveView(); }, editorArea);
    editorLayout->addWidget(m_mdi, 1);
    editorLayout->addWidget(m_findBar);
    setCentralWidget(editorArea);
    CreateCodeAssist();
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
        m_assist->RefreshOutline();
        RefreshOpenFilesBar();
        m_findBar->Refresh();
        UpdateCaret();
        UpdateCommands();
    });

    CreateActions();
    CreateBars();
    CreateMenus();
    CreateToolBars();

    m_caretLabel = new QLabel(this);
    m_caretLabel->setObjectName("caretPosition");
    m_caretLabel->setMinimumWidth(120);
    statusBar()->addPermanentWidget(m_caretLabel);
    // The active file's line end, character set and typing mode.
    const std::pair<QLabel**, const char*> facts[] = {
        {&m_lineEndLabel, "lineEnd"}, {&m_charsetLabel, "charset"}, {&m_overwriteLabel, "overwrite"}};
    for (const auto& [label, name] : facts) {
        *label = new QLabel(this);
        (*label)->setObjectName(name);
        (*label)->setAlignment(Qt::AlignCenter);
        statusBar()->addPermanentWidget(*label);
    }
    m_connectedLabel = new QLabel(this);
    m_connectedLabel->setObjectName("connectedIndicator");
    m_connectedLabel->setMinimumWidth(80);
    m_connectedLabel->setAlignment(Qt::AlignCenter);
    statusBar()->addPermanentWidget(m_connectedLabel);
    for (int i = 0; i < 2; ++i) {
        m_linkLabels[i] = new QLabel(this);
        m_linkLabels[i]->setFixedWidth(28);
        m_linkLabels[i]->setAlignment(Qt::AlignCenter);
        statusBar()->addPermanentWidget(m_linkLabels[i]);
    }
    SetLinkIndication(false);
    SetConnected(false);
    statusBar()->showMessage("Ready");
    UpdateCaret();

    RestoreBarStates();
    m_watchDock->hide();

    KSProfile profile(m_app.ProfilePath());
    m_app.mru.Load(profile);
    FillRecentMenu();

    // Another start of the program brings this window to the front.
    connect(&m_app, &CKSStudioApp::InstanceRequest, this, [this] {
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        QTimer::singleShot(0, this, &CMainFrame::OnIdle);
    });

    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(kIdleMs);
    connect(m_idleTimer, &QTimer::timeout, this, &CMainFrame::OnIdle);
    m_idleTimer->start();
    m_linkTimer = new QTimer(this);
    m_linkTimer->setInterval(kLinkTimerMs);
    connect(m_linkTimer, &QTimer::timeout, this, [this] {
        if (!m_linkEnabled)
            return;
        for (int i = 0; i < 2; ++i)
            if (m_linkOn[i] && m_linkSince[i].elapsed() > kLinkIndicationMs) {
                m_linkOn[i] = false;
                m_linkLabels[i]->setStyleSheet(QString());
            }
    });
    m_linkTimer->start();
    m_recoveryTimer = new QTimer(this);
    m_recoveryTimer->setInterval(kRecoveryMs);
    connect(m_recoveryTimer, &QTimer::timeout, this, &CMainFrame::WriteRecoveryCopies);
    m_recoveryTimer->start();

    ConnectDebugSession();
    ApplyEditorSettings();
    UpdateCaption();
    UpdateCommands();
}

CMainFrame::~CMainFrame()
{
    // No compiler runs on after its window.
    WaitForBuildOrEnd(kCloseBuildMs);
    // The editor windows go with the window area; the bars they would
    // update may be gone by then.
    // (closed ones too: they wait for their deferred deletion)
    for (QMdiSubWindow* w : m_mdi->findChildren<QMdiSubWindow*>())
        disconnect(w, nullptr, this, nullptr);
    disconnect(m_mdi, nullptr, this, nullptr);
    // No simulator outlives the window, nor do its shared objects: it is
    // asked to end, and killed when it does not within its limit.
    disconnect(m_simulatorBar, nullptr, this, nullptr);
    m_simulatorBar->StopAndWait();
}

// ---------------------------------------------------------------- idle and state

void CMainFrame::CheckOutsideChanges(CKSStudioView* view)
{
    CFileWatch& watch = view->Watch();
    watch.Refresh();
    if (!watch.IsValid() || !watch.IsChanged())
        return;
    watch.ClearChanged();  // asked once per outside change
    const std::string path = view->Path();
    if (MessageBox("File \"" + path + "\" was modified\nfrom outside KSStudio. RELOAD?",
                   Buttons::YesNo, Icon::Question) != Answer::Yes)
        return;
    std::string error;
    if (!view->LoadFile(path, error))
        MessageBox("File \"" + path + "\" could not be loaded", Buttons::Ok, Icon::Exclamation);
}

void CMainFrame::OnIdle()
{
    if (m_shutDown || QApplication::activeModalWidget())
        return;
    for (CKSStudioView* view : Views())
        if (!view->Path().empty())
            CheckOutsideChanges(view);
    m_commands.OnIdle();
    if (!m_app.pendingFile.empty()) {
        const std::string path = m_app.pendingFile;
        m_app.pendingFile.clear();
        if (!OpenSourceDocument(path))
            MessageBox("File \"" + path + "\" could not be loaded", Buttons::Ok, Icon::Exclamation);
    }
    // A project handed over during a debug session waits for its end: the
    // session's files would be closed under it.
    if (!m_app.pendingProject.empty() && m_app.activity == kActivityIdle) {
        // One attempt: a project that cannot be opened is reported once, not
        // at every idle time.
        const std::string path = m_app.pendingProject;
        m_app.pendingProject.clear();
        OpenProjectPath(path);
    }
    UpdateCaption();
    UpdateCommands();
}

void CMainFrame::UpdateCommands()
{
    const int state = m_app.activity.State();
    const bool idle = state == kActivityIdle;
    const bool session = state == kActivityDebugging || state == kActivityHalted ||
                         state == kActivityBreakpointsChanged;
    const bool halted = state == kActivityHalted;
    const bool debugger = m_app.debugSession && m_app.debugSession->Running();
    const bool view = ActiveView() != nullptr;

    if (RecentMenuStale())
        FillRecentMenu();
    for (QAction* recent : m_recentMenu->actions())
        recent->setEnabled(idle);  // as Open Project
    Action("closeProject")->setEnabled(m_commands.CanClose(session));
    Action("saveProject")->setEnabled(m_commands.CanSave(session));
    Action("build")->setEnabled(idle);
    Action("helpOnError")->setEnabled(m_build.CanHelpOnError() && idle);
    for (const char* name : {"newProject", "openProject", "projectPreferences", "defaultProjectPreferences"})
        Action(name)->setEnabled(idle);
    for (const char* name : {"undo", "redo", "cut", "copy", "paste", "selectAll", "toggleBreakpoint"})
        Action(name)->setEnabled(view);
    // The compiler reads the saved files while it runs on its own thread:
    // nothing writes them (a save, or the question when closing) meanwhile.
    for (const char* name : {"saveFile", "saveFileAs", "closeFile"})
        Action(name)->setEnabled(view && state != kActivityBuilding);
    Action("removeBreakpoints")->setEnabled(m_app.breakpoints.Count() > 0);
    // The files of the program being debugged stay as the target runs them.
    const bool editable = view && !ActiveView()->isReadOnly();
    for (const char* name : {"toggleComment", "indentLines", "outdentLines", "duplicate", "moveLinesUp", "moveLinesDown"})
        Action(name)->setEnabled(editable);

    // Start/Run when idle or halted; break while the program runs; the
    // steps, run to cursor, set next statement and quick watch while it is
    // halted; stop, restart and erase during any session state.
    Action("startDebug")->setEnabled(debugger && (idle || halted));
    Action("breakDebug")->setEnabled(debugger && state == kActivityDebugging);
    Action("stopDebug")->setEnabled(debugger && session);
    Action("restartDebug")->setEnabled(debugger && (state == kActivityDebugging || halted));
    Action("eraseDebugData")->setEnabled(debugger && session);
    for (const char* name : {"stepInto", "stepOver", "stepOut"})
        Action(name)->setEnabled(debugger && halted);
    for (const char* name : {"runToCursor", "setNextStatement"})
        Action(name)->setEnabled(debugger && halted && view);
    Action("quickWatch")->setEnabled(debugger && halted);
    for (const char* name : {"addWatch", "removeWatch", "updateWatches", "catchErrors"})
        Action(name)->setEnabled(debugger);
    Action("catchErrors")->setChecked(m_app.project.GetCatchErrors());
}

void CMainFrame::UpdateCaption()
{
    const QString title = "KSStudio - " + Q(m_app.project.GetTitle()) +
                          (m_app.project.IsModified() ? " *" : "");
    if (windowTitle() != title)
        setWindowTitle(title);
}

void CMainFrame::UpdateCaret()
{
    CKSStudioView* view = ActiveView();
    m_caretLabel->setText(Q(KSCaretPositionText(view ? view->CaretLine() : 1, view ? view->CaretColumn() : 1)));
    m_lineEndLabel->setText(view ? view->LineEndText() : QString());
    m_charsetLabel->setText(view ? Q(view->Charset()) : QString());
    m_overwriteLabel->setText(view ? (view->overwriteMode() ? "Overwrite" : "Insert") : QString());
}

bool CMainFrame::RecentMenuStale() const
{
    const auto& entries = m_app.mru.Entries();
    const QList<QAction*> shown = m_recentMenu->actions();
    if (shown.size() != qsizetype(entries.size()))
        return true;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (shown[qsizetype(i)]->data().toInt() != entries[i].id || shown[qsizetype(i)]->text() != Q(entries[i].path))
            return true;
    return false;
}

void CMainFrame::FillRecentMenu()
{
    m_recentMenu->clear();
    for (const CProjectMRUList::Entry& e : m_app.mru.Entries()) {
        QAction* a = m_recentMenu->addAction(Q(e.path));
        a->setData(e.id);
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (m_app.activity != kActivityIdle)
                return;
            OpenRecentProject(id);
        });
    }
    m_recentMenu->setEnabled(!m_app.mru.Entries().empty());
}

// ---------------------------------------------------------------- closing

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && !m_shutDown && !m_closingDocuments) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(watched))
            if (auto* view = qobject_cast<CKSStudioView*>(sub->widget())) {
                if (!OfferToSave(view)) {
                    event->ignore();
                    return true;
                }
                DropRecoveryCopy(view);
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_shutDown) {
        event->accept();
        return;
    }
    if (!KSCanExit(m_app.activity)) {
        MessageBox(kExitRefusedText, Buttons::Ok, Icon::Exclamation);
        event->ignore();
        return;
    }
    if (!SaveModifiedDocuments()) {
        event->ignore();
        return;
    }
    ShutDown();
    event->accept();
}

void CMainFrame::ShutDown()
{
    m_shutDown = true;
    m_linkTimer->stop();
    m_idleTimer->stop();
    m_recoveryTimer->stop();
    SaveBarStates();
    WaitForBuildOrEnd(kCloseBuildMs);
    // A worker that does not end in time is left to the time-outs below
    // it: it holds copies of the project's settings and no reference to the
    // project, and the watch list is safe to empty under it.
    if (m_app.debugSession)
        m_app.debugSession->Stop();
    std::string error;
    if (!m_app.workspace.Save(m_app.ProfilePath(), error))
        MessageBox(error, Buttons::Ok, Icon::Exclamation);
    // The documents were offered for saving when the close began.
    CloseSourceDocuments();
    // The exit goes on whatever the answer.
    m_commands.CloseProject();
    m_app.watches.DeleteContents();
    m_watch->clear();
    m_mdi->closeAllSubWindows();
}
