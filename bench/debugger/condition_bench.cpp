// The cost of a conditional breakpoint: one on line 6 of the loop program
// whose condition ("i = 1000") is false on 999 passes and true on the
// 1000th, timed from the run command raised on the session service to the
// halt reaching its receiver, through a running orvsim on shared memory.
// Each round restarts the session.  Prints the mean and 99th percentile of
// a round and the cost of one false evaluation (a round over 999).
//
//     condition_bench [ROUNDS]      (default 20)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/CKSWatchDoc.h"
#include "core/KSDebugProject.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSDexWrapper.h"
#include "bench_orvsim.h"
#include "debugger_bench_common.h"
#include "ksclib/ksc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects the worker's callbacks, which may come from another thread. Every field is guarded by
// m_lock, and PostResult and ShowPosition notify the condition so that a Wait in main re-checks
// its predicate.
class Receiver : public DebugSessionReceiver {
public:
    void PostResult(int command, std::uint16_t code) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A nonzero result on DC_NOTIFY is not counted. Any other nonzero result raises failures,
        // which ends every pending Wait early.
        if (code != 0 && command != DC_NOTIFY)
            ++failures;
        if (command == DC_LOAD && code == 0)
            loaded = true;
        m_cv.notify_all();
    }
    void OutputLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.push_back(line);
    }
    void ShowPosition(const std::string&, long line, char) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++halts;
        lastLine = line;
        m_cv.notify_all();
    }
    template <typename P>
    bool Wait(P pred)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // With a predicate, wait_for returns the predicate's value, so this gives false when it
        // still fails after 30 seconds.
        return m_cv.wait_for(lock, std::chrono::seconds(30), pred);
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    int halts = 0, failures = 0;
    long lastLine = 0;
    bool loaded = false;
    std::vector<std::string> lines;
};

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so "abc" is refused like "0".
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: condition_bench [ROUNDS]\n");
        return 2;
    }
    // ScratchDir changes into its new directory, so the relative "loop.ksa" passed to the
    // simulator is resolved there.
    bench::ScratchDir dir("condition_bench");
    if (!dir.Ok())
        return 1;
    const std::string& d = dir.Path();
    if (!bench::CompileLoop(d, "condition_bench"))
        return 1;
    bench::Simulator sim;
    if (!sim.Start(ORVSIM_BINARY, "loop.ksa")) {
        std::fprintf(stderr, "condition_bench: the simulator does not start\n");
        return 1;
    }

    // Objects in this block are destroyed before sim and dir, which were declared earlier, so the
    // session is stopped before the simulator gets SIGTERM and before the directory is removed.
    int status = 1;
    {
        CKSProjectDoc project;
        bench::SetUpLoopProject(project, d);
        CKSWatchDoc watches;
        CKSBreakPointDoc breakpoints;
        breakpoints.Set("loop.kss", 6, true);
        std::string why;
        breakpoints.SetCondition(breakpoints.NumberAt("loop.kss", 6), "i = 1000", why);
        Receiver receiver;
        DexWrapper dex(&DEX::Instance());
        DebugWorker worker(dex, watches, breakpoints, receiver);
        worker.Start();
        worker.Raise(DC_LOAD, KSDebugSettingsOf(project));
        bool ok = receiver.Wait([&] { return receiver.loaded || receiver.failures > 0; }) && receiver.loaded;
        std::vector<double> us;
        for (int r = 0; ok && r < rounds; ++r) {
            // Each round expects two halts: one from DC_START or DC_RESTART (before+1) and one
            // from the conditional breakpoint (before+2).
            const int before = receiver.halts;
            worker.Raise(r == 0 ? DC_START : DC_RESTART);
            ok = receiver.Wait([&] { return receiver.halts == before + 1 || receiver.failures > 0; }) &&
                 receiver.failures == 0;
            if (!ok)
                break;
            // The clock starts after the start halt, so only the run from there to the
            // breakpoint's 1000th pass is timed.
            const auto t0 = Clock::now();
            worker.Raise(DC_RUN);
            ok = receiver.Wait([&] { return receiver.halts == before + 2 || receiver.failures > 0; }) &&
                 receiver.failures == 0 && receiver.lastLine == 6;
            // A time is pushed even for a failed round, but ok is then false and no report is
            // printed.
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        if (ok) {
            bench::Report("run to the 1000th pass", us, "rounds");
            double sum = 0;
            for (double u : us)
                sum += u;
            // The times are in microseconds, so a mean round of 50000 us gives about 50.1 us per
            // false evaluation.
            std::printf("per false evaluation: %.1f us (the mean round over 999)\n", sum / us.size() / 999.0);
            status = 0;
        } else {
            std::fprintf(stderr, "condition_bench: the session failed\n");
            for (const std::string& l : receiver.lines)
                std::fprintf(stderr, "%s\n", l.c_str());
        }
        // The stop is raised and awaited with a limit of 5000 before Stop ends the worker, so the
        // simulator is left without a session.
        worker.Raise(DC_STOP);
        worker.WaitForCommand(DC_STOP, 5000);
        worker.Stop();
    }
    return status;
}
