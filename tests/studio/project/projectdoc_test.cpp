// The project document: settings, derived paths, the project file, the
// default project in the profile, and the file watch.
#include "project/CKSProjectDoc.h"
#include "project/KSPath.h"
#include "project/KSProfile.h"
#include "project/KSProjectSettings.h"
#include "scripted_ui.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A project file as the environment writes it, worked out from the format
// rules: header, version, the "Project" block in its fixed key order, CR LF.
const char* const kExpectedFile =
    "[Project File Format]\r\n"
    "ProjectType=KSStudio Project File\r\n"
    "Version=1\r\n"
    "\r\n"
    "[Project]\r\n"
    "ProjectType=\r\n"
    "MainSrcFile=survey.kss\r\n"
    "SourceDirectory=/src/app\r\n"
    "Statistics=True\r\n"
    "DebugInfo=False\r\n"
    "Language=GERMAN\r\n"
    "CharSet=200\r\n"
    "OutputFileName=app\r\n"
    "OutputDirectory=/out\r\n"
    "SysFunFileName=sysfun.ksd\r\n"
    "DebugEntryPoint=Main\r\n"
    "LanguageFileName=app.lng\r\n"
    "IncludeDirectories=inc;/usr/share/ks=x\r\n"
    "DebugPort=/dev/ttyUSB0\r\n"
    "DebugBaudRate=2\r\n"
    "CatchErrors=True\r\n"
    "NumWVars=50\r\n"
    "WVarSpace=8000\r\n"
    "\r\n";

// Gives every setting a value different from a fresh document's, leaving the document modified.
// The main path splits into MainSrcFile `survey.kss` and SourceDirectory `/src/app`, which is how
// kExpectedFile lists them.
void FillSettings(CKSProjectDoc& doc)
{
    doc.SetMainSourcePath("/src/app/survey.kss");
    doc.SetStatistics(true);
    doc.SetDebugInfo(false);
    doc.SetLanguage("GERMAN");
    doc.SetCharSet(200);
    doc.SetOutputFileName("app");
    doc.SetOutputDirectory("/out");
    doc.SetSysFunFileName("sysfun.ksd");
    doc.SetDebugEntryPoint("Main");
    doc.SetLanguageFileName("app.lng");
    doc.SetIncludeDirectories("inc;/usr/share/ks=x");
    doc.SetDebugPort("/dev/ttyUSB0");
    doc.SetDebugBaudRate(2);
    doc.SetCatchErrors(true);
    doc.SetNumWVars(50);
    doc.SetWVarSpace(8000);
}

// Each test gets a new directory, and the profile variable points at `profile.ini` inside it, so
// default-project reads and writes never touch a real profile.
class ProjectDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        profilePath = dir + "/profile.ini";
        // `ScopedEnv` is held for the whole test. `profilePath` is a member, so the string whose
        // `c_str()` is passed lives as long as it does.
        profile = std::make_unique<ScopedEnv>(KSProfile::kEnvVariable, profilePath.c_str());
    }
    std::string dir, profilePath;
    std::unique_ptr<ScopedEnv> profile;
};

TEST_F(ProjectDocTest, SaveWritesTheExactFileAndLoadReadsItBack)
{
    CKSProjectDoc doc;
    FillSettings(doc);
    // Setters mark the document modified; a successful save clears the mark and takes the path
    // and, as title, the file name.
    EXPECT_TRUE(doc.IsModified());
    const std::string path = dir + "/survey.ksp";
    ASSERT_TRUE(doc.Save(path)) << doc.GetSaveError();
    EXPECT_EQ(ReadFile(path), kExpectedFile);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), path);
    EXPECT_EQ(doc.GetTitle(), "survey.ksp");
    EXPECT_TRUE(doc.IsProjectFile());

    CKSProjectDoc back;
    back.LoadDefault();
    back.SetEntryPoint(3, "Old");
    ASSERT_TRUE(back.Load(path));
    // `FileKeys()` gives the keys the project file holds, so every saved setting is compared.
    for (const std::string& key : CKSProjectDoc::FileKeys())
        EXPECT_EQ(back.GetSettingText(key), doc.GetSettingText(key)) << key;
    EXPECT_EQ(back.GetEntryPoint(3), "");
    EXPECT_FALSE(back.IsModified());
    // Saving a document that was loaded from kExpectedFile gives back the same bytes.
    ASSERT_TRUE(back.Save(path));
    EXPECT_EQ(ReadFile(path), kExpectedFile);  // nothing added or lost

}

