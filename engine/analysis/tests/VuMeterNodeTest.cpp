/*
 * These tests drive a VU meter node block by block, outside any graph, and read back the record it
 * writes into plain local memory. A small harness owns the input outport, the helper node and the
 * meter; a test fills the input, runs blocks and compares the record with closed forms or exact
 * squares. Peaks and mean squares are powers, so an amplitude of 0.5 reads 0.25. Control goes in
 * two ways: the publishing flag through the helper node, other messages straight to the meter.
 * Sleep shows as a missing process function, and running a block then leaves the record as it was.
 */
#include "engine/analysis/AnalysisNodes.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kst::core::tests {
namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr float FLOOR = 1.1920929e-07f; // 2^-23

/// A meter reading its input from an outport of its own and writing a record in local memory, with the header
/// word in front of it.
class Meter {
public:
    // An inputChannels of 0 gives the input as many channels as the meter. The initialisers run in
    // the order the members are declared, so the helper exists before the meter that takes its
    // pointer.
    Meter(std::int32_t channels, std::uint32_t frames, std::uint32_t inputChannels = 0)
        : mFrames(frames),
          mInput(frames, inputChannels != 0 ? inputChannels : static_cast<std::uint32_t>(channels)),
          mHelper(new EngineSharedMemoryHelperNode(nullptr)),
          mNode(new VuMeterNode(nullptr, mHelper, channels))
    {
        // The record's address and the input are in place before publishing is switched on, so the
        // meter is ready to run when the constructor ends.
        mHelper->setSlotAddress(record());
        mNode->connectInport(0, &mInput);
        setPublishing(true);
    }

    VuMeterNode& node() { return *mNode; }
    EngineSharedMemoryHelperNode& helper() { return *mHelper; }
    engine::AudioOutport& input() { return mInput; }
    void* record() { return mMemory + 8; }

    void setPublishing(bool publishing)
    {
        // As the front end's flag arrives: at the helper node, which hands it to its owner.
        engine::Arguments flag;
        flag.addBool(publishing);
        mHelper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
    }
    void message(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        mNode->handleMessage(id, &arguments);
    }
    bool running() const { return !mNode->getProcessFunc().isNull(); }

    /// Fills the input, channel by channel, with value(channel, frame), per sample.
    void fill(const std::function<float(std::uint32_t, std::uint32_t)>& value)
    {
        // Samples are interleaved: with two channels, frame 3 of channel 1 lands at index 3 * 2 +
        // 1 = 7. The stride set at the end also undoes the 0 that a constant fill leaves behind.
        engine::AudioBuffer& buffer = *mInput.getBuffer();
        const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
        for (std::uint32_t f = 0; f < mFrames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                buffer.getSamples()[f * channels + c] = value(c, f);
            }
        }
        buffer.setStride(static_cast<std::int32_t>(channels));
    }
    /// A constant input: one frame of the given values, repeated over the first vector.
    void fillConstant(float channel0, float channel1)
    {
        // A stride of 0 marks the block as constant, so only the first vector needs values. In
        // stereo, even places take channel0 and odd ones channel1; in mono channel1 is ignored.
        engine::AudioBuffer& buffer = *mInput.getBuffer();
        const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
        for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
            buffer.getSamples()[k] = channels == 2 && k % 2 == 1 ? channel1 : channel0;
        }
        buffer.setStride(0);
    }

    /// One block, when the node has a process function.
    void run(bool displayTick = true)
    {
        // The context is built anew for each block, so whatever carries over from block to block
        // lives in the node or in its record.
        engine::Context context;
        context.blockFrames = mFrames;
        context.inverseBlockFrames = 1.0f / static_cast<float>(mFrames);
        context.sampleRate = SAMPLE_RATE;
        context.inverseSampleRate = 1.0 / SAMPLE_RATE;
        context.displayTick = displayTick;
        if (running()) {
            mNode->getProcessFunc()(&context);
        }
    }

    // Copies the bytes out instead of casting the pointer, because the byte array promises no
    // alignment for a Record.
    VuMeterNode::Record read() const
    {
        VuMeterNode::Record values;
        std::memcpy(&values, mMemory + 8, sizeof values);
        return values;
    }
    /// Marks the record so that a test sees whether the node wrote it.
    void scribble(float value)
    {
        // The hold gets the marker value too, and clip gets 7, so a test can tell which fields the
        // node has since written.
        const VuMeterNode::Record marked{{value, value}, {value, value}, 7, value};
        std::memcpy(mMemory + 8, &marked, sizeof marked);
    }

