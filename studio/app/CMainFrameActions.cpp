// The main window's commands, bars, menus and tool bars, and the bar
// layout kept in the profile.
#include "CMainFrame.h"
#include "link/KSPorts.h"

#include "CKSCodeAssist.h"
#include "CKSHelpWindow.h"
#include "CKSOpenFileBar.h"
#include "CKSOutputBar.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "project/KSPath.h"
#include "CKSDebugBars.h"
#include "CKSDebugSession.h"
#include "project/KSProfile.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <QAction>
#include <QDockWidget>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>
#include <QToolBar>

#include <strings.h>

namespace {

// Status bar text and tool tip from one "status\ntip" text.
void SetStatusTexts(QAction* action, const char* text)
{
    if (!text)
        return;
    const QString all = QString::fromUtf8(text);
    // Only the first line feed splits the text. For example, "Undo the last change.\nUndo" gives
    // the status tip "Undo the last change." and the tool tip "Undo". A text without a line feed
    // sets only the status tip, so the tool tip stays Qt's default, taken from the action's text.
    const int lf = all.indexOf('\n');
    action->setStatusTip(lf < 0 ? all : all.left(lf));
    if (lf >= 0)
        action->setToolTip(all.mid(lf + 1));
}

}  // namespace

// ---------------------------------------------------------------- creation

QAction* CMainFrame::Add(const QString& name, const QString& text, const char* statusText,
                         const QKeySequence& key, std::function<void()> handler)
{
    // The action is parented to the main frame, so Qt deletes it with the window; m_actions only
    // indexes it by name for Action().
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    // Call sites pass {} for no shortcut; an empty sequence leaves the action without one instead
    // of clearing a default.
    if (!key.isEmpty())
        action->setShortcut(key);
    SetStatusTexts(action, statusText);
    // An empty handler connects nothing, so the caller can wire triggered itself, as catchErrors
    // and the three watch actions do. The frame is the connection's context, so the connection
    // ends when the frame is destroyed.
    if (handler)
        connect(action, &QAction::triggered, this, [handler] { handler(); });
    // Adding a second action under a name already used overwrites the entry, and Action() then
    // finds only the newer one.
    m_actions[name] = action;
    return action;
}

// Returns nullptr for a name never passed to Add. The creation functions below use the result
// without a check, so each name they look up must be added in CreateActions first.
QAction* CMainFrame::Action(const QString& name) const
{
    const auto it = m_actions.find(name);
    return it == m_actions.end() ? nullptr : it->second;
}

