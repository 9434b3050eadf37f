/*
 * Runs the in-process compiler library on one source file and presents its output and first error.
 * KSCWrapper turns its settings into a ksc command line and copies it into the fixed argument
 * arrays the library takes. It then runs the compiler with output sent to a capture file and keeps
 * the reported error position. KSBuild drives a build in three steps: Begin saves documents, picks
 * the source and copies the settings; Run compiles on its own copy of the wrapper; Finish shows
 * the captured text and opens the source at the error.
 */
#include "project/KSCWrapper.h"

#include "project/CKSProjectDoc.h"
#include "project/KSProjectUI.h"
#include "trace/KSTrace.h"
#include "ksclib/ksc.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

struct Option {
    const char* prefix;
    const char* setting;  // named when the argument does not fit
};

std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    // A file that cannot be opened reads as empty text.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// A fresh checkout has no output directory yet; the compiler only creates
// files.  Where it cannot be made, the compiler says so for its file.
void MakeOutputDirectory(std::string path)
{
    if (path.empty())
        return;
    // The compiler reads a backslash in a path as the separator.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::error_code error;
    // With an error_code, create_directories reports failure instead of throwing, and that failure
    // is ignored.
    std::filesystem::create_directories(path, error);
}

class WaitCursor {
public:
    explicit WaitCursor(KSProjectUI& ui) : m_ui(ui) { m_ui.SetWaitCursor(true); }
    ~WaitCursor() { m_ui.SetWaitCursor(false); }

private:
    KSProjectUI& m_ui;
};

}  // namespace

KSCWrapper::KSCWrapper()
{
    KSTraceRegisterChannel(TRC_KSCWRAPPER, m_trace);
}

std::string KSCWrapper::GetCapturePath() const
{
    // An empty temporary path leaves the capture file relative to the working directory, and a
    // trailing slash is not doubled.
    if (m_tempPath.empty() || m_tempPath.back() == '/')
        return m_tempPath + kCaptureFileName;
    return m_tempPath + "/" + kCaptureFileName;
}

bool KSCWrapper::BuildArguments(const std::string& source, std::vector<std::string>& args,
                                std::string& error) const
{
    args.clear();
    error.clear();
    args.push_back("ksc");
    if (m_statistics)
        args.push_back("/s");
    if (!m_language.empty())
        args.push_back("/l" + m_language);
    // The character set is always passed, every other option only when set, and the source always
    // comes last.
    args.push_back("/c" + std::to_string(m_charSet));
    if (!m_outputPath.empty())
        args.push_back("/p" + m_outputPath);
    if (!m_includeDirectories.empty())
        args.push_back("/i" + m_includeDirectories);
    if (!m_tempPath.empty())
        args.push_back("/w" + m_tempPath);
    if (m_debugInfo)
        args.push_back("/g");
    if (!m_outputFileName.empty())
        args.push_back("/f" + m_outputFileName);
    args.push_back(source);

    // A longer argument would be cut into another path or name; refuse it.
    static const Option kOptions[] = {
        {"/l", "Language"},       {"/p", "OutputDirectory"}, {"/i", "IncludeDirectories"},
        {"/w", "temporary path"}, {"/f", "OutputFileName"},
    };
    // Each argument needs its characters plus the terminating zero in one storage row, so a length
    // of kArgumentSize is already too long. Prefixes are matched only on arguments before the
    // last, so a source path starting with, say, /l is never named as a setting.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < static_cast<std::size_t>(kArgumentSize))
            continue;
        std::string what = "the main source path";
        if (i + 1 < args.size())
            for (const Option& o : kOptions)
                if (a.compare(0, 2, o.prefix) == 0)
                    what = std::string("the setting \"") + o.setting + "\"";
        error = "Build refused: " + what + " makes the compiler argument \"" + a + "\" " +
                std::to_string(a.size()) + " characters long; an argument holds at most " +
                std::to_string(kArgumentSize - 1) + ".";
        return false;
    }
    return true;
}

KSCWrapper::Result KSCWrapper::Compile(const std::string& source)
{
    m_errorText.clear();
    m_lastFile.clear();
    m_lastLine = 0;
    m_lastColumn = 0;
    m_lastNumber = 0;
    const std::string capturePath = GetCapturePath();
    // Mode "w" truncates the capture, so it holds only this run.
    std::FILE* capture = std::fopen(capturePath.c_str(), "w");
    if (capture == nullptr) {
        m_errorText = "Unable to create the build output file \"" + capturePath + "\": " +
                      std::strerror(errno);
        return Result::NoCapture;
    }

    std::vector<std::string> args;
    if (!BuildArguments(source, args, m_errorText)) {
        // The refusal is written into the capture, so Finish shows it like any compiler output.
        std::fprintf(capture, "%s\n", m_errorText.c_str());
        std::fclose(capture);
        return Result::Refused;
    }
    // The compiler's own layout: fixed entries and a pointer array to them.
    char storage[kMaxArguments][kArgumentSize];
    char* argv[kMaxArguments + 1];
    const int argc = static_cast<int>(args.size());
    for (int i = 0; i < argc; ++i) {
        // BuildArguments has ensured each argument fits its row, so snprintf copies it whole.
        std::snprintf(storage[i], kArgumentSize, "%s", args[static_cast<std::size_t>(i)].c_str());
        argv[i] = storage[i];
    }
    argv[argc] = nullptr;

    // The whole run, up to reading its error, under the library's lock:
    // the editor's diagnostics compile with the same library.
    std::lock_guard<std::mutex> lock(ksc_run_lock());
    ksc_set_output(capture);
    if (m_trace) {
        std::fprintf(capture, ">>> Compile \"%s\"\n>>> Options: ", source.c_str());
        for (int i = 1; i + 1 < argc; ++i)
            std::fprintf(capture, "%s ", argv[i]);
        std::fputc('\n', capture);
    }
    const auto start = std::chrono::steady_clock::now();
    ksc_main(argc, argv);
    const auto stop = std::chrono::steady_clock::now();
    if (m_trace) {
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(stop - start).count();
        std::fprintf(capture, ">>> Compilation time: %lld ms\n", ms);
    }
    // Output is detached before the FILE is closed, so the library never holds a closed stream.
    ksc_set_output(nullptr);
    std::fclose(capture);
    // This is read while the lock is still held, so another run cannot replace the error in
    // between.
    const char* name = ksc_get_last_error(&m_lastLine, &m_lastColumn, &m_lastNumber);
    m_lastFile = name != nullptr ? name : "";
    // Compiled means the compiler ran, with or without errors; GetLastError tells which.
    return Result::Compiled;
}