private:
    const std::uint32_t mFrames;
    // Declared before the node, as the record memory is, so both outlive it: members are destroyed
    // in reverse order, and the node has been given pointers to each.
    engine::AudioOutport mInput;
    // The front end's bytes; one past an aligned place, as its records may be.
    unsigned char mMemory[8 + sizeof(VuMeterNode::Record) + 1] = {};
    EngineSharedMemoryHelperNode* mHelper;
    std::unique_ptr<VuMeterNode> mNode;
};

void expectPower(float actual, double expected)
{
    // Expected values within 0.1 % of the floor are not checked at all, since float rounding may
    // put the result on either side of the cut to 0.
    if (expected <= FLOOR * 0.999) {
        EXPECT_EQ(actual, 0.0f) << "written 0 at or below 2^-23, closed form " << expected;
    } else if (expected > FLOOR * 1.001) {
        // The tolerance is relative because the powers fall through many decades: at 0.36 it is
        // 7.2e-5, and it shrinks with the expected value.
        EXPECT_NEAR(actual, expected, expected * 2e-4);
    }
}

TEST(VuMeterNodeTest, PeakAndMeanSquareFollowTheDecayAndOnePoleClosedForms)
{
    struct Case {
        std::int32_t channels;
        std::uint32_t frames;
    };
    for (const Case row : {Case{1, 256}, Case{1, 100}, Case{2, 256}, Case{2, 100}}) {
        SCOPED_TRACE(::testing::Message() << row.channels << " channels, " << row.frames << " frames");
        Meter meter(row.channels, row.frames);
        // d = 10^(-2.5 T): the peak power falls 25 dB per second, the mean square by d² per block.
        const double d = std::pow(10.0, -2.5 * row.frames / SAMPLE_RATE);
        // Channel 0 alternates 0.6 and -0.3 (peak 0.36, mean square 0.225); channel 1 half of it.
        const double gain[2] = {1.0, 0.25};
        // Half the amplitude is a quarter of the power: channel 1 peaks at 0.3, and 0.09 = 0.36 *
        // 0.25. That is the gain used for the expected values.
        const auto signal = [](std::uint32_t c, std::uint32_t f) {
            return (c == 0 ? 1.0f : 0.5f) * (f % 2 == 0 ? 0.6f : -0.3f);
        };
        const double blockPeak = 0.36;
        // The plain average of the two squares holds only for an even number of frames, so a new
        // row in the table needs an even block length.
        const double blockMeanSquare = (0.36 + 0.09) / 2.0;

        // A silent block goes first so that the mean square rises from 0. The constant-input test
        // expects a meter's very first block to show its full mean square at once, which would not
        // fit the factor 1 - d^(2k) used here.
        meter.fill([](std::uint32_t, std::uint32_t) { return 0.0f; });
        meter.run();
        constexpr int LOUD = 40;
        meter.fill(signal);
        for (int k = 1; k <= LOUD; ++k) {
            meter.run();
            const VuMeterNode::Record record = meter.read();
            for (int c = 0; c < row.channels; ++c) {
                expectPower(record.peak[c], blockPeak * gain[c]);
                expectPower(record.meanSquare[c], blockMeanSquare * gain[c] * (1.0 - std::pow(d, 2.0 * k)));
            }
        }
        const double meanSquareAtEnd = blockMeanSquare * (1.0 - std::pow(d, 2.0 * LOUD));
        meter.fill([](std::uint32_t, std::uint32_t) { return 0.0f; });
        // Blocks until the peak has decayed to the floor, plus three to spare. With 100 frames,
        // ln(0.36 / 2^-23) is about 14.92 and -ln d about 0.01199, which gives 1244.2, rounded up
        // to 1245, and so 1248 blocks.
        const int quiet = static_cast<int>(std::ceil(std::log(blockPeak / FLOOR) / -std::log(d))) + 3;
        for (int k = 1; k <= quiet; ++k) {
            meter.run();
            const VuMeterNode::Record record = meter.read();
            for (int c = 0; c < row.channels; ++c) {
                // Channel 1 starts a quarter as high and so reaches the floor earlier; expectPower
                // switches to expecting 0 for each channel by itself.
                expectPower(record.peak[c], blockPeak * gain[c] * std::pow(d, k));
                expectPower(record.meanSquare[c], meanSquareAtEnd * gain[c] * std::pow(d, 2.0 * k));
            }
            if (row.channels == 1) {
                EXPECT_EQ(record.peak[1], 0.0f);
                EXPECT_EQ(record.meanSquare[1], 0.0f);
            }
            EXPECT_EQ(record.clip, 0);
        }
        const VuMeterNode::Record silent = meter.read();
        EXPECT_EQ(silent.peak[0], 0.0f);
        EXPECT_FLOAT_EQ(silent.peakHold, 0.36f) << "the loudest block's peak, held";
        EXPECT_TRUE(meter.node().isSilent());
        EXPECT_TRUE(meter.running()) << "an active input keeps a silent meter running";
    }
}

