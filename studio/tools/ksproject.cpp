// ksproject: make, inspect, change and build KSStudio projects from a shell
// or a CI job, with the environment's own project and build code.
#include "project/CKSProjectDoc.h"
#include "project/CProjectMRUList.h"
#include "project/KSCWrapper.h"
#include "project/KSPath.h"
#include "project/KSProjectCommands.h"
#include "project/KSProjectSettings.h"
#include "project/KSProjectUI.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Command-line front end that runs the new, show, set, args and build commands through the
// environment's own project document, command and build objects. A ConsoleUI stands in for the
// interactive UI, so every dialog and message box gets a fixed answer and build output is captured
// rather than shown. main checks the command and the project argument, then each Command function
// loads the project through LoadProject, does its work and returns one of the three exit codes.
// set applies every Key=value in memory before a single save, so one bad assignment leaves the
// file as it was; build copies the captured compiler output to stdout and ends with a
// FILE:LINE:COLUMN line when the compiler reports an error.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;     // usage, project or file problem
// Returned only by CommandBuild, when the build ran but LastCompileError is non-zero, so a CI job
// can tell a source error from a tool or project failure (1).
constexpr int kExitCompileError = 2;

// main prints this to stdout when --help or -h appears anywhere in the arguments, even after a
// command and its project.
const char* const kUsage =
    "Usage: ksproject COMMAND PROJECT [ARGUMENTS]\n"
    "Makes, shows, changes and builds KSStudio projects with the environment's rules.\n"
    "PROJECT is a project file (.ksp), or --default for the default project kept\n"
    "in the user profile ($KSSTUDIO_PROFILE, else $XDG_CONFIG_HOME/KSStudio/profile.ini).\n"
    "\n"
    "Commands:\n"
    "  new FILE.ksp [--main SRC.kss] [--force]\n"
    "                  a new project from the default project, with SRC.kss as its\n"
    "                  main source; --force replaces an existing FILE.ksp\n"
    "  show PROJECT    every setting, one Key=value line each, in the file's order\n"
    "  set PROJECT Key=value ...\n"
    "                  changes settings (booleans True/False, integers in decimal)\n"
    "                  and saves the project\n"
    "  args PROJECT [--source SRC.kss]\n"
    "                  the compiler arguments Build would use, one a line\n"
    "  build PROJECT [--source SRC.kss]\n"
    "                  compiles as the Build command does and prints the compiler's\n"
    "                  output (also left in error.tmp); after an error the last line\n"
    "                  is FILE:LINE:COLUMN: error N\n"
    "  --help          this text\n"
    "\n"
    "--source names the source that is compiled when PROJECT has no main source\n"
    "(the active document of the environment).\n"
    "\n"
    "Exit status: 0 success; 1 bad usage, or a project that cannot be read,\n"
    "written or built; 2 the compiler reported an error.\n";

// Fixed answers: nobody is there to ask.
class ConsoleUI : public KSProjectUI {
public:
    // Returned to the build and command code as the active document; filled from --source by
    // ParseSourceOption, or from --main by CommandNew, and empty when neither was given.
    std::string activeSource;
    // Holds only the text of the last ShowBuildOutput call; CommandBuild writes it to stdout after
    // Build returns.
    std::string buildOutput;

