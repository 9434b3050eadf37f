// The main window's debug commands, the results of the debug session with
// the lookup of the sources they name, the watch and breakpoint commands,
// and the current statement and link indications.
#include "CMainFrame.h"

#include <QToolTip>
#include "CKSDebugBars.h"
#include "debugger/KSVariables.h"
#include "util/KSSearchList.h"

#include "CKSDebugSession.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "core/KSDebugProject.h"
#include "project/KSPath.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <strings.h>

// Resumes a halted session when the activity accepts DC_RUN; otherwise it saves the modified
// documents, settles the main source and entry point, and raises DC_LOAD, whose result then
// arrives through OnDebugResult.
void CMainFrame::StartDebugging()
{
    CKSProjectDoc& project = m_app.project;
    // Raise returns true only when the current activity takes DC_RUN, so a halted session is
    // resumed and none of the load steps below run.
    if (m_app.activity.Raise(DC_RUN)) {  // halted: go on
        RaiseCommand(DC_RUN);
        UpdateCommands();
        return;
    }
    if (!m_app.activity.Allows(DC_LOAD))
        return;
    // A save that is refused or fails ends the start before any setting is touched.
    if (!SaveModifiedDocuments())
        return;
    // Without a project file or a debug information path, the main source comes from the active
    // source document when there is one that differs from the current main source; otherwise the
    // current main source is kept.
    if (!project.IsProjectFile() || !project.HasDebugInfoPath()) {
        const std::string active = ActiveSourceDocument();
        // For example, with "b.kss" active and "a.kss" as main source, "b.kss" is chosen; with no
        // active source document, "a.kss" stays.
        std::string source = !active.empty() && active != project.GetMainSourcePath()
                                 ? active
                                 : project.GetMainSourcePath();
        // A candidate with the wrong extension is cleared, so the message below covers both a
        // missing and a wrongly named source.
        if (!kspath::HasMainSourceExtension(source))
            source.clear();
        if (source.empty()) {
            MessageBox("No (valid) debug main source file specified.\n"
                       "A valid file must have the extension \"KSS\".",
                       Buttons::Ok, Icon::Exclamation);
            return;
        }
        // Stored in the project so the entry point check and ResolveSourcePath read the chosen
        // source.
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
    // The output bar is put on its debug tab before the load, so the session's first lines are
    // seen.
    m_output->setCurrentIndex(CKSOutputBar::kDebugTab);
    m_outputDock->show();
    // The watch bar only opens if it was visible when the last session ended, as
    // ActivityAfterResult records.
    if (m_app.workspace.settings.watchBar) {
        m_watchDock->show();
        KeepWatchRowsInView();
    }
    // The load connects and, when it succeeds, raises the start itself.
    m_app.activity.Raise(DC_LOAD);
    // The activity moves first, then the session gets the command; the outcome comes back queued
    // in OnDebugResult.
    RaiseCommand(DC_LOAD);
    UpdateCommands();
}

// Forwarded to the session only when the activity accepts DC_STOP.
void CMainFrame::StopDebugging()
{
    if (m_app.activity.Raise(DC_STOP))
        RaiseCommand(DC_STOP);
}

// Forwarded to the session only when the activity accepts DC_HALT.
void CMainFrame::BreakDebugging()
{
    if (m_app.activity.Raise(DC_HALT))
        RaiseCommand(DC_HALT);
}

// Forwarded only when the activity accepts DC_RESTART; the commands are updated at once, before
// the result arrives.
void CMainFrame::RestartDebugging()
{
    if (!m_app.activity.Raise(DC_RESTART))
        return;
    RaiseCommand(DC_RESTART);
    UpdateCommands();
}

// Any command other than the three step commands is ignored without a message.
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
    // The caret's file and line go to the session before the command, so the session has the
    // target line when it acts on DC_RUN_TO_CURSOR.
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
    // As with RunToCursor, the target line is set before the command; the command state is updated
    // later by OnDebugResult.
    m_app.debugSession->SetCursor(view->Path(), view->CaretLine());
    m_app.activity.Raise(DC_SET_NEXT);
    RaiseCommand(DC_SET_NEXT);
}

