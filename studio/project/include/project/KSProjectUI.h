// What the project and build commands need from the window system: message
// boxes, file dialogs, the preference sheet, and the source documents.  The
// application implements it with real windows; tests and the command-line
// tool implement it with scripted or fixed answers.  The commands own every
// text they show.
#pragma once

#include <string>

class CKSProjectDoc;

class KSProjectUI {
public:
    enum class Buttons { Ok, YesNo, YesNoCancel };
    enum class Icon { None, Question, Exclamation, Stop, Information };
    enum class Answer { Ok, Yes, No, Cancel };

    virtual ~KSProjectUI() = default;

    virtual Answer MessageBox(const std::string& text, Buttons buttons, Icon icon) = 0;

    // File dialogs: true with the chosen path on OK.  `filter` is in the
    // framework's "Text|pattern|...||" form.
    virtual bool OpenFileDialog(const std::string& defaultExtension, const std::string& filter,
                                std::string& path) = 0;
    // A save dialog that asks before overwriting; `path` holds the initial name.
    virtual bool SaveFileDialog(const std::string& defaultExtension, const std::string& filter,
                                std::string& path) = 0;

    // The "Project Preferences" property sheet; true on OK.
    virtual bool ShowProjectPreferences(CKSProjectDoc& doc, const std::string& title,
                                        bool defaultMode) = 0;

    // Source documents.
    // The file of the active source or include document; empty when none.
    virtual std::string ActiveSourceDocument() = 0;
    // Opens `path` as a source document or activates its window.
    virtual bool OpenSourceDocument(const std::string& path) = 0;
    // Moves the caret of every view of that document to line and column
    // (both from 1) and shows it.
    virtual void ShowSourcePosition(const std::string& path, long line, int column) = 0;
    // Offers every modified source and include document for saving; false
    // when the user cancels.
    virtual bool SaveModifiedDocuments() = 0;
    // Closes every source and include document without asking (the
    // caller has offered the modified ones for saving).
    virtual void CloseSourceDocuments() = 0;
    virtual void RefreshOpenFilesBar() = 0;
    // A project file was opened (its main source is open by then): the
    // window brings back what it keeps of the project's last session.
    virtual void ProjectOpened(const std::string& path) { (void)path; }

    // The build.
    virtual void SetWaitCursor(bool on) = 0;
    // Replaces the text of the output window's "Build" tab and makes it the
    // active tab.
    virtual void ShowBuildOutput(const std::string& text) = 0;
};
