// kslink: asks a target (the simulator or an instrument on a serial port)
// whether it answers, over the same link code that KSStudio debugs with.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/KSDcal.h"
#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitLinkError = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: kslink [OPTIONS] ping\n"
    "       kslink [OPTIONS] info APPNAME\n"
    "       kslink [OPTIONS] echo HEXBYTES\n"
    "\n"
    "Asks a Kestrel target whether it answers.\n"
    "\n"
    "Commands:\n"
    "  ping            open the link, call the echo procedure, close; prints\n"
    "                  the round-trip time and, on a serial port, the speed\n"
    "                  index and baud rate that worked\n"
    "  info APPNAME    the interpreter's and the application's versions, the\n"
    "                  compiler versions the interpreter accepts, and the\n"
    "                  application's signature\n"
    "  echo HEXBYTES   sends the bytes (two hexadecimal digits each) in mirror\n"
    "                  mode and checks that they come back unchanged\n"
    "\n"
    "Options:\n"
    "  --port PORT     ORVSim (the simulator, the default) or a serial device\n"
    "                  such as /dev/ttyUSB0\n"
    "  --speed INDEX   serial speed to try first: 0 38400, 1 19200, 2 9600,\n"
    "                  3 4800, 4 2400 baud (default 0); slower ones follow\n"
    "  --timeout MS    reply time-out in milliseconds (default 810)\n"
    "  --trace         show the link's trace lines on standard error\n"
    "  --stats         print the link's statistics when it closes\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 success, 1 the link or the target reported an error (its\n"
    "name and message are printed), 2 wrong command line.\n";

int Usage(const char* problem)
{
    std::fprintf(stderr, "kslink: %s\n\n%s", problem, kUsage);
    return kExitUsage;
}

// The code is reduced with KsdReduce before its name and message are looked up. The function
// always yields exit status 1.
int Fail(std::uint16_t rc)
{
    const std::uint16_t code = KsdReduce(rc);
    std::fprintf(stderr, "kslink: %s: %s\n", KsdRcName(code), KsdRcMessage(code));
    return kExitLinkError;
}

