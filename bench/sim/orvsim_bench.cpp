// The time from a run-control call to the halt notification, through DCAL
// against a running orvsim on shared memory: a halt point in a loop run to
// again and again, and single steps through the same loop.  Prints the mean
// and the 99th percentile of each.
//
//     orvsim_bench [ROUNDS]      (default 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbInfo.h"
#include "debugger/KSDC_SymbolModel.h"
#include "link/KSDcal.h"
#include "link/KSHost.h"
#include "link/KSScl.h"
#include "bench_orvsim.h"
#include "ksclib/ksc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls `control` and waits for the halt; the time in microseconds, or -1.
double Round(Dcal& dcal, std::uint8_t control)
{
    // The clock starts before the command, so the time covers both sending it and polling for the
    // halt.
    const auto t0 = Clock::now();
    if (dcal.RunControl(control) != 0)
        return -1;
    // Polls without sleeping, at most 100000 times, then gives -1.
    for (int tries = 0; tries < 100000; ++tries) {
        std::uint8_t state = 'U';
        std::int32_t pc = 0;
        if (dcal.GetNotification(state, pc) == 0 && state == 'H')
            return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // Each try starts from 'U'. A state that is neither 'H' nor 'U' ends the round at once
        // with -1.
        if (state != 'U')
            return -1;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: orvsim_bench [ROUNDS]\n");
        return 2;
    }
    bench::ScratchDir dir("orvsim_bench");
    if (!dir.Ok())
        return 1;
    // Compiles in the scratch directory. This produces loop.ksd, parsed just below, and loop.ksa,
    // which the simulator runs.
    std::string a0 = "ksc", a1 = "loop.kss", a2 = "/g", a3 = ">compile.txt";
    char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (ksc_main(4, args) != 0) {
        std::fprintf(stderr, "orvsim_bench: the program does not compile\n");
        return 1;
    }
    KSDC_SymbolModel model;
    if (BBOX_ParseSymbolFile(model, "loop.ksd", nullptr) != 0)
        return 1;
    std::vector<std::int32_t> table;
    std::int32_t line6 = -1;
    for (const LineEntry& e : model.LineTable()) {
        table.push_back(static_cast<std::int32_t>(e.addr));
        if (e.line == 6)
            line6 = static_cast<std::int32_t>(e.addr);
    }

    bench::Simulator sim;
    if (!sim.Start(ORVSIM_BINARY, "loop.ksa")) {
        std::fprintf(stderr, "orvsim_bench: the simulator does not start\n");
        return 1;
    }

    int status = 1;
    {
        SclConnection scl;
        Dcal dcal(scl);
        int speed = 0;
        std::uint8_t result[549];
        std::int16_t length = 0;
        std::uint8_t state;
        std::int32_t pc;
        // Opens the port and starts a session at Main with the program digest and the table's
        // entry count. The table is sent only when result[0] is 0.
        if (dcal.Open(kSimulatorPortName, speed) == 0 &&
            dcal.StartDebugSession("Bench", "Main", model.ProgramDigest().c_str(),
                                   static_cast<std::int32_t>(table.size()), 4, 64, result, length) == 0 &&
            (result[0] != 0 || dcal.SendHaltPointTable(table.data(), table.size()) == 0)) {
            // Drains at most 1000 notifications until the first halt, where the program stops at
            // its start.
            for (int i = 0; i < 1000 && !(dcal.GetNotification(state, pc) == 0 && state == 'H'); ++i) {
            }
            std::vector<double> run, step;
            // With the halt point set, each run command (control 0) comes back after one more trip
            // round the loop.
            bool ok = dcal.SetHaltPoint(line6, false) == 0;
            for (int i = 0; ok && i < rounds; ++i) {
                const double t = Round(dcal, 0);
                ok = t >= 0;
                run.push_back(t);
            }
            // The loop went round once per round.
            if (ok) {
                // Reads Main's variable `i` through its offset as 4 bytes. After 1000 rounds it
                // must hold exactly 1000.
                const auto* i = dynamic_cast<const VarNode*>(model.FindVariable("i", model.FindProcedure("Main")));
                std::uint8_t v[549];
                std::int16_t n = 0;
                std::int32_t value = -1;
                if (i != nullptr && dcal.GetVarValue(DcalVarRef{static_cast<std::int32_t>(i->offset), 0, 'L', 4}, v, n) == 0)
                    std::memcpy(&value, v, 4);
                ok = value == rounds;
                if (!ok)
                    std::fprintf(stderr, "orvsim_bench: the loop counter is %d after %d rounds\n", value, rounds);
            }
            // Halt points are cleared before the single steps (control 3) are timed.
            ok = ok && dcal.ClearAllHaltPoints() == 0;
            for (int i = 0; ok && i < rounds; ++i) {
                const double t = Round(dcal, 3);
                ok = t >= 0;
                step.push_back(t);
            }
            if (ok) {
                bench::Report("run to a halt point", run, "rounds");
                bench::Report("step", step, "rounds");
                status = 0;
            } else {
                std::fprintf(stderr, "orvsim_bench: a round failed\n");
            }
            // Control 2 is sent whether the rounds passed or failed, before the link is closed.
            dcal.RunControl(2);
        } else {
            std::fprintf(stderr, "orvsim_bench: no session\n");
        }
        dcal.Close();
    }
    return status;
}
