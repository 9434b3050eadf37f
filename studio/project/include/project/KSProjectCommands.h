// The project commands of the main window (New, Open, Save, Close, the
// recently used projects, the idle check for outside changes), free of any
// window: every question and dialog goes through KSProjectUI.
#pragma once

#include <string>

class CKSProjectDoc;
class CProjectMRUList;
class KSProjectUI;

class KSProjectCommands {
public:
    static constexpr const char* kFilter = "KSP Files (*.ksp)|*.ksp|All Files (*.*)|*.*||";
    static constexpr const char* kExtension = "ksp";

    KSProjectCommands(CKSProjectDoc& doc, CProjectMRUList& mru, KSProjectUI& ui)
        : m_doc(doc), m_mru(mru), m_ui(ui) {}

    // Close Project: offers the modified source documents and a modified
    // project for saving, closes the documents, then loads the default
    // project.  False when the user cancels.
    bool CloseProject();
    // New Project from the default project, proposing the active source as
    // main source; the preference sheet decides whether it is kept.
    void NewProject();
    // Open Project through the file dialog (after Close Project).
    void OpenProject();
    // Opens `path` without asking about the current project (recently used
    // list, command line, another instance).  The documents of a project
    // file being left go with it as in Close Project: the modified ones are
    // offered for saving once (Cancel keeps everything as it is), and all
    // are closed once the new project is loaded.  True when it was loaded.
    bool OpenProjectPath(const std::string& path);
    // The recently used item with identifier `id`.
    bool OpenRecentProject(int id);
    // Save Project; true when the project was saved.
    bool SaveProject();
    // Default Project Preferences.
    void DefaultProjectPreferences();
    // Idle processing for the project: outside changes and reload.
    void OnIdle();

    // Enabling of Close Project and Save Project.
    bool CanClose(bool debugSessionRunning) const;
    bool CanSave(bool debugSessionRunning) const;

private:
    // The active source document when it has the main source extension.
    std::string ProposedMainSource();

    CKSProjectDoc& m_doc;
    CProjectMRUList& m_mru;
    KSProjectUI& m_ui;
};