void CMainFrame::QuickWatch(const std::string& expression)
{
    // An empty expression is ignored, as is any command the activity refuses.
    if (expression.empty() || !m_app.activity.Raise(DC_QUICK_WATCH))
        return;
    // The expression is stored with an empty value; the target fills it in, and the DC_QUICK_WATCH
    // result refreshes the watch bar.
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
    // Only the two watch commands pass; if the activity refuses one, the watch bar is refreshed
    // from what it already holds.
    if (command != DC_WATCH_CHANGE && command != DC_REFRESH_WATCHES)
        return;
    if (m_app.activity.Raise(command))
        RaiseCommand(command);
    else
        RefreshWatches();
}

void CMainFrame::SetErrorCatching(bool on)
{
    // The setting is always stored in the project, but it reaches the target only while connected.
    m_app.project.SetCatchErrors(on);
    if (m_connected)
        RaiseCommand(DC_ERROR_CATCHING);
    UpdateCaption();
}

void CMainFrame::DebugPreferences() { OpenDebugPreferences(); }

// ---------------------------------------------------------------- debug results

void CMainFrame::ConnectDebugSession()
{
    // Without a session object nothing is connected. Each call adds another set of connections, so
    // a second call would deliver every signal twice.
    CKSDebugSession* session = m_app.debugSession.get();
    if (!session)
        return;
    // The worker emits on its own thread: every connection is queued.
    connect(session, &CKSDebugSession::Result, this, &CMainFrame::OnDebugResult, Qt::QueuedConnection);
    // Each line from the worker is converted and appended to the debug output as a finished line.
    connect(session, &CKSDebugSession::Line, this, [this](const QString& line) { WriteLine(S(line)); },
            Qt::QueuedConnection);
    connect(session, &CKSDebugSession::Position, this, &CMainFrame::OnDebugPosition, Qt::QueuedConnection);
    connect(session, &CKSDebugSession::LinkActivity, this, &CMainFrame::LinkActivity, Qt::QueuedConnection);
    connect(session, &CKSDebugSession::LinkConnected, this, &CMainFrame::SetLinkIndication,
            Qt::QueuedConnection);
}

void CMainFrame::OnDebugResult(int command, int code)
{
    // After shutdown, results still in the queue are dropped.
    if (m_shutDown)
        return;
    // What the load found goes into the project before anything reads it.
    if (command == DC_LOAD && m_app.debugSession)
        KSTakeLoadResults(m_app.debugSession->Results(), m_app.project);
    // The code is narrowed to 16 bits here, so, for example, 65541 arrives as 5.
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
    // The debugger's windows follow the halt.
    switch (command) {
    case DC_NOTIFY:
        // A new halt shows frame index 0 again, the one frame SelectFrame allows even when the
        // frames are not selectable.
        m_frameShown = 0;
        m_callStackBar->Refresh();
        m_variablesBar->Refresh();
        m_breakpointsBar->Refresh();
        break;
    case DC_START:
    case DC_RESTART:
    case DC_BREAKPOINTS: m_breakpointsBar->Refresh(); break;
    case DC_STOP:
    case DC_EXITED:
    case DC_REMOVE:
        // The session ended or its data was removed, so no variable values remain to show.
        m_variablesBar->Clear();
        m_callStackBar->Refresh();
        break;
    case DC_VARIABLES:
        // A DC_VARIABLES answer may belong to the variables bar or to a hover request; each takes
        // its own.
        m_variablesBar->TakeAnswers();
        TakeHoverAnswer();
        break;
    case DC_SELECT_FRAME:
        // A failed frame selection leaves the bars showing the frame they had.
        if (code == 0) {
            m_callStackBar->Refresh();
            m_variablesBar->Refresh();
            RefreshWatches();
        }
        break;
    case DC_QUICK_WATCH:
        // A quick-watch result refreshes the variables bar only after a variables edit; the flag
        // is cleared so later quick watches do not.
        if (m_variablesEdit) {
            m_variablesEdit = false;
            m_variablesBar->Refresh();
        }
        break;
    default: break;
    }
    UpdateCommands();
}

