/*
 * Exercises the media queue in its two states. While it is stopped, a posted job runs inside the
 * post on the caller's thread; while it is running, one queue thread runs the jobs, then updates
 * the items, then the statistics. Time comes from clocks that the tests set by hand, and threads
 * meet through latches, joins and counters. Variables that jobs write without atomics are read
 * only after a drain, a stop or an inline post.
 */
#include "engine/media/MediaQueue.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace engine::tests {
namespace {

/// Clocks that move only when the test says so.
class SettableClock final : public MediaQueueClock {
public:
    std::int64_t getMonotonicMs() const override { return mMonotonicMs.load(); }
    std::int64_t getWallClockMs() const override { return mWallClockMs.load(); }

    // Atomic because the queue thread may read a clock while the test moves it. The two start
    // values lie far apart, so a result shows which clock was used.
    std::atomic<std::int64_t> mMonotonicMs{1000};
    std::atomic<std::int64_t> mWallClockMs{1700000000000};
};

/// Runs a function.
class FunctionJob final : public MediaQueueJob {
public:
    explicit FunctionJob(std::function<void()> body) : mBody(std::move(body)) {}
    void run() override { mBody(); }

private:
    std::function<void()> mBody;
};

std::unique_ptr<MediaQueueJob> job(std::function<void()> body)
{
    return std::make_unique<FunctionJob>(std::move(body));
}

/// Whether another thread finds the media lock taken.
bool lockedElsewhere(MediaQueue& queue)
{
    bool taken = false;
    // The attempt comes from a second thread, so the answer does not depend on how the lock treats
    // a thread that already holds it.
    std::thread probe([&] {
        taken = !queue.getLock().tryLock();
        // A successful attempt has taken the lock and must give it back, or the queue would stay
        // blocked.
        if (!taken) {
            queue.getLock().unlock();
        }
    });
    probe.join();
    return taken;
}

TEST(MediaQueueStatisticsTest, TheCountdownsFallOncePerPeriodOfMoreThan200Ms)
{
    MediaQueueStatistics statistics(0);
    statistics.reportReadUnderrun();
    statistics.reportWriteOverrun();
    EXPECT_EQ(statistics.getReadUnderrunCountdown(), 5);
    statistics.update(200);
    EXPECT_EQ(statistics.getReadUnderrunCountdown(), 5) << "exactly 200 ms is not more";
    // Counting restarts at 0, not 200: the update at 200 ended no period, so the one at 201 is
    // still measured from the start.
    std::int64_t now = 0;
    for (int period = 1; period <= 6; ++period) {
        now += 201;
        statistics.update(now);
        // The values run 4, 3, 2, 1, 0, and the sixth period shows that the countdown stays at 0.
        EXPECT_EQ(statistics.getReadUnderrunCountdown(), std::max(0, 5 - period)) << period;
        EXPECT_EQ(statistics.getWriteOverrunCountdown(), std::max(0, 5 - period)) << period;
    }
}

TEST(MediaQueueStatisticsTest, ThroughputIsPublishedPerPeriodAndMemoryFollowsTheBlocks)
{
    MediaQueueStatistics statistics(0);
    statistics.addLoadedBlock(2);
    statistics.addLoadedBlock(1);
    EXPECT_EQ(statistics.getMemoryInUse(), 3 * 65536 * 4);
    EXPECT_EQ(statistics.getThroughput(), 0) << "published only when the period ends";
    statistics.update(201);
    // The three units make 393216, and the integer division by 5 gives 78643.
    EXPECT_EQ(statistics.getThroughput(), 3 * 131072 / 5);
    statistics.update(402);
    EXPECT_EQ(statistics.getThroughput(), 0) << "nothing loaded in the second period";
    statistics.removeFreedBlock(2, 65536);
    // Removing 2 of the 3 units leaves 262144 of the 786432 in use.
    EXPECT_EQ(statistics.getMemoryInUse(), 65536 * 4);
}

TEST(MediaQueueInlineConcurrencyTest, AJobPostedWhileTheQueueIsStoppedRunsAtOnceUnderTheLock)
{
    SettableClock clock;
    MediaQueue queue(clock);
    std::thread::id ranOn;
    bool locked = false;
    // The queue was never started, so the job has finished when the post returns and the locals
    // can be read without waiting.
    queue.postJob(job([&] {
        ranOn = std::this_thread::get_id();
        locked = lockedElsewhere(queue);
    }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(locked);
    EXPECT_FALSE(lockedElsewhere(queue)) << "released afterwards";
}

TEST(MediaQueueTest, AFailingJobIsReportedAndTheNextOneRuns)
{
    SettableClock clock;
    MediaQueue queue(clock);
    bool ran = false;
    testing::internal::CaptureStdout();
    // Both kinds of exception must be caught inside the post: one that escaped would end the test
    // before the next job. Running inline also means that the output is complete when it is
    // collected.
    queue.postJob(job([] { throw base::core::IOException("Disk full"); }));
    queue.postJob(job([] { throw std::runtime_error("not ours"); }));
    queue.postJob(job([&] { ran = true; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MediaQueue exception:Disk full\nUnknown MediaQueue exception.\n");
    EXPECT_TRUE(ran);
}

TEST(MediaQueueTest, StoppingAQueueThatIsNotRunningDoesNothing)
{
    SettableClock clock;
    MediaQueue queue(clock);
    queue.setRunning(false);
    EXPECT_FALSE(queue.isRunning());
}

/// A queue whose thread runs; the test waits for jobs through latches, never for time.
class MediaQueueConcurrencyTest : public testing::Test {
protected:
    MediaQueueConcurrencyTest() { mQueue.setRunning(true); }

    /// Returns after the thread has run every job posted before.
    void drain()
    {
        // Jobs of one poster run in order, so the latch opens after those posted earlier. The pass
        // that ran them may still be going on when the wait returns.
        std::latch done(1);
        mQueue.postJob(job([&] { done.count_down(); }));
        mQueue.signal();
        done.wait();
    }

    // Declared before the queue, so that the clock is built first and destroyed last.
    SettableClock mClock;
    MediaQueue mQueue{mClock};
};

TEST_F(MediaQueueConcurrencyTest, JobsRunOnOneQueueThreadUnderTheLock)
{
    // The fixture has already started the queue; this repeated start must change nothing.
    mQueue.setRunning(true);
    std::vector<std::thread::id> threads;
    bool locked = false;
    for (int i = 0; i < 3; ++i) {
        mQueue.postJob(job([&] { threads.push_back(std::this_thread::get_id()); }));
        drain();
    }
    mQueue.postJob(job([&] { locked = lockedElsewhere(mQueue); }));
    drain();
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]) << "a second start makes no second thread";
    EXPECT_EQ(threads[2], threads[0]);
    EXPECT_TRUE(locked);
}

TEST_F(MediaQueueConcurrencyTest, EachProducersJobsRunInTheOrderPosted)
{
    constexpr std::uint32_t PRODUCERS = 4;
    constexpr std::uint32_t COUNT = 2000;
    std::vector<std::uint32_t> seen; // written by the queue thread only, under the lock
    std::vector<std::thread> producers;
    for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&, producer] {
            for (std::uint32_t sequence = 0; sequence < COUNT; ++sequence) {
                // The producer sits above bit 24 and the sequence below it: producer 3 with
                // sequence 5 gives 0x03000005. Sequences stay under 2000, so the two never
                // overlap.
                mQueue.postJob(job([&seen, value = producer << 24 | sequence] { seen.push_back(value); }));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    mQueue.setRunning(false); // runs what the thread had not reached

    ASSERT_EQ(seen.size(), PRODUCERS * COUNT);
    // Starting at -1 makes 0 the first sequence expected. Jobs of different producers may
    // interleave freely; only a gap or a swap within one producer fails.
    std::vector<std::int64_t> last(PRODUCERS, -1);
    for (const std::uint32_t value : seen) {
        const std::uint32_t producer = value >> 24;
        ASSERT_EQ(static_cast<std::int64_t>(value & 0xFFFFFF), last[producer] + 1) << "producer " << producer;
        last[producer] = value & 0xFFFFFF;
    }
}

/// Counts its updates and keeps the time of the latest.
class CountingItem final : public MediaQueueItem {
public:
    void update(std::int64_t timeMs) override
    {
        // A plain field, so a test reads it only after the queue thread has stopped; the counter
        // is atomic because it is polled while the thread runs.
        mLastTimeMs = timeMs;
        ++mUpdates;
    }

    std::int64_t mLastTimeMs = 0;
    std::atomic<int> mUpdates{0};
};

TEST_F(MediaQueueConcurrencyTest, EveryPassUpdatesTheItemsWithTheWallClock)
{
    CountingItem item;
    // Adding the item from a job puts the change on the queue thread, under the lock.
    mQueue.postJob(job([&] { mQueue.addItem(item); }));
    drain();
    drain();
    // Stopping lets the test read the plain time field, and ends the updates before the local item
    // goes out of scope.
    mQueue.setRunning(false);
    EXPECT_GE(item.mUpdates.load(), 1);
    EXPECT_EQ(item.mLastTimeMs, mClock.mWallClockMs.load());
}

TEST_F(MediaQueueConcurrencyTest, TheThreadEndsStatisticsPeriodsOnTheMonotonicClock)
{
    CountingItem passes; // updated once per pass, after the jobs and before the statistics
    mQueue.postJob(job([&] { mQueue.addItem(passes); }));
    drain();
    mQueue.getStatistics().reportReadUnderrun();
    for (int period = 1; period <= 5; ++period) {
        mClock.mMonotonicMs += 201;
        // Every pass from now on sees the new time; once a later pass has begun, the one before has ended.
        const int seen = passes.mUpdates.load();
        // With seen at 7, update 8 belongs to a pass that reaches the statistics after the clock
        // has moved, and update 9 proves that this pass is over.
        while (passes.mUpdates.load() < seen + 2) {
            mQueue.signal();
            std::this_thread::yield();
        }
        // Further passes may run at the same clock value, but they must not lower the countdown
        // again.
        EXPECT_EQ(mQueue.getStatistics().getReadUnderrunCountdown(), 5 - period) << period;
    }
    mQueue.setRunning(false);
}

TEST(MediaQueueStopConcurrencyTest, AJobPostedWhileTheQueueStopsNeverWaitsForTheNextStart)
{
    constexpr int POSTERS = 4;
    constexpr int STOPS = 1000;
    SettableClock clock;
    // The stop has to meet a post at an unlucky moment, so the race is repeated many times with a
    // fresh queue.
    for (int stop = 0; stop < STOPS; ++stop) {
        std::atomic<bool> stopped{false};
        std::atomic<int> posted{0};
        std::atomic<int> ran{0};
        MediaQueue queue(clock);
        queue.setRunning(true);
        std::vector<std::thread> posters;
        for (int poster = 0; poster < POSTERS; ++poster) {
            posters.emplace_back([&] {
                // Posting on past the stop: a post that met it must not leave its job for a start that never comes.
                for (int after = 0; after < 2;) {
                    queue.postJob(job([&ran] { ++ran; }));
                    ++posted;
                    // The flag is read after the post, so the first post counted may have begun
                    // before the stop; the second surely comes after it.
                    after += stopped.load() ? 1 : 0;
                }
            });
        }
        queue.setRunning(false);
        stopped.store(true);
        for (std::thread& poster : posters) {
            poster.join();
        }
        // With the posters joined, each job must have run, whether on the queue thread, during the
        // stop or inline.
        ASSERT_EQ(ran.load(), posted.load()) << "stop " << stop;
    }
}

TEST_F(MediaQueueConcurrencyTest, AfterStoppingJobsRunInlineAgain)
{
    mQueue.setRunning(false);
    EXPECT_FALSE(mQueue.isRunning());
    std::thread::id ranOn;
    mQueue.postJob(job([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

} // namespace
} // namespace engine::tests
