// The Debug Adapter Protocol face of the debug session service: reads
// framed JSON requests from one file descriptor, answers and sends events
// on another, and drives the same DebugWorker, breakpoint list and
// Variables document that KSStudio and ksdb drive.  It only translates:
// every debugging rule lives in the service.
//
// Bad input never ends the adapter: a message that is not JSON, a request
// without a command, an unknown command, a request before "initialize" or
// a variables reference from an earlier halt each get an error response,
// and the adapter reads on.  A target that stops answering ends the
// session with an output line and the terminated event.  The adapter ends
// after "disconnect" (0) or at the end of its input (1).
#pragma once

#include <memory>

namespace ksdap {

class CKSDapServer {
public:
    CKSDapServer(int inputFd, int outputFd);
    ~CKSDapServer();
    CKSDapServer(const CKSDapServer&) = delete;
    CKSDapServer& operator=(const CKSDapServer&) = delete;

    // Serves until "disconnect" or the end of the input; the exit status.
    int Run();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ksdap
