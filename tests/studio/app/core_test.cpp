// The window-free core of KSStudio: the output document, the
// open files marking, the single-instance texts, the command line, the file
// type registration, the serial port list and the preference values.
#include "core/CKSOpenFileList.h"
#include "core/CKSOutputDoc.h"
#include "project/CKSProjectDoc.h"
#include "core/CKSWorkspaceDoc.h"
#include "core/KSDebugProject.h"
#include "core/KSEntryPoints.h"
#include "core/KSFileTypes.h"
#include "core/KSFonts.h"
#include "core/KSInstance.h"
#include "core/KSPreferences.h"
#include "project/KSProfile.h"
#include "core/KSSerialPorts.h"
#include "core/KSStudioTexts.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

// ---------------------------------------------------------------- output

TEST(OutputDoc, AppendWaitsForTheLineEndAndLoadReplaces)
{
    // Each listener is a callback kept by the document; AddListener returns an id that Notify and
    // RemoveListener later use to pick out one listener.
    CKSOutputDoc doc;
    // Two counters let the test tell the listener that is left out apart from the one that is
    // still told.
    int a = 0, b = 0;
    const auto idA = doc.AddListener([&] { ++a; });
    doc.AddListener([&] { ++b; });
    // Append only collects text: the two pieces join into one line, and no listener fires until
    // EndLine closes the line with CR LF.
    doc.Append("#ERROR - ");
    doc.Append("no link");
    EXPECT_EQ(a, 0);
    doc.EndLine();
    EXPECT_EQ(doc.GetText(), "#ERROR - no link\r\n");
    EXPECT_EQ(a, 1);
    doc.Notify(idA);  // the view that made the change is not told
    EXPECT_EQ(a, 1);
    // b is at 2, one call from EndLine and one from Notify, while a missed the Notify because its
    // own id was passed in.
    EXPECT_EQ(b, 2);

    const std::string dir = MakeTempDir();
    WriteFile(dir + "/error.tmp", "x.kss(1)(2): error 61, undefined identifier\n");
    // Load puts the file's content in place of the earlier text, and keeps its LF line ends as
    // they are rather than turning them into CR LF.
    EXPECT_TRUE(doc.Load(dir + "/error.tmp"));
    EXPECT_EQ(doc.GetText(), "x.kss(1)(2): error 61, undefined identifier\n");
    EXPECT_FALSE(doc.Load(dir + "/missing.tmp"));
    // A failed Load returns false yet still fills the text with a message that names the missing
    // file.
    EXPECT_NE(doc.GetText().find("missing.tmp"), std::string::npos);
    // a went from 1 to 3: the good load and the failed load each told every listener once.
    EXPECT_EQ(a, 3);
    doc.RemoveListener(idA);
    doc.Clear();
    EXPECT_EQ(doc.GetText(), "");
    // After RemoveListener, Clear empties the text and a stays at 3, so a removed listener is not
    // called again.
    EXPECT_EQ(a, 3);
}

// ---------------------------------------------------------------- open files

TEST(OpenFileList, OnlyTheActiveDocumentIsMarked)
{
    CKSOpenFileList list;
    // The three ints are never read: only their addresses count, as distinct keys that stand for
    // three documents.
    int a, b, c;
    list.Add(&a, "a.kss");
    list.Add(&b, "b.ksi");
    list.Add(&c, "c.kss");
    // Refresh marks the document whose key it is given: that one tab shows its text in angle
    // brackets, and the other tabs show theirs plain.
    list.Refresh(&b);
    EXPECT_EQ(list.TabText(0), "a.kss");
    EXPECT_EQ(list.TabText(1), "<b.ksi>");
    EXPECT_EQ(list.TabText(2), "c.kss");

    // Update swaps in a new tab text, here with a modified star, and the next Refresh to c drops
    // b's brackets and leaves the new text as it was set.
    list.Update(&b, "b.ksi *");
    list.Refresh(&c);
    EXPECT_EQ(list.TabText(1), "b.ksi *");
    EXPECT_EQ(list.TabText(2), "<c.kss>");

    // Remove returns the index the entry had, and each later entry moves up one place, so c goes
    // from index 2 to 1.
    EXPECT_EQ(list.Remove(&a), 0);
    EXPECT_EQ(list.IndexOf(&c), 1);
    list.Remove(&b);
    list.Remove(&c);
    // A Refresh with a key that is no longer in the list marks nothing, so Marked returns null
    // instead of a stale pointer.
    list.Refresh(&c);
    EXPECT_EQ(list.Marked(), nullptr);
}

// ---------------------------------------------------------------- instance

TEST(Instance, RequestTexts)
{
    KSCommandLine cl;
    // With neither file nor project set, the request only asks the running instance to bring its
    // window to the front.
    EXPECT_EQ(KSComposeInstanceRequest(cl), "SecondInstance focus Window\n");
    cl.project = "/p/x.ksp";
    EXPECT_EQ(KSComposeInstanceRequest(cl), "SecondInstance project /p/x.ksp\n");
    cl.file = "/p/a.kss";
    // Once both are set, the file wins over the project: the request names only the file.
    EXPECT_EQ(KSComposeInstanceRequest(cl), "SecondInstance file /p/a.kss\n");
}

