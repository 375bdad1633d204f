/*
 * Checks a biquad filter that takes its signal, its coefficients and an optional enable through
 * three inports, the last two as events. BiquadRig wires one up; a test adds events by frame,
 * runs, and then reads the recording. The expected output is silence, the input itself where the
 * filter must be transparent, a mono run, or the result of BiquadModel, which filters in double
 * precision with coefficients supplied for each frame. Events take effect by block while
 * coefficients ramp by frame, so several tests repeat under different block splits.
 */
#include "engine/processors/IIRProcessor.h"

#include "engine/processors/tests/BiquadDesign.h"
#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t BIQUAD_STREAM = 27;

/// A biquad in a harness, its signal from a source, its coefficients (and enable, when asked) from event
/// sources, its output recorded.
struct BiquadRig {
    // The enable source exists in either case but is connected only on request, because that
    // inport is optional and the filter runs without it. Events are added after construction,
    // before the run that reaches their frame.
    BiquadRig(const TestSetup& setup, std::uint32_t channels, std::vector<float> signal, bool withEnable = false)
        : harness(setup),
          processor(ProcessorCreatorSingleton<IIRProcessor>::instance().create(
              {0, {channels == 1 ? 0 : 1, BIQUAD_STREAM, BOOL_STREAM}, {channels == 1 ? 0 : 1}})),
          coefficients(harness.addEventSource(BIQUAD_STREAM)),
          enable(harness.addEventSource(BOOL_STREAM)),
          output(harness.record(*processor->getOutport(0), channels))
    {
        processor->connectInport(IIRProcessor::SIGNAL_INPORT, &harness.addAudioSource(channels, std::move(signal)));
        processor->connectInport(IIRProcessor::COEFFICIENTS_INPORT, &coefficients);
        if (withEnable) {
            processor->connectInport(IIRProcessor::ENABLE_INPORT, &enable);
        }
        // Comes last so that the process function is chosen with the wiring complete.
        processor->refreshProcessFunc();
    }

    void run(std::uint64_t frames) { harness.run(*processor, frames); }

    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    EventOutport& coefficients;
    EventOutport& enable;
    const Recording& output;
};

/// The transposed direct form II in double precision, with coefficients given per frame.
class BiquadModel {
public:
    // c holds a1, a2, b0, b1, b2 in that order, with a0 taken as 1. The state persists between
    // calls, so frames must be given in order, and a new model starts at rest. Only the returned
    // value is rounded to float; the feedback uses the full double.
    float step(float input, const double (&c)[5])
    {
        const double x = input;
        const double y = c[2] * x + mState1;
        // Needs the old mState2, so it must come before the next line replaces it.
        mState1 = mState2 + (c[3] * x - c[0] * y);
        mState2 = c[4] * x - c[1] * y;
        return static_cast<float>(y);
    }

private:
    double mState1 = 0.0;
    double mState2 = 0.0;
};

// The tolerance is a millionth of the largest expected sample, counting those before first as
// well: a peak of 2 allows 2.0e-6. If all expected samples are zero, the match must be exact.
// actual must be at least as long as expected.
void expectCloseToPeak(const std::vector<float>& actual, const std::vector<float>& expected, std::size_t first)
{
    float peak = 0.0f;
    for (const float sample : expected) {
        peak = std::max(peak, std::abs(sample));
    }
    for (std::size_t i = first; i < expected.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], 1.0e-6f * peak) << "sample " << i;
    }
}

TEST(IIRProcessorTest, FactoryAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<IIRProcessor>::instance().getTypeName(), "N6engine12IIRProcessorE");
    BiquadRig rig({48000.0, 64, 0}, 2, {});
    Processor& processor = *rig.processor;
    EXPECT_EQ(processor.getNumInports(), 3u);
    EXPECT_EQ(processor.getNumOutports(), 1u);
    EXPECT_EQ(processor.getInport(3), nullptr);
    EXPECT_EQ(processor.getOutport(1), nullptr);
    EXPECT_FALSE(processor.isInportOptional(0));
    EXPECT_FALSE(processor.isInportOptional(1));
    EXPECT_TRUE(processor.isInportOptional(2));
}

