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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ksclib/ksc.h"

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
    // A second F7 while the compiler runs has nothing to add.
    if (BuildRunning() || !m_app.activity.BeginBuild())
        return;
    for (CKSStudioView* view : Views())
        view->ClearBuildError();
    std::string source;
    if (!m_build.Begin(source)) {
        m_app.activity.EndBuild();
        statusBar()->showMessage("Build not run", 5000);
        UpdateCommands();
        return;
    }
    UpdateCommands();
    statusBar()->showMessage(QString("Building %1 ...").arg(Q(kspath::FileName(source))));
    // The compiler gets copies of everything it reads; the documents are
    // saved, so it reads the files as they are now. Its result reaches the
    // window as a queued call: the worker touches no widget.
    std::promise<void> done;
    m_buildDone = done.get_future();
    m_buildThread = std::thread([this, wrapper = m_build.Wrapper(), source, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<KSBuild::Outcome>(KSBuild::Run(std::move(wrapper), source));
        done.set_value();
        QMetaObject::invokeMethod(this, [this, outcome] { BuildEnded(*outcome); }, Qt::QueuedConnection);
    });
}

void CMainFrame::BuildEnded(const KSBuild::Outcome& outcome)
{
    if (!m_buildThread.joinable())
        return;  // already waited for at the end
    m_buildThread.join();  // its last step was to post this call
    const bool ran = m_build.Finish(outcome);
    m_app.activity.EndBuild();
    if (m_shutDown)
        return;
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

void CMainFrame::WaitForBuildOrEnd(int ms)
{
    if (!m_buildThread.joinable())
        return;
    if (m_buildDone.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        // A compiler that does not return in time keeps the window: its
        // files are removed and nothing else is left to do.
        ksc_remove_partial_outputs();
        std::fprintf(stderr, "KSStudio: the build did not end in time; its outputs were removed.\n");
        std::fflush(nullptr);
        std::_Exit(CKSStudioApp::kExitOk);
    }
    m_buildThread.join();
    m_app.activity.EndBuild();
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