TEST(Instance, OnlyProjectRequestsGiveAPath)
{
    // The path is 300 characters of 'd' between a slash and the file name; the parse cuts any
    // longer path to its first 260 characters.
    const std::string longPath = "/" + std::string(300, 'd') + "/x.ksp";
    struct Case {
        std::string request, path;
    } cases[] = {
        {"SecondInstance project /p/x.ksp\n", "/p/x.ksp"},
        {"SecondInstance project /p/my project.ksp \t\n", "/p/my project.ksp"},
        {"SecondInstance project /p/x.ksp\nrest", "/p/x.ksp"},
        {"SecondInstance project " + longPath + "\n", longPath.substr(0, 260)},
        {"SecondInstance file /p/a.kss\n", ""},
        {"SecondInstance focus Window\n", ""},
        {"SecondInstance project \n", ""},
        {"SecondInstance project", ""},
        {"SecondInstance", ""},
        {"SecondInstance projectx /p/x.ksp\n", ""},
        {"SecondInstance_project_/p/x.ksp\n", "/p/x.ksp"},
        {"FirstInstance project /p/x.ksp\n", ""},
        {"", ""},
    };
    // The cases expect a path only after the exact word project. Trailing blanks are trimmed but
    // inner spaces stay, and text after the first line end is ignored. Underscores in place of the
    // spaces still yield the path, while projectx, a missing path, another first word and an empty
    // request all give the empty string.
    for (const Case& c : cases)
        EXPECT_EQ(KSParseInstanceRequest(c.request), c.path) << c.request;
}

TEST(Instance, CommandLine)
{
    // An existing directory made here serves as an argument that starts with a slash yet must be
    // taken as a path, not as a flag.
    const std::string dir = MakeTempDir();
    struct Case {
        std::vector<std::string> args;
        std::string file, project;
        bool help;
    } cases[] = {
        {{}, "", "", false},
        {{"a.kss"}, "a.kss", "", false},
        {{"/project", "x.ksp"}, "", "x.ksp", false},
        {{"-PROJECT", "x.ksp"}, "", "x.ksp", false},
        {{"a.kss", "/project", "x.ksp"}, "", "x.ksp", false},
        // after the flag, flags are paths too and the last one wins
        {{"/project", "x.ksp", "-y.ksp"}, "", "-y.ksp", false},
        {{dir}, dir, "", false},  // an existing absolute path is no flag
        {{"/nosuchflag", "b.kss"}, "b.kss", "", false},
        {{"--help"}, "", "", true},
    };
    // Each case expects the project flag to match in any letter case and with a dash or a slash in
    // front. A project clears a file named before it, an unknown flag is skipped and the following
    // name is still taken as the file, and --help only sets help.
    for (const Case& c : cases) {
        const KSCommandLine cl = KSParseCommandLine(c.args);
        EXPECT_EQ(cl.file, c.file);
        EXPECT_EQ(cl.project, c.project);
        EXPECT_EQ(cl.help, c.help);
    }
}

// The socket path lies under XDG_RUNTIME_DIR and carries the namespace, so two test runs with
// different namespaces do not reach each other's instance.
TEST(Instance, EndpointFollowsTheNamespace)
{
    const std::string dir = MakeTempDir();
    // ScopedEnv sets the variable for this scope only, so the real runtime directory is never
    // used.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
    ScopedEnv ns("KESTREL_IPC_NAMESPACE", "t/1");
    const std::string path = KSInstanceSocketPath();
    EXPECT_EQ(path.rfind(dir + "/KSStudio-", 0), 0u) << path;
    // The namespace "t/1" turns up as "t_1": its slash is replaced so that it cannot add a
    // directory level to the path.
    EXPECT_NE(path.find("t_1"), std::string::npos);
    // The lock file and the socket must be two separate paths.
    EXPECT_NE(path, KSInstanceLockPath());
}

// ---------------------------------------------------------------- file type

namespace {
// All three XDG roots lie under one temporary root, so a registration never reaches the real
// user's MIME database, desktop entries or mimeapps.list.
KSXdgDirs TempDirs(const std::string& root)
{
    KSXdgDirs d;
    d.dataHome = root + "/data";
    d.configHome = root + "/config";
    d.dataDirs = {root + "/system"};
    return d;
}
// The program path holds a space to test quoting in the Exec line, and the identifier is used to
// name both the XML package and the desktop file.
const KSFileType kType{"/opt/k s/KSStudio", "KSStudio.ProjDoc", "KSP Document", ".ksp"};
}  // namespace

