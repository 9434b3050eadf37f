// The language service on a thread of its own, so that an editor's window
// never waits while a large program is read or compiled for its errors.
//
// The editor posts a job with a snapshot of the open texts as they are at
// that moment; the worker brings its own service's copy up to date (only
// the texts that changed since its last job are read again), answers the
// job and hands the answer to the `deliver` function, on the worker thread.
// The editor compares the answer's ticket with its latest one and drops an
// answer that an edit has overtaken.
//
// A job for a document replaces a job of the same kind for it that has not
// started, so a burst of edits costs one answer.  The compiler library is
// only tried, never waited for: while another run holds it (a build), the
// answer says so and carries no diagnostics.  The destructor stops the
// worker after the job at hand, waiting for it at most `kStopWaitMs`; no
// answer is delivered once it has begun.
#pragma once

#include "lang/KSLangService.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kslang {

struct LangSnapshot {
    // Every open document by path; a text that did not change since the
    // last snapshot is the same shared object.
    std::map<std::string, std::shared_ptr<const std::string>> texts;
    std::string includeDirectories;
    std::string mainSource;
};

enum class LangJobKind {
    Outline,   // the document's outline
    Check,     // its outline and its diagnostics
    Complete,  // the completion at a position
    Signature, // the parameters of the call at a position
};

struct LangJob {
    std::uint64_t ticket = 0;
    std::uint64_t version = 0;  // the caller's count of the document's changes, handed back
    LangJobKind kind = LangJobKind::Check;
    std::string path;
    Position position;  // Complete and Signature
    LangSnapshot snapshot;
};

struct LangAnswer {
    std::uint64_t ticket = 0;
    std::uint64_t version = 0;
    LangJobKind kind = LangJobKind::Check;
    std::string path;
    std::vector<Symbol> outline;
    std::vector<Diagnostic> diagnostics;
    bool busy = false;  // the compiler library was held by another run
    Completion completion;
    bool inCall = false;  // Signature: the position is inside a call's arguments
    SignatureHelp signature;
};

class CKSLangWorker {
public:
    static constexpr int kStopWaitMs = 10000;

    explicit CKSLangWorker(std::function<void(LangAnswer)> deliver);
    ~CKSLangWorker();
    CKSLangWorker(const CKSLangWorker&) = delete;
    CKSLangWorker& operator=(const CKSLangWorker&) = delete;

    void Post(LangJob job);
    // Jobs waiting or under way (for tests that wait for the worker to
    // go idle).
    bool Idle() const;

private:
    struct State;
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace kslang
