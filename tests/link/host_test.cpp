// Named shared memory, mutexes and events under the IPC namespace.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/KSHost.h"
#include "fake_target.h"

namespace {

using kshost::WaitResult;

// Each test gets a fresh namespace. TearDown runs after the test's own objects are destroyed, so
// any object left under the namespace fails the test.
class HostTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(ns.Leftovers().empty()); }
    IpcNamespace ns;
};

TEST_F(HostTest, NamesCarryTheNamespace)
{
    EXPECT_EQ(kshost::IpcName("KSD_TO_MUTEX"), "/" + ns.Name() + "KSD_TO_MUTEX");
    // A slash in the namespace makes IpcName return an empty string, and creating under it fails.
    ScopedEnv bad(kshost::kNamespaceVariable, "a/b");
    EXPECT_EQ(kshost::IpcName("X"), "");
    kshost::NamedMutex m;
    EXPECT_FALSE(m.Create("X"));
    EXPECT_FALSE(m.CreateOrOpen("X"));
}

TEST_F(HostTest, OpeningWhatNoCreatorMadeFails)
{
    kshost::SharedMemory shm;
    kshost::NamedMutex mutex;
    kshost::NamedEvent event;
    EXPECT_FALSE(shm.Open("KSD_ShMem_Conn", 2052));
    EXPECT_FALSE(mutex.Open("KSD_TO_MUTEX"));
    EXPECT_FALSE(event.Open("KSD_TO_EVENT"));
    // Lock and Wait on objects that never opened report Failed, not TimedOut.
    EXPECT_EQ(mutex.Lock(10), WaitResult::Failed);
    EXPECT_EQ(event.Wait(10), WaitResult::Failed);
}

TEST_F(HostTest, SharedMemoryIsSharedAndItsCreatorRemovesIt)
{
    kshost::SharedMemory creator, opener, tooBig;
    ASSERT_TRUE(creator.Create("KSD_ShMem_Conn", 2052));
    ASSERT_TRUE(opener.Open("KSD_ShMem_Conn", 2052));
    // Opening with a larger size than the object has fails.
    EXPECT_FALSE(tooBig.Open("KSD_ShMem_Conn", 4096));
    static_cast<char*>(creator.Data())[2051] = 'x';
    EXPECT_EQ(static_cast<char*>(opener.Data())[2051], 'x');
    // A second creator (a restarted simulator) replaces the object.
    kshost::SharedMemory again;
    ASSERT_TRUE(again.Create("KSD_ShMem_Conn", 2052));
    // The replacement is a new zeroed object, not the one that holds 'x'.
    EXPECT_EQ(static_cast<char*>(again.Data())[2051], 0);
    again.Close();
    creator.Close();
    // Leftovers is empty although opener is still open: only the names are removed.
    EXPECT_TRUE(ns.Leftovers().empty());
}

TEST_F(HostTest, MutexWaitsWithALimitAndIsRecursive)
{
    kshost::NamedMutex creator, opener;
    ASSERT_TRUE(creator.Create("M"));
    ASSERT_TRUE(opener.Open("M"));
    ASSERT_EQ(creator.Lock(10), WaitResult::Ok);
    // The second Lock is counted, so one Unlock leaves the mutex held and the other thread times
    // out after 30 ms.
    EXPECT_EQ(creator.Lock(0), WaitResult::Ok);  // the same thread enters again
    creator.Unlock();
    std::atomic<int> other{-1};
    std::thread t([&] { other = static_cast<int>(opener.Lock(30)); });
    t.join();
    EXPECT_EQ(other.load(), static_cast<int>(WaitResult::TimedOut));
    // The second Unlock releases the mutex fully, so the next Lock from another thread succeeds.
    creator.Unlock();
    std::thread t2([&] {
        other = static_cast<int>(opener.Lock(30));
        opener.Unlock();
    });
    t2.join();
    EXPECT_EQ(other.load(), static_cast<int>(WaitResult::Ok));
}

TEST_F(HostTest, MutexOfAHolderThatDiedCountsAsEntered)
{
    kshost::NamedMutex mutex;
    ASSERT_TRUE(mutex.Create("M"));
    // The child opens the mutex by name in its own process and exits without unlocking it.
    const pid_t child = ::fork();
    if (child == 0) {
        kshost::NamedMutex m;
        if (m.Open("M") && m.Lock(1000) == WaitResult::Ok)
            ::_exit(0);  // dies holding it
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The first Lock after the holder died reports Abandoned yet owns the mutex, so Unlock must
    // follow. The Lock after that is Ok again.
    EXPECT_EQ(mutex.Lock(100), WaitResult::Abandoned);
    mutex.Unlock();
    EXPECT_EQ(mutex.Lock(100), WaitResult::Ok);
    mutex.Unlock();
}

TEST_F(HostTest, AutomaticEventLetsOneWaiterThrough)
{
    kshost::NamedEvent creator, opener;
    ASSERT_TRUE(creator.Create("E", false, false));
    ASSERT_TRUE(opener.Open("E"));
    EXPECT_EQ(opener.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(opener.Wait(5), WaitResult::TimedOut);
    creator.Set();
    // One Wait consumes the Set, so the next Wait times out again.
    EXPECT_EQ(opener.Wait(0), WaitResult::Ok);
    EXPECT_EQ(opener.Wait(0), WaitResult::TimedOut);
    // A waiter that sleeps is woken by a Set from elsewhere.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = static_cast<int>(opener.Wait(kshost::kWaitForever)); });
    // The Set may come before or after the waiter sleeps; either way its Wait must return Ok.
    creator.Set();
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Ok));
}

TEST_F(HostTest, ManualEventStaysSetUntilReset)
{
    kshost::NamedEvent event, shared;
    ASSERT_TRUE(event.CreateOrOpen("E", true, true));
    // The event already exists, so this call opens it and its own arguments have no effect; Wait
    // succeeds because the first call created it set.
    ASSERT_TRUE(shared.CreateOrOpen("E", false, false));  // opens the same one
    EXPECT_EQ(shared.Wait(0), WaitResult::Ok);
    EXPECT_EQ(shared.Wait(0), WaitResult::Ok);
    event.Reset();
    // After Reset, even a 1 ms Wait times out.
    EXPECT_EQ(shared.Wait(1), WaitResult::TimedOut);
    shared.Close();
    event.Close();
}

}  // namespace
