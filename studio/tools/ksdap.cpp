// ksdap: the Kestrel debug adapter for any editor that speaks the Debug
// Adapter Protocol, on standard input and output.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "dap/KSDapServer.h"
#include "trace/KSTrace.h"

namespace {

const char kUsage[] =
    "Usage: ksdap [--stdio]\n"
    "The Kestrel debug adapter: speaks the Debug Adapter Protocol on standard\n"
    "input and output, for an editor to start.  It debugs the application of a\n"
    "KSStudio project on the instrument simulator (orvsim) or on an instrument\n"
    "behind a serial line, with breakpoints (conditions, hit counts, log\n"
    "messages), stepping, the call stack, locals and globals with records and\n"
    "arrays opened, evaluate, set variable, and the error catcher as the\n"
    "exception filter \"Run-time errors\".\n"
    "\n"
    "launch arguments: project (the .ksp file), and optionally port (ORVSim or\n"
    "a serial device), speed (0 19200, 1 9600, 2 4800, 3 2400 baud),\n"
    "entryPoint, stopOnEntry, catchErrors, build (compile the project first).\n"
    "attach arguments: project, port, speed.\n"
    "\n"
    "  --stdio   talk on standard input and output (the default)\n"
    "  --help    print this text and exit\n"
    "\n"
    "Exit status: 0 after the editor's disconnect, 1 when the input ends\n"
    "without one, 2 for a wrong argument.\n";

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--stdio") == 0)
            continue;
        std::fprintf(stderr, "ksdap: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    // An editor that goes away mid-answer must not kill the adapter with
    // SIGPIPE before it notices the end of its input.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard output carries the protocol: the link's log goes to stderr.
    KSLog::SetStream(stderr);
    ksdap::CKSDapServer server(STDIN_FILENO, STDOUT_FILENO);
    const int status = server.Run();
    // The input reader may still wait on a pipe the editor keeps open.
    std::fflush(stderr);
    _exit(status);
}
