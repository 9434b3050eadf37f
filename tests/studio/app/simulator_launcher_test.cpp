// Starting the simulator, without windows: finding orvsim, the directory and
// arguments it is given, and reading back its display frames.
#include "project/KSInstall.h"
#include "core/KSSimulatorLauncher.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

std::string MakeProgram(const std::string& path, bool executable = true)
{
    WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

std::string Frame(const std::string& firstLine)
{
    const std::string border = "+" + std::string(30, '-') + "+\n";
    std::string text = border + "|" + firstLine + std::string(30 - firstLine.size(), ' ') + "|\n";
    for (int i = 1; i < 8; ++i)
        text += "|" + std::string(30, ' ') + "|\n";
    return text + border;
}

}  // namespace

TEST(SimulatorLauncher, FindsOrvsimBesideTheProgramThenInThePrefixThenOnPath)
{
    const std::string root = MakeTempDir();
    const std::string installed = MakeProgram(root + "/bin/orvsim");
    MakeProgram(root + "/bin/KSStudio");
    const std::string shared = MakeProgram(root + "/prefix/share/kestrel/orvsim");
    WriteFile(root + "/prefix/bin/KSStudio", "");
    MakeProgram(root + "/plain/orvsim", false);
    const std::string onPath = MakeProgram(root + "/tools/orvsim");
    WriteFile(root + "/empty/KSStudio", "");
    // A build tree's own layout means nothing any more.
    MakeProgram(root + "/build/sim/orvsim");
    WriteFile(root + "/build/studio/app/KSStudio", "");

    EXPECT_EQ(kssim::FindProgram(root + "/bin", root + "/tools"), installed);
    EXPECT_EQ(kssim::FindProgram(root + "/prefix/bin/", root + "/tools"), shared);
    EXPECT_EQ(kssim::FindProgram(root + "/build/studio/app", root + "/tools"), onPath);
    // Not executable, relative and empty entries are passed over.
    EXPECT_EQ(kssim::FindProgram(root + "/empty", "::plain:" + root + "/plain:" + root + "/tools"), onPath);
    EXPECT_EQ(kssim::FindProgram(root + "/empty", root + "/plain"), "");
    EXPECT_EQ(kssim::FindProgram("", ""), "");

    // The system symbol file is looked for the same way, without PATH.
    const std::string sysBeside = root + "/bin/sysfun.ksd";
    WriteFile(sysBeside, "");
    const std::string sysShared = root + "/prefix/share/kestrel/sysfun.ksd";
    WriteFile(sysShared, "");
    WriteFile(root + "/build/sysfun.ksd", "");
    WriteFile(root + "/build/CMakeCache.txt", "");
    EXPECT_EQ(ksinstall::DefaultSysFunFile(root + "/bin"), sysBeside);
    EXPECT_EQ(ksinstall::DefaultSysFunFile(root + "/prefix/bin"), sysShared);
    for (const char* program : {"/build/studio/app", "/build/studio", "/build/sim"})
        EXPECT_EQ(ksinstall::DefaultSysFunFile(root + program), "") << program;
    EXPECT_EQ(ksinstall::DefaultSysFunFile(root + "/empty"), "");
    EXPECT_EQ(ksinstall::DefaultSysFunFile(""), "");
}

