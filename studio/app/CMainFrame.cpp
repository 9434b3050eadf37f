#include "CMainFrame.h"

#include "CKSDebugSession.h"
#include "CKSEditorSheet.h"
#include "CKSHelpWindow.h"
#include "CKSOpenFileBar.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "KSDebugProject.h"
#include "KSPath.h"
#include "KSReturnCodes.h"
#include "KSProfile.h"
#include "KSQtUtil.h"
#include "KSSerialPorts.h"
#include "KSStudioApp.h"
#include "KSStudioTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <strings.h>

CMainFrame::MessageHook CMainFrame::s_messageHook;

// The icons shipped with the program live in a static library: their
// resources are registered by hand (outside any namespace, as Qt needs).
static void InitStudioResources() { Q_INIT_RESOURCE(ksstudio); }

namespace {

// Status bar text and tool tip from one "status\ntip" text.
void SetStatusTexts(QAction* action, const char* text)
{
    if (!text)
        return;
    const QString all = QString::fromUtf8(text);
    const int lf = all.indexOf('\n');
    action->setStatusTip(lf < 0 ? all : all.left(lf));
    if (lf >= 0)
        action->setToolTip(all.mid(lf + 1));
}

}  // namespace

CMainFrame::CMainFrame(CKSStudioApp& app)
    : m_app(app), m_commands(app.project, app.mru, *this),
      m_build(app.project, app.wrapper, *this, m_buildActivity), m_mdi(new QMdiArea(this))
{
    InitStudioResources();
    setObjectName("MainFrame");
    resize(1000, 700);
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
        RefreshOpenFilesBar();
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

    ConnectDebugSession();
    ApplyEditorSettings();
    UpdateCaption();
    UpdateCommands();
}

