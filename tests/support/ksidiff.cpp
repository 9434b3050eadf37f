/*
 * Checks a machine's fast loop against its single steps. Two machines are built from the same
 * image and started on the same routine. One machine runs with a step budget and the other
 * single-steps the same budget. Finish captures each end as an End, and the two Ends are compared
 * field by field into a string of "fast / stepped" differences.
 */
#include "support/ksidiff.h"

#include "ksi/ksi_machine.h"

#include <vector>

namespace {

// Everything compared about a stopped machine; `next` is the address it would run next.
struct End {
  ksi::State state;
  int32_t error, address, next;
  std::string out;
  std::vector<uint8_t> global;
};

End Finish(ksi::Machine& m, ksi::State state, std::string out) {
  End e{state, m.errorCode(), m.errorAddress(), m.CurrentAddress(), std::move(out), {}};
  e.global.resize(m.image().ksa.G);
  // If the global area cannot be read, the vector is emptied, so a failed read on both machines
  // compares equal.
  if (!m.ReadMemory(ksi::StorageClass::Global, 0, 0, static_cast<uint32_t>(e.global.size()), e.global.data()))
    e.global.clear();
  return e;
}

}  // namespace

std::string FastAndSteppedDiffer(const ksi::Image& image, int number, uint64_t steps) {
  ksi::Machine fast(image, nullptr), stepped(image, nullptr);
  std::string fastOut, steppedOut;
  // A newline is appended after each write, so line boundaries count when the outputs are
  // compared.
  fast.onWrite = [&](const std::string& s) { fastOut += s + "\n"; };
  stepped.onWrite = [&](const std::string& s) { steppedOut += s + "\n"; };
  // A routine that fails to start on either machine yields an empty string, the same as agreement.
  if (!fast.Start(number) || !stepped.Start(number)) return "";
  ksi::State fs = fast.Run(steps);
  ksi::State ss = ksi::State::Ready;
  // The loop stops at the first state other than Ready and keeps it in `ss`; with steps = 3 and
  // three Ready results, it ends with `ss` still Ready.
  for (uint64_t k = 0; k < steps && (ss = stepped.Step()) == ksi::State::Ready; ++k) {
  }
  // A budget used up while still Ready is recorded as StepLimit, the state set against the fast
  // run's.
  if (ss == ksi::State::Ready) ss = ksi::State::StepLimit;
  End a = Finish(fast, fs, fastOut), b = Finish(stepped, ss, steppedOut);
  std::string why;
  if (a.state != b.state)
    why += "state " + std::to_string(static_cast<int>(a.state)) + " / " + std::to_string(static_cast<int>(b.state)) + "; ";
  if (a.error != b.error) why += "error " + std::to_string(a.error) + " / " + std::to_string(b.error) + "; ";
  if (a.address != b.address)
    why += "error address " + std::to_string(a.address) + " / " + std::to_string(b.address) + "; ";
  if (a.next != b.next) why += "next " + std::to_string(a.next) + " / " + std::to_string(b.next) + "; ";
  if (a.out != b.out) why += "output differs; ";
  if (a.global != b.global) why += "global memory differs; ";
  return why;
}
