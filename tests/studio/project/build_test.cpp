// The in-process build: the argument vector, the capture of the compiler's
// output, the error position, and repeated compiles in one process.
#include "project/CKSProjectDoc.h"
#include "project/KSCWrapper.h"
#include "project/KSProfile.h"
#include "scripted_ui.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kBadProgram =
    "program Bad\n"
    "dim a as Integer\n"
    "  a = \n"
    "end program\n";

// Changes the working directory for the object's lifetime and restores the previous one on
// destruction; if getcwd fails, it restores "/".
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir)
    {
        char buffer[4096];
        m_old = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { (void)::chdir(m_old.c_str()); }

private:
    std::string m_old;
};

class BuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        // The profile is pointed into the temporary directory and SOURCE_DATE_EPOCH and TZ get
        // fixed values, while KSSTUDIO_TRACE and INCLUDE are given nullptr. The env vector keeps
        // each setting for the fixture's lifetime.
        env.push_back(std::make_unique<ScopedEnv>(KSProfile::kEnvVariable, (dir + "/profile.ini").c_str()));
        env.push_back(std::make_unique<ScopedEnv>("SOURCE_DATE_EPOCH", "1700000000"));
        env.push_back(std::make_unique<ScopedEnv>("TZ", "UTC"));
        env.push_back(std::make_unique<ScopedEnv>("KSSTUDIO_TRACE", nullptr));
        env.push_back(std::make_unique<ScopedEnv>("INCLUDE", nullptr));
        const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
        // Copies the example program and puts its include under inc, the include directory that
        // UseProject sets.
        ASSERT_TRUE(WriteFile(dir + "/measure.kss", ReadFile(examples + "measure.kss")));
        ASSERT_TRUE(WriteFile(dir + "/inc/survey.ksi", ReadFile(examples + "survey.ksi")));
        ASSERT_TRUE(WriteFile(dir + "/bad.kss", kBadProgram));
        // Compiles run from dir, so the relative capture file error.tmp is written there.
        cwd = std::make_unique<ScopedCwd>(dir);
        doc.LoadDefault();
    }
    // Restores the working directory before the other members are destroyed.
    void TearDown() override { cwd.reset(); }

    // Makes `doc` a project file whose main source is `source`.
    void UseProject(const std::string& source)
    {
        // Saving to p.ksp makes the document a project file, so Build compiles its main source
        // rather than the active document.
        doc.SetMainSourcePath(dir + "/" + source);
        doc.SetIncludeDirectories(dir + "/inc");
        ASSERT_TRUE(doc.Save(dir + "/p.ksp"));
    }

    std::string dir;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<ScopedCwd> cwd;
    CKSProjectDoc doc;
    ScriptedUI ui;
    KSCWrapper wrapper;
    // Built from doc, wrapper and ui, which are declared above it and therefore already exist.
    KSBuild build{doc, wrapper, ui};
};

TEST_F(BuildTest, ArgumentVectorOrder)
{
    std::vector<std::string> args;
    std::string error;
    KSCWrapper w;
    w.SetLanguage("ENGLISH");
    w.SetCharSet(200);
    w.SetIncludeDirectories("inc");
    w.SetDebugInfo(true);
    w.SetOutputFileName("app");
    ASSERT_TRUE(w.BuildArguments("/src/main.kss", args, error));
    // Options come in a fixed order, with ksc first and the source last. Each option is one
    // element with its value appended, so spaces and semicolons in a value are not split.
    EXPECT_EQ(args, (std::vector<std::string>{"ksc", "/lENGLISH", "/c200", "/iinc", "/g", "/fapp",
                                              "/src/main.kss"}));

    KSCWrapper empty;  // no language: no /l, but /c always
    // The next call overwrites args rather than appending to it.
    ASSERT_TRUE(empty.BuildArguments("m.kss", args, error));
    EXPECT_EQ(args, (std::vector<std::string>{"ksc", "/c0", "m.kss"}));

    KSCWrapper all;
    all.SetStatistics(true);
    all.SetLanguage("GERMAN");
    all.SetCharSet(-1);
    all.SetOutputPath("/o ut");
    all.SetIncludeDirectories("a;b c:d");
    all.SetDebugInfo(true);
    all.SetOutputFileName("n");
    ASSERT_TRUE(all.BuildArguments("s.kss", args, error));
    EXPECT_EQ(args, (std::vector<std::string>{"ksc", "/s", "/lGERMAN", "/c-1", "/p/o ut",
                                              "/ia;b c:d", "/g", "/fn", "s.kss"}));
    // With no temp path the capture path is the bare file name, resolved from the working
    // directory.
    EXPECT_EQ(all.GetCaptureFileName(), "error.tmp");
    EXPECT_EQ(all.GetCapturePath(), "error.tmp");
    EXPECT_EQ(all.GetTempPath(), "");
}

