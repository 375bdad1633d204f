/*
 * Checks Mutex, RecursiveMutex and Condition with real threads. Whether a mutex is held is asked
 * from a second thread, because the holder's own tryLock would not tell. The later tests share a
 * plain int among threads, so its final value is right only if the locking works.
 */
#include "base/core/Mutex.h"

#include "base/core/Condition.h"
#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace base::core {
namespace {

/// What tryLock answers on a thread of its own.
bool tryLockElsewhere(AbstractMutex& mutex)
{
    // Written by the other thread without a lock; reading it is fine because join comes first.
    bool acquired = false;
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(
        [&] {
            acquired = mutex.tryLock();
            if (acquired) {
                // The thread that took the mutex gives it back, so the question leaves its state
                // unchanged.
                mutex.unlock();
            }
        },
        "Try lock", Thread::NORMAL);
    thread->start();
    thread->join();
    return acquired;
}

TEST(MutexConcurrencyTest, TryLockTakesAFreeMutexAndFailsOnAHeldOne)
{
    Mutex mutex;
    EXPECT_FALSE(mutex.isRecursive());
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexConcurrencyTest, RecursiveMutexIsHeldUntilEveryLockIsUndone)
{
    RecursiveMutex mutex;
    EXPECT_TRUE(mutex.isRecursive());
    EXPECT_TRUE(mutex.tryLock());
    // The second lock by the same thread makes two to undo, so after one unlock the mutex is still
    // held.
    mutex.lock();
    mutex.unlock();
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexConcurrencyTest, LockedIncrementsFromManyThreadsAreNotLost)
{
    constexpr int THREADS = 4;
    constexpr int INCREMENTS = 20'000;
    Mutex mutex;
    int counter = 0;
    std::vector<SmartPtr<Thread>> threads;
    for (int index = 0; index < THREADS; ++index) {
        threads.push_back(makeSmart<LambdaThread>(
            [&] {
                for (int increment = 0; increment < INCREMENTS; ++increment) {
                    std::lock_guard lock(mutex);
                    ++counter;
                }
            },
            "Incrementer", Thread::NORMAL));
        threads.back()->start();
    }
    // The check below reads the counter without the lock, so dropping the threads must not return
    // before they have ended.
    threads.clear();
    EXPECT_EQ(counter, THREADS * INCREMENTS);
}

// Two threads take turns, and each moves turn on by one per round: the main thread from 0 to 1,
// the other from 1 to 2, and so on up to 2000.
TEST(MutexConcurrencyTest, ConditionWakesWaitersOnTheirPredicate)
{
    constexpr int ROUNDS = 1'000;
    Mutex mutex;
    Condition changed;
    int turn = 0;  // even: the main thread's turn, odd: the other's
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(
        [&] {
            std::lock_guard lock(mutex);
            for (int round = 0; round < ROUNDS; ++round) {
                // The condition is tested under the mutex before the first wait, so a notification
                // sent before this thread got going is not missed. The loop tests it again after
                // each wake-up, as waking alone does not prove that the turn has changed.
                while (turn % 2 == 0) {
                    changed.wait(mutex);
                }
                ++turn;
                changed.notifyAll();
            }
        },
        "Ping pong", Thread::NORMAL);
    thread->start();
    {
        std::lock_guard lock(mutex);
        for (int round = 0; round < ROUNDS; ++round) {
            ++turn;
            changed.notifyAll();
            while (turn % 2 == 1) {
                // The wait has to release the mutex while it sleeps, or the other thread could
                // never take its turn.
                changed.wait(mutex);
            }
        }
    }
    thread->join();
    EXPECT_EQ(turn, 2 * ROUNDS);
}

} // namespace
} // namespace base::core
