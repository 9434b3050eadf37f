/*
 * Runs a language service on a thread of its own, one job at a time. Post queues jobs under a
 * shared lock, and Run takes the oldest one. Run releases the lock while State::Answer first
 * brings the service's copy of the texts up to date from the job's snapshot and then asks it for
 * the answer. Run delivers that answer with the lock held again. The destructor sets stop and
 * waits a bounded time for Run to set finished; it joins the thread if Run finished in time and
 * detaches it otherwise.
 */
#include "lang/KSLangWorker.h"

#include <chrono>

namespace kslang {

// Shared through a shared_ptr by the owner and the thread, so a detached worker still has valid
// state after the owner is gone.
struct CKSLangWorker::State {
    std::function<void(LangAnswer)> deliver;
    // Mutable so that the const Idle can lock it; it guards jobs, working, stop, finished and the
    // call to deliver.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<LangJob> jobs;
    // True from the moment a job leaves the queue until its answer is ready, so Idle stays false
    // while Answer runs unlocked.
    bool working = false;
    bool stop = false;
    bool finished = false;

    // Touched by the worker thread alone.
    CKSLangService service;
    // Compared by pointer identity with the snapshot's texts, so an unchanged text is not handed
    // to the service again.
    std::map<std::string, std::shared_ptr<const std::string>> read;  // the texts the service holds
    std::string includeDirectories;
    // Makes the first Apply set the include directories even when they are an empty string.
    bool includesSet = false;

    // Runs in three steps: it sets the include directories only when they changed, closes
    // documents missing from the snapshot, and sends only texts whose shared object differs from
    // the one held.
    void Apply(const LangSnapshot& s)
    {
        if (!includesSet || s.includeDirectories != includeDirectories) {
            service.SetIncludeDirectories(s.includeDirectories);
            includeDirectories = s.includeDirectories;
            includesSet = true;
        }
        service.SetMainSource(s.mainSource);
        for (auto it = read.begin(); it != read.end();) {
            if (!s.texts.count(it->first)) {
                service.CloseDocument(it->first);
                it = read.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [path, text] : s.texts) {
            auto& held = read[path];
            // A null text in the snapshot is skipped, but read[path] has already made an empty
            // entry for it.
            if (held == text || !text)
                continue;
            service.SetDocumentText(path, *text);
            held = text;
        }
    }

    LangAnswer Answer(const LangJob& job)
    {
        Apply(job.snapshot);
        LangAnswer a;
        a.ticket = job.ticket;
        a.version = job.version;
        a.kind = job.kind;
        a.path = job.path;
        switch (job.kind) {
        case LangJobKind::Outline:
            a.outline = service.Outline(job.path);
            break;
        case LangJobKind::Check:
            // Check reports the outline as well as the diagnostics, so one answer refreshes both.
            a.outline = service.Outline(job.path);
            a.diagnostics = service.Diagnostics(job.path, &a.busy);
            break;
        case LangJobKind::Complete:
            a.completion = service.Complete(job.path, job.position);
            break;
        case LangJobKind::Signature:
            a.inCall = service.Signature(job.path, job.position, &a.signature);
            break;
        }
        return a;
    }
};

CKSLangWorker::CKSLangWorker(std::function<void(LangAnswer)> deliver) : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
    m_thread = std::thread(Run, m_state);
}

// Clearing the queue under the lock means no queued job starts once stop is seen; only the job
// already under way can still run.
CKSLangWorker::~CKSLangWorker()
{
    std::unique_lock<std::mutex> lock(m_state->lock);
    m_state->stop = true;
    m_state->jobs.clear();
    m_state->wake.notify_all();
    // A compile under way cannot be interrupted; it is waited for within
    // bounds.  A worker still running after them is let go: it holds its
    // own state and delivers nothing more.
    const bool done = m_state->wake.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                             [this] { return m_state->finished; });
    // Unlocked before join, because Run must take the lock again to finish its loop.
    lock.unlock();
    if (done)
        m_thread.join();
    else
        m_thread.detach();
}

void CKSLangWorker::Post(LangJob job)
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (m_state->stop)
        return;
    // For Check, only a waiting job for the same path is replaced. For the other kinds, any
    // waiting job of that kind is replaced whatever its path: a Complete for b.ks overwrites a
    // waiting Complete for a.ks. A replaced job keeps its place in the queue, so no notify is
    // needed.
    for (LangJob& waiting : m_state->jobs)
        if (waiting.kind == job.kind && (waiting.path == job.path || job.kind != LangJobKind::Check)) {
            waiting = std::move(job);
            return;
        }
    m_state->jobs.push_back(std::move(job));
    m_state->wake.notify_all();
}

bool CKSLangWorker::Idle() const
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->jobs.empty() && !m_state->working;
}

void CKSLangWorker::Run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;) {
        // Stop is checked before jobs, so jobs still waiting at shutdown are never answered.
        state->wake.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
        if (state->stop)
            break;
        LangJob job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->working = true;
        // Released while answering so that Post and Idle never wait for a compile.
        lock.unlock();
        LangAnswer answer = state->Answer(job);
        // Drops this job's references to the shared texts before the lock is taken again.
        job.snapshot.texts.clear();
        lock.lock();
        state->working = false;
        // Delivered under the lock, so that once the owner has said stop
        // no answer reaches what it is taking down.
        if (!state->stop && state->deliver)
            state->deliver(std::move(answer));
    }
    // Set under the lock so that the destructor's wait_for sees it together with the notify.
    state->finished = true;
    state->wake.notify_all();
}

}  // namespace kslang
