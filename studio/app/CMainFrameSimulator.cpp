// The main window's Start Simulator command.
#include "CMainFrame.h"
#include "link/KSHost.h"

#include "CKSSimulatorBar.h"
#include "KSQtUtil.h"
#include "core/KSSerialPorts.h"
#include "KSStudioApp.h"
#include "core/KSStudioTexts.h"

#include <QCoreApplication>
#include <QDir>

// Refuses a second simulator while one runs, then gathers the launch input from this process
// (program directory, PATH, working directory, the namespace variable) and from the project and
// build, lets kssim::Prepare turn it into a launch, and hands that to the simulator bar; a failed
// Prepare shows its error text and starts nothing.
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
    // Kept apart from ipcNamespace because qEnvironmentVariable gives an empty string both for a
    // variable set empty and for one not set at all.
    input.hasNamespace = qEnvironmentVariableIsSet(kshost::kNamespaceVariable);
    input.ipcNamespace = qEnvironmentVariable(kshost::kNamespaceVariable).toStdString();
    kssim::Launch launch;
    std::string error;
    if (!kssim::Prepare(input, launch, error)) {
        MessageBox(error, Buttons::Ok, Icon::Exclamation);
        return;
    }
    m_simulatorBar->Start(launch);
}
