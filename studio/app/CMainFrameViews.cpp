// The main window's views and windows: the message boxes and file dialogs
// of the project commands, the source views, the editor settings and the
// file commands.
#include "CMainFrame.h"
#include "CKSCodeAssist.h"

#include <QToolTip>
#include "CKSDebugBars.h"

#include "CKSEditorSheet.h"
#include "CKSOpenFileBar.h"
#include "CKSOutputBar.h"
#include "CKSPreferencesSheet.h"
#include "CKSStudioView.h"
#include "CKSWatchBar.h"
#include "project/KSPath.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>

#include <cstdio>

// ---------------------------------------------------------------- KSProjectUI

KSProjectUI::Answer CMainFrame::MessageBox(const std::string& text, Buttons buttons, Icon icon)
{
    // When a hook is set it answers in place of any box, even while ending at once.
    if (s_messageHook)
        return s_messageHook(text, buttons, icon);
    // Ending at once (SIGTERM, log-out), nobody is there to answer.
    if (m_endingAtOnce) {
        // Nothing waits: a box with only Ok answers Ok, and any question answers No, so a save
        // question goes on without saving instead of blocking the exit.
        std::fprintf(stderr, "KSStudio: %s\n", text.c_str());
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    QMessageBox box(this);
    box.setWindowTitle("KSStudio");
    box.setText(Q(text));
    // Exclamation is shown as Qt's Warning and Stop as Critical; None leaves the box without an
    // icon.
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
    // Any other result, such as the Ok of an Ok-only box, gives Ok for that box and Cancel for a
    // question.
    default: return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

// The first parameter is not used; the title is always "Open". path gives the starting place and
// receives the choice; a cancelled dialog leaves it unchanged and returns false.
bool CMainFrame::OpenFileDialog(const std::string&, const std::string& filter, std::string& path)
{
    // KSQtFileFilter turns the framework's "|"-separated filter into Qt's ";;" form.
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
    // The default suffix is added only when the typed name has none, so "prog" becomes "prog.kss"
    // and "prog.ksi" stays as typed.
    dialog.setDefaultSuffix(Q(defaultExtension));
    if (!path.empty())
        dialog.selectFile(Q(path));
    // A dialog accepted with nothing selected counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = S(dialog.selectedFiles().first());
    return true;
}

bool CMainFrame::ShowProjectPreferences(CKSProjectDoc& doc, const std::string& title, bool defaultMode)
{
    CKSPreferencesSheet sheet(doc, defaultMode, m_app.ProfilePath(), KSListSerialPorts(), this);
    sheet.setWindowTitle(Q(title));
    // The caption follows each time the sheet applies its changes; the result is true only when
    // the sheet is accepted.
    sheet.onApplied = [this] { UpdateCaption(); };
    return sheet.exec() == QDialog::Accepted;
}

std::string CMainFrame::ActiveSourceDocument()
{
    CKSStudioView* view = ActiveView();
    // Empty both when no view is active and when the active view was never saved.
    return view ? view->Path() : std::string();
}

CKSStudioView* CMainFrame::ActiveView() const
{
    QMdiSubWindow* w = m_mdi->currentSubWindow();
    // No sub-window gives null, and so does a sub-window whose widget is not a source view.
    return w ? qobject_cast<CKSStudioView*>(w->widget()) : nullptr;
}

std::vector<CKSStudioView*> CMainFrame::Views() const
{
    std::vector<CKSStudioView*> views;
    // Creation order keeps the list the same however the windows are activated; sub-windows
    // holding other widgets are left out.
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* v = qobject_cast<CKSStudioView*>(w->widget()))
            views.push_back(v);
    return views;
}

CKSStudioView* CMainFrame::FindView(const std::string& path) const
{
    if (path.empty())
        return nullptr;
    // Both sides are made absolute so a relative and an absolute spelling of one file match;
    // absoluteFilePath does not follow symbolic links, so two links to one file stay two views.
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
    // The window's commands keep their keys: the editor's own binding of
    // the same key (Ctrl+/ moves by word parts, Ctrl+] by paragraphs)
    // would take it first.
    for (const auto& [name, action] : m_actions)
        for (const QKeySequence& key : action->shortcuts()) {
            // Only the first chord of each shortcut is checked; toCombined packs key and modifiers
            // into one int, the form QsciCommand keys take.
            if (key.isEmpty())
                continue;
            const int code = key[0].toCombined();
            // boundTo finds a command whose primary or alternate key is the code, so whichever of
            // the two it is gets cleared.
            if (QsciCommand* bound = view->standardCommands()->boundTo(code))
                bound->key() == code ? bound->setKey(0) : bound->setAlternateKey(0);
        }
    connect(view, &CKSStudioView::TitleChanged, this, [this, view] {
        view->setWindowTitle(Q(view->Title()));
        m_openFiles->Update(view);
    });
    connect(view, &CKSStudioView::CaretMoved, this, &CMainFrame::UpdateCaret);
    connect(view, &CKSStudioView::OverwriteToggled, this, &CMainFrame::UpdateCaret);
    // Ctrl+wheel in one editor zooms them all.
    connect(view, &QsciScintillaBase::SCN_ZOOM, this, [this, view] {
        // The comparison ends the echo: SetZoom zooms each view that differs, which raises
        // SCN_ZOOM again, but by then the view equals m_zoom. Wheeling to 21 gives SetZoom(21),
        // m_zoom is clamped to 20, this view is zoomed back to 20, and its next SCN_ZOOM stops
        // here.
        if (view->SendScintilla(QsciScintillaBase::SCI_GETZOOM) != m_zoom)
            SetZoom(int(view->SendScintilla(QsciScintillaBase::SCI_GETZOOM)));
    });
    // A new view starts at the zoom shared by all the others.
    view->zoomTo(m_zoom);
    connect(view, &CKSStudioView::BreakpointToggled, this, [this, view](int line, bool on) {
        OnViewBreakpoint(view, line, on);
        // The breakpoints list is redrawn after the frame has recorded the change.
        m_breakpointsBar->Refresh();
    });
    connect(view, &CKSStudioView::BreakpointPropertiesRequested, this, [this, view](int line) {
        m_breakpointsBar->ShowProperties(m_app.breakpoints.NumberAt(view->Path(), line));
        // NumberAt turns the file and line into the number the bar knows; once ShowProperties
        // returns the view redraws its markers from the shared breakpoints.
        view->RefreshBreakpoints();
    });
    connect(view, &CKSStudioView::NameHovered, this,
            [this, view](const QString& name, const QPoint& at) { HoverName(view, S(name), at); });
    m_assist->Attach(view);
    connect(view, &CKSStudioView::HoverLeft, this, [this] {
        m_hoverTicket = 0;
        QToolTip::hideText();
    });
    return view;
}

void CMainFrame::AddView(CKSStudioView* view)
{
    view->setWindowTitle(Q(view->Title()));
    QMdiSubWindow* sub = m_mdi->addSubWindow(view);
    // Closing the sub-window deletes it and the view with it; the destroyed handler then drops the
    // view's change count and its open-files entry, using the captured pointer only as a key.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
    sub->installEventFilter(this);
    connect(sub, &QObject::destroyed, this, [this, view] {
        m_copied.erase(view);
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
    // A file already open is brought to the front instead of being opened twice, and counts as a
    // success.
    if (CKSStudioView* open = FindView(absolute)) {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            if (w->widget() == open)
                m_mdi->setActiveSubWindow(w);
        RefreshOpenFilesBar();
        return true;
    }
    CKSStudioView* view = CreateView();
    std::string error;
    // The error text is dropped and the view, not yet added to any window, is deleted; the caller
    // sees only false.
    if (!view->LoadFile(absolute, error)) {
        delete view;
        return false;
    }
    // The files of the program being debugged stay as the target runs them.
    if (m_app.activity != kActivityIdle && IsDebuggedFile(absolute))
        view->setReadOnly(true);
    // Only a view that loaded is given a window.
    AddView(view);
    return true;
}

void CMainFrame::ShowSourcePosition(const std::string& path, long line, int column)
{
    CKSStudioView* view = FindView(path);
    // Only files already open can be shown; an unknown path does nothing.
    if (!view)
        return;
    view->ShowPosition(int(line), column);
    view->setFocus();
    UpdateCaret();
}

bool CMainFrame::OfferToSave(CKSStudioView* view)
{
    // Returns true when the caller may go on, false when the user cancelled or the save failed; an
    // unmodified view is not asked about.
    if (!view->IsModifiedDoc())
        return true;
    const std::string name = view->Path().empty() ? view->windowTitle().toStdString() : view->Path();
    switch (MessageBox("Save changes to " + name + "?", Buttons::YesNoCancel, Icon::Exclamation)) {
    // SaveView may ask for a name; cancelling that dialog or a failed write also stops the caller.
    case Answer::Yes: return SaveView(view, false);
    case Answer::No: return true;
    default: return false;
    }
}

bool CMainFrame::SaveModifiedDocuments()
{
    // Stops at the first view whose question is cancelled; views saved before it stay saved.
    for (CKSStudioView* view : Views())
        if (!OfferToSave(view))
            return false;
    return true;
}

void CMainFrame::CloseSourceDocuments()
{
    // The project file being left takes its windows and breakpoints along
    // into its session.
    const bool leaving = !m_sessionProject.empty();
    // Stored while m_sessionProject still names the project, since StoreSession does nothing once
    // it is cleared.
    StoreSession();
    m_sessionProject.clear();
    m_closingDocuments = true;
    for (QMdiSubWindow* w : m_mdi->subWindowList()) {
        if (auto* view = qobject_cast<CKSStudioView*>(w->widget())) {
            m_openFiles->Remove(view);
            // Each view leaves the open-files bar and its recovery copy before its window closes;
            // DropRecoveryCopy keeps the copy when ending at once.
            DropRecoveryCopy(view);
        }
        w->close();
    }
    m_closingDocuments = false;
    // Cleared only when a project was being left, after StoreSession has put them into its
    // session.
    if (leaving)
        m_app.breakpoints.DeleteContents();
    RefreshOpenFilesBar();
}

bool CMainFrame::SaveView(CKSStudioView* view, bool askName)
{
    std::string path = view->Path();
    if (askName || path.empty()) {
        // An untitled view is named by everything before the first space of its window title, or
        // by the whole title when it has no space.
        if (path.empty())
            path = S(view->windowTitle()).substr(0, S(view->windowTitle()).find(' '));
        // A ".ksi" suffix in any case picks the KSI filter and default extension; any other name
        // gets KSS.
        const bool include = QFileInfo(Q(path)).suffix().compare("ksi", Qt::CaseInsensitive) == 0;
        if (!SaveFileDialog(include ? "ksi" : "kss",
                            include ? "KSI Files (*.ksi)|*.ksi|All Files (*.*)|*.*||"
                                    : "KSS Files (*.kss)|*.kss|All Files (*.*)|*.*||",
                            path))
            return false;
    }
    std::string error;
    const std::string oldPath = view->Path();
    // Taken before SaveFile because saving can change Path and so the recovery name: saving
    // Untitled1.kss as prog.kss removes the copy under Untitled1.kss here and any under prog.kss
    // in DropRecoveryCopy.
    const std::string oldName = RecoveryName(view);
    if (!view->SaveFile(path, error)) {
        // A failed write keeps the recovery copy, since the changes are still unsaved.
        MessageBox(error, Buttons::Ok, Icon::Exclamation);
        return false;
    }
    // The copy stood for the unsaved text, under the old name too.
    m_recovery.Remove(oldPath, oldName);
    DropRecoveryCopy(view);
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
        // The compile blocks the event loop, so the message is painted at once rather than after
        // the build.
        statusBar()->repaint();
    }
    // Override cursors stack, so each call with on must be matched by one with off.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CMainFrame::ShowBuildOutput(const std::string& text)
{
    m_app.buildOutput.SetText(text);
    m_output->setCurrentIndex(CKSOutputBar::kBuildTab);
    // The dock is shown even if the user had hidden it.
    m_outputDock->show();
}

void CMainFrame::ApplyEditorSettings()
{
    const CKSEditorSettings& s = m_app.workspace.settings;
    for (CKSStudioView* view : Views())
        KSApplyEditorSettings(s, *view);
    // The output and watch fonts follow the same settings as the editors.
    m_output->SetOutputFont(KSQtFont(s.outputFont));
    m_watch->setFont(KSQtFont(s.wvarFont));
}

void CMainFrame::WorkspacePreferences()
{
    CKSEditorSheet sheet(m_app.workspace.settings, this);
    if (sheet.exec() != QDialog::Accepted)
        return;
    // A cancelled sheet leaves the settings as they were; an accepted one replaces them whole and
    // applies them to every open view.
    m_app.workspace.settings = sheet.Settings();
    ApplyEditorSettings();
}

CKSStudioView* CMainFrame::NewFile()
{
    CKSStudioView* view = CreateView();
    // The counter only grows, so names are not reused within a run: Untitled1.kss, then
    // Untitled2.kss; RecoveryName reads untitledName for views never saved.
    const QString name = QString("Untitled%1.kss").arg(++m_untitled);
    view->setProperty("untitledName", name);
    view->setWindowTitle(name);
    AddView(view);
    return view;
}

void CMainFrame::OpenFile()
{
    // Takes a Qt-form filter directly and starts in the dialog's default folder, unlike
    // OpenFileDialog.
    const QString path = QFileDialog::getOpenFileName(
        this, "Open File", QString(),
        "Kestrel Files (*.kss *.ksi);;KSS Files (*.kss);;KSI Files (*.ksi);;All Files (*)");
    if (path.isEmpty())
        return;
    if (!OpenSourceDocument(S(path)))
        MessageBox("File \"" + S(path) + "\" could not be loaded", Buttons::Ok, Icon::Exclamation);
}
