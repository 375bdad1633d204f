#include "base/core/ThreadPool.h"
#include "base/core/ThreadSanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace base::core {
namespace {

/// Runs a function; run() answers what the test asks for.
class FunctionTask final : public ThreadPool::Task {
public:
    FunctionTask(std::function<void()> body, bool releaseAfterRun) : mBody(std::move(body)), mRelease(releaseAfterRun)
    {
    }
    bool run() override
    {
        mBody();
        return mRelease;
    }

private:
    std::function<void()> mBody;
    bool mRelease;
};

TEST(ThreadPoolTest, aPoolOfNoThreadsHasOneNamedWorkerThatKnowsItsIndex)
{
    ThreadPool pool(String("test"), 0, Thread::NORMAL);
    pool.waitUntilIdle();
    EXPECT_EQ(pool.getThreadCount(), 1u);
    EXPECT_EQ(ThreadPool::getCurrentWorkerIndex(), -1);

    std::string name;
    int index = -2;
    SmartPtr<FunctionTask> task(new FunctionTask(
        [&] {
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            index = ThreadPool::getCurrentWorkerIndex();
        },
        true));
    pool.addTask(task.get(), true);
    pool.wakeWorkers(1);
    pool.waitUntilIdle();
    EXPECT_EQ(name, "test-1");
    EXPECT_EQ(index, 0);
}

TEST(ThreadPoolTest, aTaskAddedThreeTimesRunsThreeTimesAndKeepsItsReferencesBalanced)
{
    ThreadPool pool(String("test"), 2, Thread::NORMAL);
    for (const bool addReference : {false, true}) {
        std::atomic<int> runs{0};
        // A task that keeps its references answers false; one the pool holds a reference to answers true.
        SmartPtr<FunctionTask> task(new FunctionTask([&] { ++runs; }, addReference));
        for (int i = 0; i < 3; ++i) {
            pool.addTask(task.get(), addReference);
        }
        pool.wakeWorkers(3);
        pool.waitUntilIdle();
        EXPECT_EQ(runs.load(), 3);
        EXPECT_EQ(task->getRefCount(), 1);
    }
}

/// Four threads add 2,000 tasks to four workers at once; each task marks its own slot and records the worker's
/// index and floating-point mode.
TEST(ThreadPoolConcurrencyTest, everyTaskRunsOnceOnAWorkerWithDenormalsFlushed)
{
    constexpr int SUBMITTERS = 4;
    constexpr int TASKS_PER_SUBMITTER = 500;
    constexpr unsigned int FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
    ThreadPool pool(String("fan"), 4, Thread::NORMAL);
    std::vector<std::atomic<int>> runs(SUBMITTERS * TASKS_PER_SUBMITTER);
    std::atomic<int> misplaced{0};

    auto submit = [&](int submitter) {
        for (int i = 0; i < TASKS_PER_SUBMITTER; ++i) {
            const int slot = submitter * TASKS_PER_SUBMITTER + i;
            pool.addTask(new FunctionTask(
                             [&, slot] {
                                 ++runs[static_cast<std::size_t>(slot)];
                                 const int index = ThreadPool::getCurrentWorkerIndex();
                                 if (index < 0 || index >= 4 || (_mm_getcsr() & FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO) !=
                                                                        FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO) {
                                     ++misplaced;
                                 }
                             },
                             true),
                         true);
            pool.wakeWorkers(1);
        }
    };
    std::vector<std::thread> submitters;
    for (int submitter = 0; submitter < SUBMITTERS; ++submitter) {
        submitters.emplace_back(submit, submitter);
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    pool.waitUntilIdle();

    for (std::size_t slot = 0; slot < runs.size(); ++slot) {
        ASSERT_EQ(runs[slot].load(), 1) << "task " << slot;
    }
    EXPECT_EQ(misplaced.load(), 0);
}

TEST(ThreadPoolConcurrencyTest, destructionRunsWhatIsQueuedEvenWithoutAWakeUp)
{
    std::atomic<int> runs{0};
    {
        ThreadPool pool(String("stop"), 3, Thread::NORMAL);
        for (int i = 0; i < 100; ++i) {
            pool.addTask(new FunctionTask([&] { ++runs; }, true), true);
        }
    }
    EXPECT_EQ(runs.load(), 100);
}

/// Watches a count of finished rounds from its own thread. When it stands still for STALL_TIME, the round in
/// progress is counted as stalled and rescued with a wake-up for every worker, so that a pool that strands a
/// task fails the test instead of hanging it; a round that even the rescues cannot move ends the process.
class StallWatchdog : private NonCopyable, private NonMovable {
public:
    StallWatchdog(ThreadPool& pool, const std::atomic<int>& rounds)
        : mPool(pool), mRounds(rounds), mThread([this] { watch(); })
    {
    }

    ~StallWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mLock);
            mStop = true;
        }
        mCondition.notify_all();
        mThread.join();
    }

    int getStallCount() const { return mStalls.load(); }