TEST_F(BuildTest, AnArgumentOver255CharactersIsRefusedNamingTheSetting)
{
    std::vector<std::string> args;
    std::string error;
    KSCWrapper w;
    w.SetIncludeDirectories(std::string(253, 'i'));  // "/i" + 253 = 255: fits
    EXPECT_TRUE(w.BuildArguments("m.kss", args, error));
    w.SetIncludeDirectories(std::string(254, 'i'));
    // 254 characters make a 256-character argument, which is refused with an error naming the
    // setting.
    EXPECT_FALSE(w.BuildArguments("m.kss", args, error));
    EXPECT_NE(error.find("\"IncludeDirectories\""), std::string::npos) << error;
    w.SetIncludeDirectories("");
    w.SetOutputPath(std::string(300, 'p'));
    EXPECT_FALSE(w.BuildArguments("m.kss", args, error));
    EXPECT_NE(error.find("\"OutputDirectory\""), std::string::npos) << error;
    w.SetOutputPath("");
    // "/" plus 255 characters is 256, so the source path is refused too.
    EXPECT_FALSE(w.BuildArguments("/" + std::string(255, 's'), args, error));
    EXPECT_NE(error.find("main source path"), std::string::npos) << error;

    UseProject("measure.kss");
    doc.SetIncludeDirectories(dir + "/" + std::string(300, 'd'));
    // Through Build the refusal appears once in the build output, no compile happens, and
    // LastCompileError stays 0.
    EXPECT_FALSE(build.Build());
    ASSERT_EQ(ui.buildOutputs.size(), 1u);
    EXPECT_NE(ui.buildOutputs[0].find("\"IncludeDirectories\""), std::string::npos);
    EXPECT_EQ(ui.buildOutputs[0].find("No errors found"), std::string::npos);
    EXPECT_EQ(build.LastCompileError(), 0);
    EXPECT_FALSE(FileExists(dir + "/measure.ksa"));
}

TEST_F(BuildTest, BuildCapturesTheOutputAndFindsTheError)
{
    UseProject("bad.kss");
    // The build is under way while documents are saved.
    bool runningWhileSaving = false;
    // Records whether Build is already marked as running when the UI is asked to save.
    ui.onSaveDocuments = [&] { runningWhileSaving = build.Running(); };
    // Nothing may reach the process's standard output: the compiler writes
    // through its own stream into the capture file.
    std::fflush(stdout);
    // Standard output is redirected into a file for the build. It is flushed first so earlier
    // buffered output does not land in the file, and flushed again before it is restored.
    const int savedStdout = ::dup(1);
    const std::string stdoutFile = dir + "/stdout.txt";
    const int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);
    const bool compiled = build.Build();
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    // Build returns true because the compiler ran, even though the program has an error.
    EXPECT_TRUE(compiled);
    EXPECT_EQ(ReadFile(stdoutFile), "");

    EXPECT_TRUE(runningWhileSaving);
    EXPECT_FALSE(build.Running());
    EXPECT_EQ(ui.cursorOn, 1);
    EXPECT_EQ(ui.cursorOff, 1);
    const std::string src = dir + "/bad.kss";
    ASSERT_EQ(ui.buildOutputs.size(), 1u);
    EXPECT_EQ(ui.buildOutputs[0], ReadFile(dir + "/error.tmp"));
    // Error lines read "file(line)(column): error number, message"; here the line is 3 and the
    // column 3.
    EXPECT_NE(ui.buildOutputs[0].find(src + "(3)(3): error 42, 'end' expected\n"), std::string::npos) << ui.buildOutputs[0];
    EXPECT_NE(ui.buildOutputs[0].find("Terminated because of error"), std::string::npos);
    EXPECT_NE(build.LastCompileError(), 0);
    EXPECT_EQ(build.ErrorFile(), src);
    EXPECT_EQ(build.ErrorLine(), 3);
    EXPECT_EQ(build.ErrorColumn(), 3);
    // The error's file is opened once, and the caret is placed at the one-based line and column.
    EXPECT_EQ(ui.opened, std::vector<std::string>{src});
    ASSERT_EQ(ui.positions.size(), 1u);
    EXPECT_EQ(ui.positions[0].line, 3);
    EXPECT_EQ(ui.positions[0].column, 3);
    EXPECT_TRUE(build.CanHelpOnError());
    EXPECT_EQ(build.HelpOnErrorMacro(),
              "AL(\"KSCErr" + std::to_string(build.LastCompileError()) + "\",1,\"\", \"ErrMsg\")");
    // Not while a build runs: its error is about to be replaced.
    bool helpWhileSaving = true;
    ui.onSaveDocuments = [&] { helpWhileSaving = build.CanHelpOnError(); };
    // The save is refused, so the build stops, and the hook shows that help on the error was
    // already unavailable while saving.
    ui.saveDocuments = false;
    EXPECT_FALSE(build.Build());
    EXPECT_FALSE(helpWhileSaving);
    ui.saveDocuments = true;
    ui.onSaveDocuments = nullptr;

    // A good build replaces the error number.
    doc.SetMainSourcePath(dir + "/measure.kss");
    // A clean build clears the error, disables help and opens no file, so opened still holds a
    // single entry.
    EXPECT_TRUE(build.Build());
    EXPECT_EQ(build.LastCompileError(), 0);
    EXPECT_FALSE(build.CanHelpOnError());
    EXPECT_NE(ui.buildOutputs.back().find("No errors found"), std::string::npos);
    EXPECT_EQ(ui.opened.size(), 1u);
}