TEST(FileType, FreshRegistrationClaimsTheExtension)
{
    const std::string root = MakeTempDir();
    const KSXdgDirs dirs = TempDirs(root);
    // KSFileTypeResult gives separate flags for writing the type (registered), for whether any
    // file changed, for taking the glob (patternClaimed) and for becoming the default handler
    // (defaultHandler).
    KSFileTypeResult r = KSRegisterFileType(kType, dirs);
    ASSERT_TRUE(r.registered) << r.error;
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.patternClaimed);
    EXPECT_TRUE(r.defaultHandler);
    const std::string xml = ReadFile(dirs.dataHome + "/mime/packages/KSStudio.ProjDoc.xml");
    EXPECT_NE(xml.find("<mime-type type=\"application/x-ksstudio-projdoc\">"), std::string::npos);
    EXPECT_NE(xml.find("<comment>KSP Document</comment>"), std::string::npos);
    EXPECT_NE(xml.find("<glob pattern=\"*.ksp\"/>"), std::string::npos);
    const std::string desktop = ReadFile(dirs.dataHome + "/applications/KSStudio.ProjDoc.desktop");
    // The program path is quoted because of its space, and %f is passed after the /project flag,
    // which the command line parser above accepts.
    EXPECT_NE(desktop.find("Exec=\"/opt/k s/KSStudio\" /project %f\n"), std::string::npos);
    EXPECT_NE(desktop.find("MimeType=application/x-ksstudio-projdoc;\n"), std::string::npos);
    // rfind with start 0 checks that mimeapps.list begins with the Default Applications section
    // and the new handler line.
    EXPECT_EQ(ReadFile(dirs.configHome + "/mimeapps.list").rfind(
                  "[Default Applications]\n"
                  "application/x-ksstudio-projdoc=KSStudio.ProjDoc.desktop\n", 0), 0u);

    // A second start finds everything in place and writes nothing.
    r = KSRegisterFileType(kType, dirs);
    EXPECT_TRUE(r.registered);
    // The second call finds every file as it would write it, so registered stays true while
    // changed turns false.
    EXPECT_FALSE(r.changed);
}

TEST(FileType, AnExtensionOwnedByAnotherProgramKeepsItsOwner)
{
    const std::string root = MakeTempDir();
    const KSXdgDirs dirs = TempDirs(root);
    // globs2 lines are weight:type:pattern, and the uppercase *.KSP entry is still expected to
    // match ".ksp", so the extension's lookup is case-insensitive.
    WriteFile(root + "/system/mime/globs2", "# comment\n50:text/x-other:*.KSP\n");
    // A default handler already set for our own type must survive, so defaultHandler comes back
    // false here.
    WriteFile(dirs.configHome + "/mimeapps.list",
              "[Default Applications]\napplication/x-ksstudio-projdoc=other.desktop;\n");
    EXPECT_EQ(KSMimeTypeOfExtension(dirs, ".ksp"), "text/x-other");
    const KSFileTypeResult r = KSRegisterFileType(kType, dirs);
    ASSERT_TRUE(r.registered) << r.error;
    EXPECT_FALSE(r.patternClaimed);
    EXPECT_FALSE(r.defaultHandler);
    // The type and its open command are still written.
    const std::string xml = ReadFile(dirs.dataHome + "/mime/packages/KSStudio.ProjDoc.xml");
    EXPECT_NE(xml.find("application/x-ksstudio-projdoc"), std::string::npos);
    EXPECT_EQ(xml.find("glob"), std::string::npos);
    EXPECT_TRUE(FileExists(dirs.dataHome + "/applications/KSStudio.ProjDoc.desktop"));
    EXPECT_NE(ReadFile(dirs.configHome + "/mimeapps.list").find("other.desktop"), std::string::npos);
}

TEST(FileType, NothingWithoutAnIdentifierAndAFailedWriteStops)
{
    const std::string root = MakeTempDir();
    KSXdgDirs dirs = TempDirs(root);
    KSFileType type = kType;
    // Without an identifier there is no file name to write, and the call must give up before it
    // creates the mime directory.
    type.identifier.clear();
    EXPECT_FALSE(KSRegisterFileType(type, dirs).registered);
    EXPECT_FALSE(FileExists(dirs.dataHome + "/mime"));

    // A plain file where a directory has to be created makes the first write fail.
    WriteFile(root + "/blocker", "a file where a directory should be");
    dirs.dataHome = root + "/blocker/data";
    const KSFileTypeResult r = KSRegisterFileType(kType, dirs);
    EXPECT_FALSE(r.registered);
    EXPECT_FALSE(r.error.empty());
    // mimeapps.list, which comes later, is not written, so the first failure ends the
    // registration.
    EXPECT_FALSE(FileExists(dirs.configHome + "/mimeapps.list"));
}

