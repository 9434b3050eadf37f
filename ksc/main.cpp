// The console compiler: the library's entry with the process's arguments.
// Ended by SIGINT or SIGTERM, it leaves no partial output behind, as after
// an error.
#include <signal.h>

#include <csignal>
#include <initializer_list>

#include "ksclib/ksc.h"

namespace {

extern "C" void EndedBySignal(int signal) {
  ksc_remove_partial_outputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = EndedBySignal;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
  return ksc_main(argc, argv);
}
