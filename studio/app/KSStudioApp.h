// The application object of KSStudio: it owns the project, the workspace,
// the output, watch and breakpoint documents, the compiler wrapper and the
// activity state for the whole run, enforces the single instance, and
// starts and ends the main window in the prescribed order.
#pragma once

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "core/CKSOutputDoc.h"
#include "project/CKSProjectDoc.h"
#include "core/CKSWorkspaceDoc.h"
#include "project/CProjectMRUList.h"
#include "project/KSCWrapper.h"
#include "core/KSInstance.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class CKSDebugSession;
class CMainFrame;
class QLocalServer;
class QLockFile;

class CKSStudioApp : public QObject {
    Q_OBJECT
public:
    // Exit statuses of the program.
    static constexpr int kExitOk = 0;
    static constexpr int kExitStartFailed = 1;  // a file named on the command line could not be opened
    static constexpr int kExitNoInstance = 3;   // another instance runs but does not answer
    static constexpr int kContinue = -1;

    static constexpr const char* kProjectIdentifier = "KSStudio.ProjDoc";
    static constexpr const char* kProjectDescription = "KSP Document";

    // `args` without the program name.
    explicit CKSStudioApp(const QStringList& args, QObject* parent = nullptr);
    ~CKSStudioApp() override;

    // Start-up: kContinue when the main window runs, else the exit status.
    int Start();
    // Start-up and the event loop.
    int Run();

    // ---- owned for the whole run
    KSCWrapper wrapper;
    CKSProjectDoc project;
    CKSWorkspaceDoc workspace;
    CKSOutputDoc buildOutput;
    CKSOutputDoc debugOutput;
    CKSBreakPointDoc breakpoints;
    CKSWatchDoc watches;
    CProjectMRUList mru;
    // The activity state: the window reads it and raises commands through it.
    KSActivity activity;
    bool ready = false;
    std::string pendingProject;
    std::string pendingFile;  // a source another instance asked to open
    // The debug session service: its worker runs from the start-up to the
    // closing of the main window.
    std::unique_ptr<CKSDebugSession> debugSession;

    CMainFrame* Frame() const { return m_frame.get(); }
    const KSCommandLine& CommandLine() const { return m_commandLine; }
    const std::string& ProfilePath() const { return m_profilePath; }
    // The steps of the start-up in the order they ran.
    const std::vector<std::string>& StartupLog() const { return m_log; }

    static void PrintHelp();

signals:
    // A request of another instance was stored.
    void InstanceRequest(const QString& text);

private:
    int HandOver();
    bool Listen();
    void OnConnection();
    void RegisterFileType();

    QStringList m_args;
    KSCommandLine m_commandLine;
    std::string m_profilePath;
    std::vector<std::string> m_log;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    std::unique_ptr<CMainFrame> m_frame;
};