bool KSCWrapper::GetLastError(std::string& file, long& line, int& column, int& errorNumber) const
{
    file = m_lastFile;
    line = m_lastLine;
    column = m_lastColumn;
    errorNumber = m_lastNumber;
    return errorNumber != 0;
}

std::string KSCompileErrorHelpMacro(long errorNumber)
{
    char text[64];
    std::snprintf(text, sizeof text, "AL(\"KSCErr%ld\",1,\"\", \"ErrMsg\")", errorNumber);
    return text;
}

// ---------------------------------------------------------------- Build

std::string KSBuild::SourceToCompile() const
{
    // A project's main source comes first; otherwise the editor's active document is used, which
    // may be empty.
    if (m_doc.IsProjectFile() && m_doc.HasMainSourcePath())
        return m_doc.GetMainSourcePath();
    return m_ui.ActiveSourceDocument();
}

void KSBuild::CopySettings()
{
    m_wrapper.SetOutputFileName(m_doc.GetOutputFileName());
    m_wrapper.SetLanguage(m_doc.GetLanguage());
    m_wrapper.SetCharSet(m_doc.GetCharSet());
    m_wrapper.SetOutputPath(m_doc.GetOutputPath());
    // Paths are passed on resolved against the project file, not as stored.
    m_wrapper.SetIncludeDirectories(m_doc.GetIncludePath());
    m_wrapper.SetStatistics(m_doc.GetStatistics());
    m_wrapper.SetDebugInfo(m_doc.GetDebugInfo());
}

bool KSBuild::Begin(std::string& source)
{
    // m_running is set first and reset on each early return. On success it stays set until Finish.
    m_running = true;
    source.clear();
    if (!m_ui.SaveModifiedDocuments()) {
        m_running = false;
        return false;
    }
    source = SourceToCompile();
    if (source.empty()) {
        m_ui.MessageBox(kNoSource, KSProjectUI::Buttons::Ok, KSProjectUI::Icon::None);
        m_running = false;
        return false;
    }
    // The wait cursor turned on here is turned off in Finish.
    m_ui.SetWaitCursor(true);
    CopySettings();
    MakeOutputDirectory(m_doc.GetOutputPath());
    return true;
}

// Uses no member of KSBuild: the wrapper arrives by value and goes back inside the outcome.
KSBuild::Outcome KSBuild::Run(KSCWrapper wrapper, const std::string& source)
{
    Outcome outcome;
    outcome.source = source;
    outcome.result = wrapper.Compile(source);
    outcome.wrapper = std::move(wrapper);
    return outcome;
}

bool KSBuild::Finish(const Outcome& outcome)
{
    // Every way out ends the run, or Help on compile error would stay
    // refused for the rest of the session.
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{m_running};
    m_ui.SetWaitCursor(false);
    const KSCWrapper& wrapper = outcome.wrapper;

    m_lastError = 0;
    m_errorFile.clear();
    m_errorLine = 0;
    m_errorColumn = 0;
    // Without a capture file there is nothing to read, so the wrapper's own text is shown.
    if (outcome.result == KSCWrapper::Result::NoCapture) {
        m_output = wrapper.GetErrorText() + "\n";
        m_ui.ShowBuildOutput(m_output);
        return false;
    }
    m_output = ReadWholeFile(wrapper.GetCapturePath());
    m_ui.ShowBuildOutput(m_output);
    // A refused build shows its reason and fails, while compile errors still count as a finished
    // build.
    if (outcome.result != KSCWrapper::Result::Compiled)
        return false;

    int number = 0;
    if (wrapper.GetLastError(m_errorFile, m_errorLine, m_errorColumn, number)) {
        m_lastError = number;
        // An error reported before any file was read (a bad option, say)
        // belongs to the source that was compiled.
        if (m_errorFile.empty())
            m_errorFile = outcome.source;
        // The position is shown only when the file opens and a line is known.
        if (m_ui.OpenSourceDocument(m_errorFile) && m_errorLine > 0)
            m_ui.ShowSourcePosition(m_errorFile, m_errorLine, m_errorColumn);
    }
    return true;
}

bool KSBuild::Build()
{
    std::string source;
    if (!Begin(source))
        return false;
    // m_wrapper is copied into Run, so its own error fields stay as they were; the results live in
    // the outcome.
    return Finish(Run(m_wrapper, source));
}
