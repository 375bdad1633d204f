#include "orrery/core/EventDrivenThread.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/tests/ManualClock.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orrery::core {
namespace {

using base::core::LambdaRunnable;
using base::core::Semaphore;
using base::core::SmartPtr;
using std::chrono::milliseconds;

/// Long enough for any healthy run; only a hang reaches it.
constexpr double HANG_GUARD_SECONDS = 30.0;

void post(EventDrivenThread& thread, std::function<void()> body)
{
    thread.post(new LambdaRunnable(std::move(body)));
}

/// Records its run and its deletion in a log that the event thread alone writes.
class LoggingRunnable final : public base::core::Runnable {
public:
    LoggingRunnable(std::vector<std::string>& log, std::string name, std::function<void()> body = {})
        : mLog(log), mName(std::move(name)), mBody(std::move(body))
    {
    }
    ~LoggingRunnable() override { mLog.push_back("deleted " + mName); }

    void run() override
    {
        mLog.push_back("run " + mName);
        if (mBody) {
            mBody();
        }
    }

private:
    std::vector<std::string>& mLog;
    std::string mName;
    std::function<void()> mBody;
};

/// Counts the ticks it gets; each tick also signals mTicked.
class TickCounter final : public DefaultObjectManager {
public:
    void tick() override
    {
        mTicks.fetch_add(1);
        mTicked.signal();
    }

    std::atomic<int> mTicks{0};
    Semaphore mTicked;
};

// Inline threads: the loop runs on the test's thread inside start(), which returns after quit, so these tests
// need no second thread.

TEST(EventDrivenThreadTest, RunsRunnablesInPostingOrderAndDeletesEachRightAfterItRan)
{
    EventDrivenThread thread;
    std::vector<std::string> log;
    std::vector<std::string> expected;
    for (int index = 0; index < 1000; ++index) {
        const std::string name = std::to_string(index);
        thread.post(new LoggingRunnable(log, name));
        expected.push_back("run " + name);
        expected.push_back("deleted " + name);
    }
    thread.post(new QuitRunnable(thread));

    thread.start();

    EXPECT_EQ(log, expected);
}

TEST(EventDrivenThreadTest, QuitFromInsideARunnableFinishesTheDrainAndEndsWithoutWaiting)
{
    // Were the loop to wait after the drain, start would never return: nothing else posts and no clock moves.
    test::ManualClock clock;
    for (const double interval : {0.0, 0.015}) {
        SCOPED_TRACE(interval);
        EventDrivenThread thread(clock.function());
        thread.setTickInterval(interval);
        std::vector<std::string> log;
        thread.post(new LoggingRunnable(log, "first", [&thread] { thread.quit(); }));
        thread.post(new LoggingRunnable(log, "second"));

        thread.start();

        EXPECT_EQ(log, (std::vector<std::string>{"run first", "deleted first", "run second", "deleted second"}));
        EXPECT_TRUE(thread.isEventThread());
    }
}

TEST(EventDrivenThreadTest, ProcessEventsFromARunnableRunsWhatWasPostedMeanwhile)
{
    EventDrivenThread thread;
    std::vector<std::string> log;
    thread.post(new LoggingRunnable(log, "outer", [&] {
        thread.post(new LoggingRunnable(log, "inner"));
        thread.processEvents();
        log.push_back("outer resumes");
    }));
    thread.post(new QuitRunnable(thread));

    thread.start();

    EXPECT_EQ(log, (std::vector<std::string>{"run outer", "run inner", "deleted inner", "outer resumes",
                                             "deleted outer"}));
}

TEST(EventDrivenThreadTest, AFailingRunnableIsDeletedAndReportedAndTheLoopGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* report;
    };
    const Case cases[] = {
        {"ours", [] { throw base::core::IOException("disk gone"); }, "EventDrivenThread crashed: disk gone\n"},
        {"standard", [] { throw std::runtime_error("bad state"); }, "EventDrivenThread crashed: bad state\n"},
        {"empty function", std::function<void()>(), "EventDrivenThread crashed: bad_function_call\n"},
        {"anything", [] { throw 42; }, "EventDrivenThread crashed: Unknown exception\n"},
    };
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        EventDrivenThread thread;
        std::vector<std::string> log;
        thread.post(new LoggingRunnable(log, "failing", [&failure] {
            LambdaRunnable body(failure.body);
            body.run();
        }));
        thread.post(new LoggingRunnable(log, "next"));
        thread.post(new QuitRunnable(thread));

        testing::internal::CaptureStderr();
        thread.start();

        EXPECT_EQ(testing::internal::GetCapturedStderr(), failure.report);
        EXPECT_EQ(log, (std::vector<std::string>{"run failing", "deleted failing", "run next", "deleted next"}));
    }
}

// A runnable posted after the loop ended is deleted at once: one that held the thread's owner would otherwise
// keep the owner, and the thread, for ever.
TEST(EventDrivenThreadTest, RunnablesLeftInTheQueueAreDeletedWithTheThread)
{
    std::vector<std::string> log;
    {
        EventDrivenThread thread;
        thread.post(new QuitRunnable(thread));
        thread.start();
        thread.post(new LoggingRunnable(log, "late"));
        EXPECT_EQ(log, (std::vector<std::string>{"deleted late"})) << "kept after the loop ended";
    }
    EXPECT_EQ(log, (std::vector<std::string>{"deleted late"}));
}

// Threads with a runner.