void CMainFrame::OnDebugPosition(const QString& file, int line, QChar)
{
    if (m_shutDown)
        return;
    const std::string path = ResolveSourcePath(S(file));
    // The position is recorded even when the file is not found; in that case the path is empty and
    // the column is always 1.
    m_app.workspace.SetExecPosition(KSExecPosition{path, line, 1});
    if (path.empty() || !OpenSourceDocument(path)) {
        // An empty file clears the current statement mark in every view.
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

// Backslashes become slashes. An absolute name is returned only if it exists. A relative name is
// tried in the main source's directory, the source path, then each include path entry, and the
// first existing file wins as an absolute path.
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
    for (const std::string& d : SplitSearchList(project.GetIncludePath()))
        dirs.push_back(d);
    for (const std::string& dir : dirs) {
        // Unset paths, such as an empty source path, are skipped rather than tried as the current
        // directory.
        if (dir.empty())
            continue;
        const QFileInfo info(QDir(Q(dir)), Q(file));
        // isFile keeps a directory of the same name from being returned.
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
    // Views without a path are skipped. EndDebugSession makes every view writable again.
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
    // m_connected is what SetErrorCatching checks before sending the setting to the target.
    m_connectedLabel->setText(on ? "Connected" : "");
    m_connectedLabel->setToolTip(on ? "Connected to the debug target" : "No debug connection");
}

void CMainFrame::ActivityAfterResult(KSActivityState to)
{
    // The session ends only when the move succeeds and lands on idle; a refused move changes
    // nothing but the command state.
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
    // Without a session object the command is dropped silently.
    if (m_app.debugSession)
        m_app.debugSession->Raise(command);
}

void CMainFrame::OpenEntryPoint()
{
    // The entry point's routine in the main source or one of its include
    // files; without it the main source at its top.
    const std::string entry = m_app.project.GetDebugEntryPoint();
    // The list holds only the main source.
    std::vector<std::string> files{m_app.project.GetMainSourcePath()};
    // Matches an optional "global", then "sub" or "function", then the escaped entry name as a
    // whole word, ignoring case; for example, "  Global Function Main(" matches the entry "main".
    const QRegularExpression declaration(
        "^\\s*(global\\s+)?(sub|function)\\s+" + QRegularExpression::escape(Q(entry)) + "\\b",
        QRegularExpression::CaseInsensitiveOption);
    for (const std::string& file : files) {
        QFile in(Q(file));
        // An empty entry point or an unreadable file skips the search, leaving the fallback below.
        if (entry.empty() || !in.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromLocal8Bit(in.readAll()).split('\n');
        for (int i = 0; i < lines.size(); ++i)
            if (declaration.match(lines[i]).hasMatch()) {
                // i counts from 0, so the declaration is shown at line i + 1, column 1.
                if (OpenSourceDocument(file))
                    ShowSourcePosition(file, i + 1, 1);
                // Returns even if opening failed, so the fallback does not run after a match.
                return;
            }
    }
    // Without a match the main source opens at its top, unless it is unset.
    if (!files.front().empty())
        OpenSourceDocument(files.front());
}

bool CMainFrame::AskEditPreferences(const std::string& question)
{
    return MessageBox(question, Buttons::YesNo, Icon::Question) == Answer::Yes;
}

void CMainFrame::OpenDebugPreferences()
{
    // Without a project file the sheet edits the default preferences, and its title says so.
    const bool defaultMode = !m_app.project.IsProjectFile();
    CKSPreferencesSheet sheet(m_app.project, defaultMode, m_app.ProfilePath(), KSListSerialPorts(), this);
    sheet.setWindowTitle(defaultMode ? "Default Project Preferences" : "Project Preferences");
    sheet.Pages()->setCurrentIndex(sheet.Pages()->count() - 1);  // the debug page comes last
    // Applying from the sheet updates the caption while the modal sheet is still open.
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
        // For example, a hint of 180 with a height of 120 resizes the dock to 180, while a height
        // of 240 is kept.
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
    // Collected first and cleared afterwards, so the breakpoint set does not change while ForEach
    // walks it.
    std::vector<std::pair<std::string, int>> all;
    m_app.breakpoints.ForEach([&all](CKSBreakPoint& r) { all.emplace_back(r.file, r.line); });
    for (const auto& [file, line] : all)
        m_app.breakpoints.Set(file, line, false);
    for (CKSStudioView* view : Views())
        view->RefreshBreakpoints();
    // The target is told only if any breakpoint existed.
    if (!all.empty())
        OnViewBreakpoint(nullptr, 0, false);
}

void CMainFrame::ShowExecPosition(const std::string& file, int line)
{
    // Every view whose path equals the file, ignoring case, gets the line; all others get 0, which
    // clears their mark.
    for (CKSStudioView* view : Views())
        view->SetCurrentStatement(
            !file.empty() && strcasecmp(view->Path().c_str(), file.c_str()) == 0 ? line : 0);
}

void CMainFrame::EndDebugSession()
{
    // The recorded position, the marks and the read-only state set during the session are all
    // cleared.
    m_app.workspace.SetExecPosition(KSExecPosition{});
    for (CKSStudioView* view : Views()) {
        view->SetCurrentStatement(0);
        view->setReadOnly(false);
    }
}

void CMainFrame::SetLinkIndication(bool enabled)
{
    m_linkEnabled = enabled;
    // Index 0 is the RX label and index 1 the TX label; disabling clears their texts and lights.
    const char* texts[2] = {"RX", "TX"};
    for (int i = 0; i < 2; ++i) {
        m_linkOn[i] = false;
        m_linkLabels[i]->setText(enabled ? texts[i] : "");
        m_linkLabels[i]->setStyleSheet(QString());
    }
}

void CMainFrame::LinkActivity(int which)
{
    // Only indexes 0 and 1 are valid, and nothing lights while the indication is off.
    if (!m_linkEnabled || which < 0 || which > 1)
        return;
    // The timer restarts on every activity, even when the label is already lit.
    m_linkSince[which].start();
    // A style sheet costs the label its whole polish: set when it lights.
    if (!m_linkOn[which])
        m_linkLabels[which]->setStyleSheet("background: #40c040; color: white;");
    m_linkOn[which] = true;
}

void CMainFrame::SelectFrame(int index)
{
    // Frames can be chosen only while halted.
    if (!m_app.debugSession || m_app.activity.State() != kActivityHalted)
        return;
    const std::vector<DexFrame> frames = m_app.debugSession->Variables().Frames();
    if (index < 0 || static_cast<std::size_t>(index) >= frames.size())
        return;
    // Frame 0 is always allowed; any other frame needs the session to report that frames are
    // selectable.
    if (index > 0 && !m_app.debugSession->Variables().FramesSelectable())
        return;
    // the editor shows the frame's line; the current statement stays marked
    const DexFrame& f = frames[static_cast<std::size_t>(index)];
    const std::string path = ResolveSourcePath(f.file);
    if (!path.empty() && OpenSourceDocument(path))
        if (CKSStudioView* view = FindView(path)) {
            view->PlaceCaretOnStatement(static_cast<int>(f.line));
            UpdateCaret();
        }
    m_frameShown = index;
    // The frame is set in the session before the command, so DC_SELECT_FRAME acts on it.
    m_app.debugSession->SetFrame(index);
    if (m_app.activity.Raise(DC_SELECT_FRAME))
        RaiseCommand(DC_SELECT_FRAME);
}

void CMainFrame::HoverName(CKSStudioView* view, const std::string& name, const QPoint& at)
{
    if (!m_app.debugSession || m_app.activity.State() != kActivityHalted)
        return;
    KSVariablesRequest request;
    request.scope = KSVariableScope::Expression;
    request.expression = name;
    // Only the newest ticket is kept, so an answer to an earlier hover is never shown.
    m_hoverTicket = m_app.debugSession->Variables().Ask(request);
    m_hoverView = view;
    m_hoverAt = at;
    if (m_app.activity.Raise(DC_VARIABLES))
        RaiseCommand(DC_VARIABLES);
}

void CMainFrame::TakeHoverAnswer()
{
    if (m_hoverTicket == 0 || !m_app.debugSession)
        return;
    const KSVariablesAnswer answer = m_app.debugSession->Variables().Answer(m_hoverTicket);
    // An unfinished answer keeps the ticket for the next DC_VARIABLES result.
    if (!answer.done)
        return;
    m_hoverTicket = 0;
    // a name that is no variable here shows nothing
    if (answer.code != 0 || answer.rows.empty() || m_hoverView == nullptr || !Views().size())
        return;
    const KSVariableRow& row = answer.rows.front();
    // Shows, for example, "count: Integer = 3" at the mouse point over the hovered view.
    QToolTip::showText(m_hoverAt, Q(row.expression + ": " + row.type + " = " + row.value), m_hoverView);
}