TEST(VuMeterNodeTest, AFullScaleSineNeverClipsAndOneSampleAboveLightsTheFlagForFourPublications)
{
    Meter meter(1, 256);
    // The period of 64 frames divides the block, so repeating it gives an unbroken sine. Frame 16
    // hits the crest at 1.0, which must not count as clipping.
    meter.fill([](std::uint32_t, std::uint32_t f) {
        return static_cast<float>(std::sin(2.0 * M_PI * f / 64.0));
    });
    for (int k = 0; k < 20; ++k) {
        meter.run();
        EXPECT_EQ(meter.read().clip, 0);
    }
    EXPECT_FLOAT_EQ(meter.read().peak[0], 1.0f);

    meter.fill([](std::uint32_t, std::uint32_t f) { return f == 17 ? 1.01f : 0.5f; });
    meter.run();
    meter.fill([](std::uint32_t, std::uint32_t) { return 0.5f; });
    std::vector<std::int32_t> flags{meter.read().clip};
    for (int k = 0; k < 5; ++k) {
        meter.run();
        flags.push_back(meter.read().clip);
    }
    // The block with the loud sample and the three after it show the flag; the fifth publication
    // is the first without it.
    EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 0}));
}

TEST(VuMeterNodeTest, AConstantInputPublishesItsSquaresAndAConstantZeroAtRestPublishesNothing)
{
    Meter stereo(2, 256);
    stereo.fillConstant(0.5f, -0.25f);
    stereo.run();
    VuMeterNode::Record record = stereo.read();
    EXPECT_EQ(record.peak[0], 0.25f);
    EXPECT_EQ(record.meanSquare[0], 0.25f);
    EXPECT_EQ(record.peak[1], 0.0625f);
    EXPECT_EQ(record.meanSquare[1], 0.0625f);

    Meter mono(1, 100);
    mono.fillConstant(0.0f, 0.0f);
    // The marker is what shows that nothing was written, as a published silence would read 0
    // instead of 9.
    mono.scribble(9.0f);
    mono.run();
    EXPECT_EQ(mono.read().peak[0], 9.0f) << "at rest: nothing published";
    mono.fillConstant(-0.5f, 0.0f);
    mono.run();
    EXPECT_EQ(mono.read().peak[0], 0.25f);
    EXPECT_EQ(mono.read().peak[1], 0.0f);
}

TEST(VuMeterNodeTest, ANonFiniteSampleResetsTheMeterAndPublishesZeros)
{
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        Meter meter(2, 256);
        // A level above 1 first lights the clip flag and raises the hold to 1.5² = 2.25, so that
        // the reset has something to clear and something to keep.
        meter.fill([](std::uint32_t, std::uint32_t) { return 1.5f; });
        meter.run();
        ASSERT_EQ(meter.read().clip, 1);
        // One bad sample in channel 1 is enough to zero both channels.
        meter.fill([bad](std::uint32_t c, std::uint32_t f) { return c == 1 && f == 3 ? bad : 0.5f; });
        meter.run();
        const VuMeterNode::Record record = meter.read();
        EXPECT_EQ(record.peak[0], 0.0f);
        EXPECT_EQ(record.peak[1], 0.0f);
        EXPECT_EQ(record.meanSquare[0], 0.0f);
        EXPECT_EQ(record.meanSquare[1], 0.0f);
        EXPECT_EQ(record.clip, 0);
        EXPECT_FLOAT_EQ(record.peakHold, 2.25f) << "the hold is not lowered by a reset";

        meter.fill([](std::uint32_t, std::uint32_t) { return 0.5f; });
        meter.run();
        EXPECT_EQ(meter.read().peak[0], 0.25f) << "measures afresh: no infinite state left";
    }
}