class EventDrivenThreadConcurrencyTest : public ::testing::Test {
protected:
    std::unique_ptr<EventDrivenThread> startThread(double tickInterval)
    {
        auto thread = EventDrivenThread::create("test events", base::core::Thread::NORMAL, mClock.function());
        thread->setTickInterval(tickInterval);
        thread->addObjectManager(mCounter.get());
        thread->start();
        // The loop has taken its start time from the clock once it has run something.
        roundTrip(*thread);
        return thread;
    }
    /// Posts a runnable and returns after it ran; the loop is then busy or waiting again.
    static void roundTrip(EventDrivenThread& thread)
    {
        Semaphore ran;
        post(thread, [&ran] { ran.signal(); });
        ASSERT_TRUE(ran.wait(HANG_GUARD_SECONDS));
    }
    void awaitTick() { ASSERT_TRUE(mCounter->mTicked.wait(HANG_GUARD_SECONDS)); }

    test::ManualClock mClock;
    const SmartPtr<TickCounter> mCounter = new TickCounter();
};

TEST_F(EventDrivenThreadConcurrencyTest, PostedWorkRunsAtOnceAndTicksWaitForTheWholeInterval)
{
    const auto thread = startThread(0.015);

    // The clock stands still: were posted work to wait for a tick, these would never run.
    roundTrip(*thread);
    roundTrip(*thread);
    mClock.advance(milliseconds(14));
    roundTrip(*thread);
    EXPECT_EQ(mCounter->mTicks.load(), 0);

    mClock.advance(milliseconds(1));
    awaitTick();
    EXPECT_EQ(mCounter->mTicks.load(), 1);

    // The next interval is measured from the start of that tick.
    mClock.advance(milliseconds(10));
    roundTrip(*thread);
    EXPECT_EQ(mCounter->mTicks.load(), 1);
    mClock.advance(milliseconds(5));
    awaitTick();
    EXPECT_EQ(mCounter->mTicks.load(), 2);

    thread->quit();
}

TEST_F(EventDrivenThreadConcurrencyTest, WithoutIntervalTheLoopNeverTicks)
{
    const auto thread = startThread(0.0);
    mClock.advance(std::chrono::hours(1));
    roundTrip(*thread);
    roundTrip(*thread);
    thread->quit();
    EXPECT_EQ(mCounter->mTicks.load(), 0);
}

TEST_F(EventDrivenThreadConcurrencyTest, OnTheSteadyClockTicksComeAtMostOncePerInterval)
{
    auto thread = EventDrivenThread::create("test events", base::core::Thread::NORMAL);
    thread->setTickInterval(0.005);
    thread->addObjectManager(mCounter.get());
    const auto begin = std::chrono::steady_clock::now();
    thread->start();
    // Busy posting for a while: every post wakes the loop, and none may bring a tick forward.
    while (std::chrono::steady_clock::now() - begin < milliseconds(50)) {
        roundTrip(*thread);
    }
    thread->quit();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_LE(mCounter->mTicks.load(), elapsed / milliseconds(5) + 1);
}

TEST_F(EventDrivenThreadConcurrencyTest, QuitFromAnotherThreadWakesTheLoopAndReturnsAfterItEnded)
{
    const auto thread = startThread(0.0);
    roundTrip(*thread);
    EXPECT_FALSE(thread->isEventThread());

    std::atomic<bool> ranOnEventThread{false};
    post(*thread, [&] { ranOnEventThread.store(thread->isEventThread()); });
    thread->quit();
    EXPECT_TRUE(ranOnEventThread.load());

    // The runner is joined: a second quit posts nothing and returns at once.
    thread->quit();
}

TEST_F(EventDrivenThreadConcurrencyTest, PostsFromManyThreadsRunOnceEachInEachThreadsOrder)
{
    constexpr std::uint32_t PRODUCERS = 4;
    constexpr std::uint32_t COUNT = 20000;
    const auto thread = startThread(0.0);
    std::vector<std::uint32_t> received; // event thread only
    std::vector<std::thread> producers;
    for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&, producer] {
            for (std::uint32_t sequence = 0; sequence < COUNT; ++sequence) {
                post(*thread, [&received, value = producer << 24 | sequence] { received.push_back(value); });
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    thread->quit();

    ASSERT_EQ(received.size(), PRODUCERS * COUNT);
    std::vector<std::uint32_t> next(PRODUCERS, 0);
    for (const std::uint32_t value : received) {
        ASSERT_EQ(value & 0xFFFFFF, next[value >> 24]++);
    }
}

TEST_F(EventDrivenThreadConcurrencyTest, AfterTheLoopEndedEachPostDeletesOnlyItsOwnRunnable)
{
    // What a runnable holds (an action's manager, a client, a report's owner) is its poster's to let go of: a post
    // that deleted the runnables other threads posted meanwhile would drop their last references on its thread.
    constexpr std::uint32_t PRODUCERS = 4;
    constexpr std::uint32_t COUNT = 20000;
    const auto thread = startThread(0.0);
    thread->quit();
    struct Owned final : base::core::Runnable {
        Owned(std::atomic<std::uint32_t>& foreign) : mForeign(foreign) {}
        ~Owned() override
        {
            if (std::this_thread::get_id() != mPoster) {
                mForeign.fetch_add(1);
            }
        }
        void run() override {}
        std::atomic<std::uint32_t>& mForeign;
        const std::thread::id mPoster = std::this_thread::get_id();
    };
    std::atomic<std::uint32_t> foreign{0};
    std::vector<std::thread> producers;
    for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&] {
            for (std::uint32_t sequence = 0; sequence < COUNT; ++sequence) {
                thread->post(new Owned(foreign));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(foreign.load(), 0u);
}

} // namespace
} // namespace orrery::core
