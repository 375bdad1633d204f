/*
 * Four threads queue immediate, timed and system-exclusive messages at once, and the log behind
 * the queue is then checked for completeness and order. Each message carries its producer and
 * sequence, in its 32 bits or in its bytes, so the check can tell whose it is. The stepped clock
 * holds the timed messages back until all producers are done. A second test sends one message at a
 * time with random pauses, to hit the moments when the queue thread goes to sleep.
 */
#include "engine/midi/MidiOutputQueue.h"

#include "base/core/ThreadSanitizer.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/tests/MidiOutputTestSupport.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace {

using engine::testing::Received;
using engine::testing::SteppedClock;

constexpr std::int32_t PRODUCERS = 4;
// Must be even, since the final checks expect the next immediate sequence to end at COUNT (4998 +
// 2) and half the messages to be timed. It must also fit the 20 bits that short messages give the
// sequence.
constexpr std::int32_t COUNT = 5000;
constexpr std::int64_t NOW = SteppedClock::START;
constexpr std::int64_t FIRST_TIMED = NOW + 1000000;

/// Even sequences go out now; odd ones at one of 50 times a microsecond apart, so that many share a time.
std::int64_t timeOf(std::int32_t producer, std::int32_t sequence)
{
    // Producer 1, sequence 3: 3 * 7919 + 1 = 23758, remainder 8, so the message is due 8000 ns
    // after FIRST_TIMED. Sequences for system-exclusive messages end in 3 and are odd, so those
    // messages are all timed.
    return sequence % 2 == 0 ? 0 : FIRST_TIMED + ((sequence * 7919 + producer) % 50) * 1000;
}

/// Every tenth message is system exclusive and carries its producer and sequence in its bytes.
bool isSysex(std::int32_t sequence) { return sequence % 10 == 3; }

struct Id {
    std::int32_t producer;
    std::int32_t sequence;
};

// Undoes the two encodings. Short message 0x100006 is producer 1, sequence 6. For sequence 4993
// the three 7-bit bytes are 0, 39 and 1, and 39 * 128 + 1 = 4993.
Id idOf(const Received& received)
{
    if (received.bytes.empty()) {
        return {received.message >> 20, received.message & 0xFFFFF};
    }
    const auto& b = received.bytes;
    return {b[1], b[2] << 14 | b[3] << 7 | b[4]};
}

/// A queue in front of an open recording target, on a stepped mClock.
class MidiOutputQueueConcurrencyTest : public ::testing::Test {
protected:
    static std::unique_ptr<engine::testing::RecordingOutput> openTarget(engine::MidiSystem::MidiApi& api,
                                                                        engine::testing::ReceivedLog& log)
    {
        auto target = std::make_unique<engine::testing::RecordingOutput>(api, log);
        target->open({});
        return target;
    }

    engine::MidiSystem::DummyMidiApi mApi;
    engine::testing::ReceivedLog mLog;
    SteppedClock mClock;
    // Declared last because the queue and its target use the three members above: they are built
    // before it and destroyed after it.
    engine::MidiSystem::MidiOutputQueue mQueue{openTarget(mApi, mLog), mClock};
};