TEST(VuMeterNodeTest, ThePeakHoldOnlyRisesUntilTheFrontEndResetsItAlsoWhileAsleep)
{
    Meter meter(1, 256);
    // The middle amplitude is the loudest, so the hold must end at 0.8² = 0.64 and not follow the
    // last block's 0.09.
    for (const float amplitude : {0.5f, 0.8f, 0.3f}) {
        meter.fill([amplitude](std::uint32_t, std::uint32_t) { return amplitude; });
        meter.run();
    }
    EXPECT_FLOAT_EQ(meter.read().peakHold, 0.64f);

    meter.fill([](std::uint32_t, std::uint32_t) { return 0.0f; });
    meter.node().setInportActive(0, false);
    // Decaying from about 0.64 to the floor takes some 500 blocks of 256 frames. The limit of 2000
    // makes a meter that stays awake fail the assertion below instead of looping forever.
    for (int k = 0; k < 2000 && meter.running(); ++k) {
        meter.run();
    }
    ASSERT_FALSE(meter.running()) << "asleep";
    EXPECT_FLOAT_EQ(meter.read().peakHold, 0.64f);
    // No block runs between this message and the read, so the handler itself has to write the
    // record. It takes no arguments.
    meter.node().handleMessage(VuMeterNode::RESET_PEAK_HOLD_MESSAGE, nullptr);
    EXPECT_EQ(meter.read().peakHold, 0.0f);
}

TEST(VuMeterNodeTest, AChannelChangeSwitchesAtTheNextBlockAndMonoWritesZeroForChannelOne)
{
    Meter meter(2, 256);
    meter.fill([](std::uint32_t c, std::uint32_t) { return c == 0 ? 0.5f : 0.25f; });
    meter.run();
    ASSERT_FLOAT_EQ(meter.read().peak[1], 0.0625f);
    meter.message(VuMeterNode::CHANNEL_COUNT_MESSAGE, 1);
    // The port's kind changes with the message itself, while the record is checked only after the
    // next block.
    EXPECT_EQ(meter.node().getInportKind(0), 0u);
    meter.run();
    const VuMeterNode::Record record = meter.read();
    EXPECT_FLOAT_EQ(record.peak[0], 0.25f);
    EXPECT_EQ(record.peak[1], 0.0f);
    EXPECT_EQ(record.meanSquare[1], 0.0f);

    // These counts stop the meter, and the zeros must be in the record without another block.
    for (const std::int32_t unmeasurable : {0, 4, 8}) {
        meter.message(VuMeterNode::CHANNEL_COUNT_MESSAGE, unmeasurable);
        EXPECT_FALSE(meter.running()) << unmeasurable << " channels";
        EXPECT_EQ(meter.read().peak[0], 0.0f) << "its record reads zeros";
    }
}

TEST(VuMeterNodeTest, ASilentMeterWithAnInactiveInputSleepsAndWakesOnEachChange)
{
    Meter meter(2, 256);
    meter.fill([](std::uint32_t, std::uint32_t) { return 0.0f; });
    meter.node().setInportActive(0, false);
    // The input is already silent with nothing left to decay, so four blocks are enough to fall
    // asleep. Answers whether the meter did.
    const auto sleep = [&] {
        for (int k = 0; k < 4 && meter.running(); ++k) {
            meter.run();
        }
        return !meter.running();
    };
    ASSERT_TRUE(sleep());
    // Each change starts from a sleeping meter, because the loop puts it back to sleep at the end.
    // The channel change leaves it mono for the entry after it, and "publishing on" wakes it
    // although publishing was never switched off.
    const struct {
        const char* name;
        std::function<void()> change;
    } wakers[] = {
        {"input active", [&] { meter.node().setInportActive(0, true); }},
        {"reconnection", [&] { meter.node().connectInport(0, &meter.input()); }},
        {"channel change", [&] { meter.message(VuMeterNode::CHANNEL_COUNT_MESSAGE, 1); }},
        {"publishing on", [&] { meter.setPublishing(true); }},
    };
    for (const auto& waker : wakers) {
        SCOPED_TRACE(waker.name);
        waker.change();
        EXPECT_TRUE(meter.running());
        meter.node().setInportActive(0, false);
        EXPECT_TRUE(sleep());
    }
    meter.node().setInportActive(1, true);
    EXPECT_FALSE(meter.running()) << "only inport 0";
}