// CreateActions has to run before CreateBars, CreateMenus and CreateToolBars, which all look the
// actions up by name. Most editor commands fetch ActiveView() when triggered and do nothing
// without an open editor.
void CMainFrame::CreateActions()
{
    // File
    Add("newProject", "&New Project...", "Create a new project with the default project as template.",
        {}, [this] { m_commands.NewProject(); UpdateCaption(); });
    // Each project command refreshes the caption afterwards, success or not, since any of them may
    // have changed the current project.
    Add("openProject", "&Open Project...", "Open a Project.", {}, [this] {
        m_commands.OpenProject();
        UpdateCaption();
    });
    Add("saveProject", "&Save Project", "Save the currently active Project.", {}, [this] {
        // A new project, or one saved under another name, keeps its
        // session under the name it has now.
        if (m_commands.SaveProject() && !m_app.project.GetPathName().empty())
            m_sessionProject = kspath::Absolute(m_app.project.GetPathName());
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
    // SaveView's second argument asks for a new name: false here, true for Save As below.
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
            // Closing the subwindow, not deleting the view, lets the window's and view's close
            // handling run; without a current subwindow the command does nothing.
            if (QMdiSubWindow* w = m_mdi->currentSubWindow())
                w->close();
        });
    // close() goes through the frame's close event, so the frame's own close handling runs before
    // the application ends.
    Add("exit", "E&xit", "Quit the application.", QKeySequence::Quit, [this] { close(); });

    // Edit
    auto viewCall = [this](void (QsciScintilla::*f)()) {
        // The returned handler looks up the active view when it is triggered, not when the action
        // is made, so one action serves whichever editor is in front. f is a QsciScintilla member
        // applied to a CKSStudioView, so the view class derives from QsciScintilla.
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
    // selectAll takes a flag; true selects the whole text rather than clearing the selection.
    Add("selectAll", "Select &All", "Select the whole text.", QKeySequence::SelectAll, [this] {
        if (CKSStudioView* v = ActiveView())
            v->selectAll(true);
    });

    // Find, replace and go to
    Add("find", "&Find...", "Find text in the active source.\nFind (Ctrl+F)", QKeySequence::Find,
        [this] { m_findBar->Open(false); });
    Add("findNext", "Find &Next", "Find the next match.\nFind Next (F3)", QKeySequence(Qt::Key_F3),
        [this] { m_findBar->FindNext(); });
    Add("findPrevious", "Find Pre&vious", "Find the previous match.\nFind Previous (Shift+F3)",
        QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { m_findBar->FindPrevious(); });
    // Replace opens the same find bar as Find; only Open's argument differs, true here and false
    // for Find.
    Add("replace", "R&eplace...", "Replace text in the active source.\nReplace (Ctrl+H)",
        QKeySequence(Qt::CTRL | Qt::Key_H), [this] { m_findBar->Open(true); });
    Add("findInFiles", "Find in F&iles...", "Find text in the project's source and includes.\nFind in Files (Ctrl+Shift+F)",
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { FindInFilesDialog(); });
    Add("goToLine", "&Go to Line...", "Go to a line of the active source.\nGo to Line (Ctrl+G)",
        QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToLineDialog(); });
    Add("goToMatching", "Go to &Matching", "Go to the other end of the block or bracket at the caret.\nGo to Matching (Ctrl+])",
        QKeySequence(Qt::CTRL | Qt::Key_BracketRight), [this] {
            if (CKSStudioView* v = ActiveView())
                v->GoToMatching();
        });

    // Block editing of the selected lines; Tab and Shift+Tab in the editor
    // indent and outdent a selection of lines by themselves.
    auto editCall = [this](bool (CKSStudioView::*f)()) {
        // Same pattern as viewCall, for CKSStudioView members that return bool; the handler
        // discards the result.
        return [this, f] {
            if (CKSStudioView* v = ActiveView())
                (v->*f)();
        };
    };
    Add("toggleComment", "Togg&le Comment", "Comment or uncomment the selected lines.\nToggle Comment (Ctrl+/)",
        QKeySequence(Qt::CTRL | Qt::Key_Slash), editCall(&CKSStudioView::ToggleComment));
    // These two actions get no shortcut. The "\tTab" and "\tShift+Tab" in the texts only show the
    // key in the menu, because the editor handles those keys itself.
    Add("indentLines", "In&dent\tTab", "Indent the selected lines.\nIndent (Tab)", {}, [this] {
        if (CKSStudioView* v = ActiveView())
            v->IndentLines(false);
    });
    // IndentLines(true) outdents and IndentLines(false) indents; MoveLines below takes true for
    // up.
    Add("outdentLines", "&Outdent\tShift+Tab", "Outdent the selected lines.\nOutdent (Shift+Tab)", {}, [this] {
        if (CKSStudioView* v = ActiveView())
            v->IndentLines(true);
    });
    Add("duplicate", "Du&plicate", "Duplicate the selection, or the line without one.\nDuplicate (Ctrl+D)",
        QKeySequence(Qt::CTRL | Qt::Key_D), editCall(&CKSStudioView::DuplicateSelection));
    Add("moveLinesUp", "Move Line&s Up", "Move the selected lines up.\nMove Lines Up (Alt+Up)",
        QKeySequence(Qt::ALT | Qt::Key_Up), [this] {
            if (CKSStudioView* v = ActiveView())
                v->MoveLines(true);
        });
    Add("moveLinesDown", "Move Lines Do&wn", "Move the selected lines down.\nMove Lines Down (Alt+Down)",
        QKeySequence(Qt::ALT | Qt::Key_Down), [this] {
            if (CKSStudioView* v = ActiveView())
                v->MoveLines(false);
        });
    Add("goToDefinition", "Go to &Definition", "Go to the declaration of the name at the caret.\nGo to Definition (F12)",
        QKeySequence(Qt::Key_F12), [this] { m_assist->GoToDefinition(); });
    Add("findReferences", "Find &References", "List every use of the name at the caret in the Find tab.\nFind References (Shift+F12)",
        QKeySequence(Qt::SHIFT | Qt::Key_F12), [this] { m_assist->FindReferences(); });
    // Complete receives ActiveView() as it is, which is null when no editor is open.
    Add("completeWord", "Complete &Word", "List the names that complete the word at the caret.\nComplete Word (Ctrl+Space)",
        QKeySequence(Qt::CTRL | Qt::Key_Space), [this] { m_assist->Complete(ActiveView()); });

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
    Add("routineHelp", "Help on &Routine", "Show the reference of the system routine under the caret.\nHelp on routine (F1)",
        QKeySequence(Qt::Key_F1), [this] { HelpOnRoutine(); });
    Add("compilerErrors", "&Compiler Errors", "List every compiler error with its usual cause.", {},
        [this] {
            // ShowIndex switches the help window to its index; show and raise then bring it to the
            // front even if it was already open behind other windows.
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
        // wordAtLineIndex takes a zero-based line and index, so one is subtracted from both caret
        // values. Without a view the dialog opens empty.
        const QString word = v ? v->wordAtLineIndex(v->CaretLine() - 1, v->CaretColumn() - 1) : QString();
        bool ok = false;
        const QString expression =
            QInputDialog::getText(this, "Quick Watch", "Expression:", QLineEdit::Normal, word, &ok).trimmed();
        // Cancel sets ok to false, and an expression of blanks trims to empty; in both cases no
        // watch is made.
        if (ok && !expression.isEmpty())
            QuickWatch(S(expression));
    });
    Add("eraseDebugData", "&Erase Debug Data", "Unload the debug information and end the session.\nErase Debug Data",
        {}, [this] { EraseDebugData(); });
    // Add returns the action, so it can be made checkable in place. The handler is left empty
    // because the check state must be passed on, and Add's handlers take no argument.
    Add("catchErrors", "Catch &Errors", "Halt when the program raises an error.\nCatch Errors", {}, {})
        ->setCheckable(true);
    // triggered(bool) carries the new check state, so each click switches error catching to match
    // the menu's tick.
    connect(Action("catchErrors"), &QAction::triggered, this, [this](bool on) { SetErrorCatching(on); });
    Add("toggleBreakpoint", "&Toggle Breakpoint", "Toggle Breakpoint.\nToggle Breakpoint",
        QKeySequence(Qt::Key_F9), [this] { ToggleBreakpoint(); });
    Add("removeBreakpoints", "&Remove All Breakpoints", "Remove all breakpoints.\nRemove all breakpoints",
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9), [this] { RemoveAllBreakpoints(); });
    // The three watch actions get no handler yet; CreateBars connects them to the watch bar once
    // that bar exists.
    Add("addWatch", "&Add Watch", "Add a watch.\nAdd Watch", {}, {});
    Add("removeWatch", "Remove Watc&h", "Remove the currently selected  watch variable.\nRemove selected watch variable", {}, {});
    Add("updateWatches", "&Update Watches", "Update the registered Watches.\nUpdate Watches", {}, {});

    // View: the editor font's zoom, for every editor at once (Ctrl+wheel too)
    Add("zoomIn", "Zoom &In", "Enlarge the editor font.\nZoom In", QKeySequence::ZoomIn,
        [this] { SetZoom(m_zoom + 1); })->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    Add("zoomOut", "Zoom &Out", "Reduce the editor font.\nZoom Out", QKeySequence::ZoomOut,
        [this] { SetZoom(m_zoom - 1); });
    // m_zoom moves by one per step, and 0 is the value Reset Zoom uses for the font at its size.
    Add("zoomReset", "&Reset Zoom", "Show the editor font at its size.\nReset Zoom",
        QKeySequence(Qt::CTRL | Qt::Key_0), [this] { SetZoom(0); });

    // Tools and windows
    Add("workspacePreferences", "&Workspace Preferences...", "Changes Workspace Preferences", {},
        [this] { WorkspacePreferences(); });
    Add("startSimulator", "Start &Simulator", "Start the instrument simulator on the project's output directory.\nStart Simulator",
        {}, [this] { StartSimulator(); });
    Add("stopSimulator", "Sto&p Simulator", "End the instrument simulator.\nStop Simulator", {},
        [this] {
            // Ending the simulator under a running session leaves the
            // debugger with a dead link; that is the user's call.
            const bool onSimulator = IsSimulatorPort(m_app.project.GetDebugPort().c_str());
            // The comparison treats the activity values as ordered, so every state from debugging
            // up counts. The question is asked only when the debug port is the simulator's; any
            // answer but Yes leaves the simulator running.
            if (m_app.activity >= kActivityDebugging && onSimulator &&
                MessageBox(kssim::kStopWhileDebugging, Buttons::YesNo, Icon::Question) != Answer::Yes)
                return;
            m_simulatorBar->Stop();
        });
    // Cascade and Tile act on every subwindow of the MDI area at once.
    Add("cascade", "&Cascade", "Arrange the windows overlapped.", {}, [this] { m_mdi->cascadeSubWindows(); });
    Add("tile", "&Tile", "Arrange the windows side by side.", {}, [this] { m_mdi->tileSubWindows(); });
    Add("about", "&About KSStudio", "Show the program's version.", {}, [this] {
        QMessageBox::about(this, "About KSStudio", Q(KSAboutText(KSReleaseText(), KSBuildDate())));
    });
}

