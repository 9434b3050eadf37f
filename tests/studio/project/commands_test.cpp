// The project commands with scripted answers: close, new, open, save, the
// reload question and the recently used projects.
#include "project/CKSProjectDoc.h"
#include "project/CProjectMRUList.h"
#include "project/KSProfile.h"
#include "project/KSProjectCommands.h"
#include "scripted_ui.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

using Answer = KSProjectUI::Answer;
using Buttons = KSProjectUI::Buttons;
using Icon = KSProjectUI::Icon;

// Fixture that wires a KSProjectCommands to a real project document, a fresh recently-used list
// and a ScriptedUI, whose recorded messages, dialogs and queued answers each test presets or
// inspects. `commands` is declared last, so it is constructed after the document, list and UI
// whose references it receives.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets its own temporary directory, so project files and profiles from
        // different tests never meet.
        dir = MakeTempDir();
        // Points the profile variable at a file in the temporary directory for the test's
        // lifetime, so the recently-used list never reaches the user's real profile; the
        // unique_ptr lets it be built once `dir` is known.
        profile = std::make_unique<ScopedEnv>(KSProfile::kEnvVariable, (dir + "/profile.ini").c_str());
        // Starts from the default project, the state that CloseProject returns to and several
        // tests compare against.
        doc.LoadDefault();
    }

    // A project file on disk with `language` as its language.
    std::string MakeProject(const std::string& name, const std::string& language = "ENGLISH")
    {
        // A separate document writes the file, so the fixture's `doc` and its modified state stay
        // untouched.
        CKSProjectDoc p;
        p.LoadDefault();
        // The main source sits beside the project with the same base name: "survey" gives
        // dir/survey.kss and dir/survey.ksp, and opening the project opens that .kss.
        p.SetMainSourcePath(dir + "/" + name + ".kss");
        p.SetLanguage(language);
        const std::string path = dir + "/" + name + ".ksp";
        // EXPECT rather than ASSERT, because gtest's ASSERT_* can only be used in functions
        // returning void; the path is returned either way.
        EXPECT_TRUE(p.Save(path));
        return path;
    }

    std::string dir;
    std::unique_ptr<ScopedEnv> profile;
    CKSProjectDoc doc;
    CProjectMRUList mru;
    ScriptedUI ui;
    KSProjectCommands commands{doc, mru, ui};
};