TEST(FileType, AnInstalledDesktopEntryTakesThePlaceOfTheUsersRegistration)
{
    // Where the installed entry lies, seen from the program and the data
    // directories; only a regular file counts.
    struct Case {
        // program is joined onto the test's root below, so each case gets its own copy of the
        // directory layout.
        const char* program;     // under the test's root
        const char* entry;       // the entry's directory under the root, or ""
        bool entryIsDirectory;
        bool installed;
    };
    const Case cases[] = {
        {"/usr/bin/KSStudio", "/usr/share/applications", false, true},    // beside the prefix
        {"/opt/k/bin/KSStudio", "/system/applications", false, true},      // in XDG_DATA_DIRS
        {"/opt/k/bin/KSStudio", "/usr/share/applications", false, false},  // another prefix's
        {"/build/bin/KSStudio", "", false, false},                         // run from the build
        {"/usr/bin/KSStudio", "/usr/share/applications", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.entry);
        const std::string root = MakeTempDir();
        const KSXdgDirs dirs = TempDirs(root);
        std::string entry;
        // An empty entry string means no installed desktop entry exists for this case.
        if (*c.entry) {
            entry = root + c.entry + "/" + kKSInstalledDesktopEntry;
            // For the directory case a file is written inside the entry path, so that path exists
            // as a directory; only a regular file is taken as an installed entry.
            ASSERT_TRUE(c.entryIsDirectory ? WriteFile(entry + "/x", "")
                                           : WriteFile(entry, "[Desktop Entry]\n"));
        }
        KSFileType type = kType;
        type.program = root + c.program;
        // KSInstalledDesktopEntry returns the entry's full path when it counts and an empty string
        // otherwise.
        EXPECT_EQ(KSInstalledDesktopEntry(type.program, dirs), c.installed ? entry : "");
        const KSFileTypeResult r = KSRegisterFileType(type, dirs);
        EXPECT_EQ(r.installed, c.installed);
        // An installed entry makes the call step back: registered is false and none of the user's
        // three locations is written.
        EXPECT_EQ(r.registered, !c.installed) << r.error;
        EXPECT_EQ(FileExists(dirs.dataHome + "/applications/KSStudio.ProjDoc.desktop"), !c.installed);
        EXPECT_EQ(FileExists(dirs.dataHome + "/mime"), !c.installed);
        EXPECT_EQ(FileExists(dirs.configHome + "/mimeapps.list"), !c.installed);
    }
}

// ---------------------------------------------------------------- serial ports

// The profile and the file type registration find the user's configuration
// directory by one rule: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (a relative value is ignored, as the XDG rules ask).
TEST(FileType, TheProfileAndTheRegistrationShareTheConfigurationDirectory)
{
    // ScopedEnv with nullptr unsets the profile's own variable, so DefaultPath has to fall back to
    // the configuration directory.
    const ScopedEnv profile(KSProfile::kEnvVariable, nullptr);
    const ScopedEnv home("HOME", "/home/someone");
    struct Case {
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"/elsewhere/conf", "/elsewhere/conf"},
        {"relative/conf", "/home/someone/.config"},
        {"", "/home/someone/.config"},
        {nullptr, "/home/someone/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // The empty string and nullptr both fall back to ~/.config, like the relative value.
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(KSXdgDirs::FromEnvironment().configHome, c.expected);
        // The profile lies at KSStudio/profile.ini inside the same directory that the registration
        // uses.
        EXPECT_EQ(KSProfile::DefaultPath(), std::string(c.expected) + "/KSStudio/profile.ini");
    }
}

