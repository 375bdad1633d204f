/*
 * The tests put a queue in front of a recording target and a clock that moves only when told to,
 * then compare what the target received. The usual path is to queue messages, wait until the queue
 * thread sleeps until the earliest due time, step the clock and take the log. That wait matters,
 * because it shows that the thread has taken the messages before time moves. Other tests cover
 * closing with messages waiting, targets that are closed or refuse to open, and the records the
 * queue allocates and frees.
 */
#include "engine/midi/MidiOutputQueue.h"

#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/tests/MidiOutputTestSupport.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include "base/core/SpinWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::MidiProvider;
using engine::MidiSystem::MidiOutputQueue;
using engine::testing::captureOutput;
using engine::testing::Received;
using engine::testing::RecordingOutput;
using engine::testing::SteppedClock;
using Bytes = std::vector<std::uint8_t>;

// Times are in nanoseconds, as the clock counts them.
constexpr std::int64_t US = 1000;
constexpr std::int64_t MS = 1000 * US;
constexpr std::int64_t MINUTE = 60000 * MS;
constexpr std::int64_t NOW = SteppedClock::START;

/// The dummy API that knows the output port "Out", a log of what reaches the target and a stepped clock.
class MidiOutputQueueTest : public ::testing::Test {
protected:
    // The port has to be added before the update that makes the API take it in; the reported
    // changes are not needed.
    void SetUp() override
    {
        mApi.addPortName(false, "Out");
        engine::MidiSystem::PortList removed;
        engine::MidiSystem::PortList added;
        mApi.updatePorts(removed, added);
    }

    /// A queue in front of a recording target, open or closed; a closed one opens when the provider opens it
    /// unless it refuses.
    std::unique_ptr<MidiOutputQueue> makeQueue(bool open = true, bool opens = true)
    {
        auto target = std::make_unique<RecordingOutput>(mApi, mLog, opens);
        if (open) {
            target->open({});
        }
        return std::make_unique<MidiOutputQueue>(std::move(target), mClock);
    }

    // Leaves the caller's pointer null; anything printed while the queue goes away is captured and
    // dropped.
    static void destroy(std::unique_ptr<MidiOutputQueue>& queue)
    {
        captureOutput([&] { queue.reset(); });
    }

    // Empties the log. A close appears as -1, and a system-exclusive message as 0 because its
    // number is not set.
    std::vector<std::int32_t> takeMessages()
    {
        std::vector<std::int32_t> messages;
        for (const Received& received : mLog.take()) {
            messages.push_back(received.isClose ? -1 : received.message);
        }
        return messages;
    }

    engine::MidiSystem::DummyMidiApi mApi;
    engine::testing::ReceivedLog mLog;
    SteppedClock mClock;
};

TEST_F(MidiOutputQueueTest, MessagesReachTheTargetInTimeOrder)
{
    struct Message {
        std::int32_t message;
        std::int64_t time; // 0 = now
    };
    struct Case {
        const char* name;
        std::vector<Message> queued;
        std::vector<std::int32_t> delivered;
    };
    const Case cases[] = {
        {"earliest first", {{3, NOW + 3 * MS}, {1, NOW + 1 * MS}, {2, NOW + 2 * MS}}, {1, 2, 3}},
        {"equal times keep queue order", {{1, NOW + 2 * MS}, {2, NOW + 1 * MS}, {3, NOW + 1 * MS}}, {2, 3, 1}},
        {"time 0 goes first, in queue order", {{1, NOW + 1 * MS}, {2, 0}, {3, NOW + 2 * MS}, {4, 0}}, {2, 4, 1, 3}},
    };
    // The cases share one clock that is never set back, so the times of later cases move along
    // with it. In the second case NOW + 1 ms becomes NOW + 6 ms; unshifted it would already be
    // past.
    std::int64_t elapsed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = makeQueue();
        for (const Message& m : c.queued) {
            queue->sendShortMessage(m.message, m.time == 0 ? 0 : m.time + elapsed);
        }
        // Each case has its earliest timed message at 1 ms, so this is the deadline to expect in
        // all of them.
        ASSERT_TRUE(mClock.awaitSleeping(NOW + elapsed + 1 * MS)) << "all taken, the earliest timed one waiting";
        mClock.advance(5 * MS);
        elapsed += 5 * MS;
        ASSERT_TRUE(mLog.awaitCount(c.delivered.size()));
        EXPECT_EQ(takeMessages(), c.delivered);
        destroy(queue);
        // Drops the close entry, which would otherwise count towards the next case's messages.
        mLog.take();
    }
}

TEST_F(MidiOutputQueueTest, MessagesDueWithinTheWindowGoInThisPass)
{
    auto queue = makeQueue();
    queue->sendShortMessage(1, NOW + 50 * US);
    queue->sendShortMessage(2, NOW + 1 * MS);
    // The clock still stands at NOW, yet the message due in 50 us must already be out when the
    // thread sleeps. The one due in 1 ms must be the deadline, so it lies outside the window.
    ASSERT_TRUE(mClock.awaitSleeping(NOW + 1 * MS));
    EXPECT_EQ(takeMessages(), std::vector<std::int32_t>{1});
    mClock.advance(1 * MS);
    ASSERT_TRUE(mLog.awaitCount(1));
    EXPECT_EQ(mLog.take(), (std::vector<Received>{{2, NOW + 1 * MS, {}}}));
    destroy(queue);
}