private:
    // Far above what a round of a few empty tasks takes on a loaded machine under ThreadSanitizer.
    static constexpr std::chrono::seconds STALL_TIME{2};
    static constexpr std::chrono::milliseconds CHECK_INTERVAL{20};
    static constexpr int MAX_RESCUES = 5;

    void watch()
    {
        using Clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> lock(mLock);
        int seen = mRounds.load();
        Clock::time_point lastProgress = Clock::now();
        int rescues = 0;
        while (!mCondition.wait_for(lock, CHECK_INTERVAL, [this] { return mStop; })) {
            const int rounds = mRounds.load();
            if (rounds != seen) {
                seen = rounds;
                lastProgress = Clock::now();
                rescues = 0;
            } else if (Clock::now() - lastProgress >= STALL_TIME) {
                ++mStalls;
                if (++rescues > MAX_RESCUES) {
                    std::fprintf(stderr, "round %d stalled and no wake-up rescues it\n", rounds);
                    std::abort();
                }
                mPool.wakeWorkers(mPool.getThreadCount());
                lastProgress = Clock::now();
            }
        }
    }

    ThreadPool& mPool;
    const std::atomic<int>& mRounds;
    std::atomic<int> mStalls{0};
    std::mutex mLock;
    std::condition_variable mCondition;
    bool mStop = false;
    std::thread mThread;
};

/// A million rounds where the workers truly run side by side. ThreadSanitizer makes each round about twenty
/// times slower; on a single processor a worker is caught inside the queue only by preemption, and each round
/// costs a few scheduler trips, so fewer rounds there find as much in a tenth of the time.
int stallTestRounds()
{
#ifdef BASE_CORE_THREAD_SANITIZER
    return 50'000;
#else
    cpu_set_t processors;
    const bool oneProcessor = sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) < 2;
    return oneProcessor ? 100'000 : 1'000'000;
#endif
}

/// What rounds of the audio thread's pattern found: fan-outs of 1 to maxFanOut entries of one task, which runs body
/// and counts, a wake-up for them, the wait until idle.
struct FanOutRounds {
    int roundsMissingRuns = 0; // the wait returned before its round's runs had all counted
    int stalls = 0;            // the watchdog had to wake a worker
    int runs = 0;
    int expectedRuns = 0;
};

FanOutRounds runFanOutRounds(ThreadPool& pool, int roundCount, int maxFanOut,
                             const std::function<void(int round)>& beforeRound, const std::function<void()>& body)
{
    std::atomic<int> runs{0};
    SmartPtr<FunctionTask> task(new FunctionTask(
        [&] {
            body();
            runs.fetch_add(1, std::memory_order_relaxed);
        },
        false));
    std::atomic<int> rounds{0};
    FanOutRounds result;
    {
        const StallWatchdog watchdog(pool, rounds);
        for (int round = 0; round < roundCount; ++round) {
            beforeRound(round);
            const int fanOut = 1 + round % maxFanOut;
            for (int i = 0; i < fanOut; ++i) {
                pool.addTask(task.get(), false);
            }
            pool.wakeWorkers(static_cast<std::size_t>(fanOut));
            pool.waitUntilIdle();
            result.expectedRuns += fanOut;
            result.roundsMissingRuns += runs.load() != result.expectedRuns ? 1 : 0;
            rounds.store(round + 1);
        }
        result.stalls = watchdog.getStallCount();
    }
    result.runs = runs.load();
    return result;
}