TEST(IIRProcessorTest, SilentUntilTheFirstEventThenTheIdentityCopiesTheInput)
{
    forEachSetup([](const TestSetup& setup) {
        const std::vector<float> noise = makeNoise(2 * 1000, 7);
        BiquadRig silent(setup, 2, noise);
        // No event has been added: until coefficients arrive the filter gives silence and does not
        // pass its input.
        silent.run(1000);
        EXPECT_TRUE(std::all_of(silent.output.samples.begin(), silent.output.samples.end(),
                                [](float sample) { return sample == 0.0f; }));

        BiquadRig identity(setup, 2, noise);
        identity.harness.addEvent(identity.coefficients, 0, identityBiquad());
        identity.run(1000);
        EXPECT_EQ(identity.output.samples, noise);
        EXPECT_EQ(identity.harness.getProcessAllocations(), 0u);
    });
}

TEST(IIRProcessorTest, ConstantInputStaysConstantThroughTheIdentity)
{
    BiquadRig rig({44100.0, 64, 0}, 1, {});
    // A constant source in place of the per-sample one.
    AudioOutport& constant = rig.harness.addConstantSource({0.25f});
    // Takes the place of the connection made in the rig's constructor, whose signal is empty.
    rig.processor->connectInport(IIRProcessor::SIGNAL_INPORT, &constant);
    rig.harness.addEvent(rig.coefficients, 0, identityBiquad());
    rig.run(256);
    // Equal samples alone would not do: each recorded block must also be marked constant.
    EXPECT_TRUE(std::all_of(rig.output.constantBlocks.begin(), rig.output.constantBlocks.end(),
                            [](bool constantBlock) { return constantBlock; }));
    EXPECT_EQ(rig.output.at(255), 0.25f);
}

// The filter runs in a kernel: this runs on each of its builds.
class IIRProcessorPathTest : public KernelPathTest {};

TEST_P(IIRProcessorPathTest, RampMovesEveryCoefficientAndLandsOnItsHundredthFrame)
{
    forEachSetup([](const TestSetup& setup) {
        const std::vector<float> noise = makeNoise(600, 11);
        // The last argument is the length of the ramp in frames. With no earlier event, the ramp
        // starts from coefficients of 0.
        const BiquadEvent target = designBiquad(BiquadShape::LOW_PASS, 2000.0, 4.0, setup.sampleRate, 100);
        BiquadRig rig(setup, 1, noise);
        rig.harness.addEvent(rig.coefficients, 0, target);
        rig.run(600);

        const double end[5] = {target.a1, target.a2, target.b0, target.b1, target.b2};
        double coefficients[5] = {};
        BiquadModel model;
        std::vector<float> expected;
        for (std::uint32_t frame = 0; frame < 600; ++frame) {
            for (int i = 0; i < 5; ++i) {
                // Each coefficient grows by a hundredth of its target per frame: it is at half the
                // target at frame 49 and reaches it at frame 99. From there on the target itself
                // is used, so no rounding of the product remains.
                coefficients[i] = frame + 1 >= 100 ? end[i] : end[i] * (frame + 1) / 100.0;
            }
            expected.push_back(model.step(noise[frame], coefficients));
        }
        expectCloseToPeak(rig.output.samples, expected, 0);
    });
}

ENGINE_INSTANTIATE_KERNEL_PATHS(IIRProcessorPathTest);

TEST(IIRProcessorTest, OfTwoEventsInABlockTheLaterAppliesFromItsStart)
{
    const std::vector<float> noise = makeNoise(256, 3);
    BiquadRig rig({48000.0, 64, 0}, 1, noise);
    rig.harness.addEvent(rig.coefficients, 10, designBiquad(BiquadShape::LOW_PASS, 500.0, 0.7, 48000.0));
    rig.harness.addEvent(rig.coefficients, 20, identityBiquad());
    rig.run(256);
    // Equality from sample 0 shows that neither event waits for its own frame: silence before
    // frame 10, or a low pass from 10 to 19, would both differ from the noise.
    EXPECT_EQ(rig.output.samples, noise);
}

