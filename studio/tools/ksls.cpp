// ksls: the Kestrel language server for any editor that speaks the
// Language Server Protocol, on standard input and output.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "lsp/KSLspServer.h"

namespace {

const char kUsage[] =
    "Usage: ksls [--stdio]\n"
    "The Kestrel language server: speaks the Language Server Protocol on\n"
    "standard input and output, for an editor to start.  It offers\n"
    "diagnostics of the text as it is typed, completion, parameter hints,\n"
    "hover, go to definition, references, document and workspace symbols,\n"
    "semantic colouring and case correction as formatting.  A project file\n"
    "(.ksp) beside or above a source gives its include directories.\n"
    "\n"
    "  --stdio   talk on standard input and output (the default)\n"
    "  --help    print this text and exit\n"
    "\n"
    "Exit status: 0 after the editor's shutdown and exit, 1 when the input\n"
    "ends or the editor exits without shutdown, 2 for a wrong argument.\n";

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
        std::fprintf(stderr, "ksls: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    // An editor that goes away mid-answer must not kill the server with
    // SIGPIPE before it notices the end of its input.
    std::signal(SIGPIPE, SIG_IGN);
    ksls::CKSLspServer server(STDIN_FILENO, STDOUT_FILENO);
    return server.Run();
}
