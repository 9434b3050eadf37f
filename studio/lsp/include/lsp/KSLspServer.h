// The Language Server Protocol face of the language service: reads framed
// JSON messages from one file descriptor, answers on another, and does
// nothing but translate between the protocol and CKSLangService.
//
// Bad input never ends the server: a message that is not JSON, a header
// without a usable Content-Length, a body that stops short (nothing more
// arrives within two seconds), an unknown method, a document that was never
// opened or a position past its end each get the protocol's error answer,
// and the server reads on.  It ends on "exit" (0 after "shutdown", else 1)
// or at the end of its input (1).
#pragma once

#include <memory>

namespace ksls {

class CKSLspServer {
public:
    CKSLspServer(int inputFd, int outputFd);
    ~CKSLspServer();
    CKSLspServer(const CKSLspServer&) = delete;
    CKSLspServer& operator=(const CKSLspServer&) = delete;

    // Serves until "exit" or the end of the input; returns the exit status.
    int Run();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ksls
