// The in-process build: KSCWrapper turns the project's compiler settings
// into the console compiler's argument vector and calls the compiler
// library with everything it prints captured in "error.tmp"; KSBuild is the
// Build command around it.
#pragma once

#include <string>
#include <vector>

class CKSProjectDoc;
class KSProjectUI;

class KSCWrapper {
public:
    static constexpr int kMaxArguments = 10;
    static constexpr int kArgumentSize = 256;  // so at most 255 characters
    static constexpr const char* kCaptureFileName = "error.tmp";

    enum class Result {
        Compiled,   // the compiler ran; its output is in the capture file
        NoCapture,  // the capture file could not be created; nothing ran
        Refused,    // an argument was too long; the reason is in the capture file
    };

    KSCWrapper();

    void SetStatistics(bool v) { m_statistics = v; }
    void SetDebugInfo(bool v) { m_debugInfo = v; }
    void SetLanguage(const std::string& v) { m_language = v; }
    void SetCharSet(short v) { m_charSet = v; }
    void SetOutputFileName(const std::string& v) { m_outputFileName = v; }
    void SetOutputPath(const std::string& v) { m_outputPath = v; }
    void SetIncludeDirectories(const std::string& v) { m_includeDirectories = v; }

    const std::string& GetTempPath() const { return m_tempPath; }
    std::string GetCaptureFileName() const { return kCaptureFileName; }
    // The temporary path followed by the capture file name.
    std::string GetCapturePath() const;

    // The argument vector for compiling `source`, in the compiler's order.
    // False, with `error` naming the setting, when an argument would not
    // fit its 255 characters.
    bool BuildArguments(const std::string& source, std::vector<std::string>& args,
                        std::string& error) const;

    // Compiles `source`.  GetErrorText() explains a result other than
    // Compiled.
    Result Compile(const std::string& source);
    const std::string& GetErrorText() const { return m_errorText; }

    // The error of the last Compile, read before the library was let go:
    // true when the compiler reported one.
    bool GetLastError(std::string& file, long& line, int& column, int& errorNumber) const;

    bool TraceEnabled() const { return m_trace != 0; }

private:
    bool m_statistics = false;
    bool m_debugInfo = false;
    std::string m_language;
    short m_charSet = 0;
    std::string m_outputFileName;
    std::string m_outputPath;
    std::string m_includeDirectories;
    std::string m_tempPath;
    unsigned char m_trace = 0;
    std::string m_errorText;
    std::string m_lastFile;
    long m_lastLine = 0;
    int m_lastColumn = 0;
    int m_lastNumber = 0;
};

// The help system's macro for compiler error `errorNumber`.
std::string KSCompileErrorHelpMacro(long errorNumber);

// The Build command and the Help on compile error command.
class KSBuild {
public:
    static constexpr const char* kNoSource = "No Source File specified";

    // The application's activity state is not the build's business: the
    // window moves it before and after Build. The build knows only whether
    // it is running, which the save question inside it can see.
    KSBuild(CKSProjectDoc& doc, KSCWrapper& wrapper, KSProjectUI& ui)
        : m_doc(doc), m_wrapper(wrapper), m_ui(ui) {}

    // The source Build compiles: the project's main source when a project
    // file with one is loaded, else the active source document (may be empty).
    std::string SourceToCompile() const;
    // Copies the project's compiler settings into the wrapper.
    void CopySettings();

    // Runs the Build command; true when the compiler ran.
    bool Build();

    // Build in three steps, so that the compiler can run off the window's
    // thread. Begin saves the documents and picks the source (false: the
    // build stops here, nothing else to do); Run compiles with a copy of
    // the wrapper and touches nothing else, so any thread may call it;
    // Finish shows the output and the error, and returns what Build does.
    struct Outcome {
        KSCWrapper wrapper;
        std::string source;
        KSCWrapper::Result result = KSCWrapper::Result::NoCapture;
    };
    bool Begin(std::string& source);
    // The wrapper as Begin left it, to hand to Run.
    const KSCWrapper& Wrapper() const { return m_wrapper; }
    static Outcome Run(KSCWrapper wrapper, const std::string& source);
    bool Finish(const Outcome& outcome);

    // After Build: the captured text, and the error (number 0: none).
    const std::string& Output() const { return m_output; }
    long LastCompileError() const { return m_lastError; }
    const std::string& ErrorFile() const { return m_errorFile; }
    long ErrorLine() const { return m_errorLine; }
    int ErrorColumn() const { return m_errorColumn; }

    bool Running() const { return m_running; }
    bool CanHelpOnError() const { return m_lastError != 0 && !m_running; }
    std::string HelpOnErrorMacro() const { return KSCompileErrorHelpMacro(m_lastError); }

private:
    CKSProjectDoc& m_doc;
    KSCWrapper& m_wrapper;
    KSProjectUI& m_ui;
    bool m_running = false;
    std::string m_output;
    long m_lastError = 0;
    std::string m_errorFile;
    long m_errorLine = 0;
    int m_errorColumn = 0;
};
