// ksproject end to end: the real program on real projects, its builds
// compared with the console compiler given the same options.
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Result of one run: `status` is the exit code, or -1 when the process did not end by exiting (for
// example when a signal killed it). `out` and `err` hold the whole stdout and stderr text.
struct ToolRun {
    int status;
    std::string out, err;
};

// Wraps `s` in single quotes for the shell. Each quote inside closes the quoted run, adds an
// escaped quote and reopens it, so `it's` becomes `'it'\''s'`. Every path and argument therefore
// reaches the program as one word, spaces included.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each test gets its own temporary directory holding copies of two example files and a source that
// fails to compile.
class KsprojectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        // `KSC_SOURCE_DIR` is given by the build. The examples are copied so that builds write
        // their outputs into the test directory, not the source tree.
        const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
        ASSERT_TRUE(WriteFile(dir + "/measure.kss", ReadFile(examples + "measure.kss")));
        // The include file is put under `inc`, the directory the tests later name in
        // IncludeDirectories.
        ASSERT_TRUE(WriteFile(dir + "/inc/survey.ksi", ReadFile(examples + "survey.ksi")));
        ASSERT_TRUE(WriteFile(dir + "/bad.kss", "program Bad\ndim a as Integer\n  a = \nend program\n"));
    }

    // Runs `program` with `args` in the test directory, with its own profile
    // and fixed time stamps.
    ToolRun Run(const std::string& program, const std::vector<std::string>& args)
    {
        // The `cd` lets relative project names such as `p.ksp` resolve inside the test directory.
        // `env -u` drops the caller's KSSTUDIO_TRACE and INCLUDE. The profile path keeps the
        // caller's real profile out of every run, so the default project starts empty.
        std::string command = "cd " + Quote(dir) + " && env -u KSSTUDIO_TRACE -u INCLUDE" +
                              " KSSTUDIO_PROFILE=" + Quote(dir + "/profile.ini") +
                              " SOURCE_DATE_EPOCH=1700000000 TZ=UTC " + Quote(program);
        for (const std::string& a : args)
            command += " " + Quote(a);
        // Output goes to files in the test directory rather than pipes. Both are read back only
        // after the command has ended.
        command += " >" + Quote(dir + "/.out") + " 2>" + Quote(dir + "/.err");
        // `std::system` returns a wait status, not the exit code, so it is decoded below.
        const int raw = std::system(command.c_str());
        ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir + "/.out"),
                    ReadFile(dir + "/.err")};
        return run;
    }
    // `KSPROJECT_BINARY` is the path of the program under test, given by the build.
    ToolRun Ksproject(const std::vector<std::string>& args) { return Run(KSPROJECT_BINARY, args); }

    // The compiler's output files of `name`, read and removed.
    std::string TakeOutputs(const std::string& name)
    {
        std::string all;
        for (const char* ext : {".ksa", ".lng", ".app", ".ksd"}) {
            const std::string path = dir + "/" + name + ext;
            all += std::string(ext) + ":" + (FileExists(path) ? ReadFile(path) : "<none>") + "\n";
            // Removing the files makes a later build write them anew, so they cannot be mistaken
            // for the outputs of this one.
            std::remove(path.c_str());
        }
        return all;
    }

    std::string dir;
};

