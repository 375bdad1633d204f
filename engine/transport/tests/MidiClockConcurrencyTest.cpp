// The MIDI clock follower's rings under load (TSan): a provider thread writes clocks and continue and stop
// messages as fast as the rings take them while an audio thread runs the follower block after block. The writer
// never waits for the reader; it only keeps below the rings' sizes, as a MIDI input at full rate does. Every
// clock written is counted once (none read twice, none lost), the run state follows the last state message, and
// the audio thread makes no heap call.
#include "engine/transport/MidiClockSlaveComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

namespace kst::core {
namespace {

using engine::MidiTransportEvent;
using Node = MidiClockSlaveComponentNode;
constexpr int CLOCKS = 200'000;
constexpr std::int64_t SPACING_NS = 25'000;

TEST(MidiClockConcurrencyTest, ClocksAtFullRateAreEachCountedOnceWhileTheFollowerRuns)
{
    Node::TransportRing transport;
    Node::ClockRing clock;
    Node node(nullptr);
    node.useRings(&transport, &clock);

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> blocks{0};
    std::atomic<int> bad{0};
    std::size_t allocations = 0;
    std::thread audio([&] {
        engine::Context context;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        context.blockFrames = 64;
        context.callbackFrames = 64;
        // Every entry's time lies before the block: each block takes all that was written.
        context.blockTimeNs = std::int64_t{1} << 60;
        const engine::tests::AllocationCounter counter;
        while (!stop.load(std::memory_order_acquire)) {
            node.processf(&context);
            if (!std::isfinite(node.getTempoEstimate()) || !std::isfinite(node.getTempoPerSample()[63])) {
                bad.fetch_add(1, std::memory_order_relaxed);
            }
            blocks.fetch_add(1, std::memory_order_release);   // pairs with the provider's acquire
        }
        allocations = counter.getCount();
    });

    // The follower's first block skips what its source wrote before: the provider starts after it. Then at most a
    // ring's worth between two blocks of the reader, which takes them all.
    while (blocks.load(std::memory_order_acquire) < 1) {
        std::this_thread::yield();
    }
    std::int64_t time = 0;
    int written = 0;
    while (written < CLOCKS) {
        for (int k = 0; k < 200 && written < CLOCKS; ++k) {
            time += SPACING_NS;
            clock.write({MidiTransportEvent::CLOCK, 0, time});
            ++written;
            if (written % 1000 == 0) {
                transport.write({written % 2000 == 0 ? MidiTransportEvent::STOP : MidiTransportEvent::CONTINUE, 0, time});
            }
        }
        // The second block from here began after the writes: it takes every one.
        const std::int64_t seen = blocks.load(std::memory_order_acquire);
        while (blocks.load(std::memory_order_acquire) < seen + 2) {
            std::this_thread::yield();
        }
    }
    const std::int64_t last = blocks.load(std::memory_order_acquire);
    while (blocks.load(std::memory_order_acquire) < last + 2) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    // No start came: the count runs from the node's creation.
    EXPECT_EQ(node.getTickCount(), CLOCKS);
    EXPECT_EQ(node.getRunState(), Node::STOPPED);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace kst::core
