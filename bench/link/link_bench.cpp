// Round trips of the echo procedure over the simulator link (shared memory,
// two processes) against a plain pipe ping-pong of the same payload between
// two processes.  Prints the mean and the 99th percentile of both and their
// ratio.
//
//     link_bench [ROUNDS] [PAYLOAD_BYTES]      (defaults 2000 and 32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/KSDcal.h"
#include "link/KSLinkTarget.h"
#include "link/KSSclFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

// The target's side: echo in normal and mirror mode, nothing else.
[[noreturn]] void ServeEcho(int readyFd)
{
    TargetLink link;
    // Runs in the forked child. It reports 'r' or 'x' on the pipe, so the parent knows whether the
    // shared memory exists before it opens the link.
    const char ok = link.CreateShm() ? 'r' : 'x';
    // _exit leaves the process without running exit handlers or flushing stdio buffers copied from
    // the parent.
    if (::write(readyFd, &ok, 1) != 1 || ok != 'r')
        ::_exit(1);
    // Off until procedure 0x01 arrives with first data byte 0xFF. Empty data, or any other first
    // byte, turns it off again.
    bool mirror = false;
    std::string frame;
    for (;;) {
        // A failed read just waits again; the loop only ends when the parent kills the process.
        if (!link.ReadFrame(frame, kshost::kWaitForever))
            continue;
        // This exact frame gets a fixed reply without being parsed.
        if (frame == "~0000") {
            link.SendFrame(">00");
            continue;
        }
        scl::Request req;
        // Frames that do not parse get no reply at all.
        if (scl::ParseRequest(frame.data(), frame.size(), req) != 0)
            continue;
        // The reply carries the request's transaction bits back to the caller.
        const std::uint8_t tr = req.header & scl::kTransactionMask;
        std::vector<std::uint8_t> out;
        // Procedure 0x00 echoes the data only in mirror mode. Every other parsed request,
        // including 0x01, gets an empty reply with code 0.
        if (req.procedure == 0x01)
            mirror = !req.data.empty() && req.data[0] == 0xFF;
        else if (req.procedure == 0x00 && mirror)
            out = req.data;
        link.SendFrame(scl::BuildReply(req.binary, tr, 0, out.data(), out.size()));
    }
}

struct Figures {
    double meanUs;
    double p99Us;
};

// Sorts the caller's vector in place. The index is size * 99 / 100, capped at size - 1: 2000
// samples give index 1980, one sample gives 0. The vector must not be empty; rounds of at least 1
// ensure that here.
Figures Summarise(std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    const std::size_t i99 = std::min(us.size() - 1, us.size() * 99 / 100);
    return {sum / static_cast<double>(us.size()), us[i99]};
}

bool ShmRoundTrips(int rounds, std::size_t payload, Figures& f)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    // The child never returns: ServeEcho loops until it is killed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ServeEcho(ready[1]);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has already closed its own write end, so if the child exits without writing, read
    // returns 0 and `up` is false.
    const bool up = ::read(ready[0], &c, 1) == 1 && c == 'r';
    ::close(ready[0]);
    bool ok = false;
    if (up) {
        SclConnection conn;
        Dcal dcal(conn);
        int speed = 0;
        // `back` holds 600 bytes; main caps the payload at 200.
        std::vector<std::uint8_t> data(payload, 0x5A), back(600);
        std::int16_t backLength = 0;
        // Without mirror mode the server answers with empty data, and every length check below
        // would fail.
        if (dcal.Open(kSimulatorPortName, speed) == 0 && dcal.SetMode(kDcalModeMirror) == 0) {
            std::vector<double> us;
            us.reserve(static_cast<std::size_t>(rounds));
            ok = true;
            // 100 extra rounds warm up and are not recorded: rounds of 2000 make 2100 calls and
            // keep 2000 samples.
            for (int i = 0; i < rounds + 100 && ok; ++i) {
                const auto t0 = Clock::now();
                // Only the returned length is compared with the payload, not the bytes.
                ok = dcal.Echo(data.data(), data.size(), back.data(), backLength) == 0 &&
                     backLength == static_cast<std::int16_t>(payload);
                const auto t1 = Clock::now();
                if (i >= 100)  // the first rounds warm up
                    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            if (ok)
                f = Summarise(us);
        }
        dcal.Close();
    }
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
    // The child was killed and cannot remove the named objects, so the parent unlinks them.
    for (const char* n : {kShMemName, kFromEventName, kToEventName, kFromMutexName, kToMutexName})
        kshost::UnlinkNamed(n);
    return ok;
}

