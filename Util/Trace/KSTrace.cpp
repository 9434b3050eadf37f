/*
 * Implements trace-channel switching and the log file, with all log state in one mutex-guarded
 * object shared by the KSLog statics. A channel's flag is decided once, at registration, from the
 * environment variable. TestPt gathers text in a string stream and hands each complete line to
 * KSLog::WriteLine, which goes to the stream set by SetStream or else to the file, opened and
 * closed per line.
 */
#include "trace/KSTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct LogState {
    std::mutex lock;
    std::uint16_t unavailable = 0;
    std::string path;
    std::FILE* stream = nullptr;
};

LogState& Log()
{
    // As a function-local static, the state is built on its first use, even when that use comes
    // from another file's static initialisation.
    static LogState state;
    return state;
}

bool IsListSeparator(char c) { return c == ';' || c == ','; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool KSTraceListNames(const char* list, const char* name)
{
    if (list == nullptr || name == nullptr)
        return false;
    const std::size_t nameLen = std::strlen(name);
    const char* p = list;
    // Each pass skips blanks and separators, takes the text up to the next separator and trims its
    // trailing blanks. With " TP_DEX , TP_DMO", the name "TP_DMO" fails on "TP_DEX" by length and
    // matches the second entry. Blanks inside an entry stay, and an empty entry never matches.
    while (*p != '\0') {
        while (IsBlank(*p) || IsListSeparator(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !IsListSeparator(*p))
            ++p;
        const char* end = p;
        while (end > start && IsBlank(end[-1]))
            --end;
        const std::size_t len = static_cast<std::size_t>(end - start);
        if (len == 1 && *start == '*')
            return true;
        if (len == nameLen && len != 0 && std::strncmp(start, name, len) == 0)
            return true;
    }
    return false;
}

void KSTraceRegisterChannel(const char* name, const char* /*description*/, unsigned char& flag)
{
    flag = KSTraceListNames(std::getenv(kTraceEnvVariable), name) ? 1 : 0;
}

void KSLog::Reset(const std::string& path)
{
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    std::FILE* f = std::fopen(kFileName, "w");
    // Reset records only whether creating the file failed; WriteLine tries to open the file again
    // regardless.
    log.unavailable = f == nullptr ? 1 : 0;
    if (f != nullptr)
        std::fclose(f);
    log.path = path;
}

void KSLog::WriteLine(const std::string& text)
{
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    // While a stream is set, the file is not touched, and the stream is flushed per line but never
    // closed here.
    if (log.stream != nullptr) {
        std::fwrite(text.data(), 1, text.size(), log.stream);
        std::fputc('\n', log.stream);
        std::fflush(log.stream);
        return;
    }
    std::FILE* f = std::fopen(kFileName, "a");
    if (f == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
    std::fclose(f);
}

void KSLog::SetStream(std::FILE* stream)
{
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.stream = stream;
}

std::uint16_t KSLog::Unavailable()
{
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.unavailable;
}

std::string KSLog::StoredPath()
{
    LogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.path;
}

void TestPt::FlushLines()
{
    // m_written indexes the whole accumulated text, so each call rescans it but writes only lines
    // not yet written. Text after the last newline waits for a later call or the destructor.
    const std::string text = m_stream.str();
    std::size_t nl;
    while ((nl = text.find('\n', m_written)) != std::string::npos) {
        KSLog::WriteLine(text.substr(m_written, nl - m_written));
        m_written = nl + 1;
    }
}

// A trailing piece without a newline is written as a line of its own, so nothing streamed is lost.
TestPt::~TestPt()
{
    FlushLines();
    const std::string text = m_stream.str();
    if (m_written < text.size())
        KSLog::WriteLine(text.substr(m_written));
}