TEST_F(CommandsTest, OpenLoadsOpensTheMainSourceAndRemembersThePath)
{
    const std::string path = MakeProject("survey");
    ASSERT_TRUE(commands.OpenProjectPath(path));
    EXPECT_EQ(doc.GetPathName(), path);
    // Opening a project asks the UI to open its main source once, recorded in ui.opened.
    ASSERT_EQ(ui.opened.size(), 1u);
    EXPECT_EQ(ui.opened[0], dir + "/survey.kss");
    ASSERT_EQ(mru.Entries().size(), 1u);
    EXPECT_EQ(mru.Entries()[0].path, path);

    // A missing file fails with one OK message quoting the path; the loaded document and the
    // recently-used list stay as they were.
    EXPECT_FALSE(commands.OpenProjectPath(dir + "/none.ksp"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Unable to open project \"" + dir + "/none.ksp\"");
    EXPECT_EQ(ui.shown[0].buttons, Buttons::Ok);
    EXPECT_EQ(doc.GetPathName(), path);  // the previous project stays
    EXPECT_EQ(mru.Entries().size(), 1u);
    // A file of another format version is refused with the reason, not
    // opened without its settings.
    ASSERT_TRUE(WriteFile(dir + "/v2.ksp", "[Project File Format]\r\nVersion=2\r\n"));
    EXPECT_FALSE(commands.OpenProjectPath(dir + "/v2.ksp"));
    ASSERT_EQ(ui.shown.size(), 2u);
    // The message is the usual failure line, followed on a new line by the reason taken from the
    // file's format section.
    EXPECT_EQ(ui.shown[1].text, "Unable to open project \"" + dir +
                                    "/v2.ksp\"\nIts format version is \"2\"; only version 1 can be read.");
    EXPECT_EQ(doc.GetPathName(), path);
    EXPECT_EQ(mru.Entries().size(), 1u);

    // Open Project: Close first, then the dialog.
    const std::string second = MakeProject("second");
    // The scripted dialog returns `second` as the chosen file; ui.dialogs shows exactly one open
    // dialog was raised.
    ui.dialogPaths = {second};
    commands.OpenProject();
    EXPECT_EQ(ui.dialogs, std::vector<std::string>{"open"});
    EXPECT_EQ(doc.GetPathName(), second);
    EXPECT_EQ(mru.Entries()[0].path, second);
    // With `false`, Close is allowed for the loaded project and `true` gives the opposite; Save is
    // allowed with `false` only after a change such as a new language, and not with `true`.
    EXPECT_EQ(commands.CanClose(false), true);
    EXPECT_EQ(commands.CanClose(true), false);
    EXPECT_FALSE(commands.CanSave(false));
    doc.SetLanguage("GERMAN");
    EXPECT_TRUE(commands.CanSave(false));
    EXPECT_FALSE(commands.CanSave(true));
}

// Each answer to the save question is tried on a freshly reopened, modified project: Cancel keeps
// it and the file unchanged, No closes without saving, Yes writes FRENCH to disk and closes.
TEST_F(CommandsTest, CloseAsksAboutAModifiedProject)
{
    const std::string path = MakeProject("p");
    struct Case {
        Answer answer;
        bool closed;
        const char* language;  // in the file afterwards
    } cases[] = {
        {Answer::Cancel, false, "ENGLISH"},
        {Answer::No, true, "ENGLISH"},
        {Answer::Yes, true, "FRENCH"},
    };
    for (const Case& c : cases) {
        // Reopening reloads what the file holds, which is still ENGLISH until the Yes round saves.
        ASSERT_TRUE(commands.OpenProjectPath(path));
        doc.SetLanguage("FRENCH");
        // Cleared so that shown[0] is this round's question.
        ui.shown.clear();
        ui.answers = {c.answer};
        EXPECT_EQ(commands.CloseProject(), c.closed);
        ASSERT_EQ(ui.shown.size(), 1u);
        // This question names only the file name, while the open and reload messages carry the
        // full path.
        EXPECT_EQ(ui.shown[0].text, "Project \"p.ksp\" was modified. Save it?");
        EXPECT_EQ(ui.shown[0].buttons, Buttons::YesNoCancel);
        EXPECT_EQ(ui.shown[0].icon, Icon::Stop);
        // Only the Cancel round keeps the project file; closing falls back to the default project.
        EXPECT_EQ(doc.IsProjectFile(), !c.closed);
        CKSProjectDoc onDisk;
        // A second document reads the file back to show whether the answer wrote to disk.
        ASSERT_TRUE(onDisk.Load(path));
        EXPECT_EQ(onDisk.GetLanguage(), c.language);
    }
    // Nothing to ask for the default project or an unmodified one.
    ui.shown.clear();
    // After the Yes round the default project is loaded, so this close asks nothing; closing an
    // unmodified project file asks nothing either.
    EXPECT_TRUE(commands.CloseProject());
    ASSERT_TRUE(commands.OpenProjectPath(path));
    EXPECT_TRUE(commands.CloseProject());
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(doc.GetTitle(), CKSProjectDoc::kDefaultProject);
}

// Leaving a loaded project file, by closing it or opening another, raises the documents' save
// question once; Cancel stops the switch, and a switch that goes ahead closes the documents once.
TEST_F(CommandsTest, LeavingAProjectFileClosesItsDocumentsAfterAskingOnce)
{
    const std::string first = MakeProject("first");
    const std::string second = MakeProject("second");
    // What the window held when it was told to close its documents.
    std::vector<std::string> projectAtClose;
    // Records which project the document holds when the UI is told to close documents, to check
    // that loading comes first.
    ui.onCloseDocuments = [&] { projectAtClose.push_back(doc.GetPathName()); };
    int saveQuestions = 0;
    ui.onSaveDocuments = [&] { ++saveQuestions; };
    struct Case {
        const char* name;
        bool fromProjectFile;   // a project file is loaded before the switch
        bool saveAnswer;        // the documents' save questions (false: Cancel)
        bool byClose;           // Close Project, else another project opened
        // Expected return value of the close or open call.
        bool switched;
        // Expected number of save questions and of document closings.
        int asked, closed;
    } cases[] = {
        {"opened over a project file", true, true, false, true, 1, 1},
        {"opened over a project file, save cancelled", true, false, false, false, 1, 0},
        {"opened over the default project", false, true, false, true, 0, 0},
        {"closed", true, true, true, true, 1, 1},
        {"closed, save cancelled", true, false, true, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup step must not be stopped by a Cancel, so documents are saved without refusal
        // until the case's own answer is set.
        ui.saveDocuments = true;
        // Either `first` is loaded, or the default project is reached through CloseProject.
        if (c.fromProjectFile)
            ASSERT_TRUE(commands.OpenProjectPath(first));
        else
            ASSERT_TRUE(commands.CloseProject());
        const std::string before = doc.GetPathName();
        saveQuestions = 0;
        ui.documentsClosed = 0;
        projectAtClose.clear();
        ui.saveDocuments = c.saveAnswer;
        // For "closed, save cancelled": CloseProject is asked once, returns false, closes nothing
        // and leaves `first` loaded.
        const bool done = c.byClose ? commands.CloseProject() : commands.OpenProjectPath(second);
        EXPECT_EQ(done, c.switched);
        EXPECT_EQ(saveQuestions, c.asked);
        EXPECT_EQ(ui.documentsClosed, c.closed);
        if (!c.switched) {
            EXPECT_EQ(doc.GetPathName(), before);
        }
        // Closed once the next project is in: the documents of a project
        // that could not be opened stay.
        if (c.closed && !c.byClose) {
            // When an open closed the documents, the document already held `second` at that
            // moment.
            EXPECT_EQ(projectAtClose, std::vector<std::string>{second});
        }
        // Any message shown is an OK notice, not a further question.
        EXPECT_TRUE(ui.shown.empty() || ui.shown.back().buttons == Buttons::Ok);
    }
    // A failed open over a project file closes none of its documents and keeps that project
    // loaded.
    ui.saveDocuments = true;
    ASSERT_TRUE(commands.OpenProjectPath(first));
    ui.documentsClosed = 0;
    EXPECT_FALSE(commands.OpenProjectPath(dir + "/none.ksp"));
    EXPECT_EQ(ui.documentsClosed, 0);
    EXPECT_EQ(doc.GetPathName(), first);
}

// NewProject proposes a .kss active source as the main source, takes its title from it and keeps
// the default project's other settings once the preferences dialog is confirmed.
TEST_F(CommandsTest, NewProjectProposesTheActiveSource)
{
    ui.activeSource = dir + "/measure.kss";
    ui.preferenceAnswers = {true};
    commands.NewProject();
    EXPECT_EQ(ui.preferenceTitles, std::vector<std::string>{"Project Preferences"});
    // Title "measure.ksp" is the source name with the project extension; the path stays empty
    // until the project is saved.
    EXPECT_EQ(doc.GetTitle(), "measure.ksp");
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_EQ(doc.GetMainSourcePath(), dir + "/measure.kss");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.IsProjectFile());
    EXPECT_EQ(doc.GetNumWVars(), 100);  // from the default project

    // Saving a new project asks for a file, proposing its title.
    ui.dialogPaths = {dir + "/measure.ksp"};
    // With no path, SaveProject raises a save dialog proposing the title, recorded as
    // "save:measure.ksp", and the chosen path enters the recently-used list.
    ASSERT_TRUE(commands.SaveProject());
    EXPECT_EQ(ui.dialogs.back(), "save:measure.ksp");
    EXPECT_EQ(doc.GetPathName(), dir + "/measure.ksp");
    EXPECT_EQ(mru.Entries()[0].path, dir + "/measure.ksp");

    // An include file is no proposal; Cancel goes back to the default project.
    ui.activeSource = dir + "/defs.ksi";
    ui.preferenceAnswers = {false};
    // Cancelling the preferences dialog restores an unmodified default project.
    commands.NewProject();
    EXPECT_EQ(doc.GetTitle(), CKSProjectDoc::kDefaultProject);
    EXPECT_FALSE(doc.IsModified());

    ui.preferenceAnswers = {true};
    // With the .ksi still active there is nothing to propose, so the title is "New Project" and
    // the main source is empty.
    commands.NewProject();
    EXPECT_EQ(doc.GetTitle(), "New Project");
    EXPECT_EQ(doc.GetMainSourcePath(), "");
}

// A loaded project saves straight to its file; a read-only file gives a message and a save-as
// dialog; a file whose directory has gone is reported and its changes kept.
TEST_F(CommandsTest, SaveOfAReadOnlyOrUnwritableProject)
{
    const std::string path = MakeProject("p");
    ASSERT_TRUE(commands.OpenProjectPath(path));
    doc.SetLanguage("GERMAN");
    ASSERT_TRUE(commands.SaveProject());  // straight to its file
    EXPECT_TRUE(ui.dialogs.empty());

    // Root ignores file permissions, so the read-only part runs only for other users.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        // The read-only state is only seen after CheckFileStatus looks at the file again.
        doc.CheckFileStatus();
        ASSERT_TRUE(doc.IsReadOnly());
        doc.SetLanguage("DUTCH");
        ui.dialogPaths = {""};  // Cancel
        EXPECT_FALSE(commands.SaveProject());
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, "Project file is read-only.\nYou have to save to another file.");
        // The save-as dialog proposes the project's own path.
        EXPECT_EQ(ui.dialogs, std::vector<std::string>{"save:" + path});
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ui.shown.clear();
    }

    // A save the file system refuses is reported and the project stays modified.
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    // MakeProject("sub/q") gives dir/sub/q.ksp, with dir/sub/q.kss as its source.
    ASSERT_TRUE(commands.OpenProjectPath(MakeProject("sub/q")));
    // Renaming the directory after opening leaves the project's path pointing nowhere, so the next
    // write fails.
    ASSERT_EQ(::rename((dir + "/sub").c_str(), (dir + "/moved").c_str()), 0);
    doc.SetLanguage("ITALIAN");
    EXPECT_FALSE(commands.SaveProject());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].text.find(dir + "/sub/q.ksp"), std::string::npos);
    EXPECT_NE(ui.shown[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(doc.IsModified());
    // ...and closing does not throw the changes away.
    ui.answers = {Answer::Yes};
    // Yes tries the save again; it fails, so the close is refused and the edit remains.
    EXPECT_FALSE(commands.CloseProject());
    EXPECT_EQ(doc.GetLanguage(), "ITALIAN");
}

// Sets the file's modification time `seconds` after its current one.
void Touch(const std::string& path, int seconds)
{
    // Keeps the access time and moves only the modification time forward, so the change shows even
    // when the rewrite came within the same second as the load.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(CommandsTest, OutsideChangeIsAskedAgainUntilAnsweredYes)
{
    const std::string path = MakeProject("p");
    ASSERT_TRUE(commands.OpenProjectPath(path));
    // Two idle calls without an outside change show nothing.
    commands.OnIdle();
    commands.OnIdle();
    EXPECT_TRUE(ui.shown.empty());  // our own load and save are no change

    // Another program rewrites the file.
    CKSProjectDoc other;
    ASSERT_TRUE(other.Load(path));
    other.SetLanguage("GERMAN");
    ASSERT_TRUE(other.Save(path));
    // Moves the modification time 5 seconds past the one seen at open.
    Touch(path, 5);

    const std::string question =
        "Project \"" + path + "\" was modified\nfrom outside KSStudio. RELOAD?";
    // The two No answers keep ENGLISH and the question returns on the next idle; the third answer,
    // Yes, loads GERMAN.
    ui.answers = {Answer::No, Answer::No, Answer::Yes};
    for (int i = 0; i < 3; ++i) {
        commands.OnIdle();
        ASSERT_EQ(ui.shown.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(ui.shown[i].text, question);
        EXPECT_EQ(ui.shown[i].buttons, Buttons::YesNo);
        EXPECT_EQ(ui.shown[i].icon, Icon::Question);
        EXPECT_EQ(doc.GetLanguage(), i < 2 ? "ENGLISH" : "GERMAN");
    }
    // After the reload the file matches the document, so this idle asks nothing and no question
    // went without a scripted answer.
    commands.OnIdle();
    EXPECT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.unexpected, 0);

    // A reload that fails says so.
    Touch(path, 10);
    // No answer is left, so this question is counted in ui.unexpected.
    commands.OnIdle();  // sees the change and asks
    EXPECT_EQ(ui.unexpected, 1);
    // A directory under the same name still exists but cannot be loaded as a file.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // there, but not readable as a file
    ui.answers = {Answer::Yes};
    // The earlier question got no Yes, so this idle asks again, and Yes attempts the reload.
    commands.OnIdle();
    // The failure message ends with the reader's reason, capitalised and ending in a period.
    EXPECT_EQ(ui.shown.back().text, "Project \"" + path + "\" could not be loaded\nThe file is a directory.");
    EXPECT_EQ(ui.shown.back().icon, Icon::Exclamation);
}

TEST_F(CommandsTest, RecentlyUsedProjects)
{
    std::vector<std::string> paths;
    // Six projects for a list that holds five.
    for (int i = 0; i < 6; ++i)
        paths.push_back(MakeProject("p" + std::to_string(i)));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(commands.OpenProjectPath(paths[static_cast<std::size_t>(i)]));
    // Renders each entry as the first two characters of its file name and its identifier, such as
    // "p4:32817 ", newest first.
    auto order = [&] {
        std::string s;
        for (const auto& e : mru.Entries())
            s += e.path.substr(dir.size() + 1, 2) + ":" + std::to_string(e.id) + " ";
        return s;
    };
    // Opening p0 to p4 in turn assigns identifiers in opening order, 32813 for p0 up to 32817 for
    // p4, listed newest first.
    EXPECT_EQ(order(), "p4:32817 p3:32816 p2:32815 p1:32814 p0:32813 ");
    // Reopening moves up and keeps its identifier; the length stays.
    ASSERT_TRUE(commands.OpenProjectPath(paths[1]));
    EXPECT_EQ(order(), "p1:32814 p4:32817 p3:32816 p2:32815 p0:32813 ");
    // The sixth project drops the oldest and takes its identifier.
    ASSERT_TRUE(commands.OpenProjectPath(paths[5]));
    // p5 replaces p0, the oldest, and takes its identifier 32813 at the top.
    EXPECT_EQ(order(), "p5:32813 p1:32814 p4:32817 p3:32816 p2:32815 ");
    // Choosing an item opens the path of that identifier.
    ASSERT_TRUE(commands.OpenRecentProject(32816));
    EXPECT_EQ(doc.GetPathName(), paths[3]);
    // 32818 belongs to no entry, so nothing is opened.
    EXPECT_FALSE(commands.OpenRecentProject(32818));

    // Persistence in "ProjectMRU", menu order.
    KSProfile profile;
    mru.Save(profile);
    ASSERT_TRUE(profile.Save());
    // OpenRecentProject(32816) moved p3 to the top, so the five entries are written as MRU-0 for
    // p3 through MRU-4 for p2.
    EXPECT_EQ(profile.GetInt("ProjectMRU", "CurrentMRUSize", 0), 5);
    EXPECT_EQ(profile.GetString("ProjectMRU", "MRU-0", ""), paths[3]);
    EXPECT_EQ(profile.GetString("ProjectMRU", "MRU-4", ""), paths[2]);
    CProjectMRUList loaded;
    // Loading assigns identifiers by position, 32813 for the first entry up to 32817 for the
    // fifth, not the ones held before saving.
    loaded.Load(KSProfile());
    ASSERT_EQ(loaded.Entries().size(), 5u);
    EXPECT_EQ(loaded.Entries()[0].path, paths[3]);
    EXPECT_EQ(loaded.Entries()[0].id, 32813);
    EXPECT_EQ(loaded.Entries()[4].id, 32817);
}

// A huge CurrentMRUSize creates no extra entries: only present MRU-n keys are kept, and
// identifiers follow the kept entries, so /b.ksp, the second, gets 32814.
TEST_F(CommandsTest, RecentlyUsedListFromAnOddProfile)
{
    const std::string profilePath = dir + "/odd.ini";
    ASSERT_TRUE(WriteFile(profilePath, "[ProjectMRU]\r\nCurrentMRUSize=2000000000\r\n"
                                       "MRU-1=/a.ksp\r\nMRU-3=/b.ksp\r\n"));
    CProjectMRUList list;
    list.Load(KSProfile(profilePath));
    ASSERT_EQ(list.Entries().size(), 2u);  // absent entries skipped
    EXPECT_EQ(list.Entries()[0].path, "/a.ksp");
    EXPECT_EQ(list.Entries()[1].id, 32814);
}

// With no project file loaded, the default preferences take the active source as main source
// without marking the document modified; a loaded project keeps its own source.
TEST_F(CommandsTest, DefaultProjectPreferencesLeaveALoadedProjectsSourceAlone)
{
    ui.activeSource = dir + "/x.kss";
    commands.DefaultProjectPreferences();
    EXPECT_EQ(ui.preferenceTitles.back(), "Default Project Preferences");
    EXPECT_EQ(doc.GetMainSourcePath(), dir + "/x.kss");
    EXPECT_FALSE(doc.IsModified());

    ASSERT_TRUE(commands.OpenProjectPath(MakeProject("p")));
    commands.DefaultProjectPreferences();
    EXPECT_EQ(doc.GetMainSourcePath(), dir + "/p.kss");
}

}  // namespace
