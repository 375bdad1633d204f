#include "base/core/DeadlineThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace base::core {
namespace {

/// What became of a group of tasks.
struct Tally {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedUnrun{0};
    std::atomic<int> completed{0};
};

class CountedTask final : public DeadlineThreadPool::Task {
public:
    CountedTask(std::uint64_t deadline, Task* predecessor, Tally& tally, std::function<void()> body = {})
        : Task(deadline, predecessor), mTally(tally), mBody(std::move(body))
    {
    }
    ~CountedTask() override
    {
        if (!mRan) {
            ++mTally.destroyedUnrun;
        }
        ++mTally.destroyed;
    }

protected:
    void run() override
    {
        mRan = true;
        if (mBody) {
            mBody();
        }
        ++mTally.ran;
    }
    void onCompleted() override { ++mTally.completed; }

private:
    Tally& mTally;
    std::function<void()> mBody;
    bool mRan = false;
};

void waitUntil(const std::function<bool()>& condition)
{
    while (!condition()) {
        std::this_thread::yield();
    }
}

/// A task that holds its worker until the gate opens.
CountedTask* hostage(Tally& tally, std::uint64_t deadline, std::latch& started, std::latch& gate)
{
    return new CountedTask(deadline, nullptr, tally, [&] {
        started.count_down();
        gate.wait();
    });
}

TEST(DeadlineThreadPoolConcurrencyTest, theEarliestDeadlineRunsFirstAndEqualDeadlinesKeepTheirOrder)
{
    Tally tally;
    DeadlineThreadPool pool(String("order"), 1, Thread::NORMAL, 64);
    std::latch started(1);
    std::latch gate(1);
    pool.addTask(hostage(tally, 0, started, gate));
    started.wait();

    std::vector<int> order; // appended by the one worker only
    const std::uint64_t deadlines[] = {5, 3, 5, 1};
    for (int i = 0; i < 4; ++i) {
        pool.addTask(new CountedTask(deadlines[i], nullptr, tally, [&order, i] { order.push_back(i); }));
    }
    waitUntil([&] { return pool.getPendingTaskCount() == 4; });
    gate.count_down();
    waitUntil([&] { return tally.ran.load() == 5; });

    EXPECT_EQ(order, (std::vector<int>{3, 1, 0, 2}));
}

/// Deadlines in random order would run the tasks in any order; the predecessor links must hold them in line
/// while four workers take them.
TEST(DeadlineThreadPoolConcurrencyTest, aChainOfPredecessorsRunsStrictlyInOrder)
{
    constexpr int LENGTH = 1000;
    Tally tally;
    std::vector<SmartPtr<CountedTask>> chain;
    std::atomic<int> next{0};
    std::atomic<int> outOfOrder{0};
    {
        DeadlineThreadPool pool(String("chain"), 4, Thread::NORMAL, 2048);
        std::mt19937 random(7);
        for (int i = 0; i < LENGTH; ++i) {
            CountedTask* predecessor = chain.empty() ? nullptr : chain.back().get();
            chain.emplace_back(new CountedTask(random() % 100, predecessor, tally, [&, i] {
                if (next.exchange(i + 1) != i) {
                    ++outOfOrder;
                }
            }));
            pool.addTask(chain.back().get());
        }
        waitUntil([&] { return tally.ran.load() == LENGTH; });
    }
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(tally.completed.load(), 0) << "the pool leaves onCompleted to the task";
    // Each task let go of its predecessor when it ran, so only this test still holds them.
    for (const SmartPtr<CountedTask>& task : chain) {
        ASSERT_EQ(task->getRefCount(), 1);
    }
}

TEST(DeadlineThreadPoolConcurrencyTest, twoTasksWaitingForOnePredecessorBothRunAfterIt)
{
    Tally others;
    Tally successors;
    std::atomic<bool> predecessorFinished{false};
    std::atomic<int> early{0};
    DeadlineThreadPool pool(String("fork"), 2, Thread::NORMAL, 64);
    std::latch started(1);
    std::latch gate(1);
    SmartPtr<CountedTask> predecessor(new CountedTask(0, nullptr, others, [&] {
        started.count_down();
        gate.wait();
        predecessorFinished = true;
    }));
    pool.addTask(predecessor.get());
    started.wait();

    for (const std::uint64_t deadline : {1, 2}) {
        pool.addTask(new CountedTask(deadline, predecessor.get(), successors, [&] {
            if (!predecessorFinished) {
                ++early;
            }
        }));
    }
    // The probe's deadline is the latest: once it has run on the free worker, that worker has taken both
    // successors before it and found their predecessor still running.
    pool.addTask(new CountedTask(3, nullptr, others));
    waitUntil([&] { return others.ran.load() == 1; });
    gate.count_down();
    waitUntil([&] { return successors.ran.load() + successors.destroyedUnrun.load() == 2; });

    EXPECT_EQ(successors.ran.load(), 2);
    EXPECT_EQ(early.load(), 0);
}

using Submit = void (DeadlineThreadPool::*)(DeadlineThreadPool::Task*);

/// Submits count tasks of falling deadlines through submit to a pool of one worker held by a hostage, lets them
/// run once all are pending and destroys the pool; returns what the error stream got meanwhile. Falling deadlines
/// make every merge walk the whole list, so the dispatcher falls behind at once.
std::string runFallingDeadlines(const char* name, std::size_t capacity, Submit submit, int count, Tally& tally,
                                std::vector<std::uint64_t>& order)
{
    testing::internal::CaptureStderr();
    {
        DeadlineThreadPool pool(String(name), 1, Thread::NORMAL, capacity);
        std::latch started(1);
        std::latch gate(1);
        (pool.*submit)(hostage(tally, 0, started, gate));
        started.wait();
        for (int i = 0; i < count; ++i) {
            const auto deadline = static_cast<std::uint64_t>(count - i);
            (pool.*submit)(new CountedTask(deadline, nullptr, tally, [&order, deadline] { order.push_back(deadline); }));
        }
        waitUntil([&] { return pool.getPendingTaskCount() == static_cast<std::size_t>(count); });
        gate.count_down();
        waitUntil([&] { return tally.ran.load() == count + 1; });
    }
    return testing::internal::GetCapturedStderr();
}

TEST(DeadlineThreadPoolConcurrencyTest, aFullQueueWarnsOnceAndLosesNothing)
{
    struct Case {
        const char* name;
        std::size_t capacity;
        Submit submit;
        int count;
    };
    // addTask drains a full queue on the submitting thread. addTaskRtSafe never waits, not even for a queue
    // without any room, where waiting would never end and draining would find nothing.
    for (const Case& testCase : {Case{"full", 32, &DeadlineThreadPool::addTask, 2000},
                                 Case{"no room", 0, &DeadlineThreadPool::addTaskRtSafe, 200}}) {
        SCOPED_TRACE(testCase.name);
        Tally tally;
        std::vector<std::uint64_t> order;
        EXPECT_EQ(runFallingDeadlines(testCase.name, testCase.capacity, testCase.submit, testCase.count, tally, order),
                  "DeadlineThreadPool \"" + std::string(testCase.name) +
                      "\" is full, check producers and increase the capacity! (" +
                      std::to_string(testCase.capacity) + ")\n");
        EXPECT_EQ(tally.destroyed.load(), testCase.count + 1);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "every task ran by deadline";
    }
}

TEST(DeadlineThreadPoolConcurrencyTest, destroyingAPoolWithPendingWorkEndsAndReleasesEveryTask)
{
    Tally tally;
    auto pool = std::make_unique<DeadlineThreadPool>(String("stop"), 2, Thread::NORMAL, 256);
    std::latch started(2);
    std::latch gate(1);
    // The successor is taken first and waits for a predecessor that has not even been submitted yet.
    SmartPtr<CountedTask> predecessor(new CountedTask(4, nullptr, tally));
    pool->addTask(new CountedTask(1, predecessor.get(), tally));
    pool->addTask(hostage(tally, 2, started, gate));
    pool->addTask(hostage(tally, 3, started, gate));
    started.wait();
    pool->addTask(predecessor.get());
    predecessor.reset();
    for (int i = 0; i < 50; ++i) {
        pool->addTask(new CountedTask(static_cast<std::uint64_t>(5 + i), nullptr, tally));
    }
    waitUntil([&] { return pool->getPendingTaskCount() == 51; });

    std::latch destroying(1);
    std::thread destroyer([&] {
        destroying.count_down();
        pool.reset();
    });
    destroying.wait();
    gate.count_down();
    destroyer.join();

    EXPECT_EQ(tally.destroyed.load(), 54);
    EXPECT_EQ(tally.ran.load() + tally.destroyedUnrun.load(), 54);
}

} // namespace
} // namespace base::core
