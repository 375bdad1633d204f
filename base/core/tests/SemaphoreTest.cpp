#include "base/core/Semaphore.h"

#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace base::core {
namespace {

TEST(SemaphoreTest, ZeroTimeoutPolls)
{
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0.0));
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0.0));
    EXPECT_FALSE(semaphore.wait(0.0));
}

TEST(SemaphoreConcurrencyTest, EverySignalReleasesExactlyOneWait)
{
    constexpr int SIGNALS = 10'000;
    Semaphore semaphore;
    // Plain on purpose: each slot is written before its signal and read after its wait, with nothing else
    // ordering the two, so ThreadSanitizer reports a wait that does not synchronise with the signals.
    std::vector<int> slots(SIGNALS);
    SmartPtr<Thread> producer = makeSmart<LambdaThread>(
        [&] {
            for (int index = 0; index < SIGNALS; ++index) {
                slots[index] = index + 1;
                semaphore.signal();
            }
        },
        "Producer", Thread::NORMAL);
    producer->start();
    int handedOver = 0;
    for (int index = 0; index < SIGNALS; ++index) {
        if (index % 2 == 0) {
            semaphore.wait();
        } else {
            ASSERT_TRUE(semaphore.wait(60.0));
        }
        handedOver += slots[index] == index + 1 ? 1 : 0;
    }
    EXPECT_EQ(handedOver, SIGNALS);
    EXPECT_FALSE(semaphore.wait(0.0));
    producer->join();
}

std::atomic<int> interruptions{0};

void countInterruption(int)
{
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

/// Interrupts the target thread with signals until stopped; a handler without SA_RESTART is installed while it
/// lives.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) : mTarget(target)
    {
        struct sigaction action = {};
        action.sa_handler = &countInterruption;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &mPrevious);
        mThread = makeSmart<LambdaThread>([this] { storm(); }, "Signal storm", Thread::NORMAL);
        mThread->start();
    }
    ~SignalStorm()
    {
        mStop.store(true);
        mThread->join();
        sigaction(SIGUSR1, &mPrevious, nullptr);
    }

private:
    void storm()
    {
        // Bounded, so that a wait that restarts its timeout on every interruption still ends, late.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!mStop.load() && std::chrono::steady_clock::now() < end) {
            pthread_kill(mTarget, SIGUSR1);
            sched_yield();
        }
    }

    pthread_t mTarget;
    struct sigaction mPrevious;
    std::atomic<bool> mStop{false};
    SmartPtr<Thread> mThread;
};

TEST(SemaphoreConcurrencyTest, TimedWaitKeepsItsDeadlineWhenInterrupted)
{
    Semaphore semaphore;
    interruptions.store(0);
    SignalStorm storm(pthread_self());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(0.25));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed.count(), 0.25);
    EXPECT_LT(elapsed.count(), 2.0);
    EXPECT_GT(interruptions.load(), 0);
}

} // namespace
} // namespace base::core
