// The main window's session of a project file: the source windows and the
// breakpoints, kept in the user profile when the project is left and
// brought back when it is opened again.
#include "CMainFrame.h"

#include "CKSStudioView.h"
#include "KSStudioApp.h"
#include "core/KSSession.h"
#include "project/KSPath.h"
#include "project/KSProfile.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace {

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void CMainFrame::StoreSession()
{
    if (m_sessionProject.empty())
        return;
    KSSession session;
    session.project = m_sessionProject;
    CKSStudioView* active = ActiveView();
    for (CKSStudioView* view : Views()) {
        if (view->Path().empty())
            continue;  // a window never saved has nothing to open again
        if (view == active)
            session.active = int(session.files.size());
        session.files.push_back(
            {view->Path(), view->CaretLine(), view->CaretColumn(), view->FirstVisibleLine(), view->FoldedLines()});
    }
    // The breakpoints the user still wants, file by file in list order.
    std::set<std::string> seen;
    for (const CKSBreakPoint& b : m_app.breakpoints.Records())
        if (!b.file.empty() && seen.insert(b.file).second)
            for (int line : m_app.breakpoints.LinesOf(b.file))
                session.breakpoints.push_back({b.file, line});
    KSProfile profile(m_app.ProfilePath());
    KSSessionStore::Store(profile, session);
    // Said once, on the way out; the session is a convenience, not work.
    if (!profile.Save())
        std::fprintf(stderr, "KSStudio: %s\n", profile.GetLastError().c_str());
}

void CMainFrame::ProjectOpened(const std::string& path)
{
    m_sessionProject = kspath::Absolute(path);
    const std::optional<KSSession> session =
        KSSessionStore::Load(KSProfile(m_app.ProfilePath()), m_sessionProject);
    if (!session)
        return;
    for (const KSSessionBreakpoint& b : session->breakpoints)
        if (IsFile(b.path))
            m_app.breakpoints.Add(b.path, b.line);
    CKSStudioView* active = nullptr;
    for (std::size_t i = 0; i < session->files.size(); ++i) {
        const KSSessionFile& f = session->files[i];
        // Files gone since are left out without a word.
        if (!IsFile(f.path) || !OpenSourceDocument(f.path))
            continue;
        CKSStudioView* view = FindView(f.path);
        if (!view)
            continue;
        view->FoldLines(f.folds);
        view->PlaceCaret(f.caretLine, f.caretColumn);
        view->SetFirstVisibleLine(f.firstLine);
        if (int(i) == session->active)
            active = view;
    }
    for (CKSStudioView* view : Views())
        view->RefreshBreakpoints();
    if (active)
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            if (w->widget() == active) {
                m_mdi->setActiveSubWindow(w);
                active->setFocus();
            }
    RefreshOpenFilesBar();
    UpdateCommands();
}