CMainFrame::~CMainFrame()
{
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

// ---------------------------------------------------------------- creation

QAction* CMainFrame::Add(const QString& name, const QString& text, const char* statusText,
                         const QKeySequence& key, std::function<void()> handler)
{
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    if (!key.isEmpty())
        action->setShortcut(key);
    SetStatusTexts(action, statusText);
    if (handler)
        connect(action, &QAction::triggered, this, [handler] { handler(); });
    m_actions[name] = action;
    return action;
}

QAction* CMainFrame::Action(const QString& name) const
{
    const auto it = m_actions.find(name);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions()
{
    // File
    Add("newProject", "&New Project...", "Create a new project with the default project as template.",
        {}, [this] { m_commands.NewProject(); UpdateCaption(); });
    Add("openProject", "&Open Project...", "Open a Project.", {}, [this] {
        m_commands.OpenProject();
        UpdateCaption();
    });
    Add("saveProject", "&Save Project", "Save the currently active Project.", {}, [this] {
        m_commands.SaveProject();
        UpdateCaption();
    });
    Add("closeProject", "&Close Project", "Close the currently active Project.", {}, [this] {
        m_commands.CloseProject();
        UpdateCaption();
    });
    Add("newFile", "New &File", "Create a new source file.\nNew File", QKeySequence::New,
        [this] { NewFile(); });
    Add("openFile", "&Open File...", "Open a source or include file.\nOpen File", QKeySequence::Open,
        [this] { OpenFile(); });
    Add("saveFile", "&Save File", "Save the active source file.\nSave File", QKeySequence::Save, [this] {
        if (CKSStudioView* v = ActiveView())
            SaveView(v, false);
    });
    Add("saveFileAs", "Save File &As...", "Save the active source file under a new name.",
        QKeySequence::SaveAs, [this] {
            if (CKSStudioView* v = ActiveView())
                SaveView(v, true);
        });
    Add("closeFile", "&Close File", "Close the active source file.", QKeySequence(Qt::CTRL | Qt::Key_F4),
        [this] {
            if (QMdiSubWindow* w = m_mdi->currentSubWindow())
                w->close();
        });
    Add("exit", "E&xit", "Quit the application.", QKeySequence::Quit, [this] { close(); });

    // Edit
    auto viewCall = [this](void (QsciScintilla::*f)()) {
        return [this, f] {
            if (CKSStudioView* v = ActiveView())
                (v->*f)();
        };
    };
    Add("undo", "&Undo", "Undo the last change.\nUndo", QKeySequence::Undo, viewCall(&QsciScintilla::undo));
    Add("redo", "&Redo", "Redo the change undone last.\nRedo", QKeySequence::Redo, viewCall(&QsciScintilla::redo));
    Add("cut", "Cu&t", "Cut the selection.\nCut", QKeySequence::Cut, viewCall(&QsciScintilla::cut));
    Add("copy", "&Copy", "Copy the selection.\nCopy", QKeySequence::Copy, viewCall(&QsciScintilla::copy));
    Add("paste", "&Paste", "Insert the clipboard.\nPaste", QKeySequence::Paste, viewCall(&QsciScintilla::paste));
    Add("selectAll", "Select &All", "Select the whole text.", QKeySequence::SelectAll, [this] {
        if (CKSStudioView* v = ActiveView())
            v->selectAll(true);
    });

    // Project and build
    Add("build", "&Build", "Build the current project.\nBuild (F7)", QKeySequence(Qt::Key_F7),
        [this] { Build(); });
    Add("projectPreferences", "&Project Preferences...", "Changes Project Settings", {}, [this] {
        // Without a project file the sheet edits the default project.
        const bool defaultMode = !m_app.project.IsProjectFile();
        ShowProjectPreferences(m_app.project,
                               defaultMode ? "Default Project Preferences" : "Project Preferences",
                               defaultMode);
    });
    Add("defaultProjectPreferences", "&Default Project Preferences...",
        "Changes Default Project Settings", {}, [this] { m_commands.DefaultProjectPreferences(); });
    Add("helpOnError", "Help on Compile &Error", "Show the help page of the last compile error.\nHelp on compile error",
        QKeySequence(Qt::SHIFT | Qt::Key_F1), [this] { HelpOnCompileError(); });
    Add("compilerErrors", "&Compiler Errors", "List every compiler error with its usual cause.", {},
        [this] {
            HelpWindow()->ShowIndex();
            HelpWindow()->show();
            HelpWindow()->raise();
        });

    // Debug: the session service carries them out; each is enabled by the activity state.
    Add("startDebug", "&Start/Run", "Load all debug information and step into program, run until break.\nStart/Run Debugging (F5)",
        QKeySequence(Qt::Key_F5), [this] { StartDebugging(); });
    Add("stopDebug", "S&top Debugging", "Stop the debug session.\nStop Debugging (Shift+F5)",
        QKeySequence(Qt::SHIFT | Qt::Key_F5), [this] { StopDebugging(); });
    Add("breakDebug", "&Break", "Halt the running program.\nBreak", QKeySequence(Qt::CTRL | Qt::Key_Pause),
        [this] { BreakDebugging(); });
    Add("restartDebug", "&Restart", "Start the debug session again at the entry point.\nRestart (Ctrl+Shift+F5)",
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5), [this] { RestartDebugging(); });
    Add("stepInto", "Step &Into", "Step into the next statement.\nStep Into (F11)",
        QKeySequence(Qt::Key_F11), [this] { Step(DC_STEP); });
    Add("stepOver", "Step &Over", "Step over the next statement.\nStep Over (F10)",
        QKeySequence(Qt::Key_F10), [this] { Step(DC_STEP_OVER); });
    Add("stepOut", "Step O&ut", "Run to the end of the current routine.\nStep Out (Shift+F11)",
        QKeySequence(Qt::SHIFT | Qt::Key_F11), [this] { Step(DC_STEP_OUT); });
    Add("runToCursor", "Run to &Cursor", "Run to the line of the caret.\nRun to Cursor (Ctrl+F10)",
        QKeySequence(Qt::CTRL | Qt::Key_F10), [this] { RunToCursor(); });
    Add("setNextStatement", "Set &Next Statement", "Continue at the line of the caret.\nSet Next Statement",
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F10), [this] { SetNextStatement(); });
    Add("quickWatch", "&Quick Watch...", "Quick Watch.\nQuick Watch", QKeySequence(Qt::SHIFT | Qt::Key_F9), [this] {
        CKSStudioView* v = ActiveView();
        const QString word = v ? v->wordAtLineIndex(v->CaretLine() - 1, v->CaretColumn() - 1) : QString();
        bool ok = false;
        const QString expression =
            QInputDialog::getText(this, "Quick Watch", "Expression:", QLineEdit::Normal, word, &ok).trimmed();
        if (ok && !expression.isEmpty())
            QuickWatch(S(expression));
    });
    Add("eraseDebugData", "&Erase Debug Data", "Unload the debug information and end the session.\nErase Debug Data",
        {}, [this] { EraseDebugData(); });
    Add("catchErrors", "Catch &Errors", "Halt when the program raises an error.\nCatch Errors", {}, {})
        ->setCheckable(true);
    connect(Action("catchErrors"), &QAction::triggered, this, [this](bool on) { SetErrorCatching(on); });
    Add("toggleBreakpoint", "&Toggle Breakpoint", "Toggle Breakpoint.\nToggle Breakpoint",
        QKeySequence(Qt::Key_F9), [this] { ToggleBreakpoint(); });
    Add("removeBreakpoints", "&Remove All Breakpoints", "Remove all breakpoints.\nRemove all breakpoints",
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9), [this] { RemoveAllBreakpoints(); });
    Add("addWatch", "&Add Watch", "Add a watch.\nAdd Watch", {}, {});
    Add("removeWatch", "Remove Watc&h", "Remove the currently selected  watch variable.\nRemove selected watch variable", {}, {});
    Add("updateWatches", "&Update Watches", "Update the registered Watches.\nUpdate Watches", {}, {});

    // Tools and windows
    Add("workspacePreferences", "&Workspace Preferences...", "Changes Workspace Preferences", {},
        [this] { WorkspacePreferences(); });
    Add("startSimulator", "Start &Simulator", "Start the instrument simulator on the project's output directory.\nStart Simulator",
        {}, [this] { StartSimulator(); });
    Add("stopSimulator", "Sto&p Simulator", "End the instrument simulator.\nStop Simulator", {},
        [this] {
            // Ending the simulator under a running session leaves the
            // debugger with a dead link; that is the user's call.
            const bool onSimulator = strcasecmp(m_app.project.GetDebugPort().c_str(), "ORVSim") == 0;
            if (m_app.activity >= kActivityDebugging && onSimulator &&
                MessageBox(kssim::kStopWhileDebugging, Buttons::YesNo, Icon::Question) != Answer::Yes)
                return;
            m_simulatorBar->Stop();
        });
    Add("cascade", "&Cascade", "Arrange the windows overlapped.", {}, [this] { m_mdi->cascadeSubWindows(); });
    Add("tile", "&Tile", "Arrange the windows side by side.", {}, [this] { m_mdi->tileSubWindows(); });
    Add("about", "&About KSStudio", "Show the program's version.", {}, [this] {
        QMessageBox::about(this, "About KSStudio", Q(KSAboutText(KSReleaseText(), KSBuildDate())));
    });
}

