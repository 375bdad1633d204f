// The MIDI clock follower over scripted rings and blocks: clocks at 100 beats a minute bring the four filter
// stages, exactly as a plain model of them in the test, to 100 within their time constant, and the output tempo
// with them; a start after a pause begins afresh from the estimate and marks its frame; stop, and a song position
// taken only while stopped; clocks at or before the last one's time, and entries of other kinds, change nothing.
// The audio thread allocates nothing.
#include "engine/transport/MidiClockSlaveComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace kst::core {
namespace {

using engine::MidiTransportEvent;
using Node = MidiClockSlaveComponentNode;
constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 256;
constexpr std::int64_t BLOCK_NS = 5'333'333;   // 256 frames at 48 kHz, truncated as the node divides
constexpr std::int64_t START_NS = 10'000'000'000;

/// The four stages as the rules state them, for clocks dt seconds apart.
struct FilterModel {
    double smoothness;
    double stages[4] = {110.0, 110.0, 110.0, 110.0};

    double tick(double dt)
    {
        const double a = dt / (dt + std::exp2(4.0 * smoothness) / (16.0 * std::numbers::pi));
        double input = 2.5 / dt;
        for (double& stage : stages) {
            stage = (1.0 - a) * stage + a * input;
            input = stage;
        }
        return stages[3];
    }
};

struct Rig {
    explicit Rig(double smoothness = 0.5) : node(nullptr)
    {
        node.setSmoothness(smoothness);
        node.useRings(&transport, &clock);
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
        context.callbackFrames = FRAMES;
        context.blockTimeNs = START_NS;
    }

