// Diagnostics of the text in the editor: the compiler library compiles the
// program in this process, reading every open document from its buffer
// instead of the disk.  The run's outputs go to a private directory (in
// $XDG_RUNTIME_DIR, else $TMPDIR or /tmp) that is emptied after each run
// and removed with this object, so a compile for diagnostics leaves no file
// where the user looks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lang/KSLangService.h"

namespace kslang {

class CKSLangDiagnostics {
public:
    CKSLangDiagnostics();
    ~CKSLangDiagnostics();
    CKSLangDiagnostics(const CKSLangDiagnostics&) = delete;
    CKSLangDiagnostics& operator=(const CKSLangDiagnostics&) = delete;

    void SetIncludeDirectories(const std::string& directories) { m_includeDirectories = directories; }
    // Compiles `mainSource`; `buffers` are the texts to read instead of
    // the files of the same paths.  With `busy`, a compiler library that
    // another run holds is not waited for: nothing is compiled and *busy
    // is set.
    std::vector<Diagnostic> Compile(const std::string& mainSource,
                                    const std::vector<std::pair<std::string, const std::string*>>& buffers,
                                    bool* busy = nullptr);

private:
    void EmptyScratch();

    std::string m_scratch;  // the private output directory ("" when it could not be made)
    std::string m_includeDirectories;
};

// The diagnostics of a compiler run's printed output, in order:
// "file(line)(column): error N, text" and the same with "warning".
std::vector<Diagnostic> ParseCompilerOutput(const std::string& output);

}  // namespace kslang