void CMainFrame::CreateBars()
{
    m_openFiles = new CKSOpenFileBar(this);
    connect(m_openFiles, &CKSOpenFileBar::ViewChosen, this, [this](CKSStudioView* view) {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            if (w->widget() == view) {
                m_mdi->setActiveSubWindow(w);
                view->setFocus();
            }
    });
    m_openFilesDock = new QDockWidget("Open Files", this);
    m_openFilesDock->setObjectName("OpenFilesBar");
    m_openFilesDock->setWidget(m_openFiles);
    m_openFilesDock->resize(300, 35);
    addDockWidget(Qt::TopDockWidgetArea, m_openFilesDock);

    m_output = new CKSOutputBar(m_app.buildOutput, m_app.debugOutput, this);
    // A diagnostic line "file(line)(column): error n, text" leads to its place.
    connect(m_output->BuildView(), &CKSOutputView::LineActivated, this, [this](const QString& line) {
        static const QRegularExpression diagnostic(R"(^(.+)\((\d+)\)\((\d+)\): (error|warning) )");
        const QRegularExpressionMatch m = diagnostic.match(line);
        if (m.hasMatch() && OpenSourceDocument(S(m.captured(1))))
            ShowSourcePosition(S(m.captured(1)), m.captured(2).toLong(), m.captured(3).toInt());
    });
    m_outputDock = new QDockWidget("Output", this);
    m_outputDock->setObjectName("OutputBar");
    m_outputDock->setWidget(m_output);
    m_outputDock->resize(300, 150);
    addDockWidget(Qt::BottomDockWidgetArea, m_outputDock);

    m_watchBar = new CKSWatchBar(
        m_app.watches, [this] { return int(m_app.project.GetNumWVars()); },
        [this](const std::string& text, Buttons buttons, Icon icon) { return MessageBox(text, buttons, icon); },
        [this](int command) { RaiseWatchCommand(command); }, [this] { return int(m_app.activity.State()); }, this);
    m_watch = m_watchBar->View();
    // The Debug menu's watch commands act on the bar.
    connect(Action("addWatch"), &QAction::triggered, m_watchBar, &CKSWatchBar::AddWatch);
    connect(Action("removeWatch"), &QAction::triggered, m_watchBar, &CKSWatchBar::RemoveSelectedWatch);
    connect(Action("updateWatches"), &QAction::triggered, m_watchBar, &CKSWatchBar::UpdateWatches);
    m_watchDock = new QDockWidget("Watch", this);
    m_watchDock->setObjectName("WatchBar");
    m_watchDock->setWidget(m_watchBar);
    m_watchDock->resize(300, 150);
    addDockWidget(Qt::RightDockWidgetArea, m_watchDock);
    resizeDocks({m_outputDock}, {150}, Qt::Vertical);

    // The simulator's display; it shows itself when the simulator starts.
    m_simulatorBar = new CKSSimulatorBar(this);
    addDockWidget(Qt::RightDockWidgetArea, m_simulatorBar);
    m_simulatorBar->hide();
    Action("stopSimulator")->setEnabled(false);
    connect(m_simulatorBar, &CKSSimulatorBar::OutputLine, m_output, &CKSOutputBar::AppendDebugLine);
    connect(m_simulatorBar, &CKSSimulatorBar::Started, this, [this] {
        Action("startSimulator")->setEnabled(false);
        Action("stopSimulator")->setEnabled(true);
        KeepWatchRowsInView();  // the two bars share the right side
    });
    connect(m_simulatorBar, &CKSSimulatorBar::Ended, this, [this](int status, bool crashed) {
        Action("startSimulator")->setEnabled(true);
        Action("stopSimulator")->setEnabled(false);
        if (!crashed && status == kssim::kNamesTakenStatus)
            MessageBox(kssim::kNamesTaken, Buttons::Ok, Icon::Exclamation);
    });
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    for (const char* name : {"newProject", "openProject", "saveProject", "closeProject"})
        file->addAction(Action(name));
    file->addSeparator();
    for (const char* name : {"newFile", "openFile", "saveFile", "saveFileAs", "closeFile"})
        file->addAction(Action(name));
    file->addSeparator();
    m_recentMenu = file->addMenu("Recently Used Projects");
    m_recentMenu->setObjectName("recentProjects");
    // A greyed submenu never opens: it is kept filled as the list changes
    // (UpdateCommands), not when it is about to show.
    FillRecentMenu();
    file->addSeparator();
    file->addAction(Action("exit"));

    QMenu* edit = menuBar()->addMenu("&Edit");
    for (const char* name : {"undo", "redo"})
        edit->addAction(Action(name));
    edit->addSeparator();
    for (const char* name : {"cut", "copy", "paste", "selectAll"})
        edit->addAction(Action(name));

    m_viewMenu = menuBar()->addMenu("&View");

    QMenu* project = menuBar()->addMenu("&Project");
    project->addAction(Action("build"));
    project->addSeparator();
    project->addAction(Action("projectPreferences"));
    project->addAction(Action("defaultProjectPreferences"));

    QMenu* debug = menuBar()->addMenu("&Debug");
    for (const char* name : {"startDebug", "breakDebug", "stopDebug", "restartDebug"})
        debug->addAction(Action(name));
    debug->addSeparator();
    for (const char* name : {"stepInto", "stepOver", "stepOut", "runToCursor", "setNextStatement"})
        debug->addAction(Action(name));
    debug->addSeparator();
    for (const char* name : {"toggleBreakpoint", "removeBreakpoints"})
        debug->addAction(Action(name));
    debug->addSeparator();
    for (const char* name : {"quickWatch", "addWatch", "removeWatch", "updateWatches"})
        debug->addAction(Action(name));
    debug->addSeparator();
    debug->addAction(Action("catchErrors"));
    debug->addAction(Action("eraseDebugData"));

    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addAction(Action("startSimulator"));
    tools->addAction(Action("stopSimulator"));
    tools->addAction(m_simulatorBar->toggleViewAction());
    tools->addSeparator();
    tools->addAction(Action("workspacePreferences"));

    QMenu* window = menuBar()->addMenu("&Window");
    window->addAction(Action("cascade"));
    window->addAction(Action("tile"));

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(Action("helpOnError"));
    help->addAction(Action("compilerErrors"));
    help->addSeparator();
    help->addAction(Action("about"));
}