    /// The host time of frame k of the next block.
    std::int64_t timeOf(std::int64_t k) const { return context.blockTimeNs + k * 1'000'000'000 / 48000; }
    void block()
    {
        const engine::tests::AllocationCounter counter;
        node.processf(&context);
        allocations += counter.getCount();
        context.blockTimeNs += BLOCK_NS;
    }
    void tick(std::int64_t time) { clock.write({MidiTransportEvent::CLOCK, 0, time}); }
    void state(std::int32_t kind, std::int64_t time, std::uint16_t value = 0) { transport.write({kind, value, time}); }

    /// Clocks every spacing ns from the next block on for seconds, blocks run as they fall due.
    void clocksFor(double seconds, std::int64_t spacing, FilterModel* model = nullptr)
    {
        const std::int64_t end = context.blockTimeNs + static_cast<std::int64_t>(seconds * 1e9);
        std::int64_t next = context.blockTimeNs;
        bool first = true;
        while (context.blockTimeNs < end) {
            while (next < context.blockTimeNs + BLOCK_NS) {
                tick(next);
                if (model != nullptr && !first) {
                    model->tick(static_cast<double>(spacing) / 1e9);
                }
                first = false;
                next += spacing;
            }
            block();
        }
    }

    Node::TransportRing transport;
    Node::ClockRing clock;
    Node node;
    engine::Context context;
    std::size_t allocations = 0;
};

constexpr std::int64_t AT_100_BPM = 25'000'000;   // 60 / (100 × 24) s

TEST(MidiClockSlaveComponentNodeTest, ClocksAt100BpmConvergeWithinTheTimeConstant)
{
    for (const double smoothness : {0.0, 1.0}) {
        SCOPED_TRACE(smoothness);
        Rig rig(smoothness);
        const double constant = std::exp2(4.0 * smoothness) / (16.0 * std::numbers::pi);
        // From a start at the estimate, four stages in a row settle within about a dozen time constants; the
        // output tempo follows.
        rig.state(MidiTransportEvent::START, rig.timeOf(0));
        rig.clocksFor(12.0 * constant + 0.5, AT_100_BPM);
        EXPECT_NEAR(rig.node.getTempoEstimate(), 100.0, 0.05);
        EXPECT_NEAR(rig.node.getTempoPerSample()[FRAMES - 1], 100.0, 2.0);
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(MidiClockSlaveComponentNodeTest, EachClockUpdatesTheStagesAsThePlainModel)
{
    Rig rig(0.5);
    FilterModel model{0.5};
    // A start resynchronises: the last clock is put 2.5 / 110 s before it, the stages at the estimate, 110.
    const std::int64_t start = rig.timeOf(0);
    rig.state(MidiTransportEvent::START, start);
    rig.block();
    std::int64_t last = start - static_cast<std::int64_t>(2.5 / 110.0 * 1e9);
    std::int64_t time = rig.context.blockTimeNs;
    for (int k = 0; k < 40; ++k) {
        time += AT_100_BPM + (k % 3) * 1'000'000;
        rig.tick(time);
        while (rig.context.blockTimeNs <= time) {
            rig.block();
        }
        EXPECT_NEAR(rig.node.getTempoEstimate(), model.tick(static_cast<double>(time - last) / 1e9), 1e-9) << k;
        last = time;
    }
}

TEST(MidiClockSlaveComponentNodeTest, AStartAfterAPauseBeginsFromTheEstimateAndMarksItsFrame)
{
    Rig rig(0.0);
    rig.state(MidiTransportEvent::START, rig.timeOf(0));
    rig.clocksFor(1.0, AT_100_BPM);
    const double estimate = rig.node.getTempoEstimate();
    ASSERT_NEAR(estimate, 100.0, 0.05);
    // Half a second without clocks, then a start at frame 100 of a block and a clock one spacing of the estimate
    // after it: the instant tempo is the estimate, which stands.
    for (int k = 0; k < 94; ++k) {
        rig.block();
    }
    // The nanosecond after frame 100's time, truncated as the node computes it.
    const std::int64_t start = rig.timeOf(100) + 1;
    rig.state(MidiTransportEvent::START, start);
    rig.block();
    EXPECT_EQ(rig.node.getRunState(), Node::STARTED);
    EXPECT_EQ(rig.node.getStartFrame(), 100u);
    EXPECT_FALSE(rig.node.isContinuing());
    rig.tick(start);
    rig.block();
    EXPECT_NEAR(rig.node.getTempoEstimate(), estimate, 1e-6);

    rig.state(MidiTransportEvent::STOP, rig.timeOf(3));
    rig.block();
    EXPECT_EQ(rig.node.getRunState(), Node::STOPPED);
    rig.state(MidiTransportEvent::SONG_POSITION, rig.timeOf(1), 64);
    rig.block();
    ASSERT_TRUE(rig.node.hasNewSongPosition());
    EXPECT_EQ(rig.node.getSongPosition(), 16.0);
    rig.node.clearNewSongPosition();
    rig.state(MidiTransportEvent::CONTINUE, rig.timeOf(1));
    rig.state(MidiTransportEvent::SONG_POSITION, rig.timeOf(2), 8);
    rig.block();
    EXPECT_TRUE(rig.node.isContinuing());
    EXPECT_FALSE(rig.node.hasNewSongPosition()) << "a song position only while stopped";
}

TEST(MidiClockSlaveComponentNodeTest, EqualOrBackwardClocksAndOtherKindsLeaveEverythingFinite)
{
    Rig rig(0.5);
    rig.clocksFor(0.5, AT_100_BPM);
    const double estimate = rig.node.getTempoEstimate();
    const std::int64_t time = rig.timeOf(10);
    rig.tick(time);
    rig.tick(time);
    rig.tick(time - 1'000'000);
    rig.clock.write({MidiTransportEvent::STOP, 0, time});
    rig.state(9, time);
    rig.block();
    EXPECT_TRUE(std::isfinite(rig.node.getTempoEstimate()));
    EXPECT_NE(rig.node.getTempoEstimate(), estimate);   // the first of them is a clock like any other
    EXPECT_EQ(rig.node.getRunState(), Node::STOPPED);
    for (std::uint32_t k = 0; k < FRAMES; ++k) {
        ASSERT_TRUE(std::isfinite(rig.node.getTempoPerSample()[k])) << k;
    }
}

TEST(MidiClockSlaveComponentNodeTest, OffsetsAndSmoothnessThatAreNoNumbersCountAsTheirDefaults)
{
    Node node(nullptr);
    engine::Arguments offset;
    offset.addDouble(std::nan(""));
    node.handleMessage(Node::OFFSET_MESSAGE, &offset);
    engine::Arguments smoothness;
    smoothness.addDouble(INFINITY);
    node.handleMessage(Node::SMOOTHNESS_MESSAGE, &smoothness);
    // Without a source or rings it chooses nothing and stays inactive.
    EXPECT_TRUE(node.chooseProcessFunc(nullptr).isNull());
    EXPECT_FALSE(node.hasActiveInput());
    Rig rig;
    rig.node.handleMessage(Node::OFFSET_MESSAGE, &offset);
    rig.node.handleMessage(Node::SMOOTHNESS_MESSAGE, &smoothness);
    rig.clocksFor(1.0, AT_100_BPM);
    EXPECT_NEAR(rig.node.getTempoEstimate(), 100.0, 0.5);
    EXPECT_TRUE(std::isfinite(rig.node.getOutputPosition()));
}

} // namespace
} // namespace kst::core