TEST_F(BuildTest, RelativeDirectoriesStartAtTheProjectAndAMissingOutputDirectoryIsMade)
{
    // The project lives in a directory of its own and names everything
    // relative to itself; the working directory is elsewhere.
    const std::string project = dir + "/proj/p.ksp";
    // SourceDirectory=.., ../inc and ../out/sub are resolved from the project's directory,
    // dir/proj, not from the working directory. out/sub does not exist before the build.
    const std::string text =
        "[Project File Format]\r\nProjectType=KSStudio Project File\r\nVersion=1\r\n\r\n"
        "[Project]\r\nProjectType=\r\nMainSrcFile=measure.kss\r\nSourceDirectory=..\r\n"
        "DebugInfo=True\r\nOutputDirectory=../out/sub\r\nIncludeDirectories=../inc\r\n\r\n";
    ASSERT_TRUE(WriteFile(project, text));
    ASSERT_TRUE(WriteFile(dir + "/elsewhere/.keep", ""));
    // This is restored before the fixture's own ScopedCwd, because it is destroyed first.
    ScopedCwd elsewhere(dir + "/elsewhere");
    ASSERT_TRUE(doc.Load(project));

    EXPECT_TRUE(build.Build()) << (ui.buildOutputs.empty() ? "" : ui.buildOutputs.back());
    EXPECT_EQ(build.LastCompileError(), 0) << ui.buildOutputs.back();
    EXPECT_TRUE(FileExists(dir + "/out/sub/measure.ksa"));
    EXPECT_TRUE(FileExists(dir + "/out/sub/measure.ksd"));
    // Building does not rewrite the project file.
    EXPECT_EQ(ReadFile(project), text);
}

TEST_F(BuildTest, AnErrorAtLineZeroOpensTheFileWithoutMovingTheCaret)
{
    // A source that exists but cannot be read is error 81 at line 0.
    ASSERT_EQ(::mkdir((dir + "/unreadable.kss").c_str(), 0755), 0);
    UseProject("unreadable.kss");
    EXPECT_TRUE(build.Build());
    EXPECT_EQ(build.LastCompileError(), 81);
    EXPECT_EQ(build.ErrorLine(), 0);
    // The file is opened, but because the line is 0, no caret position is set.
    EXPECT_EQ(ui.opened, std::vector<std::string>{dir + "/unreadable.kss"});
    EXPECT_TRUE(ui.positions.empty());

    // An error the compiler reports without a file (here the missing source
    // taken for an option) belongs to the source that was compiled.
    UseProject("missing.kss");
    EXPECT_TRUE(build.Build());
    EXPECT_NE(build.LastCompileError(), 0);
    EXPECT_EQ(build.ErrorFile(), dir + "/missing.kss");
    EXPECT_TRUE(ui.positions.empty());
    ui.opened.clear();

    // A file that cannot be opened: nothing more happens.
    UseProject("bad.kss");
    // When opening fails, no position is set either.
    ui.openSucceeds = false;
    EXPECT_TRUE(build.Build());
    EXPECT_TRUE(ui.positions.empty());
}

TEST_F(BuildTest, WhichSourceIsCompiled)
{
    // The default project compiles the active document...
    ui.activeSource = dir + "/measure.kss";
    doc.SetIncludeDirectories(dir + "/inc");
    EXPECT_EQ(build.SourceToCompile(), dir + "/measure.kss");
    EXPECT_TRUE(build.Build());
    EXPECT_TRUE(FileExists(dir + "/measure.ksa"));
    // ...and without one says so.
    ui.activeSource.clear();
    // With no active document the build stops after one Ok message box and is not left marked as
    // running.
    EXPECT_FALSE(build.Build());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "No Source File specified");
    EXPECT_EQ(ui.shown[0].buttons, KSProjectUI::Buttons::Ok);
    EXPECT_FALSE(build.Running());

    // A project file compiles its main source, whatever is active.
    UseProject("bad.kss");
    ui.activeSource = dir + "/measure.kss";
    EXPECT_EQ(build.SourceToCompile(), dir + "/bad.kss");
    // A project file without a main source falls back to the active document.
    doc.SetMainSrcFile("");
    EXPECT_EQ(build.SourceToCompile(), dir + "/measure.kss");
}

