// The main window's project and build commands.
#include "CMainFrame.h"

#include "CKSHelpWindow.h"
#include "CKSStudioView.h"
#include "project/KSPath.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <QStatusBar>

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

void CMainFrame::HelpOnRoutine()
{
    CKSStudioView* v = ActiveView();
    const QString word = v ? v->wordAtLineIndex(v->CaretLine() - 1, v->CaretColumn() - 1) : QString();
    if (word.isEmpty() || !HelpWindow()->ShowRoutine(word)) {
        statusBar()->showMessage(word.isEmpty() ? QString("Place the caret on a system routine's name for its help.")
                                                : QString("No system routine is named %1.").arg(word),
                                 5000);
        return;
    }
    HelpWindow()->show();
    HelpWindow()->raise();
}

void CMainFrame::HelpOnCompileError()
{
    if (!m_build.CanHelpOnError() || m_app.activity != kActivityIdle)
        return;
    HelpWindow()->ShowMacro(m_build.HelpOnErrorMacro());
    HelpWindow()->show();
    HelpWindow()->raise();
}