// A project file edited by hand or by another program keeps, through a load
// and a save, everything the environment does not know, in its place, and
// its line ends; only the settings' values change and missing keys are
// added at the end of section "Project".
TEST_F(ProjectDocTest, SaveKeepsWhatTheLoadedFileHeldBesideTheSettings)
{
    // A hand-made file with LF line ends, a comment before the first section, a comment and an
    // unknown key inside Project, and a second section.
    const std::string path = dir + "/hand.ksp";
    ASSERT_TRUE(WriteFile(path,
                          "; survey project, see README\n"
                          "[Project File Format]\n"
                          "ProjectType=KSStudio Project File\n"
                          "Version=1\n"
                          "\n"
                          "[Project]\n"
                          "MainSrcFile=survey.kss\n"
                          "; the sources are checked out here\n"
                          "SourceDirectory=/src/app\n"
                          "Reviewer=Anna\n"
                          "Language=GERMAN\n"
                          "\n"
                          "[Tool]\n"
                          "Lint=strict\n"));
    CKSProjectDoc doc;
    ASSERT_TRUE(doc.Load(path)) << doc.GetLoadError();
    doc.SetLanguage("FRENCH");
    ASSERT_TRUE(doc.Save(path)) << doc.GetSaveError();
    // The keys the file lacked are appended after Language in the settings' order. Their values
    // are those a load gives missing keys: empty, 0, False. The line ends stay LF, a blank line
    // follows the leading comment, and every section, the last one too, ends with a blank line.
    EXPECT_EQ(ReadFile(path),
              "; survey project, see README\n"
              "\n"
              "[Project File Format]\n"
              "ProjectType=KSStudio Project File\n"
              "Version=1\n"
              "\n"
              "[Project]\n"
              "MainSrcFile=survey.kss\n"
              "; the sources are checked out here\n"
              "SourceDirectory=/src/app\n"
              "Reviewer=Anna\n"
              "Language=FRENCH\n"
              "ProjectType=\n"
              "Statistics=False\n"
              "DebugInfo=False\n"
              "CharSet=0\n"
              "OutputFileName=\n"
              "OutputDirectory=\n"
              "SysFunFileName=\n"
              "DebugEntryPoint=\n"
              "LanguageFileName=\n"
              "IncludeDirectories=\n"
              "DebugPort=\n"
              "DebugBaudRate=0\n"
              "CatchErrors=False\n"
              "NumWVars=0\n"
              "WVarSpace=0\n"
              "\n"
              "[Tool]\n"
              "Lint=strict\n"
              "\n");

    // Closing the project forgets the file: a new project is written fresh.
    doc.LoadDefault();
    // After LoadDefault the document keeps no text from a loaded file, so the save below is laid
    // out like kExpectedFile.
    FillSettings(doc);
    ASSERT_TRUE(doc.Save(dir + "/fresh.ksp"));
    EXPECT_EQ(ReadFile(dir + "/fresh.ksp"), kExpectedFile);
}

// A file that is no project file of this format, or no regular file, is
// refused with the reason, and the document keeps the project it held;
// a save afterwards therefore cannot put that project's settings over it.
TEST_F(ProjectDocTest, AFileThatIsNoProjectFileIsRefused)
{
    const std::string fifo = dir + "/fifo.ksp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir + "/zero.ksp";
    // `/dev/zero` is a character device whose reads never end. The load must refuse it by its file
    // type, not by reading it.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    struct Case {
        const char* name;
        const char* text;  // null: the file is made above
        std::string path;
        const char* why;
    } cases[] = {
        {"version 2", "[Project File Format]\r\nVersion=2\r\n[Project]\r\nLanguage=FRENCH\r\n",
         dir + "/v2.ksp", "Its format version is \"2\"; only version 1 can be read."},
        {"empty version", "[Project File Format]\r\nVersion=\r\n[Project]\r\nLanguage=FRENCH\r\n",
         dir + "/v.ksp", "Its format version is \"\"; only version 1 can be read."},
        {"no format section", "[Project]\r\nLanguage=FRENCH\r\n", dir + "/nofmt.ksp",
         "It has no format version (key \"Version\" in section \"Project File Format\"): "
         "it is no KSStudio project file."},
        {"empty file", "", dir + "/empty.ksp",
         "It has no format version (key \"Version\" in section \"Project File Format\"): "
         "it is no KSStudio project file."},
        {"named pipe", nullptr, fifo, "The file is not a regular file (a named pipe, device or socket)."},
        {"device", nullptr, zero, "The file is not a regular file (a named pipe, device or socket)."},
        {"directory", nullptr, dir, "The file is a directory."},
    };
    // Each case starts from a document saved to base.ksp. The failed load must then leave its path
    // and its settings as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKSProjectDoc doc;
        FillSettings(doc);
        ASSERT_TRUE(doc.Save(dir + "/base.ksp"));
        if (c.text != nullptr) {
            ASSERT_TRUE(WriteFile(c.path, c.text));
        }
        EXPECT_FALSE(doc.Load(c.path));
        EXPECT_EQ(doc.GetLoadError(), c.why);
        EXPECT_EQ(doc.GetPathName(), dir + "/base.ksp");
        EXPECT_EQ(doc.GetLanguage(), "GERMAN");
        EXPECT_EQ(doc.GetNumWVars(), 50);
        if (c.text != nullptr) {
            EXPECT_EQ(ReadFile(c.path), c.text);
        }
    }
    // A missing file fails the load with an empty error text.
    CKSProjectDoc doc;
    EXPECT_FALSE(doc.Load(dir + "/missing.ksp"));
    EXPECT_EQ(doc.GetLoadError(), "");  // the message box says enough
}