TEST_F(KsprojectTest, NewSetShowArgsAndBuildAsKscWould)
{
    // Creates `p.ksp` with measure.kss as its main source. Every later command in this test works
    // on that file.
    ToolRun r = Ksproject({"new", "p.ksp", "--main", "measure.kss"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One `set` call takes several Key=value arguments. The lower-case `statistics` is accepted,
    // and `show` below prints it as `Statistics`.
    r = Ksproject({"set", "p.ksp", "IncludeDirectories=" + dir + "/inc", "OutputFileName=app",
                   "CharSet=200", "statistics=true"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = Ksproject({"show", "p.ksp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `show` prints the settings in the project file's order, with booleans as True and False.
    // SourceDirectory is the test directory, taken from where measure.kss lies.
    EXPECT_EQ(r.out, "MainSrcFile=measure.kss\n"
                     "SourceDirectory=" + dir + "\n"
                     "Statistics=True\n"
                     "DebugInfo=True\n"
                     "Language=ENGLISH\n"
                     "CharSet=200\n"
                     "OutputFileName=app\n"
                     "OutputDirectory=\n"
                     "SysFunFileName=\n"
                     "DebugEntryPoint=\n"
                     "LanguageFileName=\n"
                     "IncludeDirectories=" + dir + "/inc\n"
                     "DebugPort=ORVSim\n"
                     "DebugBaudRate=0\n"
                     "CatchErrors=False\n"
                     "NumWVars=100\n"
                     "WVarSpace=4000\n");

    r = Ksproject({"args", "p.ksp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `args` prints `ksc` and then one compiler argument per line, ending with the full main
    // source path. `/s` appears here with Statistics True; q.ksp in the default-project test, with
    // Statistics False, has none.
    EXPECT_EQ(r.out, "ksc\n/s\n/lENGLISH\n/c200\n/i" + dir + "/inc\n/g\n/fapp\n" + dir + "/measure.kss\n");

    // The same arguments as `args` printed, run straight through the console compiler. The build
    // below must match it in every respect.
    const std::vector<std::string> kscArgs = {"/s", "/lENGLISH", "/c200", "/i" + dir + "/inc", "/g",
                                              "/fapp", dir + "/measure.kss"};
    const ToolRun ksc = Run(KSC_BINARY, kscArgs);
    // The compiler reports on stdout, so that is what the failure message shows.
    ASSERT_EQ(ksc.status, 0) << ksc.out;
    // The compiler's files are taken away before the build, so the files compared after it can
    // only be the build's own.
    const std::string kscFiles = TakeOutputs("app");

    r = Ksproject({"build", "p.ksp"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The build adds nothing to the compiler's output when the compile succeeds.
    EXPECT_EQ(r.out, ksc.out);
    EXPECT_EQ(TakeOutputs("app"), kscFiles);
    EXPECT_EQ(ReadFile(dir + "/error.tmp"), ksc.out);  // left as the environment leaves it
}

TEST_F(KsprojectTest, BuildErrorEndsWithTheEditorForm)
{
    ASSERT_EQ(Ksproject({"new", "p.ksp", "--main", "bad.kss"}).status, 0);
    // These are the arguments a fresh project gives bad.kss: no `/s` (Statistics False) and `/c0`.
    // Status 2 marks a failed compile, as opposed to the 1 that ksproject uses for its own
    // refusals.
    const ToolRun ksc = Run(KSC_BINARY, {"/lENGLISH", "/c0", "/g", dir + "/bad.kss"});
    ASSERT_EQ(ksc.status, 2);
    const ToolRun r = Ksproject({"build", "p.ksp"});
    EXPECT_EQ(r.status, 2) << r.err;
    // After the compiler's own text, the build appends one line of the form path:line:column:
    // error number for the failed compile.
    EXPECT_EQ(r.out, ksc.out + dir + "/bad.kss:3:3: error 42\n");
}

TEST_F(KsprojectTest, DefaultProjectInTheProfile)
{
    // `--default` works on the default project kept in the profile. With no profile file yet, the
    // built-in defaults show. Unlike a project, the list has no MainSrcFile, SourceDirectory or
    // OutputFileName, and its keys come in a different order.
    ToolRun r = Ksproject({"show", "--default"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Statistics=False\nDebugInfo=True\nLanguage=ENGLISH\nCharSet=0\n"
                     "OutputDirectory=\nSysFunFileName=\nLanguageFileName=\nIncludeDirectories=\n"
                     "DebugEntryPoint=\nDebugPort=ORVSim\nDebugBaudRate=0\nCatchErrors=False\n"
                     "NumWVars=100\nWVarSpace=4000\n");
    EXPECT_FALSE(FileExists(dir + "/profile.ini"));  // reading writes nothing

    r = Ksproject({"set", "--default", "Language=GERMAN", "IncludeDirectories=" + dir + "/inc",
                   "NumWVars=20"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string profile = ReadFile(dir + "/profile.ini");
    // The profile is written with CR LF line ends. Each search starts with `\r\n`, so it matches a
    // whole line only, not a longer key ending in the same text.
    EXPECT_NE(profile.find("\r\nLanguage=GERMAN\r\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("\r\nNumWVars=20\r\n"), std::string::npos) << profile;

    // A new project starts from it.
    ASSERT_EQ(Ksproject({"new", "q.ksp", "--main", "measure.kss"}).status, 0);
    // q.ksp took Language, CharSet and IncludeDirectories from the profile, so the arguments start
    // with `/lGERMAN`.
    r = Ksproject({"args", "q.ksp"});
    EXPECT_EQ(r.out, "ksc\n/lGERMAN\n/c0\n/i" + dir + "/inc\n/g\n" + dir + "/measure.kss\n");

    // The default project has no main source: Build needs the active document.
    r = Ksproject({"build", "--default"});
    // Status 1, as for every refusal by ksproject itself, with no compiler run.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No Source File specified"), std::string::npos);
    // `--source` names the main source in place of an active document, relative to the test
    // directory.
    r = Ksproject({"build", "--default", "--source", "measure.kss"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(FileExists(dir + "/measure.ksa"));

    // MainSrcFile cannot be set on the default project, because it keeps no such setting.
    r = Ksproject({"set", "--default", "MainSrcFile=x.kss"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("MainSrcFile"), std::string::npos);
}

// Every setting given to `set` comes back from `show`, in the file's order
// and as the file writes it; the default project keeps and shows its own.
TEST_F(KsprojectTest, EverySettingThroughSetAndShow)
{
    ASSERT_EQ(Ksproject({"new", "p.ksp", "--main", "measure.kss"}).status, 0);
    // The values sit at the edges. CharSet is negative and NumWVars is the largest 16-bit value.
    // WVarSpace, 70000, needs more than 16 bits. The include list holds a second `=`, so only the
    // first `=` of an argument splits key from value. The key `catcherrors` and the value `TRUE`
    // are accepted in any case, and `DebugInfo=0` reads as False.
    ToolRun r = Ksproject({"set", "p.ksp", "MainSrcFile=m.kss", "SourceDirectory=/src",
                           "Statistics=true", "DebugInfo=0", "Language=GERMAN", "CharSet=-2",
                           "OutputFileName=o", "OutputDirectory=/out", "SysFunFileName=s.ksd",
                           "DebugEntryPoint=Main", "LanguageFileName=l.lng",
                           "IncludeDirectories=a;b=c", "DebugPort=/dev/ttyS1", "DebugBaudRate=3",
                           "catcherrors=TRUE", "NumWVars=32767", "WVarSpace=70000"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Ksproject({"show", "p.ksp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MainSrcFile=m.kss\nSourceDirectory=/src\nStatistics=True\nDebugInfo=False\n"
                     "Language=GERMAN\nCharSet=-2\nOutputFileName=o\nOutputDirectory=/out\n"
                     "SysFunFileName=s.ksd\nDebugEntryPoint=Main\nLanguageFileName=l.lng\n"
                     "IncludeDirectories=a;b=c\nDebugPort=/dev/ttyS1\nDebugBaudRate=3\n"
                     "CatchErrors=True\nNumWVars=32767\nWVarSpace=70000\n");

    // NumWVars -1 and WVarSpace 2147483647 check that the signed 16-bit and 32-bit limits survive
    // in the profile as well.
    r = Ksproject({"set", "--default", "Statistics=1", "DebugInfo=false", "Language=FRENCH",
                   "CharSet=200", "OutputDirectory=/o", "SysFunFileName=x.ksd",
                   "LanguageFileName=f.lng", "IncludeDirectories=/i", "DebugEntryPoint=Go",
                   "DebugPort=/dev/ttyUSB1", "DebugBaudRate=1", "CatchErrors=True",
                   "NumWVars=-1", "WVarSpace=2147483647"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Ksproject({"show", "--default"});
    EXPECT_EQ(r.out, "Statistics=True\nDebugInfo=False\nLanguage=FRENCH\nCharSet=200\n"
                     "OutputDirectory=/o\nSysFunFileName=x.ksd\nLanguageFileName=f.lng\n"
                     "IncludeDirectories=/i\nDebugEntryPoint=Go\nDebugPort=/dev/ttyUSB1\n"
                     "DebugBaudRate=1\nCatchErrors=True\nNumWVars=-1\nWVarSpace=2147483647\n");
    // These three are the settings the default project does not keep. Each is refused alone, with
    // status 1.
    for (const char* notKept : {"MainSrcFile=x.kss", "SourceDirectory=/s", "OutputFileName=o"}) {
        r = Ksproject({"set", "--default", notKept});
        EXPECT_EQ(r.status, 1) << notKept;
        EXPECT_NE(r.err.find("does not keep"), std::string::npos) << r.err;
    }
}

TEST_F(KsprojectTest, UsageAndFailures)
{
    ToolRun r = Ksproject({"--help"});
    EXPECT_EQ(r.status, 0);
    // `rfind` from position 0 returning 0 means the output begins with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: ksproject", 0), 0u);

    // Every case must end with status 1 and name its reason on stderr.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", "p.ksp"}, "unknown command"},
        {{"show"}, "needs a project file"},
        {{"show", "missing.ksp"}, "Unable to open project \""},
        {{"new", "x.ksp", "--main", "notes.txt"}, "not a main source file"},
        {{"new", "p.ksp"}, "exists already"},
        {{"set", "p.ksp", "NoSuchKey=1"}, "unknown setting \"NoSuchKey\""},
        {{"set", "p.ksp", "Statistics=maybe"}, "expected True or False"},
        {{"set", "p.ksp", "NumWVars=40000"}, "expected an integer from -32768 to 32767"},
        {{"set", "p.ksp", "Language"}, "not of the form Key=value"},
        {{"set", "p.ksp", "Language=A\nB"}, "cannot hold a line break"},
        {{"args", "p.ksp", "--bogus"}, "unexpected argument"},
    };
    // p.ksp is made before the loop, so the "exists already" case and the `set` cases have a real
    // project to act on. Its bytes are kept to prove that no failed command wrote to it.
    ASSERT_EQ(Ksproject({"new", "p.ksp", "--main", "measure.kss"}).status, 0);
    const std::string before = ReadFile(dir + "/p.ksp");
    for (const Case& c : cases) {
        // The joined arguments label any failing case in the test output.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        r = Ksproject(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(dir + "/p.ksp"), before);  // no failed command changed it

    // A setting too long for the compiler's argument is refused before compiling.
    ASSERT_EQ(Ksproject({"set", "p.ksp", "IncludeDirectories=" + std::string(300, 'd')}).status, 0);
    r = Ksproject({"build", "p.ksp"});
    EXPECT_EQ(r.status, 1);
    // `build` reports the refusal on stdout, while `args` (below) reports it on stderr.
    EXPECT_NE(r.out.find("\"IncludeDirectories\""), std::string::npos) << r.out;
    // No measure.ksa means the compiler never ran.
    EXPECT_FALSE(FileExists(dir + "/measure.ksa"));
    r = Ksproject({"args", "p.ksp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"IncludeDirectories\""), std::string::npos) << r.err;
}

// `set` on a file it cannot read as a project leaves the file alone and
// says why; on a project edited by hand it changes only the value it sets.
TEST_F(KsprojectTest, SetNeverWritesOverAFileItCannotRead)
{
    // Opening a named pipe for reading blocks until some writer opens it. That is why the runs
    // below go through `timeout`: a hang then fails the test instead of stalling it.
    ASSERT_EQ(::mkfifo((dir + "/fifo.ksp").c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* text;  // null: made above
        const char* message;
    } cases[] = {
        {"v2.ksp",
         "[Project File Format]\r\nVersion=2\r\n\r\n[Project]\r\nMainSrcFile=a.kss\r\n"
         "SourceDirectory=/src\r\nIncludeDirectories=/inc\r\n",
         "Its format version is \"2\"; only version 1 can be read."},
        {"noformat.ksp", "[Project]\r\nMainSrcFile=a.kss\r\nDebugEntryPoint=Main\r\n",
         "it is no KSStudio project file."},
        {"fifo.ksp", nullptr, "The file is not a regular file (a named pipe, device or socket)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.text != nullptr) {
            ASSERT_TRUE(WriteFile(dir + "/" + c.file, c.text));
        }
        // `timeout` kills the command after 20 seconds and exits with a status other than 1, so a
        // hang fails the status check.
        const ToolRun r = Run("timeout", {"20", KSPROJECT_BINARY, "set", c.file, "Language=FRENCH"});
        EXPECT_EQ(r.status, 1);
        // The message starts with the full path in quotes followed by `. `, and then gives the
        // reason.
        EXPECT_NE(r.err.find("Unable to open project \"" + dir + "/" + c.file + "\". "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.text != nullptr) {
            EXPECT_EQ(ReadFile(dir + "/" + c.file), c.text);
        }
    }

    // A hand-written project: a comment line, an unknown key `Custom`, and no `ProjectType` in
    // section Project.
    const std::string hand =
        "[Project File Format]\r\nProjectType=KSStudio Project File\r\nVersion=1\r\n\r\n"
        "[Project]\r\n; keep me\r\nLanguage=ENGLISH\r\nCustom=1\r\n";
    ASSERT_TRUE(WriteFile(dir + "/hand.ksp", hand));
    ASSERT_EQ(Ksproject({"set", "hand.ksp", "Language=FRENCH"}).status, 0);
    const std::string saved = ReadFile(dir + "/hand.ksp");
    // Only the prefix is checked. The comment and `Custom` stay where they were, and Language
    // changes in place. Keys the file lacked are appended after the existing ones, starting with
    // ProjectType.
    EXPECT_EQ(saved.rfind("[Project File Format]\r\nProjectType=KSStudio Project File\r\nVersion=1\r\n\r\n"
                          "[Project]\r\n; keep me\r\nLanguage=FRENCH\r\nCustom=1\r\nProjectType=\r\n",
                          0),
              0u)
        << saved;
}

}  // namespace
