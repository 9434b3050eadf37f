#include "project/KSProjectCommands.h"

#include "project/CKSProjectDoc.h"
#include "project/CProjectMRUList.h"
#include "project/KSPath.h"
#include "project/KSProjectUI.h"

using Answer = KSProjectUI::Answer;
using Buttons = KSProjectUI::Buttons;
using Icon = KSProjectUI::Icon;

bool KSProjectCommands::CloseProject()
{
    if (m_doc.IsProjectFile()) {
        // The project's documents go with it; each modified one is offered
        // here, once, and not again at every later build or debug start.
        if (!m_ui.SaveModifiedDocuments()) {
            m_ui.RefreshOpenFilesBar();
            return false;
        }
        if (m_doc.IsModified()) {
            const Answer a = m_ui.MessageBox(
                "Project \"" + m_doc.GetTitle() + "\" was modified. Save it?",
                Buttons::YesNoCancel, Icon::Stop);
            if (a == Answer::Cancel) {
                m_ui.RefreshOpenFilesBar();
                return false;
            }
            // A save that was cancelled or failed keeps the project: closing
            // would throw the user's settings away.
            if (a == Answer::Yes && !SaveProject()) {
                m_ui.RefreshOpenFilesBar();
                return false;
            }
        }
        m_ui.CloseSourceDocuments();
        m_doc.LoadDefault();
    }
    m_ui.RefreshOpenFilesBar();
    return true;
}

std::string KSProjectCommands::ProposedMainSource()
{
    std::string proposal = m_ui.ActiveSourceDocument();
    if (!kspath::HasMainSourceExtension(proposal))
        proposal.clear();
    return proposal;
}

void KSProjectCommands::NewProject()
{
    if (!CloseProject())
        return;
    m_doc.SetTitle(CKSProjectDoc::kNewProjectTitle);
    const std::string proposal = ProposedMainSource();
    m_doc.SetMainSourcePath(proposal, true);
    if (!proposal.empty())
        m_doc.SetTitle(kspath::WithoutExtension(kspath::FileName(proposal)) + ".ksp");
    if (m_ui.ShowProjectPreferences(m_doc, "Project Preferences", false)) {
        m_doc.SetModifiedFlag(true);
    } else {
        m_doc.SetModifiedFlag(false);
        CloseProject();
    }
}

void KSProjectCommands::OpenProject()
{
    if (!CloseProject())
        return;
    std::string path;
    if (!m_ui.OpenFileDialog(kExtension, kFilter, path))
        return;
    OpenProjectPath(path);
}

bool KSProjectCommands::OpenProjectPath(const std::string& path)
{
    const bool leaving = m_doc.IsProjectFile();
    if (leaving && !m_ui.SaveModifiedDocuments())
        return false;
    if (!m_doc.Load(path)) {
        // Why, when the file is there but is no project file to read.
        const std::string why = m_doc.GetLoadError();
        m_ui.MessageBox("Unable to open project \"" + path + "\"" + (why.empty() ? "" : "\n" + why),
                        Buttons::Ok, Icon::None);
        return false;
    }
    if (leaving)
        m_ui.CloseSourceDocuments();
    const std::string source = m_doc.GetMainSourcePath();
    if (!source.empty()) {
        m_ui.OpenSourceDocument(source);
        m_ui.RefreshOpenFilesBar();
    }
    m_ui.ProjectOpened(path);
    m_mru.Add(path);
    return true;
}

bool KSProjectCommands::OpenRecentProject(int id)
{
    const std::string path = m_mru.PathForId(id);
    if (path.empty())
        return false;
    return OpenProjectPath(path);
}

bool KSProjectCommands::SaveProject()
{
    std::string path = m_doc.GetPathName();
    const bool readOnly = m_doc.IsReadOnly();
    if (path.empty() || readOnly) {
        if (readOnly)
            m_ui.MessageBox("Project file is read-only.\nYou have to save to another file.",
                            Buttons::Ok, Icon::None);
        if (path.empty())
            path = m_doc.GetTitle();  // the framework proposes the title
        if (!m_ui.SaveFileDialog(kExtension, kFilter, path))
            return false;
    }
    if (!m_doc.Save(path)) {
        // The file system refused: the user learns which file and why, and
        // the project stays modified.
        m_ui.MessageBox(m_doc.GetSaveError(), Buttons::Ok, Icon::Exclamation);
        return false;
    }
    m_mru.Add(path);
    return true;
}

void KSProjectCommands::DefaultProjectPreferences()
{
    // The proposal fills the main source of the default project only: a
    // loaded project keeps its own main source.
    if (!m_doc.IsProjectFile())
        m_doc.SetMainSourcePath(ProposedMainSource(), false);
    m_ui.ShowProjectPreferences(m_doc, "Default Project Preferences", true);
}

void KSProjectCommands::OnIdle()
{
    m_doc.CheckFileStatus();
    m_doc.CheckReload(m_ui);
}

bool KSProjectCommands::CanClose(bool debugSessionRunning) const
{
    return !debugSessionRunning && m_doc.IsProjectFile();
}

bool KSProjectCommands::CanSave(bool debugSessionRunning) const
{
    return CanClose(debugSessionRunning) && m_doc.IsModified();
}