TEST_F(ProjectDocTest, LoadRules)
{
    // Each file is loaded into a document that holds the saved settings, so
    // what is not taken from the file shows as those.
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const CKSProjectDoc&)> check;
    } cases[] = {
        {"missing keys read as empty, 0 and false",
         "[Project File Format]\r\nVersion=1\r\n[Project]\r\nLanguage=FRENCH\n",
         [](const CKSProjectDoc& d) {
             // This case's last line ends with LF alone while the others end with CR LF; the value
             // is still read whole.
             EXPECT_EQ(d.GetLanguage(), "FRENCH");
             EXPECT_EQ(d.GetNumWVars(), 0);  // not the default project's 100
             EXPECT_EQ(d.GetWVarSpace(), 0);
             EXPECT_EQ(d.GetMainSrcFile(), "");
             EXPECT_EQ(d.GetDebugPort(), "");
             EXPECT_FALSE(d.GetDebugInfo());
         }},
        {"booleans begin with a capital T",
         "[Project File Format]\r\nVersion=1\r\n[Project]\r\nStatistics=true\r\n"
         "DebugInfo=TRUE\r\nCatchErrors=Tomorrow\r\n",
         [](const CKSProjectDoc& d) {
             // A value counts as true when it begins with an upper-case T: `true` is false, while
             // `TRUE` and `Tomorrow` are true.
             EXPECT_FALSE(d.GetStatistics());
             EXPECT_TRUE(d.GetDebugInfo());
             EXPECT_TRUE(d.GetCatchErrors());
         }},
        {"16-bit settings keep the low 16 bits",
         "[Project File Format]\r\nVersion=1\r\n[Project]\r\nCharSet=65736\r\n"
         "NumWVars=-1x\r\nDebugBaudRate= 3\r\n",
         [](const CKSProjectDoc& d) {
             // 65736 is 65536 + 200, so keeping the low 16 bits gives 200. `-1x` is read up to the
             // `x`, giving -1. The leading space of ` 3` is skipped.
             EXPECT_EQ(d.GetCharSet(), 200);
             EXPECT_EQ(d.GetNumWVars(), -1);
             EXPECT_EQ(d.GetDebugBaudRate(), 3);
         }},
        {"an equals sign stays in the value",
         "[Project File Format]\r\nVersion=1\r\n[Project]\r\nIncludeDirectories=a=b;c=d\r\n",
         [](const CKSProjectDoc& d) { EXPECT_EQ(d.GetIncludeDirectories(), "a=b;c=d"); }},
    };
    // Each case loads into a document that holds FillSettings' values and has been saved, so a
    // setting the file does not name would show one of those values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKSProjectDoc doc;
        FillSettings(doc);
        ASSERT_TRUE(doc.Save(dir + "/base.ksp"));
        const std::string path = dir + "/case.ksp";
        ASSERT_TRUE(WriteFile(path, c.text));
        // A good load takes the new path and title and clears the modified mark.
        ASSERT_TRUE(doc.Load(path));
        EXPECT_EQ(doc.GetPathName(), path);
        EXPECT_EQ(doc.GetTitle(), "case.ksp");
        EXPECT_FALSE(doc.IsModified());
        c.check(doc);
    }
}

// A failed load keeps unsaved edits, the path and the modified mark.
TEST_F(ProjectDocTest, AFailedLoadChangesNothing)
{
    CKSProjectDoc doc;
    FillSettings(doc);
    ASSERT_TRUE(doc.Save(dir + "/a.ksp"));
    doc.SetLanguage("DUTCH");
    EXPECT_FALSE(doc.Load(dir + "/missing.ksp"));
    EXPECT_EQ(doc.GetLanguage(), "DUTCH");
    EXPECT_EQ(doc.GetPathName(), dir + "/a.ksp");
    EXPECT_TRUE(doc.IsModified());
}

// Limits the size of files this process writes, so that a write fails the
// way a full disk makes it fail, whoever runs the test.
class FileSizeLimit {
public:
    // Lowers only the soft file-size limit, so the destructor can raise it back up to the hard
    // limit. SIGXFSZ is ignored, so a write past the limit fails with EFBIG ("File too large")
    // instead of killing the test process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::fflush(stdout);  // the test's own output stays within no limit
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored first, then the previous handler for SIGXFSZ.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits as they were before the constructor, put back by the destructor.
    rlimit m_old {};
    // The SIGXFSZ handler that was in place before, restored by the destructor.
    void (*m_oldHandler)(int);
};