TEST(IIRProcessorTest, SwitchedOffItPassesThroughWhileARampRunsOutToItsTarget)
{
    forEachSetup([](const TestSetup& setup) {
        const std::vector<float> noise = makeNoise(2000, 5);
        const BiquadEvent target = designBiquad(BiquadShape::HIGH_PASS, 300.0, 0.7, setup.sampleRate, 400);
        BiquadRig rig(setup, 1, noise, true);
        rig.harness.addEvent(rig.enable, 0, BoolEvent{0, 0});
        // The ramp of 400 frames has to advance while the filter is off, and is then over well
        // before frame 1000. If it stood still, the filter would resume with partial coefficients
        // and miss the model.
        rig.harness.addEvent(rig.coefficients, 0, target);
        rig.harness.addEvent(rig.enable, 1000, BoolEvent{0, 1});
        rig.run(2000);
        // The frames before the block holding frame 1000 passed through; from that block on the filter runs
        // from rest with the target's coefficients.
        std::size_t resumed = 0;
        // Finds the first frame that differs from the input, which is where filtering set in. The
        // limit of 1000 covers a split in which frame 1000 itself starts a block.
        while (resumed < 1000 && rig.output.samples[resumed] == noise[resumed]) {
            ++resumed;
        }
        // The block holding frame 1000 starts at most blockFrames - 1 frames earlier: with
        // 64-frame blocks at 937 or later, so resumed must exceed 936.
        EXPECT_GT(resumed, 1000 - setup.blockFrames);
        const double end[5] = {target.a1, target.a2, target.b0, target.b1, target.b2};
        BiquadModel model;
        // The passed-through frames fill the front so that indices match the recording; they also
        // count towards the peak that sets the tolerance.
        std::vector<float> expected(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(resumed));
        for (std::size_t frame = resumed; frame < 2000; ++frame) {
            expected.push_back(model.step(noise[frame], end));
        }
        expectCloseToPeak(rig.output.samples, expected, resumed);
    });
}

TEST(IIRProcessorTest, StateDecaysToExactZeroUnderTheEnginesControlWord)
{
    std::vector<float> input = makeNoise(1000, 9);
    BiquadRig rig({48000.0, 512, 0}, 1, input);
    rig.harness.addEvent(rig.coefficients, 0, designBiquad(BiquadShape::LOW_PASS, 1000.0, 10.0, 48000.0));
    // The noise ends after 1000 frames; the other 399000 are there for the filter's ringing to die
    // away completely.
    rig.run(400000);
    const std::size_t last = rig.output.samples.size() - 1;
    // Shows that the filter did produce output, as one that stayed silent throughout would pass
    // the checks below.
    EXPECT_NE(rig.output.samples[999], 0.0f);
    // Two silent outputs in a row from a silent input leave both states at 0.
    EXPECT_EQ(rig.output.samples[last], 0.0f);
    // With a silent input the output equals the first state, which is then reloaded from the
    // second. A 0 here followed by a 0 in the last sample thus shows each of them to be 0.
    EXPECT_EQ(rig.output.samples[last - 1], 0.0f);
}

TEST(IIRProcessorTest, FourAndEightChannelsFilterEachChannelAsAMonoRunWould)
{
    const TestSetup setup{48000.0, 64, 0};
    constexpr std::uint32_t FRAMES = 1000;
    for (const std::uint32_t channels : {4u, 8u}) {
        const std::vector<float> noise = makeNoise(std::size_t{channels} * FRAMES, 21);
        const BiquadEvent lowPass = designBiquad(BiquadShape::LOW_PASS, 1000.0, 0.707, setup.sampleRate);
        std::vector<float> multi;
        {
            // Wired by hand because BiquadRig's port codes are meant for one and two channels;
            // audioPortCode supplies those for wider signals.
            ProcessorHarness harness(setup);
            const std::unique_ptr<Processor> processor(ProcessorCreatorSingleton<IIRProcessor>::instance().create(
                {0, {audioPortCode(channels), BIQUAD_STREAM, BOOL_STREAM}, {audioPortCode(channels)}}));
            EventOutport& coefficients = harness.addEventSource(BIQUAD_STREAM);
            processor->connectInport(IIRProcessor::SIGNAL_INPORT, &harness.addAudioSource(channels, noise));
            processor->connectInport(IIRProcessor::COEFFICIENTS_INPORT, &coefficients);
            processor->refreshProcessFunc();
            const Recording& output = harness.record(*processor->getOutport(0), channels);
            harness.addEvent(coefficients, 0, lowPass);
            harness.run(*processor, FRAMES);
            // Copied because the recording is reached through the harness, which is destroyed at
            // the end of this scope.
            multi = output.samples;
            EXPECT_EQ(harness.getProcessAllocations(), 0u);
        }
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            std::vector<float> mono(FRAMES);
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // Picks one channel out of the interleaved noise: for channel 2 of 4, samples 2,
                // 6, 10 and so on.
                mono[frame] = noise[frame * channels + channel];
            }
            BiquadRig rig(setup, 1, mono);
            rig.harness.addEvent(rig.coefficients, 0, lowPass);
            rig.run(FRAMES);
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // Exact equality, with no tolerance: channels filtered together must neither mix
                // their states nor round differently from a mono run.
                ASSERT_EQ(multi[frame * channels + channel], rig.output.samples[frame])
                    << channels << " channels, channel " << channel << ", frame " << frame;
            }
        }
    }
}

} // namespace

} // namespace engine::tests