// CreateBars depends on CreateActions (the watch actions and stopSimulator) and on
// CreateCodeAssist, whose outline widget fills the Outline dock. The code that follows connects
// each bar's signals to the frame and lays out the docks.
void CMainFrame::CreateBars()
{
    m_openFiles = new CKSOpenFileBar(this);
    // The loop looks for the subwindow whose widget is the chosen view, then activates and focuses
    // it. A view found in no subwindow changes nothing.
    connect(m_openFiles, &CKSOpenFileBar::ViewChosen, this, [this](CKSStudioView* view) {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            if (w->widget() == view) {
                m_mdi->setActiveSubWindow(w);
                view->setFocus();
            }
    });
    m_openFilesDock = new QDockWidget("Open Files", this);
    // Each dock and tool bar gets a fixed object name because saveState and restoreState match
    // bars by object name; renaming one loses its stored place.
    m_openFilesDock->setObjectName("OpenFilesBar");
    m_openFilesDock->setWidget(m_openFiles);
    // The size given before docking is only a starting size; the resizeDocks calls below decide
    // the layout.
    m_openFilesDock->resize(300, 35);
    addDockWidget(Qt::TopDockWidgetArea, m_openFilesDock);

    // The output bar shows the application's build and debug output documents, which it receives
    // here.
    m_output = new CKSOutputBar(m_app.buildOutput, m_app.debugOutput, this);
    // A diagnostic line "file(line)(column): error n, text" leads to its place.
    connect(m_output->BuildView(), &CKSOutputView::LineActivated, this, [this](const QString& line) {
        static const QRegularExpression diagnostic(R"(^(.+)\((\d+)\)\((\d+)\): (error|warning) )");
        // The flag tells JumpToOutputLine whether the line came from the build tab (true) or from
        // the find tab (false).
        JumpToOutputLine(line, true);
    });
    connect(m_output->FindView(), &CKSOutputView::LineActivated, this,
            [this](const QString& line) { JumpToOutputLine(line, false); });
    m_outputDock = new QDockWidget("Output", this);
    m_outputDock->setObjectName("OutputBar");
    m_outputDock->setWidget(m_output);
    m_outputDock->resize(300, 150);
    addDockWidget(Qt::BottomDockWidgetArea, m_outputDock);

    // The watch bar gets callbacks instead of the frame: the project's count of watch variables,
    // the frame's message box, the frame's command raising and the activity state as an int.
    m_watchBar = new CKSWatchBar(
        m_app.watches, [this] { return int(m_app.project.GetNumWVars()); },
        [this](const std::string& text, Buttons buttons, Icon icon) { return MessageBox(text, buttons, icon); },
        [this](int command) { RaiseWatchCommand(command); }, [this] { return int(m_app.activity.State()); }, this);
    // m_watch keeps the view inside the bar, so the frame can reach the watch list directly.
    m_watch = m_watchBar->View();
    // The Debug menu's watch commands act on the bar.
    connect(Action("addWatch"), &QAction::triggered, m_watchBar, &CKSWatchBar::AddWatch);
    connect(Action("removeWatch"), &QAction::triggered, m_watchBar, &CKSWatchBar::RemoveSelectedWatch);
    connect(Action("updateWatches"), &QAction::triggered, m_watchBar, &CKSWatchBar::UpdateWatches);
    m_outlineDock = new QDockWidget("Outline", this);
    m_outlineDock->setObjectName("OutlineBar");
    m_outlineDock->setWidget(m_assist->Outline());
    m_outlineDock->resize(220, 300);
    addDockWidget(Qt::LeftDockWidgetArea, m_outlineDock);

    m_watchDock = new QDockWidget("Watch", this);
    m_watchDock->setObjectName("WatchBar");
    m_watchDock->setWidget(m_watchBar);
    m_watchDock->resize(300, 150);
    addDockWidget(Qt::RightDockWidgetArea, m_watchDock);
    // Sets the Output dock to 150 pixels high; the sizes given to resize above are only a starting
    // size.
    resizeDocks({m_outputDock}, {150}, Qt::Vertical);

    // The debugger's windows: they show what the session has at a halt.
    m_variablesBar = new CKSVariablesBar(
        m_app.debugSession->Variables(),
        [this](int command) {
            // A command from the bar goes on only when the activity accepts it, so a command that
            // is not valid in the current state is dropped.
            if (m_app.activity.Raise(command))
                RaiseCommand(command);
        },
        [this](const std::string& expression, const std::string& value) {
            // Values can be edited only while halted. The expression and value go to the watches
            // as a quick-watch edit, and m_variablesEdit marks that this quick watch came from the
            // Variables bar.
            if (m_app.activity.State() != kActivityHalted)
                return;
            m_variablesEdit = true;
            m_app.watches.SetQuickWatchEdit(expression, value);
            if (m_app.activity.Raise(DC_QUICK_WATCH))
                RaiseCommand(DC_QUICK_WATCH);
        },
        this);
    m_variablesDock = new QDockWidget("Variables", this);
    m_variablesDock->setObjectName("VariablesBar");
    m_variablesDock->setWidget(m_variablesBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_variablesDock);
    // The call stack bar reads the same variables as the Variables bar and reports the chosen
    // frame's index to SelectFrame.
    m_callStackBar = new CKSCallStackBar(m_app.debugSession->Variables(), [this](int i) { SelectFrame(i); }, this);
    m_callStackDock = new QDockWidget("Call Stack", this);
    m_callStackDock->setObjectName("CallStackBar");
    m_callStackDock->setWidget(m_callStackBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_callStackDock);
    // After a change in the breakpoint list, every open view redraws its breakpoint markers, then
    // OnViewBreakpoint is told with no view.
    m_breakpointsBar = new CKSBreakpointsBar(m_app.breakpoints, [this] {
        for (CKSStudioView* view : Views())
            view->RefreshBreakpoints();
        OnViewBreakpoint(nullptr, 0, true);
    }, this);
    m_breakpointsDock = new QDockWidget("Breakpoints", this);
    m_breakpointsDock->setObjectName("BreakpointsBar");
    m_breakpointsDock->setWidget(m_breakpointsBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_breakpointsDock);
    // Output, Breakpoints and Variables share the bottom as tabs, the Call
    // Stack lies beside them, so that a frame and its locals show together.
    // (split before the tabs are made: a split of a tabbed dock adds a tab)
    splitDockWidget(m_outputDock, m_callStackDock, Qt::Horizontal);
    tabifyDockWidget(m_outputDock, m_breakpointsDock);
    tabifyDockWidget(m_outputDock, m_variablesDock);
    // Sets the widths of the bottom tab group and the Call Stack to 700 and 300.
    resizeDocks({m_outputDock, m_callStackDock}, {700, 300}, Qt::Horizontal);
    // Of the three tabs, Output is shown in front.
    m_outputDock->raise();

    // The simulator's display; it shows itself when the simulator starts.
    m_simulatorBar = new CKSSimulatorBar(this);
    // The simulator bar is a dock itself; it starts hidden, and its toggle action goes in the
    // Tools menu, not in the View menu.
    addDockWidget(Qt::RightDockWidgetArea, m_simulatorBar);
    m_simulatorBar->hide();
    // Stop stays disabled until the bar reports Started, so the two actions always show whether
    // the simulator runs.
    Action("stopSimulator")->setEnabled(false);
    // The simulator's text goes to the debug output, next to the debugger's own lines.
    connect(m_simulatorBar, &CKSSimulatorBar::OutputLine, m_output, &CKSOutputBar::AppendDebugLine);
    connect(m_simulatorBar, &CKSSimulatorBar::Started, this, [this] {
        Action("startSimulator")->setEnabled(false);
        Action("stopSimulator")->setEnabled(true);
        KeepWatchRowsInView();  // the two bars share the right side
    });
    connect(m_simulatorBar, &CKSSimulatorBar::Ended, this, [this](int status, bool crashed) {
        Action("startSimulator")->setEnabled(true);
        Action("stopSimulator")->setEnabled(false);
        // A crashed run skips the status check, so only a normal end with kNamesTakenStatus shows
        // the message.
        if (!crashed && status == kssim::kNamesTakenStatus)
            MessageBox(kssim::kNamesTaken, Buttons::Ok, Icon::Exclamation);
    });
}