// Odd-length text is refused. Each pair of digits becomes hi*16+lo, so "1F" gives 1*16+15 = 31.
// Digits are accepted in either case, and an empty string succeeds with no bytes. Bytes are
// appended to out.
bool ParseHex(const char* text, std::vector<std::uint8_t>& out)
{
    const std::size_t n = std::strlen(text);
    if (n % 2 != 0)
        return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < n; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool ParseNumber(const char* text, long min, long max, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    // Checking *text rejects empty input, which strtol would otherwise report as 0 with end at the
    // terminator. Both bounds are inclusive.
    return *text != '\0' && *end == '\0' && value >= min && value <= max;
}

// Reads v as decimal digit groups: major times 10000, minor times 100, then patch. For example,
// 20315 gives "2.3.15", and 0 means no version.
std::string Version(std::uint32_t v)
{
    if (v == 0)
        return "none";
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}

// Writes two uppercase hex digits per byte; the 4-byte buffer holds the two digits and snprintf's
// terminator.
std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        s += buf;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string port = kSimulatorPortName;
    long speed = 0;
    long timeout = SclConnection::kDefaultTimeOut;
    bool trace = false, stats = false;
    std::vector<const char*> words;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (std::strcmp(a, "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(a, "--stats") == 0) {
            stats = true;
        } else if (std::strcmp(a, "--port") == 0 || std::strcmp(a, "--speed") == 0 ||
                   std::strcmp(a, "--timeout") == 0) {
            if (i + 1 >= argc)
                return Usage((std::string(a) + " needs a value").c_str());
            const char* v = argv[++i];
            // The third character tells the three value options apart: p for --port, s for
            // --speed, t for --timeout. The next argument is taken as the value even if it starts
            // with a dash.
            if (a[2] == 'p') {
                port = v;
                if (port.empty())
                    return Usage("--port needs a value");
            } else if (a[2] == 's' && !ParseNumber(v, 0, kSclSpeedCount - 1, speed)) {
                return Usage("--speed takes an index from 0 to 4");
            } else if (a[2] == 't' && !ParseNumber(v, 1, 600000, timeout)) {
                return Usage("--timeout takes milliseconds from 1 to 600000");
            }
        } else if (a[0] == '-' && a[1] == '-') {
            return Usage((std::string("unknown option ") + a).c_str());
        } else {
            words.push_back(a);
        }
    }
    if (words.empty())
        return Usage("no command given");
    // The command and its arguments are fully checked before the link is opened, so a usage error
    // never touches the target.
    const std::string command = words[0];
    std::vector<std::uint8_t> echoBytes;
    if (command == "ping") {
        if (words.size() != 1)
            return Usage("ping takes no arguments");
    } else if (command == "info") {
        if (words.size() != 2)
            return Usage("info takes the application's name");
    } else if (command == "echo") {
        if (words.size() != 2 || !ParseHex(words[1], echoBytes))
            return Usage("echo takes bytes as pairs of hexadecimal digits, e.g. 01FF0D");
        // The echo payload is capped at one byte less than a marshalling block.
        if (echoBytes.size() > MarshalClass::kBlockSize - 1)
            return Usage("echo takes at most 267 bytes");
    } else {
        return Usage(("unknown command " + command).c_str());
    }

    // Lines of the trace channels go to standard error, never to a log file
    // in the current directory.
    KSLog::SetStream(stderr);
    // Trace, statistics and reply time-out are set on the shared connection before Open, so they
    // already apply while the link is being opened.
    SclConnection& scl = SclConnection::Instance();
    scl.SetTrace(trace, stats);
    scl.SetReplyTimeout(static_cast<std::uint32_t>(timeout));
    Dcal& dcal = Dcal::Instance();

    // The speed index is passed to Open in an int variable, and the ping report prints that
    // variable after the call.
    int speedIndex = static_cast<int>(speed);
    std::uint16_t rc = dcal.Open(port.c_str(), speedIndex);
    if (rc != 0) {
        // The link is closed even when Open fails.
        dcal.Close();
        return Fail(rc);
    }

    std::uint8_t reply[scl::kFrameBufferSize + 1];
    std::int16_t replyLength = 0;
    if (command == "ping") {
        // The timing covers only the Echo call, not opening the link.
        const auto t0 = std::chrono::steady_clock::now();
        // ping echoes zero bytes, which tests the round trip without a payload.
        rc = dcal.Echo(nullptr, 0, reply, replyLength);
        const auto t1 = std::chrono::steady_clock::now();
        if (rc == 0) {
            const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            if (scl.IsSimulator())
                std::printf("%s answered (shared memory), round trip %.3f ms\n", port.c_str(), ms);
            else
                std::printf("%s answered at speed index %d (%u baud), round trip %.3f ms\n", port.c_str(),
                            speedIndex, kSclSpeeds[speedIndex].baud, ms);
        }
    } else if (command == "info") {
        DcalAppInfo info;
        rc = dcal.GetAppInfo(words[1], info);
        if (rc == 0) {
            std::printf("Interpreter version:  %s\n", Version(info.InterpreterVersion()).c_str());
            std::printf("Application version:  %s\n", Version(info.ApplicationVersion()).c_str());
            std::printf("Compiler versions:    %s to %s\n", Version(info.LowestCompilerVersion()).c_str(),
                        Version(info.HighestCompilerVersion()).c_str());
            std::printf("Signature:            %s\n", Hex(info.signature, sizeof info.signature).c_str());
        }
    } else {
        // Normal mode is restored whenever mirror mode was set, even if the echo failed. An echo
        // error takes precedence, and a restore error is reported only when the echo itself
        // succeeded.
        rc = dcal.SetMode(kDcalModeMirror);
        if (rc == 0) {
            rc = dcal.Echo(echoBytes.data(), echoBytes.size(), reply, replyLength);
            const std::uint16_t back = dcal.SetMode(kDcalModeNormal);
            if (rc == 0)
                rc = back;
        }
        if (rc == 0) {
            // A negative reply length is treated as no bytes.
            const std::size_t n = replyLength > 0 ? static_cast<std::size_t>(replyLength) : 0;
            std::printf("%s\n", Hex(reply, n).c_str());
            // The bytes are printed before the comparison so a mismatch can be seen. A different
            // length or content is turned into RC_IVRESULT, which gives exit status 1 through
            // Fail.
            if (n != echoBytes.size() || std::memcmp(reply, echoBytes.data(), n) != 0) {
                std::fprintf(stderr, "kslink: the target returned other bytes than were sent\n");
                rc = RC_IVRESULT;
            }
        }
    }

    // Statistics are printed while the link is still open; then statistics are switched off, with
    // tracing left as chosen, before Close.
    if (stats) {
        for (const std::string& line : scl.StatisticsBlock())
            std::printf("%s\n", line.c_str());
        scl.SetTrace(trace, false);
    }
    dcal.Close();
    std::fflush(stdout);
    // Fail runs after Close and stdout has been flushed, so its message follows all regular
    // output.
    return rc == 0 ? kExitOk : Fail(rc);
}