TEST_F(BuildTest, CancelledSaveOrNoCaptureFileCompilesNothing)
{
    UseProject("measure.kss");
    // A cancelled save stops the build before any output, running state or capture file.
    ui.saveDocuments = false;
    EXPECT_FALSE(build.Build());
    EXPECT_TRUE(ui.buildOutputs.empty());
    EXPECT_FALSE(build.Running());
    EXPECT_FALSE(FileExists(dir + "/error.tmp"));

    ui.saveDocuments = true;
    // A directory in place of error.tmp keeps the capture file from being created; the build fails
    // with a message naming it and produces no .ksa.
    ASSERT_EQ(::mkdir((dir + "/error.tmp").c_str(), 0755), 0);
    EXPECT_FALSE(build.Build());
    ASSERT_EQ(ui.buildOutputs.size(), 1u);
    EXPECT_NE(ui.buildOutputs[0].find("\"error.tmp\""), std::string::npos) << ui.buildOutputs[0];
    EXPECT_FALSE(FileExists(dir + "/measure.ksa"));
    EXPECT_FALSE(build.Running());
}

TEST_F(BuildTest, TraceLinesGoIntoTheCapture)
{
    // traced is made after the variable is set, and TraceEnabled confirms that the setting took
    // effect.
    ScopedEnv trace("KSSTUDIO_TRACE", "KSCWrapper");
    KSCWrapper traced;
    ASSERT_TRUE(traced.TraceEnabled());
    KSBuild tracedBuild(doc, traced, ui);
    UseProject("measure.kss");
    // Clearing the include directories and the language leaves only /c0 and /g in the traced
    // options, each followed by a space.
    doc.SetIncludeDirectories("");
    doc.SetLanguage("");
    EXPECT_TRUE(tracedBuild.Build());
    const std::string out = ui.buildOutputs.at(0);
    const std::string head = ">>> Compile \"" + dir + "/measure.kss\"\n>>> Options: /c0 /g \n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    // The capture ends with the compilation time line.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n>>> Compilation time: [0-9]+ ms\n$"))) << out;
}

// Everything a run leaves behind: the printed text and each output file.
std::map<std::string, std::string> Outputs(const std::string& dir, const std::string& name,
                                           const std::string& printed)
{
    std::map<std::string, std::string> files{{"printed", printed}};
    for (const char* ext : {".ksa", ".lng", ".app", ".ksd"}) {
        const std::string path = dir + "/" + name + ext;
        files[ext] = FileExists(path) ? ReadFile(path) : "<none>";
        ::unlink(path.c_str());
    }
    return files;
}

TEST_F(BuildTest, RepeatedInProcessCompilesMatchSeparateRuns)
{
    UseProject("measure.kss");
    // Copies the project's settings into wrapper so the separate runs below get the same arguments
    // that Build uses.
    build.CopySettings();
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (const char* name : {"measure", "bad"}) {
        std::vector<std::string> args;
        std::string error;
        ASSERT_TRUE(wrapper.BuildArguments(dir + "/" + name + ".kss", args, error));
        // args[0] is the ksc placeholder. The real binary replaces it, and each argument is
        // single-quoted for the shell because values may contain spaces.
        std::string command = KSC_BINARY;
        for (std::size_t i = 1; i < args.size(); ++i)
            command += " '" + args[i] + "'";
        command += " > " + dir + "/console.txt";
        ASSERT_NE(std::system(command.c_str()), -1);
        expected[name] = Outputs(dir, name, ReadFile(dir + "/console.txt"));
    }
    // bad leaves no .ksa and measure leaves a .ksd, so both kinds of run are compared.
    ASSERT_EQ(expected["bad"][".ksa"], "<none>");
    ASSERT_NE(expected["measure"][".ksd"], "<none>");

    // Alternating the programs in one process must reproduce each separate run's printed text and
    // files exactly. Each bad run sets the error, and each good run clears it.
    for (const char* name : {"measure", "bad", "measure", "bad", "measure"}) {
        SCOPED_TRACE(name);
        doc.SetMainSourcePath(dir + "/" + name + ".kss");
        ASSERT_TRUE(build.Build());
        EXPECT_EQ(Outputs(dir, name, ui.buildOutputs.back()), expected[name]);
        EXPECT_EQ(build.LastCompileError() != 0, std::string(name) == "bad");
        EXPECT_EQ(build.ErrorFile(), std::string(name) == "bad" ? dir + "/bad.kss" : "");
    }
}

}  // namespace