TEST(VuMeterNodeTest, PublishingOffDropsTheProcessFunctionAndKeepingTheParentAwake)
{
    Meter meter(1, 256);
    EXPECT_TRUE(meter.running());
    EXPECT_TRUE(meter.node().keepsParentAwake());
    meter.fill([](std::uint32_t, std::uint32_t) { return 0.5f; });
    meter.run();
    meter.setPublishing(false);
    EXPECT_FALSE(meter.running());
    EXPECT_FALSE(meter.node().keepsParentAwake());
    EXPECT_EQ(meter.read().peak[0], 0.0f) << "reset when it stops";
    EXPECT_FLOAT_EQ(meter.read().peakHold, 0.25f);
    meter.setPublishing(true);
    EXPECT_TRUE(meter.running());
    EXPECT_TRUE(meter.node().keepsParentAwake());

    meter.node().connectInport(0, nullptr);
    EXPECT_FALSE(meter.running()) << "nothing connected";
}

TEST(VuMeterNodeTest, OfflineTheMeterPublishesOnceAfterEachResetThenNoMore)
{
    Meter meter(1, 256);
    meter.fill([](std::uint32_t, std::uint32_t) { return 0.5f; });
    meter.run(false);
    EXPECT_EQ(meter.read().peak[0], 0.25f);
    // The input does not change, so a repeated publication would write the same 0.25 again and go
    // unnoticed; the marker 3 makes one visible.
    meter.scribble(3.0f);
    for (int k = 0; k < 5; ++k) {
        meter.run(false);
    }
    EXPECT_EQ(meter.read().peak[0], 3.0f) << "no display tick offline";
    meter.node().stop();
    EXPECT_EQ(meter.read().peak[0], 0.0f) << "stop writes the reset values";
    // The 3 written by the test stands here, not the 0.25 that the meter measured itself.
    EXPECT_EQ(meter.read().peakHold, 3.0f) << "a non-negative hold stays";
    meter.run(false);
    EXPECT_EQ(meter.read().peak[0], 0.25f) << "the first block after a reset publishes";
}

TEST(VuMeterNodeTest, WithoutARecordTheMeterComputesAndWritesNothing)
{
    Meter meter(2, 256);
    // Marked before the address is taken away: read() still looks at the same local bytes, so a
    // write through the old address would show.
    meter.scribble(5.0f);
    meter.helper().setSlotAddress(nullptr);
    meter.fill([](std::uint32_t, std::uint32_t) { return 0.5f; });
    meter.run();
    meter.node().clearAllBuffers();
    meter.node().handleMessage(VuMeterNode::RESET_PEAK_HOLD_MESSAGE, nullptr);
    meter.node().stop();
    EXPECT_EQ(meter.read().peak[0], 5.0f);
    EXPECT_EQ(meter.read().peakHold, 5.0f);
}

TEST(VuMeterNodeTest, ProcessingAllocatesNothing)
{
    for (const std::int32_t channels : {1, 2}) {
        Meter meter(channels, 256);
        meter.fill([](std::uint32_t c, std::uint32_t f) { return 0.001f * static_cast<float>(f + c); });
        // Counting starts after the meter is built and its input filled, so setup is left out. The
        // loop alternates the display tick to cover blocks with and without it.
        const engine::tests::AllocationCounter counter;
        for (int k = 0; k < 10; ++k) {
            meter.run(k % 2 == 0);
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }
}

} // namespace
} // namespace kst::core::tests