void CMainFrame::CreateCodeAssist()
{
    // The code assist reaches the frame only through the callbacks in Host, which are moved into
    // it.
    CKSCodeAssist::Host host;
    host.views = [this] { return Views(); };
    host.activeView = [this] { return ActiveView(); };
    host.show = [this](const std::string& path, int line, int column) {
        // The position is shown only if the document could be opened.
        if (OpenSourceDocument(path))
            ShowSourcePosition(path, line, column);
    };
    host.includeDirectories = [this] {
        // Without a project file there are no include directories and no main source, so the
        // assist searches only what the callbacks give it.
        return m_app.project.IsProjectFile() ? m_app.project.GetIncludePath() : std::string();
    };
    host.mainSource = [this] {
        return m_app.project.IsProjectFile() ? m_app.project.GetMainSourcePath() : std::string();
    };
    // Any activity other than idle counts as debugging, halted states included.
    host.debugging = [this] { return m_app.activity != kActivityIdle; };
    // findOutput and showFindOutput use m_output, which CreateBars makes, so the assist must not
    // call them before CreateBars has run.
    host.findOutput = [this]() -> CKSOutputDoc& { return m_output->FindDocument(); };
    host.showFindOutput = [this] {
        m_output->setCurrentIndex(CKSOutputBar::kFindTab);
        m_outputDock->show();
    };
    m_assist = std::make_unique<CKSCodeAssist>(std::move(host));
}

