/*
 * Checks a processor that turns timed float events into band-limited impulses, each the row of a
 * shared interpolation table for its sub-frame phase, scaled and added over sixteen frames.
 * ImpulseRig feeds events through the harness and records the output, which the tests compare with
 * the table rows, with the per-block constant flags, or with the impulse's sum and centroid. One
 * test writes event records straight into the buffer to place them outside the block.
 */
#include "engine/processors/BandlimitedImpulseProcessor.h"

#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t FLOAT_EVENTS = 9;

/// An impulse processor in a harness, its events from a source, its output recorded.
struct ImpulseRig {
    ImpulseRig(const TestSetup& setup, std::uint32_t channels)
        : harness(setup),
          processor(ProcessorCreatorSingleton<BandlimitedImpulseProcessor>::instance().create(
              {0, {FLOAT_EVENTS}, {audioPortCode(channels)}})),
          events(harness.addEventSource(FLOAT_EVENTS)),
          output(harness.record(*processor->getOutport(0), channels))
    {
        processor->connectInport(0, &events);
        processor->refreshProcessFunc();
    }

    /// An impulse at frame + phase / 256.
    void addImpulse(std::uint64_t frame, std::int32_t phase, float amplitude)
    {
        // phase becomes the event's time within the frame, so it has to be 0 to 255; 128 puts the
        // impulse half a frame later.
        harness.addEvent(events, frame, FloatEvent{phase, amplitude});
    }
    void run(std::uint64_t frames) { harness.run(*processor, frames); }

    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    EventOutport& events;
    const Recording& output;
};

const float* row(std::int32_t phase)
{
    // Rows lie one after another, so phase 2 starts two row lengths in.
    return SharedConstants::interpolationTable() + phase * SharedConstants::INTERPOLATION_ROW_FLOATS;
}

TEST(BandlimitedImpulseProcessorTest, FactoryAndBuffer)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<BandlimitedImpulseProcessor>::instance().getTypeName(),
                 "N6engine27BandlimitedImpulseProcessorE");
    ImpulseRig rig({48000.0, 64, 0}, 1);
    // The 16 frames beyond the block of 64 take the kernel's tail: an impulse in frame 63 reaches
    // frame 78.
    EXPECT_EQ(static_cast<AudioOutport*>(rig.processor->getOutport(0))->getBuffer()->getCapacity(), 64 + 16);
    EXPECT_EQ(static_cast<BandlimitedImpulseProcessor&>(*rig.processor).getHalfKernelLength(), 8u);
}

// The impulse is added by a kernel: this runs on each of its builds.
class BandlimitedImpulsePathTest : public KernelPathTest {};

TEST_P(BandlimitedImpulsePathTest, AnImpulseAddsItsPhasesRowToEveryChannelOfSixteenFrames)
{
    forEachSetup([](const TestSetup& setup) {
        for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
            ImpulseRig rig(setup, channels);
            rig.addImpulse(10, 128, 1.0f);
            rig.run(300);
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
            for (std::size_t frame = 0; frame < 300; ++frame) {
                const bool inKernel = frame >= 10 && frame < 26;
                for (std::uint32_t channel = 0; channel < channels; ++channel) {
                    ASSERT_EQ(rig.output.at(frame, channel), inKernel ? row(128)[frame - 10] : 0.0f)
                        << channels << " channels, frame " << frame << ", channel " << channel;
                }
            }
            // Half a frame after frame 10 + 7, the peak lies midway between frames 17 and 18.
            EXPECT_NEAR(rig.output.at(17), rig.output.at(18), 1.0e-6f);
            EXPECT_GT(rig.output.at(17), rig.output.at(16));
            EXPECT_GT(rig.output.at(18), rig.output.at(19));
        }
    });
}

ENGINE_INSTANTIATE_KERNEL_PATHS(BandlimitedImpulsePathTest);

TEST(BandlimitedImpulseProcessorTest, SilentAndConstantUntilTheFirstEventThenATailCarriesOver)
{
    ImpulseRig rig({48000.0, 64, 0}, 2);
    // Frame 191 is the last of the third block, so one kernel frame falls in it and fifteen, 192
    // to 206, in the fourth.
    rig.addImpulse(64 * 3 - 1, 0, 0.5f);
    rig.run(64 * 5);
    // The fifth block is silent again but not flagged constant: the flag holds just for the blocks
    // before the first event.
    const std::vector<bool> expected = {true, true, false, false, false};
    EXPECT_EQ(rig.output.constantBlocks, expected);
    for (std::size_t frame = 0; frame < 64 * 5; ++frame) {
        const bool inKernel = frame >= 64 * 3 - 1 && frame < 64 * 3 + 15;
        EXPECT_EQ(rig.output.at(frame, 1), inKernel ? 0.5f * row(0)[frame - (64 * 3 - 1)] : 0.0f) << frame;
    }
}

TEST(BandlimitedImpulseProcessorTest, EventsOutsideTheBlockAreDropped)
{
    ImpulseRig rig({48000.0, 64, 0}, 1);
    EventBufferBase& events = *rig.events.getBuffer();
    rig.harness.run(64 * 3, [&](const Context& context) {
        // One step before the block, 40 frames before it, its end, and the largest time. The end,
        // 64 * 256 = 16384, already counts as outside, so the last time within the block is 16383.
        for (const std::int32_t time : {-1, -256 * 40, static_cast<std::int32_t>(context.blockFrames) * 256,
                                        std::numeric_limits<std::int32_t>::max()}) {
            *static_cast<FloatEvent*>(events.appendRecord()) = {time, 1.0f};
        }
        rig.processor->getProcessFunc()(&context);
    });
    EXPECT_TRUE(std::all_of(rig.output.samples.begin(), rig.output.samples.end(), [](float s) { return s == 0.0f; }));
}

TEST(BandlimitedImpulseProcessorTest, AnImpulseSumsToItsAmplitudeAndIsCentredSevenFramesAfterItsTime)
{
    for (const std::int32_t phase : {0, 1, 37, 128, 200, 255}) {
        ImpulseRig rig({44100.0, 64, 0}, 1);
        rig.addImpulse(100, phase, 0.75f);
        // 256 frames hold the whole kernel, frames 100 to 115, so the sum misses none of it.
        rig.run(256);
        double sum = 0.0;
        double moment = 0.0;
        for (std::size_t frame = 0; frame < 256; ++frame) {
            sum += rig.output.at(frame);
            // Weighting by the frame number gives amplitude times centroid, so dividing by the sum
            // removes the amplitude: phase 128 has to give 100 + 0.5 + 7 = 107.5.
            moment += static_cast<double>(frame) * rig.output.at(frame);
        }
        EXPECT_NEAR(sum, 0.75, 2.0e-4 * 0.75) << "phase " << phase;
        // The delay at low frequencies is the centroid.
        EXPECT_NEAR(moment / sum, 100.0 + phase / 256.0 + 7.0, 0.01) << "phase " << phase;
    }
}

} // namespace

} // namespace engine::tests
