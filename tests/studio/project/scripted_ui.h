// A KSProjectUI with scripted answers that records what the commands showed.
#pragma once

#include "project/CKSProjectDoc.h"
#include "project/KSProjectUI.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class ScriptedUI : public KSProjectUI {
public:
    // One entry per MessageBox call, including OK-only boxes, holding the text, buttons and icon
    // exactly as passed.
    struct Shown {
        std::string text;
        Buttons buttons;
        Icon icon;
    };

    // Answers to message boxes with more than an OK button, in order; a box
    // asked with none left fails the test through `unexpected`.
    std::deque<Answer> answers;
    std::vector<Shown> shown;
    // Each box asked with an empty queue is counted here and answered with Cancel.
    int unexpected = 0;

    // Dialog results: an empty optional path means Cancel.
    std::deque<std::string> dialogPaths;  // "" = Cancel
    // The "save:" entry holds the path passed in, recorded before NextPath overwrites it.
    std::vector<std::string> dialogs;     // "open" / "save:<initial>"
    // When this queue is empty, ShowProjectPreferences answers true.
    std::deque<bool> preferenceAnswers;
    std::vector<std::string> preferenceTitles;

    std::string activeSource;
    // Returned by every OpenSourceDocument; the path is recorded in `opened` whether or not it
    // succeeds.
    bool openSucceeds = true;
    std::vector<std::string> opened;
    struct Position {
        std::string path;
        long line;
        int column;
    };
    std::vector<Position> positions;
    bool saveDocuments = true;
    // Runs before `saveDocuments` is returned, so it sees the state at the moment of the save.
    std::function<void()> onSaveDocuments;
    int documentsClosed = 0;
    std::function<void()> onCloseDocuments;
    int barRefreshes = 0;
    // Counts of SetWaitCursor(true) and SetWaitCursor(false) calls, kept separately.
    int cursorOn = 0, cursorOff = 0;
    std::vector<std::string> buildOutputs;

    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon) override
    {
        shown.push_back({text, buttons, icon});
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (answers.empty()) {
            ++unexpected;
            return Answer::Cancel;
        }
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool OpenFileDialog(const std::string&, const std::string&, std::string& path) override
    {
        dialogs.push_back("open");
        return NextPath(path);
    }
    bool SaveFileDialog(const std::string&, const std::string&, std::string& path) override
    {
        dialogs.push_back("save:" + path);
        return NextPath(path);
    }
    bool ShowProjectPreferences(CKSProjectDoc&, const std::string& title, bool) override
    {
        preferenceTitles.push_back(title);
        if (preferenceAnswers.empty())
            return true;
        bool ok = preferenceAnswers.front();
        preferenceAnswers.pop_front();
        return ok;
    }
    std::string ActiveSourceDocument() override { return activeSource; }
    bool OpenSourceDocument(const std::string& path) override
    {
        opened.push_back(path);
        return openSucceeds;
    }
    void ShowSourcePosition(const std::string& path, long line, int column) override
    {
        positions.push_back({path, line, column});
    }
    bool SaveModifiedDocuments() override
    {
        if (onSaveDocuments)
            onSaveDocuments();
        return saveDocuments;
    }
    void CloseSourceDocuments() override
    {
        ++documentsClosed;
        if (onCloseDocuments)
            onCloseDocuments();
    }
    void RefreshOpenFilesBar() override { ++barRefreshes; }
    void SetWaitCursor(bool on) override { ++(on ? cursorOn : cursorOff); }
    void ShowBuildOutput(const std::string& text) override { buildOutputs.push_back(text); }

private:
    // Both an empty queue and a queued "" answer false and leave `path` unchanged; any other entry
    // replaces `path`.
    bool NextPath(std::string& path)
    {
        if (dialogPaths.empty())
            return false;
        std::string p = dialogPaths.front();
        dialogPaths.pop_front();
        if (p.empty())
            return false;
        path = p;
        return true;
    }
};