TEST_F(MidiOutputQueueConcurrencyTest, FourProducersAreDeliveredOnceInTimeAndQueueOrder)
{
    std::vector<std::thread> producers;
    for (std::int32_t producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([this, producer] {
            for (std::int32_t sequence = 0; sequence < COUNT; ++sequence) {
                const std::int64_t time = timeOf(producer, sequence);
                if (isSysex(sequence)) {
                    const std::vector<std::uint8_t> bytes = {
                        0xF0, static_cast<std::uint8_t>(producer), static_cast<std::uint8_t>(sequence >> 14 & 0x7F),
                        static_cast<std::uint8_t>(sequence >> 7 & 0x7F), static_cast<std::uint8_t>(sequence & 0x7F),
                        0xF7};
                    // The length of 6 leaves out the extra zero byte that poolSysex puts behind
                    // the data.
                    mQueue.sendSysex(engine::testing::poolSysex(bytes), 6, time);
                } else {
                    mQueue.sendShortMessage(producer << 20 | sequence, time);
                }
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    // Some message is due at exactly FIRST_TIMED, which the wait needs: producer 1, sequence 21
    // gives 166300, remainder 0.
    ASSERT_TRUE(mClock.awaitSleeping(FIRST_TIMED)) << "every message taken, the timed ones waiting";
    // One second, far beyond the last due time of 1 ms + 49 us after the start, so the timed
    // messages all fall due together.
    mClock.advance(1000000000);
    ASSERT_TRUE(mLog.awaitCount(PRODUCERS * COUNT));
    engine::testing::captureOutput([&] { mQueue.close(); });

    std::vector<Received> received = mLog.take();
    // The extra entry is the target's close, which must come after the messages.
    ASSERT_EQ(received.size(), PRODUCERS * COUNT + 1u);
    EXPECT_TRUE(received.back().isClose);
    received.pop_back();
    std::int32_t nextImmediate[PRODUCERS] = {}; // by producer: its next immediate sequence
    std::int32_t timedCount[PRODUCERS] = {};
    std::int64_t lastTimed = 0;
    std::map<std::int32_t, std::int32_t> lastAtTime; // by producer: sequence of its last message at lastTimed
    for (const Received& r : received) {
        const Id id = idOf(r);
        ASSERT_TRUE(id.producer >= 0 && id.producer < PRODUCERS && id.sequence < COUNT);
        const bool timed = r.time >= NOW;
        EXPECT_EQ(r.time, timed ? timeOf(id.producer, id.sequence) : r.time);
        EXPECT_EQ(r.bytes.empty(), !isSysex(id.sequence));
        if (!timed) {
            // Immediate messages keep their producer's order.
            EXPECT_EQ(id.sequence, nextImmediate[id.producer]);
            // A producer's immediate messages are its even sequences, so a gap or a repeat shows
            // up at its next message.
            nextImmediate[id.producer] = id.sequence + 2;
            continue;
        }
        ASSERT_GE(r.time, lastTimed) << "timed messages in time order";
        if (r.time != lastTimed) {
            lastTimed = r.time;
            // Sequences are ordered only among messages with equal times; at a later time a
            // producer may well start again with a lower sequence.
            lastAtTime.clear();
        }
        const auto last = lastAtTime.find(id.producer);
        EXPECT_TRUE(last == lastAtTime.end() || last->second < id.sequence) << "equal times in queue order";
        lastAtTime[id.producer] = id.sequence;
        ++timedCount[id.producer];
    }
    for (std::int32_t producer = 0; producer < PRODUCERS; ++producer) {
        EXPECT_EQ(nextImmediate[producer], COUNT) << "each immediate message once";
        EXPECT_EQ(timedCount[producer], COUNT / 2) << "each timed message once";
    }
    EXPECT_EQ(mQueue.getInUseCount(), 0);
}

// Each message goes in while the thread may be polling, settling to sleep or asleep after the last one; a
// wake-up lost between the thread's last look and its sleep leaves a message undelivered.
TEST_F(MidiOutputQueueConcurrencyTest, AMessageQueuedAsTheThreadGoesToSleepWakesIt)
{
#ifdef BASE_CORE_THREAD_SANITIZER
    constexpr std::int32_t ROUNDS = 300;
#else
    constexpr std::int32_t ROUNDS = 3000;
#endif
    // A fixed seed gives the same pauses in each run.
    std::mt19937 random(50);
    std::uniform_int_distribution<int> pauses(0, 2000);
    for (std::int32_t i = 0; i < ROUNDS; ++i) {
        mQueue.sendShortMessage(i, 0);
        // The log is not emptied between rounds, so after message i it must hold i + 1 entries.
        ASSERT_TRUE(mLog.awaitCount(static_cast<std::size_t>(i) + 1)) << "message " << i << " waits";
        for (int pause = pauses(random); pause > 0; --pause) {
            _mm_pause();
        }
    }
    engine::testing::captureOutput([&] { mQueue.close(); });
}

} // namespace