// The clock is never stepped, so only the close can bring these messages out minutes early. They
// keep their own due times in the log, and the close entry comes last.
TEST_F(MidiOutputQueueTest, ClosingDeliversEverythingQueuedInOrderBeforeTheTargetCloses)
{
    auto queue = makeQueue();
    queue->sendShortMessage(2, NOW + 2 * MINUTE);
    queue->sendSysex(engine::testing::poolSysex({0xF0, 0x01, 0xF7}), 3, NOW + 3 * MINUTE);
    queue->sendShortMessage(1, NOW + 1 * MINUTE);
    ASSERT_TRUE(mClock.awaitSleeping(NOW + 1 * MINUTE));
    captureOutput([&] { queue->close(); });
    EXPECT_EQ(mLog.take(), (std::vector<Received>{{1, NOW + 1 * MINUTE, {}},
                                                  {2, NOW + 2 * MINUTE, {}},
                                                  {0, NOW + 3 * MINUTE, {0xF0, 0x01, 0xF7}},
                                                  {0, 0, {}, true}}));
    EXPECT_FALSE(queue->isOpen());
    EXPECT_EQ(queue->getInUseCount(), 0);
}

TEST_F(MidiOutputQueueTest, AClosedTargetDiscardsWhatFallsDue)
{
    auto queue = makeQueue();
    // Closes the target without a log entry, so the empty log at the end also shows that the queue
    // does not close it a second time.
    queue->getTarget().closeAfterError();
    queue->sendShortMessage(1, 0);
    queue->sendSysex(engine::testing::poolSysex(Bytes(300, 0x22)), 300, 0);
    // An empty message due in a minute: it is still waiting when the queue is destroyed and must
    // be discarded there too.
    queue->sendSysex(engine::testing::poolSysex({}), 0, NOW + 1 * MINUTE);
    destroy(queue);
    EXPECT_TRUE(mLog.take().empty());
}

TEST_F(MidiOutputQueueTest, ATargetThatDoesNotOpenIsReported)
{
    // The target starts closed and refuses to open, so the provider's attempt below has to end in
    // one error naming the port.
    auto queue = makeQueue(false, false);
    const std::string log = captureOutput([&] { MidiProvider::openOutput(*queue); });
    EXPECT_EQ(log, "Opening MIDI device: name: Out, osName: Out, isInput: false\n");
    EXPECT_FALSE(queue->isOpen());
    const auto errors = mApi.takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->getPortName(), "Out");
    EXPECT_FALSE(errors[0]->isInput());
    EXPECT_EQ(errors[0]->getMessage(), "Could not open target device");

    // Queued while closed: discarded when the queue goes.
    queue->sendSysex(engine::testing::poolSysex({0xF0, 0xF7}), 2, 0);
    destroy(queue);
    EXPECT_TRUE(mLog.take().empty());
}

TEST_F(MidiOutputQueueTest, RecordsBeyondTheFreeListAreFreedAfterUse)
{
    // Must exceed the free list's capacity, or no record would be left over to be freed.
    constexpr std::int32_t COUNT = 70000;
    auto queue = makeQueue();
    EXPECT_EQ(queue->getAllocatedCount(), MidiOutputQueue::PREALLOCATED);
    for (std::int32_t i = 0; i < COUNT; ++i) {
        queue->sendShortMessage(i, NOW + 1 * MS);
    }
    // A sleep seen here may be one the sender left between two of the producer's wake-ups, with messages still
    // in the ring: what it holds is waited for, not read once.
    ASSERT_TRUE(mClock.awaitSleeping(NOW + 1 * MS));
    // This wait runs on real time, since the stepped clock stands still; waiting for the count
    // shows that each message holds a record of its own.
    EXPECT_TRUE(
        base::core::spinUntil(std::chrono::seconds(10), [&] { return queue->getAllocatedCount() == COUNT; }));
    EXPECT_EQ(queue->getInUseCount(), COUNT);
    mClock.advance(1 * MS);
    ASSERT_TRUE(mLog.awaitCount(COUNT));
    captureOutput([&] { queue->close(); });
    const std::vector<std::int32_t> delivered = takeMessages();
    ASSERT_EQ(delivered.size(), COUNT + 1u);
    for (std::int32_t i = 0; i < COUNT; ++i) {
        // The messages share one due time, so they must come out in the order they were queued,
        // even across newly allocated records.
        ASSERT_EQ(delivered[static_cast<std::size_t>(i)], i);
    }
    // The returned records fill the free list to its capacity and the rest are freed, so the count
    // ends there and not at 70000.
    EXPECT_EQ(queue->getAllocatedCount(), MidiOutputQueue::FREE_LIST_CAPACITY);
    EXPECT_EQ(queue->getInUseCount(), 0);
    EXPECT_EQ(queue->getDroppedCount(), 0);
}

} // namespace