TEST_F(ProjectDocTest, AFailedSaveReportsWhyAndKeepsThePreviousFile)
{
    CKSProjectDoc doc;
    FillSettings(doc);
    const std::string path = dir + "/full.ksp";
    ASSERT_TRUE(WriteFile(path, "previous"));
    {
        // 64 bytes is far less than the file FillSettings gives, so the write fails partway
        // through. The limit ends at the closing brace, before the checks read any file.
        FileSizeLimit limit(64);
        EXPECT_FALSE(doc.Save(path));
    }
    EXPECT_NE(doc.GetSaveError().find(path), std::string::npos) << doc.GetSaveError();
    EXPECT_NE(doc.GetSaveError().find("File too large"), std::string::npos) << doc.GetSaveError();
    // The file must keep its old contents even though the save of the new text failed.
    EXPECT_EQ(ReadFile(path), "previous");
    EXPECT_TRUE(doc.IsModified());
    // No save has succeeded, so the document still has no path.
    EXPECT_EQ(doc.GetPathName(), "");

    // A save into a directory that does not exist, then a save onto a directory itself, must each
    // fail with the system's message.
    EXPECT_FALSE(doc.Save(dir + "/gone/x.ksp"));
    EXPECT_NE(doc.GetSaveError().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(doc.Save(dir));
    EXPECT_NE(doc.GetSaveError().find("Is a directory"), std::string::npos);

    if (::geteuid() != 0) {  // root writes read-only files
        const std::string ro = dir + "/ro.ksp";
        ASSERT_TRUE(WriteFile(ro, "previous"));
        ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
        EXPECT_FALSE(doc.Save(ro));
        EXPECT_NE(doc.GetSaveError().find("Permission denied"), std::string::npos);
        EXPECT_EQ(ReadFile(ro), "previous");
    }
}

TEST_F(ProjectDocTest, DefaultProjectInTheProfile)
{
    CKSProjectDoc doc;
    // These are values for fields the default project does not keep, set to show that LoadDefault
    // leaves them alone.
    doc.SetMainSourcePath("/keep/main.kss");
    doc.SetOutputFileName("keep");
    ASSERT_TRUE(doc.LoadDefault());
    EXPECT_FALSE(doc.IsProjectFile());
    EXPECT_EQ(doc.GetTitle(), CKSProjectDoc::kDefaultProject);
    EXPECT_EQ(doc.GetName(), CKSProjectDoc::kDefaultProject);
    // Defaults of an empty profile.
    EXPECT_FALSE(doc.GetStatistics());
    EXPECT_TRUE(doc.GetDebugInfo());
    EXPECT_EQ(doc.GetLanguage(), "ENGLISH");
    EXPECT_EQ(doc.GetCharSet(), 0);
    EXPECT_EQ(doc.GetDebugPort(), "ORVSim");
    EXPECT_EQ(doc.GetDebugBaudRate(), 0);
    EXPECT_FALSE(doc.GetCatchErrors());
    EXPECT_EQ(doc.GetNumWVars(), 100);
    EXPECT_EQ(doc.GetWVarSpace(), 4000);
    // The three fields the default project does not keep are left alone.
    EXPECT_EQ(doc.GetMainSourcePath(), "/keep/main.kss");
    EXPECT_EQ(doc.GetOutputFileName(), "keep");

    FillSettings(doc);
    // Saving under kDefaultProject writes the profile. There, booleans are 1 and 0, the three
    // unkept keys are absent, and DebugEntryPoint comes after IncludeDirectories.
    ASSERT_TRUE(doc.Save(CKSProjectDoc::kDefaultProject)) << doc.GetSaveError();
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(ReadFile(profilePath),
              "[Project File Format]\r\n"
              "ProjectType=KSStudio Project File\r\n"
              "Version=1\r\n"
              "\r\n"
              "[Project]\r\n"
              "ProjectType=\r\n"
              "Statistics=1\r\n"
              "DebugInfo=0\r\n"
              "Language=GERMAN\r\n"
              "CharSet=200\r\n"
              "OutputDirectory=/out\r\n"
              "SysFunFileName=sysfun.ksd\r\n"
              "LanguageFileName=app.lng\r\n"
              "IncludeDirectories=inc;/usr/share/ks=x\r\n"
              "DebugEntryPoint=Main\r\n"
              "DebugPort=/dev/ttyUSB0\r\n"
              "DebugBaudRate=2\r\n"
              "CatchErrors=1\r\n"
              "NumWVars=50\r\n"
              "WVarSpace=8000\r\n"
              "\r\n");

    // The preference sheet's OutputFileName in the same section is not read.
    KSProfile profile;
    // KSProfile writes the same section directly: OutputFileName as text and NumWVars as an
    // integer.
    profile.WriteString("Project", "OutputFileName", "fromsheet");
    profile.WriteInt("Project", "NumWVars", 7);
    ASSERT_TRUE(profile.Save());
    CKSProjectDoc other;
    ASSERT_TRUE(other.LoadDefault());
    EXPECT_EQ(other.GetOutputFileName(), "");
    EXPECT_EQ(other.GetNumWVars(), 7);
    // A key the KSProfile did not write survives its Save.
    EXPECT_EQ(other.GetIncludeDirectories(), "inc;/usr/share/ks=x");
}

// A value for `row` other than `now`, and one that a setting of a narrower
// kind could not hold.
std::string OtherValue(const KSProjectSetting& row, const std::string& now)
{
    // Text gets the key plus a value holding a space and an `=`, different for every key. Boolean
    // flips. Int16 gets a negative number, and Int32 gets 70000, which a 16-bit setting would not
    // keep.
    switch (row.Kind()) {
    case KSSettingKind::Text: return std::string(row.key) + " v=1";
    case KSSettingKind::Boolean: return now == "True" ? "False" : "True";
    case KSSettingKind::Int16: return "-2";
    case KSSettingKind::Int32: return "70000";
    }
    return "";
}

// Each setting set alone reaches the file and the default project (when
// it keeps it) under its own key, comes back with its value, and changes
// no other setting; one the default project does not keep is left alone
// by loading it.
TEST_F(ProjectDocTest, EachSettingAloneSurvivesSaveAndLoad)
{
    // `fresh` is the reference for project files, and `defaults` is the reference for the default
    // project as an empty profile gives it.
    const CKSProjectDoc fresh;
    CKSProjectDoc defaults;
    ASSERT_TRUE(defaults.LoadDefault());
    for (const KSProjectSetting& row : KSProjectSettingTable()) {
        SCOPED_TRACE(row.key);
        const std::string value = OtherValue(row, fresh.GetSettingText(row.key));
        // Copies all settings, changes the row's field, and applies only that row through
        // SetSetting.
        KSProjectSettings changed = fresh.Settings();
        row.SetText(changed, value);

        CKSProjectDoc doc;
        doc.SetSetting(row, changed);
        EXPECT_TRUE(doc.IsModified());
        const std::string path = dir + "/one.ksp";
        ASSERT_TRUE(doc.Save(path)) << doc.GetSaveError();
        // The file holds the key and value as one whole CR LF line.
        EXPECT_NE(ReadFile(path).find(std::string("\r\n") + row.key + "=" + value + "\r\n"),
                  std::string::npos);
        CKSProjectDoc back;
        ASSERT_TRUE(back.Load(path));
        for (const KSProjectSetting& other : KSProjectSettingTable())
            EXPECT_EQ(back.GetSettingText(other.key),
                      &other == &row ? value : fresh.GetSettingText(other.key))
                << other.key;

        ::unlink(profilePath.c_str());
        // The profile was just removed, so each row starts from an empty profile.
        CKSProjectDoc def;
        ASSERT_TRUE(def.LoadDefault());
        const std::string defaultValue = OtherValue(row, def.GetSettingText(row.key));
        KSProjectSettings changedDefault = def.Settings();
        row.SetText(changedDefault, defaultValue);
        def.SetSetting(row, changedDefault);
        ASSERT_TRUE(def.Save(CKSProjectDoc::kDefaultProject)) << def.GetSaveError();
        CKSProjectDoc defBack;
        ASSERT_TRUE(defBack.LoadDefault());
        for (const KSProjectSetting& other : KSProjectSettingTable()) {
            // Only the changed row, and only when the default project keeps it, differs from the
            // empty-profile defaults after the round trip.
            const std::string expected = &other == &row && row.KeptByDefaultProject()
                                             ? defaultValue
                                             : defaults.GetSettingText(other.key);
            EXPECT_EQ(defBack.GetSettingText(other.key), expected) << other.key;
        }
        // A key reaches the profile exactly when the default project keeps it.
        EXPECT_EQ(KSProfile().GetString("Project", row.key, "(none)") != "(none)",
                  row.KeptByDefaultProject());
    }
}

TEST_F(ProjectDocTest, SettersMarkModifiedOnlyOnARealChange)
{
    struct Case {
        const char* name;
        std::function<void(CKSProjectDoc&)> set;
    } cases[] = {
        {"MainSrcFile", [](CKSProjectDoc& d) { d.SetMainSrcFile("a.kss"); }},
        {"SysFunFileName", [](CKSProjectDoc& d) { d.SetSysFunFileName("s.ksd"); }},
        {"LanguageFileName", [](CKSProjectDoc& d) { d.SetLanguageFileName("x"); }},
        {"Language", [](CKSProjectDoc& d) { d.SetLanguage("GERMAN"); }},
        {"CharSet", [](CKSProjectDoc& d) { d.SetCharSet(200); }},
        {"Statistics", [](CKSProjectDoc& d) { d.SetStatistics(true); }},
        {"DebugInfo", [](CKSProjectDoc& d) { d.SetDebugInfo(true); }},
        {"OutputFileName", [](CKSProjectDoc& d) { d.SetOutputFileName("o"); }},
        {"IncludeDirectories", [](CKSProjectDoc& d) { d.SetIncludeDirectories("i"); }},
        {"OutputDirectory", [](CKSProjectDoc& d) { d.SetOutputDirectory("/o"); }},
        {"SourceDirectory", [](CKSProjectDoc& d) { d.SetSourceDirectory("/s"); }},
        {"DebugEntryPoint", [](CKSProjectDoc& d) { d.SetDebugEntryPoint("Main"); }},
        {"DebugPort", [](CKSProjectDoc& d) { d.SetDebugPort("ORVSim"); }},
        {"DebugBaudRate", [](CKSProjectDoc& d) { d.SetDebugBaudRate(1); }},
        {"CatchErrors", [](CKSProjectDoc& d) { d.SetCatchErrors(true); }},
        {"NumWVars", [](CKSProjectDoc& d) { d.SetNumWVars(10); }},
        {"WVarSpace", [](CKSProjectDoc& d) { d.SetWVarSpace(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKSProjectDoc doc;
        // Cases are named by their keys, so the setting's text can be read before and after.
        const std::string before = doc.GetSettingText(c.name);
        c.set(doc);
        EXPECT_TRUE(doc.IsModified());
        EXPECT_NE(doc.GetSettingText(c.name), before);
        // With the mark cleared, setting the same value again must leave it clear.
        doc.SetModifiedFlag(false);
        c.set(doc);  // the same value again
        EXPECT_FALSE(doc.IsModified());
    }

    CKSProjectDoc doc;
    // A `false` second argument changes the value without marking the document modified. The path
    // is split into file name and directory.
    doc.SetMainSourcePath("/a/b/main.kss", false);
    doc.SetDebugEntryPoint("E", false);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetMainSrcFile(), "main.kss");
    EXPECT_EQ(doc.GetSourceDirectory(), "/a/b");
    EXPECT_EQ(doc.GetDebugEntryPoint(), "E");
    // The session value is not a project setting; setting it does not mark the document modified.
    doc.SetSessionValue(0x12345678u);
    EXPECT_EQ(doc.GetSessionValue(), 0x12345678u);
    EXPECT_FALSE(doc.IsModified());
    doc.SetMainSourcePath("/a/b/other.kss", true);
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(ProjectDocTest, DerivedPathsAndPathRules)
{
    struct Case {
        const char* src;
        const char* dir;
        const char* out;
        const char* mainPath;
        const char* ksdName;
        const char* ksdPath;
    } cases[] = {
        {"prog.kss", "/src", "", "/src/prog.kss", "prog.ksd", "/src/prog.ksd"},
        {"prog.kss", "/src", "/out", "/src/prog.kss", "prog.ksd", "/out/prog.ksd"},
        {"a.b.kss", "/s", "", "/s/a.b.kss", "a.b.ksd", "/s/a.b.ksd"},
        {"noext", "/s", "", "/s/noext", "noext.ksd", "/s/noext.ksd"},
        {"", "/s", "/o", "", "", ""},
        {"prog.kss", "", "", "", "prog.ksd", ""},
        {"prog.kss", "", "/o", "", "prog.ksd", "/o/prog.ksd"},
    };
    // The debug info name is the main source's name with its last extension replaced by `.ksd`.
    // Its directory is OutputDirectory when set, else SourceDirectory. With no source directory,
    // the main path is empty but the name is still derived. With no main source, everything is
    // empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " in " + c.dir);
        CKSProjectDoc doc;
        doc.SetMainSrcFile(c.src);
        doc.SetSourceDirectory(c.dir);
        doc.SetOutputDirectory(c.out);
        EXPECT_EQ(doc.GetMainSourcePath(), c.mainPath);
        EXPECT_EQ(doc.HasMainSourcePath(), *c.mainPath != '\0');
        EXPECT_EQ(doc.GetDebugInfoFileName(), c.ksdName);
        EXPECT_EQ(doc.GetDebugInfoPath(), c.ksdPath);
        EXPECT_EQ(doc.HasDebugInfoPath(), *c.ksdPath != '\0');
    }

    EXPECT_EQ(kspath::FileName("/a/b.kss"), "b.kss");
    EXPECT_EQ(kspath::FileName("b.kss"), "b.kss");
    EXPECT_EQ(kspath::Directory("/a/b.kss"), "/a");
    // A path without a slash is returned whole as its directory.
    EXPECT_EQ(kspath::Directory("b.kss"), "b.kss");
    // The extension is cut at the last dot, even one inside a directory name, so `/a.d/b` gives
    // `/a`.
    EXPECT_EQ(kspath::WithoutExtension("/a.d/b"), "/a");
    // The extension is compared without regard to case, after the last dot of the whole path.
    for (const char* yes : {"a.kss", "A.KSS", "a.Kssx", "/d.x/p.kSs"})
        EXPECT_TRUE(kspath::HasMainSourceExtension(yes)) << yes;
    for (const char* no : {"", "a", "a.ks", "a.ksi", "kss", "/d.kss/a.ks"})
        EXPECT_FALSE(kspath::HasMainSourceExtension(no)) << no;
}

TEST_F(ProjectDocTest, RelativePathsStartAtTheProjectFileAndAreKeptAsWritten)
{
    CKSProjectDoc doc;
    // SetPathName alone sets the directory that relative paths start from, here `/p/q`.
    doc.SetPathName("/p/q/app.ksp");
    doc.SetTitle("app.ksp");
    struct Case {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"out", "/p/q/out"},
        {"./out/", "/p/q/out"},
        {"../lib/./inc", "/p/lib/inc"},
        {".", "/p/q"},
        {"/abs/out", "/abs/out"},
        {"", ""},
    };
    // `./` and `../` are folded and a trailing slash is dropped. Absolute paths and the empty path
    // stay as given.
    for (const Case& c : cases)
        EXPECT_EQ(doc.ResolvePath(c.path), c.resolved) << c.path;

    doc.SetMainSrcFile("geometry.kss");
    doc.SetSourceDirectory(".");
    doc.SetOutputDirectory("out");
    doc.SetSysFunFileName("../sys/sysfun.ksd");
    doc.SetIncludeDirectories("inc;/usr/ks;;../common");
    EXPECT_EQ(doc.GetMainSourcePath(), "/p/q/geometry.kss");
    EXPECT_EQ(doc.GetSourcePath(), "/p/q");
    EXPECT_EQ(doc.GetOutputPath(), "/p/q/out");
    EXPECT_EQ(doc.GetDebugInfoPath(), "/p/q/out/geometry.ksd");
    EXPECT_EQ(doc.GetSysFunPath(), "/p/sys/sysfun.ksd");
    EXPECT_EQ(doc.GetIncludePath(), "/p/q/inc;/usr/ks;;/p/common");
    // The settings themselves keep what the file says.
    EXPECT_EQ(doc.GetSettingText("OutputDirectory"), "out");
    EXPECT_EQ(doc.GetSettingText("SourceDirectory"), ".");

    // Saved and loaded elsewhere, the text stays and the paths follow the file.
    ASSERT_TRUE(doc.Save(dir + "/moved.ksp"));
    CKSProjectDoc loaded;
    ASSERT_TRUE(loaded.Load(dir + "/moved.ksp"));
    EXPECT_EQ(loaded.GetSettingText("OutputDirectory"), "out");
    EXPECT_EQ(loaded.GetMainSourcePath(), dir + "/geometry.kss");
    EXPECT_EQ(loaded.GetOutputPath(), dir + "/out");

    // The default project has no file: its paths are taken as given.
    CKSProjectDoc defaults;
    defaults.SetOutputDirectory("out");
    EXPECT_EQ(defaults.GetOutputPath(), "out");
}

// A list of include directories is split at ':' as well as ';', as the
// compiler splits it, so each relative directory of a list written the Unix
// way is resolved too, not only the first; every separator stays as written.
TEST_F(ProjectDocTest, EveryDirectoryOfAnIncludeListIsResolved)
{
    // Every list below is resolved against `/p/q`, the project file's directory.
    CKSProjectDoc doc;
    doc.SetPathName("/p/q/app.ksp");
    struct Case {
        const char* written;
        const char* resolved;
    } cases[] = {
        {"inc:../lib", "/p/q/inc:/p/lib"},
        {"inc;lib:/abs", "/p/q/inc;/p/q/lib:/abs"},
        {"/a:/b", "/a:/b"},
        {"inc:", "/p/q/inc:"},
    };
    for (const Case& c : cases) {
        doc.SetIncludeDirectories(c.written);
        // A trailing separator leaves an empty last entry, kept as written.
        EXPECT_EQ(doc.GetIncludePath(), c.resolved) << c.written;
    }
}

TEST_F(ProjectDocTest, NamesEntryPointsAndDebugFiles)
{
    CKSProjectDoc doc;
    // A name without a slash sets title and name and no path. A name with a slash sets the path
    // and takes the file name as title. A later plain name clears the path.
    doc.SetName("plain");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), "plain");
    EXPECT_EQ(doc.GetName(), "plain");
    doc.SetModifiedFlag(false);
    doc.SetName("plain");
    EXPECT_FALSE(doc.IsModified());
    doc.SetName("/p/q.ksp");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), "/p/q.ksp");
    EXPECT_EQ(doc.GetTitle(), "q.ksp");
    EXPECT_EQ(doc.GetName(), "/p/q.ksp");
    doc.SetName("other");
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_EQ(doc.GetName(), "other");

    doc.SetDebugEntryPoint("Main");
    EXPECT_FALSE(doc.IsEntryPointKnown());
    // Indices -1 and 20 are ignored, while 19 is stored. The entry point is known only when the
    // debug entry point equals one stored entry exactly.
    doc.SetEntryPoint(-1, "Main");
    doc.SetEntryPoint(20, "Main");
    EXPECT_FALSE(doc.IsEntryPointKnown());
    doc.SetEntryPoint(19, "Main");
    EXPECT_TRUE(doc.IsEntryPointKnown());
    doc.SetDebugEntryPoint("main");
    EXPECT_FALSE(doc.IsEntryPointKnown());  // exact comparison
    doc.ClearEntryPoints();
    EXPECT_EQ(doc.GetEntryPoint(19), "");

    EXPECT_FALSE(doc.ContainsDebugFile("a.kss"));
    // Debug files are matched without regard to case but with their directory, so `/p/main.kss`
    // matches `/p/Main.KSS` and `/q/main.kss` does not.
    doc.AddDebugFile("/p/Main.KSS");
    doc.AddDebugFile("/p/inc.ksi");
    EXPECT_TRUE(doc.ContainsDebugFile("/p/main.kss"));
    EXPECT_FALSE(doc.ContainsDebugFile(""));
    EXPECT_FALSE(doc.ContainsDebugFile("/q/main.kss"));
    doc.ClearDebugFiles();
    EXPECT_FALSE(doc.ContainsDebugFile("/p/inc.ksi"));
}