TEST(SerialPorts, OnlyDevicesWithHardwareInNaturalOrder)
{
    const std::string root = MakeTempDir();
    const std::string tty = root + "/tty";
    // dev builds a sysfs-like tty entry: a name directory with a device subdirectory, an optional
    // driver symlink and an optional type file.
    auto dev = [&](const std::string& name, const std::string& driver, const char* type) {
        ::mkdir((tty + "/" + name).c_str(), 0755);
        ::mkdir((tty + "/" + name + "/device").c_str(), 0755);
        if (!driver.empty()) {
            ::mkdir((root + "/drivers").c_str(), 0755);
            ::mkdir((root + "/drivers/" + driver).c_str(), 0755);
            // The driver link is a real symlink to a driver directory, so the listing can follow
            // it the way it would in sysfs.
            ASSERT_EQ(::symlink((root + "/drivers/" + driver).c_str(),
                                (tty + "/" + name + "/device/driver").c_str()), 0);
        }
        if (type)
            WriteFile(tty + "/" + name + "/type", type);
    };
    ::mkdir(tty.c_str(), 0755);
    // ttyUSB10 is made before ttyUSB9 so that the order check needs a numeric sort, not creation
    // order.
    dev("ttyUSB10", "ftdi_sio", nullptr);
    dev("ttyUSB9", "ftdi_sio", nullptr);
    dev("ttyS0", "serial8250", "4\n");
    // The type file holds 0, so ttyS1 is left out even though it has a driver; ttyS0 with 4 is
    // kept, and the USB ports, which have no type file, are kept too.
    dev("ttyS1", "serial8250", "0\n");  // no UART behind it
    ::mkdir((tty + "/tty1").c_str(), 0755);  // a virtual terminal
    // tty1 has no device directory, so it is left out. Ports come back as /dev paths in natural
    // order, where ttyUSB9 sorts before ttyUSB10.
    EXPECT_EQ(KSListSerialPorts(tty),
              (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB9", "/dev/ttyUSB10"}));
    // A missing directory yields an empty list, not an error.
    EXPECT_TRUE(KSListSerialPorts(root + "/none").empty());
}

// ---------------------------------------------------------------- preferences

TEST(Preferences, ProjectModeLoadsChecksAndApplies)
{
    const std::string dir = MakeTempDir();
    CKSProjectDoc doc;
    doc.SetProfilePath(dir + "/profile.ini");
    doc.SetPathName(dir + "/x.ksp");
    doc.SetMainSourcePath(dir + "/x.kss");
    // The debug port is not among the ports passed in, so the loaded preferences replace it with
    // ORVSim, which the port list always holds first.
    doc.SetDebugPort("/dev/ttyGONE");
    doc.SetDebugEntryPoint("Other");
    // Slot 1 is left empty, and the loaded list skips it: Main and Setup are all that remain.
    doc.SetEntryPoint(0, "Main");
    doc.SetEntryPoint(2, "Setup");
    doc.SetModifiedFlag(false);

    KSPreferences p = KSLoadPreferences(doc, false, doc.GetProfilePath(), {"/dev/ttyUSB0"});
    EXPECT_EQ(p.projectFileName, dir + "/x.ksp");
    EXPECT_EQ(p.mainSource, dir + "/x.kss");
    EXPECT_EQ(p.ports, (std::vector<std::string>{"ORVSim", "/dev/ttyUSB0"}));
    EXPECT_EQ(p.debugPort, "ORVSim");  // a port this machine lacks
    EXPECT_EQ(p.entryPoints, (std::vector<std::string>{"Main", "Setup"}));
    EXPECT_EQ(p.debugEntryPoint, "");  // not among the known entry points
    // The baud rate is only enabled for a real device path, not for ORVSim.
    EXPECT_FALSE(KSBaudRateEnabled(p.debugPort));
    EXPECT_TRUE(KSBaudRateEnabled("/dev/ttyUSB0"));

    p.outputFileName = "app";
    p.language = "GERMAN";
    p.charSet = 200;
    p.debugPort = "/dev/ttyUSB0";
    p.baudRate = 2;
    p.debugEntryPoint = "Setup";
    p.numWVars = 3;
    std::string error;
    // In project mode, applying writes every value into the document and marks it modified.
    ASSERT_TRUE(KSApplyPreferences(p, doc, doc.GetProfilePath(), error));
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetOutputFileName(), "app");
    EXPECT_EQ(doc.GetLanguageFileName(), "app");
    EXPECT_EQ(doc.GetLanguage(), "GERMAN");
    EXPECT_EQ(doc.GetCharSet(), 200);
    EXPECT_EQ(doc.GetDebugPort(), "/dev/ttyUSB0");
    EXPECT_EQ(doc.GetDebugBaudRate(), 2);
    EXPECT_EQ(doc.GetDebugEntryPoint(), "Setup");
    EXPECT_EQ(doc.GetNumWVars(), 3);
    // The profile file never comes into being, so project mode writes only the project.
    EXPECT_FALSE(FileExists(dir + "/profile.ini"));  // the profile is not touched
}

TEST(Preferences, BeforeASessionTheLastBuildsGlobalSubroutinesAreOffered)
{
    const std::string dir = MakeTempDir();
    // inc holds a quoted include that uses a backslash; lib is reached only through the include
    // directories set below.
    ASSERT_EQ(::mkdir((dir + "/inc").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/lib").c_str(), 0755), 0);
    // Windows line ends and an include named the Windows way; the fixed
    // subroutines, local subs, functions and comments are no entry points.
    WriteFile(dir + "/x.kss",
              "#include \"inc\\defs.ksi\"\r\n"
              "#include <shared.ksi>\r\n"
              "Global Sub Install\r\nend Install\r\n"
              "global sub Main\r\nend Main\r\n"
              "sub Helper\r\nend Helper\r\n"
              "' global sub Commented\r\n"
              "function Twice(byval n as Integer) as Integer\r\nend Twice\r\n"
              "GLOBAL  SUB\tSurvey(byval a as Integer)\r\nend Survey\r\n"
              "global sub main\r\nend main\r\n");
    // (an include of itself under other names is read once)
    WriteFile(dir + "/inc/defs.ksi", "#include \"./defs.ksi\"\n#include \"../inc/defs.ksi\"\n"
                                     "global sub FromInclude\nend FromInclude\nglobal sub STOP\nend STOP\n");
    WriteFile(dir + "/lib/shared.ksi", "global sub FromLibrary\nend FromLibrary\n");

    CKSProjectDoc doc;
    doc.SetProfilePath(dir + "/profile.ini");
    doc.SetPathName(dir + "/x.ksp");
    doc.SetMainSourcePath(dir + "/x.kss");
    // shared.ksi is found through this directory, which makes FromLibrary an entry point.
    doc.SetIncludeDirectories(dir + "/lib");
    doc.SetDebugEntryPoint("Survey");
    KSPreferences p = KSLoadPreferences(doc, false, doc.GetProfilePath(), {});
    // Install and STOP are fixed names and are left out. Helper is a plain sub, Twice is a
    // function and Commented sits in a comment, so none of them count. The lowercase main repeats
    // Main and is not added, and the tab-separated Survey with its parameters still counts.
    EXPECT_EQ(p.entryPoints, (std::vector<std::string>{"FromInclude", "FromLibrary", "Main", "Survey"}));
    EXPECT_EQ(p.debugEntryPoint, "Survey");

    // With debug information the build's own list counts: global subs only.
    WriteFile(dir + "/x.ksd",
              ".stabs \"|x.kss|\", ST_SFILE, 0, 0\n"
              ".stabs \"ksc:Z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
              ".stabs \"X:P0123456789abcdef0123456789abcdef\", ST_PROG, 0, 16\n"
              "\n.stabs \"Init:S\", ST_FUNC, 3, 20\n.stabn   ST_LINENO, 22, 4\n"
              "\n.stabs \"Measure:S\", ST_FUNC, 5, 24\n.stabn   ST_LINENO, 26, 6\n"
              "\n.stabs \"Square:f\", ST_FUNC, 7, 32\n.stabn   ST_LINENO, 36, 8\n"
              "\n.stabs \"Helper:s\", ST_FUNC, 9, 42\n.stabn   ST_LINENO, 44, 10\n"
              "\n.stabs \"Stake:S\", ST_FUNC, 11, 50\n.stabn   ST_LINENO, 52, 12\n");
    // The debug information path is the project path with .ksd in place of .ksp.
    ASSERT_EQ(doc.GetDebugInfoPath(), dir + "/x.ksd");
    p = KSLoadPreferences(doc, false, doc.GetProfilePath(), {});
    // Only Measure and Stake are expected. The Square and Helper lines carry other markers, and
    // Init, though marked like Measure, is not expected either.
    EXPECT_EQ(p.entryPoints, (std::vector<std::string>{"Measure", "Stake"}));

    // A loaded session's table comes first; the table holds 20 at most.
    doc.SetEntryPoint(0, "Loaded");
    EXPECT_EQ(KSLoadPreferences(doc, false, doc.GetProfilePath(), {}).entryPoints,
              std::vector<std::string>{"Loaded"});
    std::string many;
    // 25 global subs S0 to S24; only the first 20 are kept, so the list ends at S19.
    for (int i = 0; i < 25; ++i)
        many += "global sub S" + std::to_string(i) + "\nend S" + std::to_string(i) + "\n";
    WriteFile(dir + "/many.kss", many);
    const std::vector<std::string> first20 = KSEntryPointsOfSource(dir + "/many.kss", "");
    ASSERT_EQ(first20.size(), 20u);
    EXPECT_EQ(first20.back(), "S19");
    // A missing source or debug information file gives an empty list, not an error.
    EXPECT_TRUE(KSEntryPointsOfSource(dir + "/none.kss", "").empty());
    EXPECT_TRUE(KSEntryPointsOfDebugInfo(dir + "/none.ksd").empty());
}

TEST(Preferences, DefaultModeWritesTheProfile)
{
    const std::string dir = MakeTempDir();
    const std::string profilePath = dir + "/profile.ini";
    {
        KSProfile profile(profilePath);
        profile.WriteString("Project", "Language", "FRENCH");
        profile.WriteString("Project", "OutputFileName", "out");
        // 9 names no entry in the baud rate list, so the loaded value falls back to index 0.
        profile.WriteInt("Project", "DebugBaudRate", 9);  // no such list entry
        ASSERT_TRUE(profile.Save());
    }
    // In default mode the project file's settings stay as they are; only the profile receives the
    // values.
    CKSProjectDoc project;  // a project file is loaded: it stays as it is
    project.SetProfilePath(profilePath);
    project.SetPathName(dir + "/x.ksp");
    project.SetLanguage("ENGLISH");
    project.SetModifiedFlag(false);

    KSPreferences p = KSLoadPreferences(project, true, profilePath, {});
    // In default mode the file name field shows the default project marker instead of the
    // project's path.
    EXPECT_EQ(p.projectFileName, "[Default Project]");
    EXPECT_EQ(p.language, "FRENCH");
    EXPECT_EQ(p.outputFileName, "out");
    EXPECT_EQ(p.baudRate, 0);
    p.language = "ITALIAN";
    p.numWVars = 7;
    p.statistics = true;
    std::string error;
    ASSERT_TRUE(KSApplyPreferences(p, project, profilePath, error)) << error;
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.GetLanguage(), "ENGLISH");
    KSProfile after(profilePath);
    EXPECT_EQ(after.GetString("Project", "Language", ""), "ITALIAN");
    EXPECT_EQ(after.GetInt("Project", "NumWVars", 0), 7);
    // The boolean is stored as the integer 1.
    EXPECT_EQ(after.GetInt("Project", "Statistics", 0), 1);

    // Without a project file the default project takes the values too.
    CKSProjectDoc none;
    none.SetProfilePath(profilePath);
    p.language = "SPANISH";
    ASSERT_TRUE(KSApplyPreferences(p, none, profilePath, error));
    EXPECT_EQ(none.GetLanguage(), "SPANISH");
}

// Every setting of the build and debug pages applied in default mode is
// in the profile when the sheet opens again, the output name among them.
TEST(Preferences, EveryPageSettingSurvivesTheDefaultProjectPreferences)
{
    const std::string dir = MakeTempDir();
    const std::string profilePath = dir + "/profile.ini";
    CKSProjectDoc project;
    project.SetProfilePath(profilePath);
    project.SetPathName(dir + "/x.ksp");
    KSPreferences p = KSLoadPreferences(project, true, profilePath, {});
    // The setting table drives both halves of the test, so each new row on the pages is checked
    // without the test being changed.
    for (const KSProjectSetting& row : KSProjectSettingTable()) {
        if (!row.OnPreferencePages())
            continue;
        switch (row.Kind()) {
        // Each kind gets a value that differs from its default. A boolean is flipped from whatever
        // was loaded, so its change shows as well.
        case KSSettingKind::Text: row.SetText(p, std::string(row.key) + " v"); break;
        case KSSettingKind::Boolean: row.SetText(p, row.Text(p) == "True" ? "False" : "True"); break;
        case KSSettingKind::Int16: row.SetText(p, "-2"); break;
        case KSSettingKind::Int32: row.SetText(p, "3"); break;
        }
    }
    std::string error;
    ASSERT_TRUE(KSApplyPreferences(p, project, profilePath, error)) << error;
    // (a port this machine lacks would become "ORVSim": the port is one of its own)
    const KSPreferences back = KSLoadPreferences(project, true, profilePath, {"DebugPort v"});
    for (const KSProjectSetting& row : KSProjectSettingTable()) {
        if (!row.OnPreferencePages())
            continue;
        // A row whose value does not come back names its key in the failure.
        EXPECT_EQ(row.Text(back), row.Text(p)) << row.key;
    }
}

TEST(Preferences, EveryControlHasItsHelpText)
{
    EXPECT_STREQ(KSPreferenceHelp("baud rate"), "Baud rate.\n[Default] 19200 Baud.");
    EXPECT_STREQ(KSPreferenceHelp("include directories"),
                 "Colon seperated list for the include directories.");
    // Every entry in the help table must carry a non-empty text.
    for (std::size_t i = 0; i < kPreferenceHelpCount; ++i)
        EXPECT_NE(std::string(kPreferenceHelp[i].text), "") << kPreferenceHelp[i].control;
    // An unknown control name gives an empty string, not null.
    EXPECT_STREQ(KSPreferenceHelp("no such control"), "");
}

// ---------------------------------------------------------------- workspace

TEST(Workspace, SettingsRoundTripAndExitRule)
{
    const std::string dir = MakeTempDir();
    CKSWorkspaceDoc ws;
    ws.settings.tabSize = 7;
    // A face other than the first is changed to check that the whole faces array is saved, not
    // only its start.
    ws.settings.faces[3].bold = true;
    std::string error;
    ASSERT_TRUE(ws.Save(dir + "/profile.ini", error)) << error;
    CKSWorkspaceDoc again;
    EXPECT_TRUE(again.Load(dir + "/profile.ini"));
    EXPECT_EQ(again.settings, ws.settings);
    // Besides the round trip through Load, the saved file is checked as text for the TabSize key.
    EXPECT_NE(ReadFile(dir + "/profile.ini").find("TabSize=7"), std::string::npos);

    // Exit is allowed only in the idle state; each of the states 1 to 4 refuses it.
    EXPECT_TRUE(KSCanExit(kActivityIdle));
    for (int state : {1, 2, 3, 4})
        EXPECT_FALSE(KSCanExit(state));
}

TEST(StudioTexts, TheBuildErrorUnderItsLine)
{
    struct Case {
        const char* output;
        const char* message;
    } cases[] = {
        {"/p/prog.kss(12)(5): error 61, undefined identifier\r\nTerminated because of error\r\n",
         "error 61, undefined identifier"},
        // a warning first: the error counts
        {"a.kss(3)(1): warning 90, unused\n\nb (1).ksi(7)(2): error 37, new line expected\n"
         "Terminated because of error\n",
         "error 37, new line expected"},
        {"No errors found\n", ""},
        {"a text that says ): error without a position\n", ""},
        {"", ""},
    };
    // The message is the text after "): " on the first error line that carries a position. A
    // warning before it is passed over, a file name with a space and parentheses still parses, and
    // text without a position yields an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(KSBuildErrorMessage(c.output), c.message) << c.output;
}

TEST(StudioTexts, TheAboutBoxNamesTheReleaseAndTheBuildDate)
{
    // The month-name build date is turned into year-month-day form, a single-digit day gets a
    // leading zero, and a date that cannot be read is shown as given.
    EXPECT_EQ(KSAboutText("2.13.2", "Dec 13 2026"),
              "KSStudio 2.13.2\nBuilt on 2026-12-13\n\nThe Kestrel development environment for the ORV instruments.");
    EXPECT_NE(KSAboutText("2.13.2", "Mar  5 2027").find("Built on 2027-03-05\n"), std::string::npos);
    EXPECT_NE(KSAboutText("2.13.2", "someday").find("Built on someday\n"), std::string::npos);
}

TEST(Fonts, AMissingFamilyGivesWayToTheSystemsFixedFont)
{
    // Only one family counts as installed, so any other name stands for a missing font.
    const auto installed = [](const std::string& family) { return family == "DejaVu Sans Mono"; };
    struct Case {
        KSFontSetting stored;
        KSFontSetting used;
        const char* note;
    } cases[] = {
        {{"Fixedsys", -12}, {"Monospace", -12},
         "\"Fixedsys\" is not installed: the system's fixed font \"Monospace\" is used."},
        {{"DejaVu Sans Mono", -15}, {"DejaVu Sans Mono", -15}, ""},
        {{"Monospace", -12}, {"Monospace", -12}, ""},  // the fixed font is always there
        {{"", -12}, {"Monospace", -12}, ""},  // no name: nothing to remark
    };
    for (const Case& c : cases) {
        // A missing family is replaced by the fallback at the same size. The note names both
        // fonts, but it stays empty when the fallback itself was asked for or no name was stored.
        const KSFontInUse use = KSResolveFont(c.stored, installed, "Monospace");
        EXPECT_EQ(use.font, c.used) << c.stored.name;
        EXPECT_EQ(KSFontSubstituteNote(use), c.note) << c.stored.name;
    }
}

TEST(OutputDoc, ANewSectionStartsBelowARule)
{
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", ""},  // nothing to separate from
        {"serving ORVSim\r\n", "serving ORVSim\r\n----\r\n"},
        {"serving ORVSim\n", "serving ORVSim\n----\r\n"},
        {"no line end", "no line end\r\n----\r\n"},
    };
    // StartSection leaves an empty document alone and tells no one. Otherwise it ends an open last
    // line with CR LF and adds the rule on a line of its own. An LF ending counts as a line end
    // and is not changed to CR LF.
    for (const Case& c : cases) {
        CKSOutputDoc doc;
        doc.SetText(c.before);
        int notified = 0;
        doc.AddListener([&notified] { ++notified; });
        doc.StartSection("----");
        EXPECT_EQ(doc.GetText(), c.after) << c.before;
        // A listener is told exactly once when a rule is added and not at all when nothing
        // changed.
        EXPECT_EQ(notified, *c.before ? 1 : 0) << c.before;
    }
}

// ---------------------------------------------------------------- debug session and project

TEST(DebugProject, TheSettingsAreACopyOfTheProjectsAtTheRaise)
{
    CKSProjectDoc project;
    project.SetDebugPort("/dev/ttyUSB1");
    project.SetDebugBaudRate(3);
    project.SetDebugEntryPoint("Main");
    project.SetCatchErrors(true);
    project.SetNumWVars(7);
    project.SetWVarSpace(300);
    project.SetSysFunFileName("/opt/sys.ksd");
    // KSDebugSettingsOf copies the values into a plain struct, so the session keeps its own
    // settings.
    const KSDebugSettings s = KSDebugSettingsOf(project);
    EXPECT_EQ(s.port, "/dev/ttyUSB1");
    EXPECT_EQ(s.baudRate, 3);
    EXPECT_EQ(s.entryPoint, "Main");
    EXPECT_TRUE(s.catchErrors);
    EXPECT_EQ(s.numWVars, 7);
    EXPECT_EQ(s.wVarSpace, 300);
    EXPECT_EQ(s.sysFunPath, project.GetSysFunPath());
    EXPECT_EQ(s.debugInfoPath, project.GetDebugInfoPath());
    EXPECT_EQ(s.includePath, project.GetIncludePath());
    // a change after the raise does not reach the copy
    project.SetCatchErrors(false);
    // The copy keeps true after the project changes, so the settings belong to the session and not
    // to the project.
    EXPECT_TRUE(s.catchErrors);
    // no system symbol file named: the compiler's own
    project.SetSysFunFileName("");
    // With no system symbol file named, the path still comes out non-empty because the compiler's
    // own file is used.
    EXPECT_FALSE(KSDebugSettingsOf(project).sysFunPath.empty());
}

TEST(DebugProject, ALoadsFindingsGoIntoTheProjectAsFarAsItGot)
{
    CKSProjectDoc project;
    project.AddDebugFile("old.kss");
    KSDebugResults results;
    // BeginLoad starts a load with no findings yet, which stands for a load that failed before it
    // found anything.
    results.BeginLoad();
    KSTakeLoadResults(results, project);  // the load failed: nothing changes
    EXPECT_EQ(project.DebugFiles(), std::vector<std::string>{"old.kss"});
    EXPECT_EQ(project.GetEntryPoint(0), "");

    // The entry point list has the full kDebugEntryPoints length, and slots without a name stay
    // empty strings.
    std::vector<std::string> entries(kDebugEntryPoints);
    entries[0] = "Main";
    entries[1] = "Measure";
    results.SetEntryPoints(entries);
    // Only the entry points were found, so they are copied slot by slot while the debug file list
    // keeps its old content.
    KSTakeLoadResults(results, project);  // an unknown entry point: the list only
    EXPECT_EQ(project.GetEntryPoint(0), "Main");
    EXPECT_EQ(project.GetEntryPoint(1), "Measure");
    EXPECT_EQ(project.GetEntryPoint(2), "");
    EXPECT_EQ(project.DebugFiles(), std::vector<std::string>{"old.kss"});

    results.SetDebugFiles({"prog.kss", "defs.ksi"});
    KSTakeLoadResults(results, project);
    // Once the debug files are set, they replace the old list entirely, and their order is kept.
    EXPECT_EQ(project.DebugFiles(), (std::vector<std::string>{"prog.kss", "defs.ksi"}));
}
