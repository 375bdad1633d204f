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

/// The audio thread of a test: block after block of 64 frames at 48 kHz, after every entry's time so that each
/// block takes all that was written, until finish(). It counts its blocks, the blocks whose estimate was not
/// finite, and its heap calls.
class AudioThread {
public:
    explicit AudioThread(Node& node) : mNode(node) {}

    /// Runs before(), then the node's block while it has an input, as the graph runs only an active node.
    template <typename Before>
    void start(Before before)
    {
        mThread = std::thread([this, before] {
            engine::Context context;
            context.sampleRate = 48000.0;
            context.inverseSampleRate = 1.0 / 48000.0;
            context.blockFrames = 64;
            context.callbackFrames = 64;
            context.blockTimeNs = std::int64_t{1} << 60;
            const engine::tests::AllocationCounter counter;
            while (!mStop.load(std::memory_order_acquire)) {
                before();
                if (mNode.hasActiveInput()) {
                    mNode.processf(&context);
                    if (!std::isfinite(mNode.getTempoEstimate()) || !std::isfinite(mNode.getTempoPerSample()[63])) {
                        mBad.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                mBlocks.fetch_add(1, std::memory_order_release);   // pairs with the provider's acquire
            }
            mAllocations = counter.getCount();
        });
    }
    /// Until count blocks more have begun and ended.
    void waitForBlocks(std::int64_t count) const
    {
        const std::int64_t seen = mBlocks.load(std::memory_order_acquire);
        while (mBlocks.load(std::memory_order_acquire) < seen + count) {
            std::this_thread::yield();
        }
    }
    void finish()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
        EXPECT_EQ(mBad.load(), 0);
        EXPECT_EQ(mAllocations, 0u);
    }

private:
    Node& mNode;
    std::atomic<bool> mStop{false};
    std::atomic<std::int64_t> mBlocks{0};
    std::atomic<int> mBad{0};
    std::size_t mAllocations = 0;
    std::thread mThread;
};

TEST(MidiClockConcurrencyTest, ClocksAtFullRateAreEachCountedOnceWhileTheFollowerRuns)
{
    Node::TransportRing transport;
    Node::ClockRing clock;
    Node node(nullptr);
    node.useRings(&transport, &clock);
    AudioThread audio(node);
    audio.start([] {});

    // The follower's first block skips what its source wrote before: the provider starts after it. Then at most a
    // ring's worth between two blocks of the reader, which takes them all.
    audio.waitForBlocks(1);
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
        audio.waitForBlocks(2);
    }
    audio.waitForBlocks(2);
    audio.finish();

    // No start came: the count runs from the node's creation.
    EXPECT_EQ(node.getTickCount(), CLOCKS);
    EXPECT_EQ(node.getRunState(), Node::STOPPED);
}

// The front end switches the follower between two inputs and none while a provider thread fills both inputs'
// rings: the switch is applied between blocks on the audio thread, as the node manager applies a source message,
// and a round's clocks go out only once the switch's first block ran. Each input's clocks count only while it is
// the source: what it wrote while another was read is skipped at its next first block, never counted late, and
// the clocks of the rounds with a source are counted once each.
TEST(MidiClockConcurrencyTest, SwitchedSourcesCountTheirOwnClocksOnlyWhileSelected)
{
    struct Input {
        Node::TransportRing transport;
        Node::ClockRing clock;
    };
    Input inputs[2];
    constexpr int ROUNDS = 1201;
    // Below a clock ring's size across the two rounds an input waits unread.
    constexpr int PER_ROUND = 100;
    // Rounds in turn: the first input, the second, none; the last round reads the first.
    const auto sourceOfRound = [](int round) { return round % 3 == 2 ? -1 : round % 3; };

    Node node(nullptr);
    std::atomic<int> wanted{-2};
    std::atomic<int> applied{-2};   // the source whose first block has run
    AudioThread audio(node);
    int current = -2;
    audio.start([&] {
        // Published at the next step: the block after a switch has run by then.
        applied.store(current, std::memory_order_release);
        const int target = wanted.load(std::memory_order_acquire);
        if (target != current) {
            // What choosing the process function does with a source whose input is open, or with none.
            node.setSource(nullptr);
            node.useRings(target < 0 ? nullptr : &inputs[target].transport,
                          target < 0 ? nullptr : &inputs[target].clock);
            current = target;
        }
    });

    std::int64_t time = 0;
    int selectedRounds = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const int source = sourceOfRound(round);
        wanted.store(source, std::memory_order_release);
        while (applied.load(std::memory_order_acquire) != source) {
            std::this_thread::yield();
        }
        selectedRounds += source >= 0 ? 1 : 0;
        // Both inputs at full rate, the selected one and the other alike.
        for (int k = 0; k < PER_ROUND; ++k) {
            time += SPACING_NS;
            for (Input& input : inputs) {
                input.clock.write({MidiTransportEvent::CLOCK, 0, time});
            }
            if (k == PER_ROUND / 2 || k == PER_ROUND - 1) {
                const auto kind = k == PER_ROUND - 1 ? MidiTransportEvent::STOP : MidiTransportEvent::CONTINUE;
                for (Input& input : inputs) {
                    input.transport.write({kind, 0, time});
                }
            }
        }
        // The second block from here began after the writes: it takes every one of the selected input.
        audio.waitForBlocks(2);
    }
    audio.finish();

    EXPECT_EQ(node.getTickCount(), PER_ROUND * selectedRounds);
    EXPECT_EQ(node.getRunState(), Node::STOPPED);
    std::int32_t first = 0;
    EXPECT_EQ(inputs[0].clock.unread(first), 0) << "the last source's clocks were all taken";
    EXPECT_EQ(inputs[1].clock.unread(first), 2 * PER_ROUND) << "the other's wait for its next first block";
}

} // namespace
} // namespace kst::core
