/*
 * Runs the compiler library inside this process to get diagnostics for the editor's text. The
 * constructor makes a private scratch directory, and Compile passes it in the "/p" and "/w"
 * arguments. Compile routes every source read through ReadBuffer, so the listed paths come from
 * the editor's buffers, and captures the printed output in a memory stream. It then empties the
 * scratch directory and hands the text to ParseCompilerOutput. The whole run, including installing
 * and removing the reader and output hooks, happens while the library's run lock is held, and the
 * destructor empties and removes the directory.
 */
#include "KSLangDiagnostics.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ksclib/ksc.h"

namespace kslang {

namespace {

// Carries the buffer list through the library's void* context; it points at Compile's argument, so
// it is only meaningful during that call.
struct ReaderContext {
    const std::vector<std::pair<std::string, const std::string*>>* buffers;
};

// Answers with the first buffer whose path equals `path` exactly, letter case included, and
// returns false when none does; the returned pointer refers into the caller's string, which must
// outlive the run.
bool ReadBuffer(const char* path, const char** text, size_t* size, void* context)
{
    const auto* c = static_cast<const ReaderContext*>(context);
    for (const auto& [p, t] : *c->buffers)
        if (p == path) {
            *text = t->data();
            *size = t->size();
            return true;
        }
    return false;
}

}  // namespace

CKSLangDiagnostics::CKSLangDiagnostics()
{
    // The user's runtime directory is private and usually in memory: the
    // outputs written there on every change never reach a disk.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    struct stat st;
    // The runtime directory is used only when it is set, non-empty, an existing directory and
    // writable; otherwise a non-empty TMPDIR, else /tmp.
    const bool useRuntime = runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
                            access(runtime, W_OK) == 0;
    std::string pattern =
        std::string(useRuntime ? runtime : (tmp && *tmp ? tmp : "/tmp")) + "/kslang-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a mutable NUL-terminated copy; on
    // failure m_scratch stays empty and every Compile returns no diagnostics.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        m_scratch = buffer.data();
}

CKSLangDiagnostics::~CKSLangDiagnostics()
{
    if (m_scratch.empty())
        return;
    EmptyScratch();
    // rmdir removes only an empty directory, which is why the entries are unlinked first.
    rmdir(m_scratch.c_str());
}

// Unlinks the entries one level deep; failures are ignored and subdirectories are left in place.
void CKSLangDiagnostics::EmptyScratch()
{
    DIR* dir = opendir(m_scratch.c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlink((m_scratch + "/" + e->d_name).c_str());
    closedir(dir);
}

std::vector<Diagnostic> CKSLangDiagnostics::Compile(
    const std::string& mainSource, const std::vector<std::pair<std::string, const std::string*>>& buffers,
    bool* busy)
{
    // Reset first, so *busy ends up true only when this call gave up on the lock.
    if (busy)
        *busy = false;
    if (m_scratch.empty())
        return {};
    std::vector<std::string> args{"ksc", "/p" + m_scratch + "/", "/w" + m_scratch + "/", "/fdiag"};
    // The compiler takes at most 247 characters of include path; a longer
    // list is left to the source's own directory.
    if (!m_includeDirectories.empty() && m_includeDirectories.size() <= 247)
        args.push_back("/i" + m_includeDirectories);
    args.push_back(mainSource);
    // argv points into the strings of `args`, which must stay unchanged until ksc_main returns;
    // the trailing null ends the list as main expects.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    char* output = nullptr;
    size_t outputSize = 0;
    // A build may hold the library; a caller that must not wait (the
    // window) is told so and asks again later.
    std::unique_lock<std::mutex> lock(ksc_run_lock(), std::defer_lock);
    if (busy) {
        if (!lock.try_lock()) {
            *busy = true;
            return {};
        }
    } else {
        lock.lock();
    }
    FILE* out = open_memstream(&output, &outputSize);
    // Returning here releases the lock through unique_lock, with no hooks installed yet.
    if (!out)
        return {};
    ReaderContext context{&buffers};
    ksc_set_source_reader(ReadBuffer, &context);
    ksc_set_output(out);
    ksc_main(int(args.size()), argv.data());
    ksc_set_output(nullptr);
    ksc_set_source_reader(nullptr, nullptr);
    std::fclose(out);
    // open_memstream publishes the buffer and its size at fclose, so both are read only after it;
    // a null buffer gives an empty text.
    std::string text(output ? output : "", outputSize);
    std::free(output);
    EmptyScratch();
    return ParseCompilerOutput(text);
}

// Lines are split at '\n' only, so a '\r' before it stays at the end of the message.
// "a.kss(12)(5): error 101, Undefined" gives path "a.kss", zero-based position 11:4, number 101,
// message "Undefined" and a one-character range. Lines matching neither form are skipped.
std::vector<Diagnostic> ParseCompilerOutput(const std::string& output)
{
    std::vector<Diagnostic> found;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        // "error" is tried before "warning", and the break keeps a line from giving two
        // diagnostics; for each kind the last occurrence on the line is used.
        for (const char* kind : {"): error ", "): warning "}) {
            const std::size_t at = line.rfind(kind);
            if (at == std::string::npos)
                continue;
            // "file(line)(column" before `at`: the last two parenthesised numbers.
            const std::size_t colOpen = line.rfind('(', at);
            // The column's "(" must directly follow the ")" of the line number; colOpen < 2 keeps
            // colOpen - 2 from wrapping.
            if (colOpen == std::string::npos || colOpen < 2 || line[colOpen - 1] != ')')
                continue;
            const std::size_t lineOpen = line.rfind('(', colOpen - 2);
            if (lineOpen == std::string::npos)
                continue;
            Diagnostic d;
            d.path = line.substr(0, lineOpen);
            const long lineNo = std::strtol(line.c_str() + lineOpen + 1, nullptr, 10);
            const long column = std::strtol(line.c_str() + colOpen + 1, nullptr, 10);
            const char* rest = line.c_str() + at + std::strlen(kind);
            char* after = nullptr;
            d.number = int(std::strtol(rest, &after, 10));
            // The message is taken only when the number is followed by ", ", otherwise it stays
            // empty.
            if (after && after[0] == ',' && after[1] == ' ')
                d.message = after + 2;
            // Character 3 is 'e' in "): error " and 'w' in "): warning ".
            d.severity = kind[3] == 'e' ? Severity::Error : Severity::Warning;
            // The compiler counts from one; zero, negative or unreadable numbers become 0.
            const int l = lineNo > 0 ? int(lineNo - 1) : 0;
            const int c = column > 0 ? int(column - 1) : 0;
            d.range = {{l, c}, {l, c + 1}};
            found.push_back(std::move(d));
            break;
        }
    }
    return found;
}

}  // namespace kslang