    // The text goes to stderr; an Ok-only box answers Ok, and any other button set answers No, so
    // every question is answered in the negative.
    Answer MessageBox(const std::string& text, Buttons buttons, Icon) override
    {
        std::fprintf(stderr, "ksproject: %s\n", text.c_str());
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    // Both file dialogs report a cancel, so nothing that needs a file picked interactively can get
    // one here.
    bool OpenFileDialog(const std::string&, const std::string&, std::string&) override { return false; }
    bool SaveFileDialog(const std::string&, const std::string&, std::string&) override { return false; }
    // Reported as accepted, so NewProject carries on with the settings as they stand.
    bool ShowProjectPreferences(CKSProjectDoc&, const std::string&, bool) override { return true; }
    std::string ActiveSourceDocument() override { return activeSource; }
    // Opening a source only checks that the path exists with stat; no document is opened.
    bool OpenSourceDocument(const std::string& path) override
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    void ShowSourcePosition(const std::string&, long, int) override {}
    bool SaveModifiedDocuments() override { return true; }
    void CloseSourceDocuments() override {}
    void RefreshOpenFilesBar() override {}
    void SetWaitCursor(bool) override {}
    // Replaces any earlier text rather than appending to it.
    void ShowBuildOutput(const std::string& text) override { buildOutput = text; }
};

// Message to stderr with the tool's prefix; returns kExitFailure so callers can write return
// Fail(...).
int Fail(const std::string& message)
{
    std::fprintf(stderr, "ksproject: %s\n", message.c_str());
    return kExitFailure;
}

// Like Fail, but also points to --help, for mistakes in the command line rather than in the
// project or files.
int Usage(const std::string& message)
{
    std::fprintf(stderr, "ksproject: %s\nTry 'ksproject --help'.\n", message.c_str());
    return kExitFailure;
}

bool IsDefault(const std::string& project) { return project == "--default"; }

// --default maps to the document's default project path; any other name is made absolute, so set
// saves to the same file it loaded.
std::string ProjectPath(const std::string& project)
{
    return IsDefault(project) ? CKSProjectDoc::kDefaultProject : kspath::Absolute(project);
}

// Loads the project as the environment holds it: the default project
// first (start-up), then the file.
bool LoadProject(CKSProjectDoc& doc, const std::string& project)
{
    // With --default nothing more is read, so the document holds just the default project.
    doc.LoadDefault();
    if (IsDefault(project))
        return true;
    const std::string path = ProjectPath(project);
    if (!doc.Load(path)) {
        const std::string& why = doc.GetLoadError();
        // The reason is appended after ". " only when the document gives one; with an empty reason
        // the line ends at the quoted path.
        std::fprintf(stderr, "ksproject: Unable to open project \"%s\"%s%s\n", path.c_str(),
                     why.empty() ? "" : ". ", why.c_str());
        return false;
    }
    return true;
}

// Accepts true/false in any case, or 1/0; anything else, such as "yes" or an empty string, is
// refused and value is left untouched.
bool ParseBoolean(const std::string& text, bool& value)
{
    if (::strcasecmp(text.c_str(), "true") == 0 || text == "1") {
        value = true;
        return true;
    }
    if (::strcasecmp(text.c_str(), "false") == 0 || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// The whole text must be a decimal number inside [min, max]; strtol skips leading blanks and takes
// a sign, so " +12" passes, but "12 " or "0x10" leave *end on a character and fail; errno catches
// values past long.
bool ParseInteger(const std::string& text, long min, long max, long& value)
{
    // Needed because strtol on "" returns 0 with end at the terminator, which the check below
    // would accept.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// Applies one Key=value through the document's setter; false with a message.
bool ApplySetting(CKSProjectDoc& doc, const std::string& assignment, bool defaultProject,
                  std::string& error)
{
    // Split at the first '=', so the value may itself hold '=': "Title=a=b" gives name "Title" and
    // value "a=b"; "=x" gives an empty name, which is reported as unknown.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        error = "\"" + assignment + "\" is not of the form Key=value";
        return false;
    }
    const std::string name = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    const KSProjectSetting* setting = nullptr;
    // The match ignores case and does not stop, so if two table entries matched, the last one
    // would be used.
    for (const KSProjectSetting& s : KSProjectSettingTable())
        if (::strcasecmp(s.key, name.c_str()) == 0)
            setting = &s;
    if (setting == nullptr) {
        // The message lists every key in the table, so a typo shows the valid spellings.
        error = "unknown setting \"" + name + "\"; the settings are";
        for (const KSProjectSetting& s : KSProjectSettingTable())
            error += std::string(" ") + s.key;
        return false;
    }
    // The table's spelling of the key is used from here on, so "flag=1" is reported and written
    // under the table's own spelling.
    const std::string key = setting->key;
    // A line break would end the value's line in the file and start another.
    if (text.find_first_of("\r\n") != std::string::npos) {
        error = key + ": a value cannot hold a line break";
        return false;
    }
    // The default project holds only some of the settings; the others are refused for --default
    // before any parsing.
    if (defaultProject && !setting->KeptByDefaultProject()) {
        error = "the default project does not keep \"" + key + "\"";
        return false;
    }
    // Checked strictly here, then taken by the project file's own rules
    // from the text the file would hold.
    std::string fileText = text;
    bool flag = false;
    long number = 0;
    // The value is normalised to what the file holds: "Flag=1" becomes "True", and "Count=+007"
    // for an Int16 passes the range check and becomes "7"; Text values are kept verbatim.
    switch (setting->Kind()) {
    case KSSettingKind::Boolean:
        if (!ParseBoolean(text, flag)) {
            error = key + ": expected True or False, not \"" + text + "\"";
            return false;
        }
        fileText = flag ? "True" : "False";
        break;
    case KSSettingKind::Int16:
        if (!ParseInteger(text, -32768, 32767, number)) {
            error = key + ": expected an integer from -32768 to 32767, not \"" + text + "\"";
            return false;
        }
        fileText = std::to_string(number);
        break;
    case KSSettingKind::Int32:
        if (!ParseInteger(text, INT_MIN, INT_MAX, number)) {
            error = key + ": expected a 32-bit integer, not \"" + text + "\"";
            return false;
        }
        fileText = std::to_string(number);
        break;
    case KSSettingKind::Text:
        break;
    }
    // A copy of the whole settings is changed through the table entry and handed back through
    // SetSetting, not changed in place.
    KSProjectSettings value = doc.Settings();
    setting->SetText(value, fileText);
    doc.SetSetting(*setting, value);
    return true;
}

// Takes one name that does not start with '-' as the file, plus --main SRC and --force in any
// order; a second name is reported as an unexpected argument.
int CommandNew(const std::vector<std::string>& args)
{
    std::string file, main;
    bool force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--main") {
            if (i + 1 >= args.size())
                return Usage("--main needs a source file");
            main = args[++i];
        } else if (args[i] == "--force") {
            force = true;
        } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
            file = args[i];
        } else {
            return Usage("unexpected argument \"" + args[i] + "\"");
        }
    }
    if (file.empty())
        return Usage("new needs a project file name");
    // The extension is checked only when --main is given; without it the project is made with no
    // main source.
    if (!main.empty() && !kspath::HasMainSourceExtension(main))
        return Fail("\"" + main + "\" is not a main source file (extension .kss)");
    const std::string path = kspath::Absolute(file);
    struct stat st {};
    // An existing path (file or directory) stops the command unless --force was given.
    if (!force && ::stat(path.c_str(), &st) == 0)
        return Fail("\"" + path + "\" exists already (--force replaces it)");