void CMainFrame::CreateToolBars()
{
    struct Bar {
        const char* name;
        const char* title;
        std::vector<const char*> actions;
    } bars[] = {
        {"StandardBar", "Standard", {"newFile", "openFile", "saveFile", "openProject", "saveProject"}},
        {"EditBar", "Edit", {"cut", "copy", "paste", "undo", "redo"}},
        {"BuildBar", "Build", {"build", "helpOnError"}},
        {"DebugBar", "Debug",
         {"startDebug", "breakDebug", "stopDebug", "restartDebug", "stepInto", "stepOver", "stepOut", "runToCursor",
          "toggleBreakpoint", "quickWatch"}},
    };
    // Icons of the desktop's theme where it has them, else the style's own.
    const std::pair<const char*, std::pair<const char*, QStyle::StandardPixmap>> icons[] = {
        {"newFile", {"document-new", QStyle::SP_FileIcon}},
        {"openFile", {"document-open", QStyle::SP_DialogOpenButton}},
        {"saveFile", {"document-save", QStyle::SP_DialogSaveButton}},
        {"openProject", {"folder-open", QStyle::SP_DirOpenIcon}},
        {"saveProject", {"document-save-all", QStyle::SP_DriveHDIcon}},
        {"undo", {"edit-undo", QStyle::SP_ArrowBack}},
        {"redo", {"edit-redo", QStyle::SP_ArrowForward}},
        {"build", {"run-build", QStyle::SP_BrowserReload}},
        {"helpOnError", {"help-contextual", QStyle::SP_MessageBoxQuestion}},
        {"startDebug", {"debug-run", QStyle::SP_MediaPlay}},
        {"restartDebug", {"view-refresh", QStyle::SP_BrowserReload}},
        {"breakDebug", {"media-playback-pause", QStyle::SP_MediaPause}},
        {"stopDebug", {"process-stop", QStyle::SP_MediaStop}},
        {"stepInto", {"debug-step-into", QStyle::SP_ArrowDown}},
        {"stepOver", {"debug-step-over", QStyle::SP_ArrowRight}},
        {"stepOut", {"debug-step-out", QStyle::SP_ArrowUp}},
        {"runToCursor", {"debug-run-cursor", QStyle::SP_MediaSeekForward}},
        {"toggleBreakpoint", {"media-record", QStyle::SP_DialogNoButton}},
        {"quickWatch", {"zoom-in", QStyle::SP_FileDialogContentsView}},
    };
    for (const auto& [name, icon] : icons)
        Action(name)->setIcon(QIcon::fromTheme(icon.first, style()->standardIcon(icon.second)));
    // The style has no pictures for these: the program brings its own.
    for (const char* name : {"cut", "copy", "paste"}) {
        const QString theme = QString("edit-") + name;
        Action(name)->setIcon(QIcon::fromTheme(theme, QIcon(":/icons/" + theme + ".xpm")));
    }
    for (const Bar& b : bars) {
        QToolBar* bar = addToolBar(b.title);
        bar->setObjectName(b.name);
        for (const char* name : b.actions)
            bar->addAction(Action(name));
        if (QString(b.name) == "EditBar")
            bar->toggleViewAction()->setStatusTip("Show or hide the edit toolbar");
        m_viewMenu->addAction(bar->toggleViewAction());
    }
    m_viewMenu->addSeparator();
    for (QDockWidget* dock : {m_openFilesDock, m_outputDock, m_watchDock})
        m_viewMenu->addAction(dock->toggleViewAction());
}

void CMainFrame::RestoreBarStates()
{
    KSProfile profile(m_app.ProfilePath());
    const std::string state = profile.GetString(kBarStatesSection, "State", "");
    const std::string geometry = profile.GetString(kBarStatesSection, "Geometry", "");
    if (!geometry.empty())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));
    // Nothing stored yet (the first start) is no failure.
    if (state.empty())
        return;
    if (!restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state))))
        MessageBox(kBarStatesError, Buttons::Ok, Icon::Exclamation);
}

void CMainFrame::SaveBarStates()
{
    KSProfile profile(m_app.ProfilePath());
    profile.WriteString(kBarStatesSection, "State", saveState().toBase64().toStdString());
    profile.WriteString(kBarStatesSection, "Geometry", saveGeometry().toBase64().toStdString());
    m_app.mru.Save(profile);
    if (!profile.Save())
        MessageBox(profile.GetLastError(), Buttons::Ok, Icon::Exclamation);
}

// ---------------------------------------------------------------- KSProjectUI