// CreateMenus needs the actions and m_simulatorBar from CreateBars. It leaves the View menu empty
// for CreateToolBars to fill, so the tool bars are made after the menus.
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
    edit->addSeparator();
    for (const char* name : {"find", "findNext", "findPrevious", "replace", "findInFiles"})
        edit->addAction(Action(name));
    edit->addSeparator();
    for (const char* name : {"goToLine", "goToMatching"})
        edit->addAction(Action(name));
    edit->addSeparator();
    for (const char* name : {"toggleComment", "indentLines", "outdentLines", "duplicate", "moveLinesUp", "moveLinesDown",
                             "completeWord", "goToDefinition", "findReferences"})
        edit->addAction(Action(name));

    // The View menu stays empty here; CreateToolBars adds the bar, dock and zoom entries.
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
    // toggleViewAction shows or hides the simulator's display without starting or ending the
    // simulator.
    tools->addAction(m_simulatorBar->toggleViewAction());
    tools->addSeparator();
    tools->addAction(Action("workspacePreferences"));

    QMenu* window = menuBar()->addMenu("&Window");
    window->addAction(Action("cascade"));
    window->addAction(Action("tile"));

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(Action("routineHelp"));
    help->addAction(Action("helpOnError"));
    help->addAction(Action("compilerErrors"));
    help->addSeparator();
    help->addAction(Action("about"));
}

