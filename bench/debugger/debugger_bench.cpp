// The time from a step command raised on the debug session service to the
// halt line being delivered to its receiver, through a running orvsim on
// shared memory: the whole path of a step in the environment (command
// event, worker, debug executive, link, simulator, notification poll).
// Prints the mean and the 99th percentile.
//
//     debugger_bench [STEPS]      (default 200)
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

// Counts halts and results as the window thread would receive them.
class Receiver : public DebugSessionReceiver {
public:
    void PostResult(int command, std::uint16_t code) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (code != 0 && command != DC_NOTIFY)
            ++failures;
        if (command == DC_LOAD && code == 0)
            loaded = true;
        m_cv.notify_all();
    }
    void OutputLine(const std::string&) override {}
    void ShowPosition(const std::string&, long, char) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++halts;
        m_cv.notify_all();
    }
    // Waits until `pred` holds (at most 10 s).
    template <typename P>
    bool Wait(P pred)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(10), pred);
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    int halts = 0, failures = 0;
    bool loaded = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    if (steps <= 0) {
        std::fprintf(stderr, "usage: debugger_bench [STEPS]\n");
        return 2;
    }
    bench::ScratchDir dir("debugger_bench");
    if (!dir.Ok())
        return 1;
    const std::string& d = dir.Path();
    if (!bench::CompileLoop(d, "debugger_bench"))
        return 1;

    bench::Simulator sim;
    if (!sim.Start(ORVSIM_BINARY, "loop.ksa")) {
        std::fprintf(stderr, "debugger_bench: the simulator does not start\n");
        return 1;
    }

    int status = 1;
    {
        CKSProjectDoc project;
        bench::SetUpLoopProject(project, d);
        CKSWatchDoc watches;
        CKSBreakPointDoc breakpoints;
        Receiver receiver;
        DexWrapper dex(&DEX::Instance());
        DebugWorker worker(dex, watches, breakpoints, receiver);
        worker.Start();
        worker.Raise(DC_LOAD, KSDebugSettingsOf(project));
        bool ok = receiver.Wait([&] { return receiver.loaded || receiver.failures > 0; }) && receiver.loaded;
        if (ok) {
            worker.Raise(DC_START);
            ok = receiver.Wait([&] { return receiver.halts == 1 || receiver.failures > 0; }) && receiver.halts == 1;
        }
        std::vector<double> us;
        for (int i = 0; ok && i < steps; ++i) {
            const auto t0 = Clock::now();
            worker.Raise(DC_STEP);
            ok = receiver.Wait([&] { return receiver.halts == i + 2 || receiver.failures > 0; }) &&
                 receiver.failures == 0;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        if (ok) {
            bench::Report("step to halt line", us, "steps");
            status = 0;
        } else {
            std::fprintf(stderr, "debugger_bench: the session failed\n");
        }
        worker.Raise(DC_STOP);
        worker.WaitForCommand(DC_STOP, 5000);
        worker.Stop();
    }
    return status;
}