KSProjectUI::Answer CMainFrame::MessageBox(const std::string& text, Buttons buttons, Icon icon)
{
    if (s_messageHook)
        return s_messageHook(text, buttons, icon);
    QMessageBox box(this);
    box.setWindowTitle("KSStudio");
    box.setText(Q(text));
    switch (icon) {
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Icon::Stop: box.setIcon(QMessageBox::Critical); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::None: break;
    }
    switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

bool CMainFrame::OpenFileDialog(const std::string&, const std::string& filter, std::string& path)
{
    const QString chosen = QFileDialog::getOpenFileName(this, "Open", Q(path), KSQtFileFilter(filter));
    if (chosen.isEmpty())
        return false;
    path = S(chosen);
    return true;
}

bool CMainFrame::SaveFileDialog(const std::string& defaultExtension, const std::string& filter,
                                std::string& path)
{
    QFileDialog dialog(this, "Save As", Q(path), KSQtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(Q(defaultExtension));
    if (!path.empty())
        dialog.selectFile(Q(path));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = S(dialog.selectedFiles().first());
    return true;
}

bool CMainFrame::ShowProjectPreferences(CKSProjectDoc& doc, const std::string& title, bool defaultMode)
{
    CKSPreferencesSheet sheet(doc, defaultMode, m_app.ProfilePath(), KSListSerialPorts(), this);
    sheet.setWindowTitle(Q(title));
    sheet.onApplied = [this] { UpdateCaption(); };
    return sheet.exec() == QDialog::Accepted;
}

std::string CMainFrame::ActiveSourceDocument()
{
    CKSStudioView* view = ActiveView();
    return view ? view->Path() : std::string();
}

CKSStudioView* CMainFrame::ActiveView() const
{
    QMdiSubWindow* w = m_mdi->currentSubWindow();
    return w ? qobject_cast<CKSStudioView*>(w->widget()) : nullptr;
}

std::vector<CKSStudioView*> CMainFrame::Views() const
{
    std::vector<CKSStudioView*> views;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* v = qobject_cast<CKSStudioView*>(w->widget()))
            views.push_back(v);
    return views;
}

CKSStudioView* CMainFrame::FindView(const std::string& path) const
{
    if (path.empty())
        return nullptr;
    const QString wanted = QFileInfo(Q(path)).absoluteFilePath();
    for (CKSStudioView* v : Views())
        if (!v->Path().empty() && QFileInfo(Q(v->Path())).absoluteFilePath() == wanted)
            return v;
    return nullptr;
}

CKSStudioView* CMainFrame::CreateView()
{
    auto* view = new CKSStudioView(m_formater, m_app.breakpoints);
    KSApplyEditorSettings(m_app.workspace.settings, *view);
    connect(view, &CKSStudioView::TitleChanged, this, [this, view] {
        view->setWindowTitle(Q(view->Title()));
        m_openFiles->Update(view);
    });
    connect(view, &CKSStudioView::CaretMoved, this, &CMainFrame::UpdateCaret);
    connect(view, &CKSStudioView::BreakpointToggled, this,
            [this, view](int line, bool on) { OnViewBreakpoint(view, line, on); });
    return view;
}

void CMainFrame::AddView(CKSStudioView* view)
{
    view->setWindowTitle(Q(view->Title()));
    QMdiSubWindow* sub = m_mdi->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
    sub->installEventFilter(this);
    connect(sub, &QObject::destroyed, this, [this, view] {
        m_openFiles->Remove(view);
        RefreshOpenFilesBar();
    });
    m_openFiles->Add(view);
    sub->showMaximized();
    m_mdi->setActiveSubWindow(sub);
    view->setFocus();
    RefreshOpenFilesBar();
}

bool CMainFrame::OpenSourceDocument(const std::string& path)
{
    const std::string absolute = kspath::Absolute(path);
    if (CKSStudioView* open = FindView(absolute)) {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            if (w->widget() == open)
                m_mdi->setActiveSubWindow(w);
        RefreshOpenFilesBar();
        return true;
    }
    CKSStudioView* view = CreateView();
    std::string error;
    if (!view->LoadFile(absolute, error)) {
        delete view;
        return false;
    }
    // The files of the program being debugged stay as the target runs them.
    if (m_app.activity != kActivityIdle && IsDebuggedFile(absolute))
        view->setReadOnly(true);
    AddView(view);
    return true;
}

void CMainFrame::ShowSourcePosition(const std::string& path, long line, int column)
{
    CKSStudioView* view = FindView(path);
    if (!view)
        return;
    view->ShowPosition(int(line), column);
    view->setFocus();
    UpdateCaret();
}

bool CMainFrame::OfferToSave(CKSStudioView* view)
{
    if (!view->IsModifiedDoc())
        return true;
    const std::string name = view->Path().empty() ? view->windowTitle().toStdString() : view->Path();
    switch (MessageBox("Save changes to " + name + "?", Buttons::YesNoCancel, Icon::Exclamation)) {
    case Answer::Yes: return SaveView(view, false);
    case Answer::No: return true;
    default: return false;
    }
}

bool CMainFrame::SaveModifiedDocuments()
{
    for (CKSStudioView* view : Views())
        if (!OfferToSave(view))
            return false;
    return true;
}

void CMainFrame::CloseSourceDocuments()
{
    m_closingDocuments = true;
    for (QMdiSubWindow* w : m_mdi->subWindowList()) {
        if (auto* view = qobject_cast<CKSStudioView*>(w->widget()))
            m_openFiles->Remove(view);
        w->close();
    }
    m_closingDocuments = false;
    RefreshOpenFilesBar();
}

bool CMainFrame::SaveView(CKSStudioView* view, bool askName)
{
    std::string path = view->Path();
    if (askName || path.empty()) {
        if (path.empty())
            path = S(view->windowTitle()).substr(0, S(view->windowTitle()).find(' '));
        const bool include = QFileInfo(Q(path)).suffix().compare("ksi", Qt::CaseInsensitive) == 0;
        if (!SaveFileDialog(include ? "ksi" : "kss",
                            include ? "KSI Files (*.ksi)|*.ksi|All Files (*.*)|*.*||"
                                    : "KSS Files (*.kss)|*.kss|All Files (*.*)|*.*||",
                            path))
            return false;
    }
    std::string error;
    if (!view->SaveFile(path, error)) {
        MessageBox(error, Buttons::Ok, Icon::Exclamation);
        return false;
    }
    view->setWindowTitle(Q(view->Title()));
    m_openFiles->Update(view);
    return true;
}

void CMainFrame::RefreshOpenFilesBar() { m_openFiles->Refresh(ActiveView()); }

void CMainFrame::SetWaitCursor(bool on)
{
    // The compile itself, after the save questions: the window does not
    // draw again until it has ended.
    if (on && m_app.activity == kActivityBuilding) {
        statusBar()->showMessage("Building...");
        statusBar()->repaint();
    }
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CMainFrame::ShowBuildOutput(const std::string& text)
{
    m_app.buildOutput.SetText(text);
    m_output->setCurrentIndex(CKSOutputBar::kBuildTab);
    m_outputDock->show();
}

// ---------------------------------------------------------------- commands

bool CMainFrame::OpenProjectPath(const std::string& path)
{
    const bool ok = m_commands.OpenProjectPath(path);
    UpdateCaption();
    UpdateCommands();
    return ok;
}

bool CMainFrame::OpenRecentProject(int id)
{
    const bool ok = m_commands.OpenRecentProject(id);
    UpdateCaption();
    UpdateCommands();
    return ok;
}

void CMainFrame::Build()
{
    if (!m_app.activity.BeginBuild())
        return;
    for (CKSStudioView* view : Views())
        view->ClearBuildError();
    const bool ran = m_build.Build();
    m_app.activity.EndBuild();
    if (!ran)
        statusBar()->showMessage("Build not run", 5000);
    else if (m_build.LastCompileError() == 0)
        statusBar()->showMessage("Build finished without errors", 5000);
    else
        statusBar()->showMessage(QString("Build failed: error %1 in %2, line %3")
                                     .arg(m_build.LastCompileError())
                                     .arg(Q(kspath::FileName(m_build.ErrorFile())))
                                     .arg(m_build.ErrorLine()));
    if (ran && m_build.LastCompileError() != 0)
        if (CKSStudioView* view = FindView(m_build.ErrorFile()))
            view->ShowBuildError(int(m_build.ErrorLine()), KSBuildErrorMessage(m_build.Output()));
    UpdateCommands();
}

CKSHelpWindow* CMainFrame::HelpWindow()
{
    if (!m_help)
        m_help = new CKSHelpWindow(this);
    return m_help;
}

void CMainFrame::HelpOnCompileError()
{
    if (!m_build.CanHelpOnError() || m_app.activity != kActivityIdle)
        return;
    HelpWindow()->ShowMacro(m_build.HelpOnErrorMacro());
    HelpWindow()->show();
    HelpWindow()->raise();
}

void CMainFrame::StartDebugging()
{
    CKSProjectDoc& project = m_app.project;
    if (m_app.activity.Raise(DC_RUN)) {  // halted: go on
        RaiseCommand(DC_RUN);
        UpdateCommands();
        return;
    }
    if (!m_app.activity.Allows(DC_LOAD))
        return;
    if (!SaveModifiedDocuments())
        return;
    if (!project.IsProjectFile() || !project.HasDebugInfoPath()) {
        const std::string active = ActiveSourceDocument();
        std::string source = !active.empty() && active != project.GetMainSourcePath()
                                 ? active
                                 : project.GetMainSourcePath();
        if (!kspath::HasMainSourceExtension(source))
            source.clear();
        if (source.empty()) {
            MessageBox("No (valid) debug main source file specified.\n"
                       "A valid file must have the extension \"KSS\".",
                       Buttons::Ok, Icon::Exclamation);
            return;
        }
        project.SetMainSourcePath(source);
    }
    if (project.GetDebugEntryPoint().empty()) {
        // The answer leads to where the entry point is set.
        if (MessageBox("No application entrypoint specified.\nStart of debug session will be "
                       "terminated.\n\nEdit debug preferences?",
                       Buttons::YesNo, Icon::Question) == Answer::Yes)
            OpenDebugPreferences();
        return;
    }
    // Without a running session service the session cannot start: the
    // state stays idle, or exit would be refused for the rest of the run.
    if (!m_app.debugSession || !m_app.debugSession->Running()) {
        MessageBox("The debugger is not available in this version of KSStudio.", Buttons::Ok,
                   Icon::Information);
        return;
    }
    // The simulator's lines and the earlier sessions' stay above a rule.
    m_app.debugOutput.StartSection(kSessionRule);
    m_output->setCurrentIndex(CKSOutputBar::kDebugTab);
    m_outputDock->show();
    if (m_app.workspace.settings.watchBar) {
        m_watchDock->show();
        KeepWatchRowsInView();
    }
    // The load connects and, when it succeeds, raises the start itself.
    m_app.activity.Raise(DC_LOAD);
    RaiseCommand(DC_LOAD);
    UpdateCommands();
}

void CMainFrame::StopDebugging()
{
    if (m_app.activity.Raise(DC_STOP))
        RaiseCommand(DC_STOP);
}

void CMainFrame::BreakDebugging()
{
    if (m_app.activity.Raise(DC_HALT))
        RaiseCommand(DC_HALT);
}

void CMainFrame::RestartDebugging()
{
    if (!m_app.activity.Raise(DC_RESTART))
        return;
    RaiseCommand(DC_RESTART);
    UpdateCommands();
}

void CMainFrame::Step(int command)
{
    if (command != DC_STEP && command != DC_STEP_OVER && command != DC_STEP_OUT)
        return;
    // The program runs until the step's halt is reported.
    if (!m_app.activity.Raise(command))
        return;
    RaiseCommand(command);
    UpdateCommands();
}

void CMainFrame::RunToCursor()
{
    CKSStudioView* view = ActiveView();
    if (!view || view->Path().empty() || !m_app.activity.Allows(DC_RUN_TO_CURSOR))
        return;
    m_app.debugSession->SetCursor(view->Path(), view->CaretLine());
    m_app.activity.Raise(DC_RUN_TO_CURSOR);
    RaiseCommand(DC_RUN_TO_CURSOR);
    UpdateCommands();
}

void CMainFrame::SetNextStatement()
{
    CKSStudioView* view = ActiveView();
    if (!view || view->Path().empty() || !m_app.activity.Allows(DC_SET_NEXT))
        return;
    m_app.debugSession->SetCursor(view->Path(), view->CaretLine());
    m_app.activity.Raise(DC_SET_NEXT);
    RaiseCommand(DC_SET_NEXT);
}

void CMainFrame::QuickWatch(const std::string& expression)
{
    if (expression.empty() || !m_app.activity.Raise(DC_QUICK_WATCH))
        return;
    m_app.watches.SetQuickWatch(expression, "");
    ShowOutputBar();
    RaiseCommand(DC_QUICK_WATCH);
}

void CMainFrame::EraseDebugData()
{
    if (m_app.activity.Raise(DC_REMOVE))
        RaiseCommand(DC_REMOVE);
}

void CMainFrame::RaiseWatchCommand(int command)
{
    if (command != DC_WATCH_CHANGE && command != DC_REFRESH_WATCHES)
        return;
    if (m_app.activity.Raise(command))
        RaiseCommand(command);
    else
        RefreshWatches();
}

void CMainFrame::SetErrorCatching(bool on)
{
    m_app.project.SetCatchErrors(on);
    if (m_connected)
        RaiseCommand(DC_ERROR_CATCHING);
    UpdateCaption();
}

void CMainFrame::DebugPreferences() { OpenDebugPreferences(); }

// ---------------------------------------------------------------- debug results

void CMainFrame::ConnectDebugSession()
{
    CKSDebugSession* session = m_app.debugSession.get();
    if (!session)
        return;
    // The worker emits on its own thread: every connection is queued.
    connect(session, &CKSDebugSession::Result, this, &CMainFrame::OnDebugResult, Qt::QueuedConnection);
    connect(session, &CKSDebugSession::Line, this, [this](const QString& line) { WriteLine(S(line)); },
            Qt::QueuedConnection);
    connect(session, &CKSDebugSession::Position, this, &CMainFrame::OnDebugPosition, Qt::QueuedConnection);
    connect(session, &CKSDebugSession::LinkActivity, this, &CMainFrame::LinkActivity, Qt::QueuedConnection);
    connect(session, &CKSDebugSession::LinkConnected, this, &CMainFrame::SetLinkIndication,
            Qt::QueuedConnection);
}

void CMainFrame::OnDebugResult(int command, int code)
{
    if (m_shutDown)
        return;
    // What the load found goes into the project before anything reads it.
    if (command == DC_LOAD && m_app.debugSession)
        KSTakeLoadResults(m_app.debugSession->Results(), m_app.project);
    HandleDebugResult(command, std::uint16_t(code), m_app.watches, *this);
    switch (command) {
    case DC_LOAD:
        // The debugged files are known now: their views follow the target.
        if (code == 0)
            MakeDebuggedViewsReadOnly();
        break;
    default: break;
    }
    // The worker may have moved, set or dropped breakpoints and changed
    // watch values with any of these.
    switch (command) {
    case DC_NOTIFY:
    case DC_START:
    case DC_RESTART:
    case DC_BREAKPOINTS:
        for (CKSStudioView* view : Views())
            view->RefreshBreakpoints();
        RefreshWatches();
        break;
    case DC_STOP:
    case DC_EXITED:
    case DC_REMOVE:
    case DC_WATCH_CHANGE:
    case DC_REFRESH_WATCHES:
    case DC_QUICK_WATCH:
    case DC_SET_NEXT: RefreshWatches(); break;
    default: break;
    }
    UpdateCommands();
}

void CMainFrame::OnDebugPosition(const QString& file, int line, QChar)
{
    if (m_shutDown)
        return;
    const std::string path = ResolveSourcePath(S(file));
    m_app.workspace.SetExecPosition(KSExecPosition{path, line, 1});
    if (path.empty() || !OpenSourceDocument(path)) {
        ShowExecPosition("", 0);
        return;
    }
    ShowExecPosition(path, line);
    // The caret goes to the current statement, so that the commands that act
    // at the caret (breakpoint, run to cursor, quick watch) act where the
    // user looks.
    if (CKSStudioView* view = FindView(path)) {
        view->PlaceCaretOnStatement(line);
        UpdateCaret();
    }
}

std::string CMainFrame::ResolveSourcePath(const std::string& name) const
{
    if (name.empty())
        return {};
    std::string file = name;
    for (char& c : file)
        if (c == '\\')
            c = '/';
    if (QFileInfo(Q(file)).isAbsolute())
        return QFileInfo::exists(Q(file)) ? file : std::string();
    std::vector<std::string> dirs;
    const CKSProjectDoc& project = m_app.project;
    dirs.push_back(kspath::Directory(project.GetMainSourcePath()));
    dirs.push_back(project.GetSourcePath());
    const QStringList includes =
        Q(project.GetIncludePath()).split(QRegularExpression("[;:]"), Qt::SkipEmptyParts);
    for (const QString& d : includes)
        dirs.push_back(S(d));
    for (const std::string& dir : dirs) {
        if (dir.empty())
            continue;
        const QFileInfo info(QDir(Q(dir)), Q(file));
        if (info.isFile())
            return S(info.absoluteFilePath());
    }
    return {};
}

bool CMainFrame::IsDebuggedFile(const std::string& path) const
{
    const CKSProjectDoc& project = m_app.project;
    // The debug information may name the files with or without their directory.
    return project.ContainsDebugFile(path) || project.ContainsDebugFile(kspath::FileName(path));
}

void CMainFrame::MakeDebuggedViewsReadOnly()
{
    for (CKSStudioView* view : Views())
        if (!view->Path().empty() && IsDebuggedFile(view->Path()))
            view->setReadOnly(true);
}

void CMainFrame::WriteLine(const std::string& line)
{
    m_app.debugOutput.Append(line);
    m_app.debugOutput.EndLine();
}

void CMainFrame::SetConnected(bool on)
{
    m_connected = on;
    m_connectedLabel->setText(on ? "Connected" : "");
    m_connectedLabel->setToolTip(on ? "Connected to the debug target" : "No debug connection");
}

void CMainFrame::ActivityAfterResult(KSActivityState to)
{
    const bool ended = m_app.activity.Move(to) && to == kActivityIdle;
    if (ended) {
        // The next session shows the watch window as the user left it.
        m_app.workspace.settings.watchBar = m_watchDock->isVisible();
        EndDebugSession();
    }
    UpdateCommands();
}

void CMainFrame::ShowOutputBar()
{
    m_outputDock->show();
    m_output->setCurrentIndex(CKSOutputBar::kDebugTab);
}

void CMainFrame::RaiseCommand(int command)
{
    if (m_app.debugSession)
        m_app.debugSession->Raise(command);
}

void CMainFrame::OpenEntryPoint()
{
    // The entry point's routine in the main source or one of its include
    // files; without it the main source at its top.
    const std::string entry = m_app.project.GetDebugEntryPoint();
    std::vector<std::string> files{m_app.project.GetMainSourcePath()};
    const QRegularExpression declaration(
        "^\\s*(global\\s+)?(sub|function)\\s+" + QRegularExpression::escape(Q(entry)) + "\\b",
        QRegularExpression::CaseInsensitiveOption);
    for (const std::string& file : files) {
        QFile in(Q(file));
        if (entry.empty() || !in.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromLocal8Bit(in.readAll()).split('\n');
        for (int i = 0; i < lines.size(); ++i)
            if (declaration.match(lines[i]).hasMatch()) {
                if (OpenSourceDocument(file))
                    ShowSourcePosition(file, i + 1, 1);
                return;
            }
    }
    if (!files.front().empty())
        OpenSourceDocument(files.front());
}

bool CMainFrame::AskEditPreferences(const std::string& question)
{
    return MessageBox(question, Buttons::YesNo, Icon::Question) == Answer::Yes;
}

void CMainFrame::OpenDebugPreferences()
{
    const bool defaultMode = !m_app.project.IsProjectFile();
    CKSPreferencesSheet sheet(m_app.project, defaultMode, m_app.ProfilePath(), KSListSerialPorts(), this);
    sheet.setWindowTitle(defaultMode ? "Default Project Preferences" : "Project Preferences");
    sheet.Pages()->setCurrentIndex(sheet.Pages()->count() - 1);  // the debug page comes last
    sheet.onApplied = [this] { UpdateCaption(); };
    sheet.exec();
}

void CMainFrame::KeepWatchRowsInView()
{
    // Once the layout has placed the bars: only ever made taller, so a
    // height the user chose is kept.
    QTimer::singleShot(0, this, [this] {
        if (!m_watchDock->isVisible() || m_watchDock->isFloating())
            return;
        const int wanted = m_watchDock->sizeHint().height();
        if (m_watchDock->height() < wanted)
            resizeDocks({m_watchDock}, {wanted}, Qt::Vertical);
    });
}

void CMainFrame::RefreshWatches()
{
    if (m_watchBar)
        m_watchBar->Refresh();
}

void CMainFrame::ToggleBreakpoint()
{
    if (CKSStudioView* view = ActiveView())
        view->ToggleBreakpoint(view->CaretLine());
}

void CMainFrame::OnViewBreakpoint(CKSStudioView*, int, bool)
{
    // While halted the change goes to the target at once.
    if (m_app.activity.Raise(DC_BREAKPOINTS))
        RaiseCommand(DC_BREAKPOINTS);
    UpdateCommands();
}

void CMainFrame::RemoveAllBreakpoints()
{
    std::vector<std::pair<std::string, int>> all;
    m_app.breakpoints.ForEach([&all](CKSBreakPoint& r) { all.emplace_back(r.file, r.line); });
    for (const auto& [file, line] : all)
        m_app.breakpoints.Set(file, line, false);
    for (CKSStudioView* view : Views())
        view->RefreshBreakpoints();
    if (!all.empty())
        OnViewBreakpoint(nullptr, 0, false);
}

void CMainFrame::ApplyEditorSettings()
{
    const CKSEditorSettings& s = m_app.workspace.settings;
    for (CKSStudioView* view : Views())
        KSApplyEditorSettings(s, *view);
    m_output->SetOutputFont(KSQtFont(s.outputFont));
    m_watch->setFont(KSQtFont(s.wvarFont));
}

void CMainFrame::WorkspacePreferences()
{
    CKSEditorSheet sheet(m_app.workspace.settings, this);
    if (sheet.exec() != QDialog::Accepted)
        return;
    m_app.workspace.settings = sheet.Settings();
    ApplyEditorSettings();
}

void CMainFrame::NewFile()
{
    CKSStudioView* view = CreateView();
    view->setWindowTitle(QString("Untitled%1.kss").arg(++m_untitled));
    AddView(view);
}

void CMainFrame::OpenFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, "Open File", QString(),
        "Kestrel Files (*.kss *.ksi);;KSS Files (*.kss);;KSI Files (*.ksi);;All Files (*)");
    if (path.isEmpty())
        return;
    if (!OpenSourceDocument(S(path)))
        MessageBox("File \"" + S(path) + "\" could not be loaded", Buttons::Ok, Icon::Exclamation);
}

void CMainFrame::StartSimulator()
{
    if (m_simulatorBar->IsRunning()) {
        MessageBox(kssim::kRunningAlready, Buttons::Ok, Icon::Information);
        return;
    }
    kssim::LaunchInput input;
    input.programDirectory = S(QCoreApplication::applicationDirPath());
    input.pathVariable = qEnvironmentVariable("PATH").toStdString();
    input.outputDirectory = m_app.project.GetOutputPath();
    // The source a build would compile: the project's, else the active one.
    input.mainSource = m_build.SourceToCompile();
    input.workingDirectory = S(QDir::currentPath());
    input.hasNamespace = qEnvironmentVariableIsSet("KESTREL_IPC_NAMESPACE");
    input.ipcNamespace = qEnvironmentVariable("KESTREL_IPC_NAMESPACE").toStdString();
    kssim::Launch launch;
    std::string error;
    if (!kssim::Prepare(input, launch, error)) {
        MessageBox(error, Buttons::Ok, Icon::Exclamation);
        return;
    }
    m_simulatorBar->Start(launch);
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
    for (const char* name : {"saveFile", "saveFileAs", "closeFile", "undo", "redo", "cut", "copy",
                             "paste", "selectAll", "toggleBreakpoint"})
        Action(name)->setEnabled(view);
    Action("removeBreakpoints")->setEnabled(m_app.breakpoints.Count() > 0);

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

void CMainFrame::ShowExecPosition(const std::string& file, int line)
{
    for (CKSStudioView* view : Views())
        view->SetCurrentStatement(
            !file.empty() && strcasecmp(view->Path().c_str(), file.c_str()) == 0 ? line : 0);
}

void CMainFrame::EndDebugSession()
{
    m_app.workspace.SetExecPosition(KSExecPosition{});
    for (CKSStudioView* view : Views()) {
        view->SetCurrentStatement(0);
        view->setReadOnly(false);
    }
}

void CMainFrame::SetLinkIndication(bool enabled)
{
    m_linkEnabled = enabled;
    const char* texts[2] = {"RX", "TX"};
    for (int i = 0; i < 2; ++i) {
        m_linkOn[i] = false;
        m_linkLabels[i]->setText(enabled ? texts[i] : "");
        m_linkLabels[i]->setStyleSheet(QString());
    }
}

void CMainFrame::LinkActivity(int which)
{
    if (!m_linkEnabled || which < 0 || which > 1)
        return;
    m_linkOn[which] = true;
    m_linkSince[which].start();
    m_linkLabels[which]->setStyleSheet("background: #40c040; color: white;");
}

// ---------------------------------------------------------------- closing

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && !m_shutDown && !m_closingDocuments) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(watched))
            if (auto* view = qobject_cast<CKSStudioView*>(sub->widget()))
                if (!OfferToSave(view)) {
                    event->ignore();
                    return true;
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
    SaveBarStates();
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