TEST(SimulatorLauncher, AppsDirectoryIsWhereTheBuildWritesTheApplication)
{
    struct Case {
        const char* output;
        const char* source;
        const char* expected;
    } cases[] = {
        {"out", "/p/m.kss", "/w/out"},         // relative to the working directory, as the compiler takes it
        {"/abs/out/", "/p/m.kss", "/abs/out"},
        {"out\\sub\\", "", "/w/out/sub"},      // a Windows separator is one here too
        {"", "/p/q/m.kss", "/p/q"},            // no output directory: beside the source
        {"", "src/m.kss", "/w/src"},
        {"", "m.kss", "/w"},
        {"", "/m.kss", "/"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kssim::AppsDirectory(c.output, c.source, "/w"), c.expected) << c.output << " " << c.source;
}

TEST(SimulatorLauncher, PrepareGivesTheArgumentsAndTheNamespace)
{
    const std::string root = MakeTempDir();
    const std::string program = MakeProgram(root + "/bin/orvsim");
    WriteFile(root + "/proj/out/x.ksa", "");

    kssim::LaunchInput in;
    in.programDirectory = root + "/bin";
    in.outputDirectory = "out";
    in.mainSource = root + "/proj/m.kss";
    in.workingDirectory = root + "/proj";
    in.hasNamespace = true;
    in.ipcNamespace = "ns42_";
    kssim::Launch launch;
    std::string error;
    ASSERT_TRUE(kssim::Prepare(in, launch, error)) << error;
    EXPECT_EQ(launch.program, program);
    EXPECT_EQ(launch.appsDirectory, root + "/proj/out");
    const std::vector<std::string> expected = {"--apps", root + "/proj/out"};
    EXPECT_EQ(launch.arguments, expected);
    const std::vector<std::string> display = {"--display", "log", "/dev/fd/7"};
    EXPECT_EQ(kssim::DisplayArguments(7), display);
    EXPECT_TRUE(launch.setNamespace);
    EXPECT_EQ(launch.namespaceVariable, "KESTREL_IPC_NAMESPACE");
    EXPECT_EQ(launch.namespaceValue, "ns42_");

    in.hasNamespace = false;
    ASSERT_TRUE(kssim::Prepare(in, launch, error));
    EXPECT_FALSE(launch.setNamespace);

    // Each refusal says why, and nothing is left to start.
    in.outputDirectory = "missing";
    EXPECT_FALSE(kssim::Prepare(in, launch, error));
    EXPECT_EQ(error, "The output directory \"" + root + "/proj/missing\" does not exist yet: build the project first.");
    EXPECT_TRUE(launch.program.empty());
    in.outputDirectory.clear();
    in.mainSource.clear();
    EXPECT_FALSE(kssim::Prepare(in, launch, error));
    EXPECT_EQ(error, "There is no application to simulate: open a project or a source file first.");
    in.programDirectory = root + "/proj";
    in.pathVariable = root + "/proj";
    EXPECT_FALSE(kssim::Prepare(in, launch, error));
    EXPECT_EQ(error, kssim::kNotFound);
}

TEST(SimulatorLauncher, StatusTexts)
{
    EXPECT_EQ(kssim::RunningText("/p/out"), "Simulator running: applications of /p/out");
    struct Case {
        int status;
        bool crashed;
        int signal;
        bool requested;
        const char* text;
    } cases[] = {
        {0, false, 0, true, "Simulator stopped"},
        {0, true, 15, true, "Simulator stopped"},  // ended by the terminate we sent
        {0, true, 9, true, "Simulator stopped"},   // or by the kill after it
        {0, false, 0, false, "Simulator ended unexpectedly (exit status 0)"},
        {3, false, 0, false, "Simulator ended unexpectedly (exit status 3)"},
        {0, true, 9, false, "Simulator ended unexpectedly (signal SIGKILL)"},
        {0, true, 11, false, "Simulator ended unexpectedly (signal SIGSEGV)"},
        {0, true, 0, false, "Simulator ended unexpectedly (signal 0)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kssim::EndedText(c.status, c.crashed, c.signal, c.requested), c.text) << c.text;
}

TEST(SimulatorDisplay, FramesCountOnceComplete)
{
    kssim::DisplayReader reader;
    EXPECT_EQ(reader.Lines()[0], std::string(30, ' '));

    // Byte by byte: nothing changes before the closing border.
    const std::string first = Frame("Hello there");
    for (std::size_t i = 0; i + 1 < first.size(); ++i)
        EXPECT_FALSE(reader.Feed(&first[i], 1)) << i;
    EXPECT_EQ(reader.Lines()[0], std::string(30, ' '));
    EXPECT_TRUE(reader.Feed(&first.back(), 1));
    EXPECT_EQ(reader.Lines()[0], "Hello there" + std::string(19, ' '));
    EXPECT_EQ(reader.Lines()[7], std::string(30, ' '));

    // Two frames at once: the later one shows.  Lines between frames, and a
    // frame cut short by the next one, are passed over.
    const std::string text = "stray text\n" + Frame("A") + Frame("B").substr(0, 3 * 33) + Frame("C");
    EXPECT_TRUE(reader.Feed(text.data(), text.size()));
    EXPECT_EQ(reader.Lines()[0], "C" + std::string(29, ' '));

    // A frame whose lines are the wrong width, or a line without end, is
    // no frame.
    std::string bad = Frame("D");
    bad.replace(bad.find("|D"), 2, "|DD");
    EXPECT_FALSE(reader.Feed(bad.data(), bad.size()));
    const std::string endless(100000, '|');
    EXPECT_FALSE(reader.Feed(endless.data(), endless.size()));
    const std::string good = "\n" + Frame("E");
    EXPECT_TRUE(reader.Feed(good.data(), good.size()));
    EXPECT_EQ(reader.Lines()[0], "E" + std::string(29, ' '));

    reader.Clear();
    EXPECT_EQ(reader.Lines()[0], std::string(30, ' '));
}
