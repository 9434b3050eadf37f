// The language worker: answers on its own thread for the snapshot each job
// carried, a compiler library held by another run is not waited for, and
// nothing is delivered once the worker is being taken down.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ksclib/ksc.h"
#include "lang/KSLangWorker.h"
#include "support/testfiles.h"

using namespace kslang;

namespace {

// The program with an undefined type on line `line` (from 0).
std::string ProgramWithErrorOn(int line)
{
    std::string text = "program Check\nglobal sub Main\n";
    for (int i = 2; i < line; ++i)
        text += "' note\n";
    return text + "dim i as Integr\nend Main\nend\n";
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        path = dir + "/main.kss";
        ASSERT_TRUE(WriteFile(path, ProgramWithErrorOn(2)));
    }

    // Returns the callback the worker calls with each answer from its own thread; the callback
    // stores the answer under mutex and wakes every waiter.
    std::function<void(LangAnswer)> Collect()
    {
        return [this](LangAnswer a) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(std::move(a));
            arrived.notify_all();
        };
    }

    // Waits at most 30 seconds for count answers; false means they did not arrive in time.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() >= count; });
    }

    // version is ticket * 10 so each answer can be matched to its job. The snapshot carries only
    // this job's text under path, which differs from the file on disk.
    LangJob Check(std::uint64_t ticket, const std::string& text)
    {
        LangJob job;
        job.ticket = ticket;
        job.version = ticket * 10;
        job.kind = LangJobKind::Check;
        job.path = path;
        job.snapshot.texts[path] = std::make_shared<const std::string>(text);
        return job;
    }

    std::string dir, path;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<LangAnswer> answers;
};

}  // namespace

TEST_F(WorkerTest, EachAnswerIsForTheTextItsJobCarried)
{
    CKSLangWorker worker(Collect());
    // Posted one after the other: the second may replace the first while
    // it waits, never the other way round.
    worker.Post(Check(1, ProgramWithErrorOn(3)));
    worker.Post(Check(2, ProgramWithErrorOn(6)));
    ASSERT_TRUE(WaitFor(1));
    // One answer has arrived; if it is not for ticket 2, the first job was answered and the second
    // must still follow.
    std::unique_lock<std::mutex> lock(mutex);
    if (answers.back().ticket != 2) {
        lock.unlock();
        ASSERT_TRUE(WaitFor(2));
        lock.lock();
    }
    // Each answer's error line matches its own ticket's text: 3 for ticket 1 and 6 for ticket 2.
    for (const LangAnswer& a : answers) {
        ASSERT_EQ(a.diagnostics.size(), 1u) << a.ticket;
        EXPECT_EQ(a.version, a.ticket * 10);
        EXPECT_EQ(a.diagnostics[0].range.start.line, a.ticket == 1 ? 3 : 6);
        EXPECT_FALSE(a.busy);
        ASSERT_FALSE(a.outline.empty());
        EXPECT_EQ(a.outline.front().name, "Check");
    }
    EXPECT_EQ(answers.back().ticket, 2u);
    // The disk's text was not what was compiled.
    EXPECT_EQ(ReadFile(path), ProgramWithErrorOn(2));
}

TEST_F(WorkerTest, ACompilerHeldByAnotherRunIsNotWaitedFor)
{
    CKSLangWorker worker(Collect());
    {
        // Holding the compiler's run lock keeps the worker from compiling. WaitFor returning
        // inside this scope shows the worker answered without waiting for the lock.
        std::lock_guard<std::mutex> held(ksc_run_lock());
        worker.Post(Check(1, ProgramWithErrorOn(4)));
        ASSERT_TRUE(WaitFor(1));
    }
    // That answer is marked busy and has no diagnostics, but it still carries an outline.
    EXPECT_TRUE(answers[0].busy);
    EXPECT_TRUE(answers[0].diagnostics.empty());
    EXPECT_FALSE(answers[0].outline.empty());
    worker.Post(Check(2, ProgramWithErrorOn(4)));
    ASSERT_TRUE(WaitFor(2));
    EXPECT_FALSE(answers[1].busy);
    ASSERT_EQ(answers[1].diagnostics.size(), 1u);
    EXPECT_EQ(answers[1].diagnostics[0].range.start.line, 4);
}

TEST_F(WorkerTest, NothingIsDeliveredOnceTheWorkerIsTakenDown)
{
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "' line " + std::to_string(i) + "\n";
    {
        // Twenty jobs with 2000-line texts, each for its own path, are posted, and the worker is
        // destroyed at the end of this scope.
        CKSLangWorker worker(Collect());
        for (std::uint64_t t = 1; t <= 20; ++t) {
            LangJob job = Check(t, ProgramWithErrorOn(2) + big);
            job.path = dir + "/doc" + std::to_string(t) + ".kss";
            // The snapshot is replaced so that it holds only the job's own path.
            job.snapshot.texts = {{job.path, std::make_shared<const std::string>(ProgramWithErrorOn(2) + big)}};
            worker.Post(std::move(job));
        }
    }
    // The count of answers taken right after destruction must not grow during the next 100 ms.
    std::size_t delivered = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivered = answers.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(answers.size(), delivered);
}