    CKSProjectDoc doc;
    CProjectMRUList mru;
    ConsoleUI ui;
    // NewProject reads the main source through ActiveSourceDocument, so --main reaches it through
    // the UI, made absolute first.
    ui.activeSource = kspath::Absolute(main);
    KSProjectCommands commands(doc, mru, ui);
    // The default project is loaded first, so the new project starts from its settings.
    doc.LoadDefault();
    commands.NewProject();
    // Saved to the absolute path checked above; the document supplies the failure text.
    if (!doc.Save(path))
        return Fail(doc.GetSaveError());
    return kExitOk;
}

int CommandShow(const std::string& project)
{
    CKSProjectDoc doc;
    if (!LoadProject(doc, project))
        return kExitFailure;
    // The default project and a project file have different key lists, and each is printed in its
    // own order with the document's text for each key.
    const auto& keys = IsDefault(project) ? CKSProjectDoc::DefaultKeys() : CKSProjectDoc::FileKeys();
    for (const std::string& key : keys)
        std::printf("%s=%s\n", key.c_str(), doc.GetSettingText(key).c_str());
    return kExitOk;
}

int CommandSet(const std::string& project, const std::vector<std::string>& assignments)
{
    // Checked before the project is read, so a bare "set P" fails without touching the file.
    if (assignments.empty())
        return Usage("set needs at least one Key=value");
    CKSProjectDoc doc;
    if (!LoadProject(doc, project))
        return kExitFailure;
    // Assignments run left to right, so a later one for the same key wins; the first failure
    // returns before Save.
    for (const std::string& a : assignments) {
        std::string error;
        if (!ApplySetting(doc, a, IsDefault(project), error))
            return Fail(error + " (nothing saved)");
    }
    // ProjectPath sends --default back to the default project's own file.
    if (!doc.Save(ProjectPath(project)))
        return Fail(doc.GetSaveError());
    return kExitOk;
}

