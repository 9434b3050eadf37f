// Trace channels and the environment's log file "KSStudio.log".
//
// A debugger layer registers each of its channels when its single object is
// built, keeps the channel's one-byte flag, and tests the flag before it
// composes a message:
//
//     if (m_traceDex) { TestPt tp; tp << "Temp BP at line: " << line; }
//
// Every channel is off after registration unless the environment variable
// KSSTUDIO_TRACE names it.  The variable holds channel names separated by ';'
// or ',' (blanks around a name are ignored, names are matched exactly), or
// "*" to switch every channel on, e.g.  KSSTUDIO_TRACE="TP_DEX;TP_DMO".
// The variable is read at each registration, so a channel registered later
// follows the value in force then.
//
// The log is always "KSStudio.log" in the current directory.  Each line opens
// the file for appending and closes it again, so the log survives a crash up
// to the last line written; a line that cannot be written is dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

struct KSTraceChannelDef {
    const char* name;
    const char* description;
};

// The channels of the system, one row per channel.
inline constexpr KSTraceChannelDef TRC_SCL{"TP_SCL", "General SCL messages."};
inline constexpr KSTraceChannelDef TRC_SCL_STATISTICS{"TP_SCL_Statistics", "SCL statistics messages."};
inline constexpr KSTraceChannelDef TRC_DCAL{"TP_DCAL", "General DCAL messages."};
inline constexpr KSTraceChannelDef TRC_DEX{"TP_DEX", "General DEX messages."};
inline constexpr KSTraceChannelDef TRC_DMO{"TP_DMO", "General DMO messages."};
inline constexpr KSTraceChannelDef TRC_DEXWRAP{"TP_DEXWRAP", "General DexWrapper messages."};
inline constexpr KSTraceChannelDef TRC_KSCWRAPPER{"KSCWrapper", "KSC call paramters and options."};

inline constexpr KSTraceChannelDef kTraceChannels[] = {
    TRC_SCL, TRC_SCL_STATISTICS, TRC_DCAL, TRC_DEX, TRC_DMO, TRC_DEXWRAP, TRC_KSCWRAPPER,
};

// The name of the variable that switches channels on.
inline constexpr const char* kTraceEnvVariable = "KSSTUDIO_TRACE";

// Sets `flag` off, or on when KSSTUDIO_TRACE names the channel.
void KSTraceRegisterChannel(const char* name, const char* description, unsigned char& flag);
inline void KSTraceRegisterChannel(const KSTraceChannelDef& def, unsigned char& flag)
{
    KSTraceRegisterChannel(def.name, def.description, flag);
}

// True when the list (the value of KSSTUDIO_TRACE) switches `name` on.
bool KSTraceListNames(const char* list, const char* name);

// The one log object.
class KSLog {
public:
    static constexpr const char* kFileName = "KSStudio.log";

    // Creates "KSStudio.log" empty; remembers `path` (it is not used for
    // opening) and whether the file could be created.
    static void Reset(const std::string& path);
    // Appends `text` and an end of line; dropped when the file cannot be opened.
    static void WriteLine(const std::string& text);

    // Sends the lines to `stream` instead of the file (a tool's standard
    // error, for instance); nullptr goes back to the file.
    static void SetStream(std::FILE* stream);

    static std::uint16_t Unavailable();
    static std::string StoredPath();
};

// A message under construction: pieces are streamed in, complete lines go to
// the log on FlushLines(), and everything left goes when the object dies.
class TestPt {
public:
    TestPt() = default;
    TestPt(const TestPt&) = delete;
    TestPt& operator=(const TestPt&) = delete;
    ~TestPt();

    template <typename T>
    TestPt& operator<<(const T& piece)
    {
        m_stream << piece;
        return *this;
    }

    // Writes every complete line not yet written.
    void FlushLines();

private:
    std::ostringstream m_stream;
    // Characters of the stream already in the log.  Kept wider than the 16
    // bits a message was once limited to, so that long messages never wrap
    // the count and repeat or lose text.
    std::size_t m_written = 0;
};
