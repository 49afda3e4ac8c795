// The probe the real-time tests rely on must see each kind of fault it is
// meant to catch, on its own thread only.

#include "AudioThreadProbe.h"
#include "LockFromLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore.h>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testsupport::AudioThreadProbe;
using testsupport::ProbeCounts;

// Keeps a lock held on another thread until released, so that taking it here has to wait.
template <typename Lockable> class HeldElsewhere
{
  public:
    explicit HeldElsewhere(Lockable& l) : lockable(l)
    {
        holder = std::thread(
            [this]
            {
                lockable.lock();
                held = true;
                while (!release)
                    std::this_thread::yield();
                lockable.unlock();
            });
        while (!held)
            std::this_thread::yield();
    }
    // Lets go a little later, while the probed thread is already waiting.
    ~HeldElsewhere() { holder.join(); }
    void releaseSoon()
    {
        releaser = std::thread(
            [this]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release = true;
            });
    }
    void joinReleaser() { releaser.join(); }

  private:
    Lockable& lockable;
    std::atomic<bool> held{false}, release{false};
    std::thread holder, releaser;
};

TEST(AudioThreadProbe, SeesAllocationsAndFrees)
{
    // Called through volatile pointers, so the compiler cannot drop the pairs.
    void* (*volatile allocate)(size_t) = &std::malloc;
    void (*volatile release)(void*) = &std::free;
    void* (*volatile create)(size_t) = static_cast<void* (*)(size_t)>(&::operator new);
    void (*volatile destroy)(void*) = static_cast<void (*)(void*)>(&::operator delete);

    AudioThreadProbe probe;
    release(allocate(64));
    destroy(create(512));
    const ProbeCounts counts = probe.counts();
    EXPECT_EQ(counts.allocations, 2u);
    EXPECT_EQ(counts.frees, 2u);
    EXPECT_EQ(counts.lockWaits, 0u);
}

TEST(AudioThreadProbe, CountsOnlyLocksThatHadToWait)
{
    std::mutex mutex;
    {
        AudioThreadProbe probe;
        mutex.lock(); // free: no wait
        mutex.unlock();
        EXPECT_TRUE(probe.counts().clean()) << probe.counts().describe();
    }

    HeldElsewhere<std::mutex> held(mutex);
    AudioThreadProbe probe;
    held.releaseSoon();
    mutex.lock();
    mutex.unlock();
    held.joinReleaser();
    EXPECT_EQ(probe.counts().lockWaits, 1u);
    EXPECT_EQ(probe.counts().lockWaitsInLibraries, 0u) << "locked from the test program itself";
}

TEST(AudioThreadProbe, TellsWaitsInLibraryCodeFromTheProgramsOwn)
{
    std::mutex mutex;
    HeldElsewhere<std::mutex> held(mutex);
    AudioThreadProbe probe;
    held.releaseSoon();
    lockFromLibrary(mutex);
    mutex.unlock();
    held.joinReleaser();
    EXPECT_EQ(probe.counts().lockWaits, 1u);
    EXPECT_EQ(probe.counts().lockWaitsInLibraries, 1u);
}

TEST(AudioThreadProbe, RecordsWhereALibraryWaitedAndWhoHeldTheLockWithoutAllocating)
{
    std::mutex mutex;
    testsupport::forgetRecordedWaits();
    HeldElsewhere<std::mutex> held(mutex);
    held.releaseSoon(); // 20 ms from now, while the wait below is under way
    ProbeCounts counts;
    {
        AudioThreadProbe probe;
        lockFromLibrary(mutex);
        mutex.unlock();
        counts = probe.counts();
    }
    held.joinReleaser();
    EXPECT_EQ(counts.lockWaitsInLibraries, 1u);
    EXPECT_EQ(counts.allocations + counts.frees, 0u) << "the stacks go into storage set aside beforehand";

    // Outside a probe nothing is recorded.
    HeldElsewhere<std::mutex> heldAgain(mutex);
    heldAgain.releaseSoon();
    lockFromLibrary(mutex);
    mutex.unlock();
    heldAgain.joinReleaser();

    const std::string described = testsupport::describeRecordedWaits();
    EXPECT_NE(described.find("1 lock wait(s)"), std::string::npos) << described;
    const size_t released = described.find("released by thread ");
    const size_t owner = described.find("held by thread ");
    ASSERT_NE(released, std::string::npos) << described;
    ASSERT_NE(owner, std::string::npos) << described;
    // The waiting stack runs through the library's function; the lock named
    // its holder, which is the thread that then released it.
    EXPECT_LT(described.find("lockFromLibrary"), released) << described;
    EXPECT_EQ(std::stol(described.substr(owner + 15)), std::stol(described.substr(released + 19))) << described;

    testsupport::forgetRecordedWaits();
    EXPECT_EQ(testsupport::describeRecordedWaits(), "");
}

TEST(AudioThreadProbe, CountsWaitsOnReadWriteLocksSemaphoresAndConditions)
{
    std::shared_mutex shared;
    {
        HeldElsewhere<std::shared_mutex> held(shared);
        AudioThreadProbe probe;
        held.releaseSoon();
        shared.lock_shared();
        shared.unlock_shared();
        held.joinReleaser();
        EXPECT_EQ(probe.counts().lockWaits, 1u);
    }
    {
        sem_t semaphore;
        sem_init(&semaphore, 0, 0);
        std::thread poster(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                sem_post(&semaphore);
            });
        AudioThreadProbe probe;
        sem_wait(&semaphore);
        poster.join();
        sem_destroy(&semaphore);
        EXPECT_EQ(probe.counts().lockWaits, 1u);
    }
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ready = false;
        std::thread notifier(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::lock_guard<std::mutex> lock(mutex);
                ready = true;
                condition.notify_one();
            });
        AudioThreadProbe probe;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return ready; });
        }
        notifier.join();
        EXPECT_GE(probe.counts().lockWaits, 1u);
    }
}

TEST(AudioThreadProbe, IgnoresOtherThreads)
{
    // Starting and joining a thread costs this thread the same whether the
    // thread allocates and frees or not: what it does over there is not counted here.
    const auto startAndJoin = [](auto body)
    {
        AudioThreadProbe probe;
        std::thread(body).join();
        return probe.counts();
    };
    startAndJoin([] {}); // the first thread of a process sets things up
    const ProbeCounts idle = startAndJoin([] {});
    const ProbeCounts busy = startAndJoin(
        []
        {
            void* (*volatile allocate)(size_t) = &std::malloc;
            void (*volatile release)(void*) = &std::free;
            release(allocate(64));
        });
    EXPECT_EQ(busy.allocations, idle.allocations);
    EXPECT_EQ(busy.frees, idle.frees);
}

} // namespace
