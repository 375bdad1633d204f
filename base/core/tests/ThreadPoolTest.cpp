#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <pthread.h>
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

} // namespace
} // namespace base::core