// Only "--source X" pairs are accepted, and a repeated --source leaves the last path; a --source
// with nothing after it falls into the else branch and is reported as unexpected.
bool ParseSourceOption(const std::vector<std::string>& args, std::string& source, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) {
            source = kspath::Absolute(args[++i]);
        } else {
            error = "unexpected argument \"" + args[i] + "\"";
            return false;
        }
    }
    return true;
}

int CommandArgs(const std::string& project, const std::vector<std::string>& rest)
{
    ConsoleUI ui;
    std::string error;
    // Options are checked before the project is loaded, so a usage error is reported the same way
    // whatever the project.
    if (!ParseSourceOption(rest, ui.activeSource, error))
        return Usage(error);
    CKSProjectDoc doc;
    if (!LoadProject(doc, project))
        return kExitFailure;
    KSCWrapper wrapper;
    KSBuild build(doc, wrapper, ui);
    // The build object picks the source: the project's main source, or else the active document
    // from --source; empty means neither exists.
    const std::string source = build.SourceToCompile();
    if (source.empty())
        return Fail(KSBuild::kNoSource);
    // The project's settings are passed to the wrapper before its argument list is asked for.
    build.CopySettings();
    std::vector<std::string> args;
    if (!wrapper.BuildArguments(source, args, error))
        return Fail(error);
    for (const std::string& a : args)
        std::printf("%s\n", a.c_str());
    return kExitOk;
}

int CommandBuild(const std::string& project, const std::vector<std::string>& rest)
{
    ConsoleUI ui;
    std::string error;
    if (!ParseSourceOption(rest, ui.activeSource, error))
        return Usage(error);
    CKSProjectDoc doc;
    if (!LoadProject(doc, project))
        return kExitFailure;
    KSCWrapper wrapper;
    KSBuild build(doc, wrapper, ui);
    const bool compiled = build.Build();
    // The compiler output is written whether or not the build succeeded, byte for byte with
    // fwrite.
    std::fwrite(ui.buildOutput.data(), 1, ui.buildOutput.size(), stdout);
    // A build that could not run at all exits with 1; only a compiler-reported error exits with 2.
    if (!compiled)
        return kExitFailure;
    if (build.LastCompileError() != 0) {
        std::printf("%s:%ld:%d: error %ld\n", build.ErrorFile().c_str(), build.ErrorLine(),
                    build.ErrorColumn(), build.LastCompileError());
        return kExitCompileError;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    // Drops the program name; help is searched across all remaining arguments before anything else
    // is checked.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    if (args.empty())
        return Usage("no command given");
    const std::string command = args[0];
    // new is dispatched before the project checks, because its first argument is a file still to
    // be made and it parses its own options.
    if (command == "new")
        return CommandNew({args.begin() + 1, args.end()});
    if (command != "show" && command != "set" && command != "args" && command != "build")
        return Usage("unknown command \"" + command + "\"");
    if (args.size() < 2)
        return Usage(command + " needs a project file or --default");
    const std::string project = args[1];
    // A leading '-' is refused unless it is --default, so an option given in place of the project
    // is never opened as a file.
    if (project.empty() || (project[0] == '-' && !IsDefault(project)))
        return Usage("\"" + project + "\" is not a project file or --default");
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "show")
        return rest.empty() ? CommandShow(project) : Usage("show takes no more arguments");
    if (command == "set")
        return CommandSet(project, rest);
    if (command == "args")
        return CommandArgs(project, rest);
    // Only build can remain here, since every other command name was refused above.
    return CommandBuild(project, rest);
}