void CMainFrame::CreateToolBars()
{
    // Each entry gives a tool bar's object name, which saveState stores, its title, and the names
    // of its actions in order.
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
    // QIcon::fromTheme uses the desktop theme's icon of that name and falls back to the style's
    // standard icon when the theme has none.
    for (const auto& [name, icon] : icons)
        Action(name)->setIcon(QIcon::fromTheme(icon.first, style()->standardIcon(icon.second)));
    // The style has no pictures for these: the program brings its own.
    for (const char* name : {"cut", "copy", "paste"}) {
        // The theme name is built from the action name, for example "edit-cut", and the fallback
        // is the resource ":/icons/edit-cut.xpm".
        const QString theme = QString("edit-") + name;
        Action(name)->setIcon(QIcon::fromTheme(theme, QIcon(":/icons/" + theme + ".xpm")));
    }
    for (const Bar& b : bars) {
        // addToolBar takes the title, and the object name set next is what saveState stores.
        QToolBar* bar = addToolBar(b.title);
        bar->setObjectName(b.name);
        for (const char* name : b.actions)
            bar->addAction(Action(name));
        // Only the edit bar's toggle action gets its own status tip.
        if (QString(b.name) == "EditBar")
            bar->toggleViewAction()->setStatusTip("Show or hide the edit toolbar");
        // Each tool bar's toggle action goes into the View menu in table order.
        m_viewMenu->addAction(bar->toggleViewAction());
    }
    m_viewMenu->addSeparator();
    // The dock toggles follow the tool bar toggles; the simulator bar is not listed, because its
    // toggle is in the Tools menu.
    for (QDockWidget* dock : {m_openFilesDock, m_outputDock, m_watchDock, m_outlineDock, m_variablesDock,
                              m_callStackDock, m_breakpointsDock})
        m_viewMenu->addAction(dock->toggleViewAction());
    m_viewMenu->addSeparator();
    for (const char* name : {"zoomIn", "zoomOut", "zoomReset"})
        m_viewMenu->addAction(Action(name));
}