// Sets the file's modification time `seconds` after its current one.
void Touch(const std::string& path, int seconds)
{
    // Reads the current times so the access time is kept and only the modification time moves. A
    // failed call fails the test through ASSERT.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ProjectDocTest, FileWatchStates)
{
    const std::string path = dir + "/w.ksp";
    CFileWatch watch;
    // Before any path is set the state is NoPath, and Refresh leaves it so.
    EXPECT_EQ(watch.GetState(), CFileWatch::State::NoPath);
    watch.Refresh();
    EXPECT_EQ(watch.GetState(), CFileWatch::State::NoPath);

    watch.SetPath(path);
    // SetPath gives Fresh until the first Refresh looks at the file.
    EXPECT_EQ(watch.GetState(), CFileWatch::State::Fresh);
    watch.Refresh();
    EXPECT_EQ(watch.GetState(), CFileWatch::State::Missing);
    EXPECT_FALSE(watch.IsValid());

    ASSERT_TRUE(WriteFile(path, "x"));
    watch.SetPath(path);
    watch.Refresh();
    EXPECT_EQ(watch.GetState(), CFileWatch::State::Present);
    EXPECT_FALSE(watch.IsChanged());  // a fresh watch takes the file as it is
    watch.Refresh();
    EXPECT_FALSE(watch.IsChanged());

    Touch(path, 5);
    watch.Refresh();
    EXPECT_TRUE(watch.IsChanged());
    watch.Refresh();
    EXPECT_TRUE(watch.IsChanged());  // stays until cleared
    watch.ClearChanged();
    watch.Refresh();
    EXPECT_FALSE(watch.IsChanged());

    // Another program's exclusive lock stands for a sharing violation.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    watch.Refresh();
    EXPECT_EQ(watch.GetState(), CFileWatch::State::Locked);
    // A locked file still counts as valid, unlike a missing one.
    EXPECT_TRUE(watch.IsValid());
    ::close(fd);
    watch.Refresh();
    EXPECT_EQ(watch.GetState(), CFileWatch::State::Present);

    if (::geteuid() != 0) {
        // Read-only is seen at once after chmod, with no Refresh in between.
        EXPECT_FALSE(watch.IsReadOnly());
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        EXPECT_TRUE(watch.IsReadOnly());
    }
}

TEST_F(ProjectDocTest, OwnSaveIsNoOutsideChangeButAnotherProgramsIs)
{
    CKSProjectDoc doc;
    FillSettings(doc);
    const std::string path = dir + "/p.ksp";
    ASSERT_TRUE(doc.Save(path));
    // Right after the document's own save, the file's time is not taken as an outside change.
    doc.CheckFileStatus();
    EXPECT_FALSE(doc.FileWatch().IsChanged());

    // Saved again a little later: still our own.
    Touch(path, -10);
    doc.CheckFileStatus();
    doc.SetLanguage("X");
    ASSERT_TRUE(doc.Save(path));
    doc.CheckFileStatus();
    EXPECT_FALSE(doc.FileWatch().IsChanged());

    // A change of time the document did not make is reported.
    Touch(path, 10);
    doc.CheckFileStatus();
    EXPECT_TRUE(doc.FileWatch().IsChanged());

    // The default project is never watched.
    CKSProjectDoc def;
    def.LoadDefault();
    def.CheckFileStatus();
    EXPECT_EQ(def.FileWatch().GetState(), CFileWatch::State::NoPath);
    ScriptedUI ui;
    def.CheckReload(ui);
    EXPECT_TRUE(ui.shown.empty());
}

}  // namespace