/// The audio thread's pattern, back to back: add a few tasks, wake the workers, wait until idle. Fan-outs of 1 to
/// twice the worker count; a worker still finishing its failed dequeue of one round overlaps the next round's adds.
TEST(ThreadPoolConcurrencyTest, smallFanOutsBackToBackNeverStall)
{
    constexpr int WORKERS = 4;
    ThreadPool pool(String("stall"), WORKERS, Thread::NORMAL);
    const FanOutRounds found = runFanOutRounds(pool, stallTestRounds(), 2 * WORKERS, [](int) {}, [] {});
    EXPECT_EQ(found.stalls, 0);
    EXPECT_EQ(found.roundsMissingRuns, 0);
    EXPECT_EQ(found.runs, found.expectedRuns);
}

/// The audio thread's wait when its fan-out outlasts the wait's poll: tasks of 0 to 400 microseconds, around the
/// 100 the waiter polls, so that it goes to sleep on the pool's count before, while and after the last task ends.
/// The waiter must neither return before the last task nor sleep through its end.
TEST(ThreadPoolConcurrencyTest, aWaiterThatOutlastsItsPollWakesWhenTheLastTaskEnds)
{
    constexpr int WORKERS = 3;
    constexpr int ROUNDS = 2000;
    ThreadPool pool(String("sleeper"), WORKERS, Thread::NORMAL);
    std::atomic<int> taskMicroseconds{0};
    const FanOutRounds found = runFanOutRounds(
        pool, ROUNDS, WORKERS + 1, [&](int round) { taskMicroseconds.store((round * 7919) % 400); },
        [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(taskMicroseconds.load());
            while (std::chrono::steady_clock::now() < end) {
                _mm_pause();
            }
        });
    EXPECT_EQ(found.stalls, 0);
    EXPECT_EQ(found.roundsMissingRuns, 0);
}

/// Counts how often each index of a run was processed.
class IndexCounter {
public:
    static constexpr std::uint32_t MAX = 256;

    void item(std::uint32_t index) { mRuns[index].fetch_add(1, std::memory_order_relaxed); }
    /// Indexes below count processed once each since the last call, and none beyond.
    bool eachOnce(std::uint32_t count)
    {
        bool once = true;
        for (std::uint32_t index = 0; index < MAX; ++index) {
            once = once && mRuns[index].exchange(0) == (index < count ? 1 : 0);
        }
        return once;
    }

private:
    std::atomic<int> mRuns[MAX] = {};
};

using CountingFor = ThreadPool::ParallelFor<IndexCounter, &IndexCounter::item>;

TEST(ThreadPoolTest, aLateEntryOfAnEndedRunTakesNoIndexAndSignalsNothing)
{
    IndexCounter counter;
    Semaphore done;
    CountingFor task;
    task.setOwner(&counter, &done);
    task.runAll(nullptr, 5, 4);
    EXPECT_TRUE(counter.eachOnce(5)) << "without a pool the caller does every index";
    EXPECT_FALSE(task.run()) << "the pool keeps no reference of its own";
    EXPECT_TRUE(counter.eachOnce(0));
    EXPECT_FALSE(done.wait(0.0)) << "the run's one signal was taken by its owner";
    EXPECT_EQ(task.getRefCount(), 1) << "the owner's reference";
}

TEST(ThreadPoolConcurrencyTest, parallelForRunsEachIndexOnceInRunsOfEverySize)
{
    ThreadPool pool("audio", 4, Thread::NORMAL);
    IndexCounter counter;
    Semaphore done;
    CountingFor task;
    task.setOwner(&counter, &done);
    const struct {
        std::uint32_t count;
        std::uint32_t threads;
    } rows[] = {{1, 1}, {1, 4}, {2, 2}, {7, 4}, {200, 4}, {3, 8}};
    for (const auto& row : rows) {
        for (int run = 0; run < 200; ++run) {
            task.runAll(&pool, row.count, row.threads);
            ASSERT_TRUE(counter.eachOnce(row.count)) << row.count << " on " << row.threads << ", run " << run;
        }
    }
    pool.waitUntilIdle();
    EXPECT_TRUE(counter.eachOnce(0)) << "late entries took nothing";
}

} // namespace
} // namespace base::core