// Run this after every bar and dock exists, since restoreState only places widgets whose object
// names it finds. Geometry is restored first, then the bar layout.
void CMainFrame::RestoreBarStates()
{
    KSProfile profile(m_app.ProfilePath());
    const std::string state = profile.GetString(kBarStatesSection, "State", "");
    const std::string geometry = profile.GetString(kBarStatesSection, "Geometry", "");
    // An empty geometry entry leaves the window at its present size and place.
    if (!geometry.empty())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));
    // Nothing stored yet (the first start) is no failure.
    if (state.empty())
        return;
    // restoreState returns false for stored data it cannot read; the layout made in code stays and
    // the user is told.
    if (!restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state))))
        MessageBox(kBarStatesError, Buttons::Ok, Icon::Exclamation);
}

// State, geometry and the recently used list all go into one profile, which is written once; if
// that fails, the profile's own error text is shown.
void CMainFrame::SaveBarStates()
{
    KSProfile profile(m_app.ProfilePath());
    profile.WriteString(kBarStatesSection, "State", saveState().toBase64().toStdString());
    profile.WriteString(kBarStatesSection, "Geometry", saveGeometry().toBase64().toStdString());
    m_app.mru.Save(profile);
    if (!profile.Save())
        MessageBox(profile.GetLastError(), Buttons::Ok, Icon::Exclamation);
}