bool PipeRoundTrips(int rounds, std::size_t payload, Figures& f)
{
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(there[1]);
        ::close(back[0]);
        std::vector<char> buf(payload);
        for (;;) {
            std::size_t got = 0;
            // A read may return fewer bytes than asked, so the loop gathers the whole payload. End
            // of file, when the parent closes its write end, ends the child with status 0.
            while (got < payload) {
                const ssize_t n = ::read(there[0], buf.data() + got, payload - got);
                if (n <= 0)
                    ::_exit(0);
                got += static_cast<std::size_t>(n);
            }
            if (::write(back[1], buf.data(), payload) != static_cast<ssize_t>(payload))
                ::_exit(1);
        }
    }
    ::close(there[0]);
    ::close(back[1]);
    std::vector<char> data(payload, 0x5A), in(payload);
    std::vector<double> us;
    bool ok = true;
    // The same 100 warm-up rounds as the shared-memory test, so the two sets of figures cover the
    // same number of samples.
    for (int i = 0; i < rounds + 100 && ok; ++i) {
        const auto t0 = Clock::now();
        ok = ::write(there[1], data.data(), payload) == static_cast<ssize_t>(payload);
        std::size_t got = 0;
        while (ok && got < payload) {
            const ssize_t n = ::read(back[0], in.data() + got, payload - got);
            ok = n > 0;
            got += ok ? static_cast<std::size_t>(n) : 0;
        }
        const auto t1 = Clock::now();
        if (i >= 100)
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ::close(there[1]);
    ::close(back[0]);
    // Closing there[1] just above gives the child end of file, so this wait returns once it has
    // exited.
    int status;
    ::waitpid(child, &status, 0);
    if (ok)
        f = Summarise(us);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Rounds are at least 1. The payload is clamped to 1..200, so 500 becomes 200 and 0 becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const std::size_t payload = argc > 2 ? static_cast<std::size_t>(std::clamp(std::atoi(argv[2]), 1, 200)) : 32;
    // Set before the fork, so the child inherits the same value. The pid keeps it different
    // between runs that happen at the same time.
    const std::string ns = "klbench" + std::to_string(::getpid()) + "_";
    ::setenv(kshost::kNamespaceVariable, ns.c_str(), 1);

    Figures shm{}, pipe{};
    if (!ShmRoundTrips(rounds, payload, shm)) {
        std::fprintf(stderr, "link_bench: the shared-memory round trips failed\n");
        return 1;
    }
    if (!PipeRoundTrips(rounds, payload, pipe)) {
        std::fprintf(stderr, "link_bench: the pipe round trips failed\n");
        return 1;
    }
    std::printf("%d round trips of %zu bytes\n", rounds, payload);
    std::printf("shared-memory echo call: mean %8.1f us, p99 %8.1f us\n", shm.meanUs, shm.p99Us);
    std::printf("pipe ping-pong:          mean %8.1f us, p99 %8.1f us\n", pipe.meanUs, pipe.p99Us);
    // A ratio above 1 means the shared-memory call took longer than the pipe.
    std::printf("ratio (shared memory / pipe): mean %.2f, p99 %.2f\n", shm.meanUs / pipe.meanUs,
                shm.p99Us / pipe.p99Us);
    return 0;
}
