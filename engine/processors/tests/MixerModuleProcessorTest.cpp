/*
 * Runs a mixer module on known streams and compares its stereo output with gains worked out by
 * hand or in double. MixerRig joins a harness, a processor and a recording: a test connects audio,
 * volume and pan, optionally a crossfade mode, sets the crossfader in the harness context if it
 * needs one, then runs and reads the recording. The output of a channel is input times volume
 * times pan gain times crossfade factor, except that an unfaded stereo channel at a constant
 * centre pan skips the pan gain. The kernel path tests repeat the per-frame cases on each kernel
 * build.
 */
#include "engine/processors/MixerModuleProcessor.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

// Used both as the port code given to the processor at creation and as the type of the event
// sources that feed its mode inport, so the two stay in agreement.
constexpr std::int32_t INT_STREAM = 25;
constexpr std::uint64_t FRAMES = 1000;

/// A mixer module in a harness with its output recorded; the test connects the inputs.
struct MixerRig {
    // The first inport code sets the audio input's width, 0 for mono and 1 for stereo. The output
    // is recorded as two channels in either case, so a mono input still has a left and a right
    // result to check.
    MixerRig(const TestSetup& setup, std::uint32_t channels)
        : harness(setup),
          processor(ProcessorCreatorSingleton<MixerModuleProcessor>::instance().create(
              {0, {channels == 1 ? 0 : 1, 0, 0, INT_STREAM}, {1}})),
          output(harness.record(*processor->getOutport(0), 2))
    {
    }

    void connect(std::uint32_t inport, const Outport& source) { processor->connectInport(inport, &source); }
    void connectConstants(std::vector<float> audio, float volume, float pan)
    {
        connect(MixerModuleProcessor::AUDIO_INPORT, harness.addConstantSource(std::move(audio)));
        connect(MixerModuleProcessor::VOLUME_INPORT, harness.addConstantSource({volume}));
        connect(MixerModuleProcessor::PAN_INPORT, harness.addConstantSource({pan}));
    }
    // A single event at time 0 puts the mode in force for the whole run. Making this connection
    // also switches the processor to its crossfade function, so leaving it out is a different case
    // from sending mode 1, which does not fade.
    void connectMode(std::int32_t mode)
    {
        EventOutport& modes = harness.addEventSource(INT_STREAM);
        harness.addEvent(modes, 0, IntEvent{0, mode});
        connect(MixerModuleProcessor::CROSSFADE_MODE_INPORT, modes);
    }
    void run(std::uint64_t frames = FRAMES) { harness.run(*processor, frames); }
    // Ask only after run(): with no recorded blocks this is true.
    bool allBlocksConstant() const
    {
        return std::all_of(output.constantBlocks.begin(), output.constantBlocks.end(), [](bool c) { return c; });
    }
    /// Within tolerance of the values (exactly with 0).
    void expectEveryFrame(float left, float right, float tolerance = 0.0f) const
    {
        // ASSERT_NEAR returns from this helper alone, so the first wrong frame ends the loop and
        // the calling test goes on.
        for (std::size_t frame = 0; frame < output.getFrames(); ++frame) {
            ASSERT_NEAR(output.at(frame, 0), left, tolerance) << "frame " << frame;
            ASSERT_NEAR(output.at(frame, 1), right, tolerance) << "frame " << frame;
        }
    }

    // Members are built in this order, and the recording needs both the harness and the processor.
    // Destruction runs backwards, so the processor goes before the harness that owns its sources.
    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    const Recording& output;
};

// The pan law as a function of the distance from the opposite side: left uses 1 - pan, right uses
// 1 + pan. It gives 0 at x = 0, 1.000156 at the centre (x = 1) and 1.6396 at x = 2, so the centre
// is not quite unity.
double panGain(double x)
{
    return 1.1805121 * x - 0.180356 * x * x;
}

TEST(MixerModuleProcessorTest, FactoryAndPorts)
{
    // The expected string is the mangled class name, in which each part follows its length: 6 for
    // engine, 20 for the class.
    EXPECT_STREQ(ProcessorCreatorSingleton<MixerModuleProcessor>::instance().getTypeName(),
                 "N6engine20MixerModuleProcessorE");
    MixerRig rig({48000.0, 64, 0}, 2);
    EXPECT_EQ(rig.processor->getNumInports(), 4u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_EQ(rig.processor->getInport(4), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
    EXPECT_FALSE(rig.processor->isInportOptional(2));
    EXPECT_TRUE(rig.processor->isInportOptional(3));
}

TEST(MixerModuleProcessorTest, MonoPanLaw)
{
    struct Case {
        float pan;
        float left;
        float right;
    };
    const Case cases[] = {{0.0f, 1.000156f, 1.000156f}, {-1.0f, 1.6396f, 0.0f}, {1.0f, 0.0f, 1.6396f}};
    forEachSetup([&](const TestSetup& setup) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pan);
            MixerRig rig(setup, 1);
            rig.connectConstants({1.0f}, 1.0f, c.pan);
            rig.run();
            ASSERT_EQ(rig.output.getFrames(), FRAMES);
            for (std::size_t frame = 0; frame < FRAMES; ++frame) {
                ASSERT_NEAR(rig.output.at(frame, 0), c.left, 1e-6f) << frame;
                ASSERT_NEAR(rig.output.at(frame, 1), c.right, 1e-6f) << frame;
            }
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
        }
    });
}

TEST(MixerModuleProcessorTest, StereoAtConstantCentreSkipsThePanLaw)
{
    forEachSetup([](const TestSetup& setup) {
        MixerRig constantPan(setup, 2);
        constantPan.connectConstants({0.5f, 0.25f}, 2.0f, 0.0f);
        constantPan.run();
        // Zero tolerance separates the two paths: skipping the law gives exactly 2 * 0.5 = 1,
        // while applying it would give 1.000156. The second rig sends the same zero pan frame by
        // frame, and there the law is applied.
        constantPan.expectEveryFrame(1.0f, 0.5f);
        EXPECT_TRUE(constantPan.allBlocksConstant());

        MixerRig framePan(setup, 2);
        framePan.connect(MixerModuleProcessor::AUDIO_INPORT, framePan.harness.addConstantSource({0.5f, 0.25f}));
        framePan.connect(MixerModuleProcessor::VOLUME_INPORT, framePan.harness.addConstantSource({2.0f}));
        framePan.connect(MixerModuleProcessor::PAN_INPORT,
                         framePan.harness.addAudioSource(1, std::vector<float>(FRAMES, 0.0f)));
        framePan.run();
        framePan.expectEveryFrame(1.000156f, 0.5f * 1.000156f, 1e-6f);
    });
}

TEST(MixerModuleProcessorTest, ConstantZeroStaysConstantZeroInEveryFunction)
{
    for (const std::int32_t mode : {-1, 0, 1, 2}) {
        for (const std::uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", channels " << channels);
            MixerRig rig({48000.0, 205, 0}, channels);
            rig.connect(MixerModuleProcessor::AUDIO_INPORT,
                        rig.harness.addConstantSource(std::vector<float>(channels, 0.0f)));
            // Volume and pan vary per frame here, so the constant output can only come from
            // recognising the constant zero audio, not from all inputs being constant.
            rig.connect(MixerModuleProcessor::VOLUME_INPORT, rig.harness.addAudioSource(1, makeNoise(FRAMES, 1)));
            rig.connect(MixerModuleProcessor::PAN_INPORT, rig.harness.addAudioSource(1, makeNoise(FRAMES, 2)));
            // Mono rigs leave the mode unconnected at each value of the loop, so they take the
            // plain function; stereo rigs take the crossfade function from mode 0 upwards.
            if (mode >= 0 && channels == 2) {
                rig.connectMode(mode);
            }
            rig.run();
            rig.expectEveryFrame(0.0f, 0.0f);
            EXPECT_TRUE(rig.allBlocksConstant());
        }
    }
}

TEST(MixerModuleProcessorTest, CrossfadeFactorBySideAndPosition)
{
    struct Case {
        std::int32_t mode;
        float crossfader;
        float factor;
    };
    // The factor is min(1, 1.5 * d * d), with d = 1 - crossfader for mode 0 and 1 + crossfader for
    // mode 2. Mode 0 at 0.5 gives 1.5 * 0.25 = 0.375; at 0.18 it gives 1.5 * 0.6724 = 1.0086,
    // limited to 1. Mode 1 stays at 1 even at the end of the fader.
    const Case cases[] = {{0, 1.0f, 0.0f}, {0, 0.5f, 0.375f}, {0, 0.18f, 1.0f},  {2, 0.5f, 1.0f},
                          {2, -0.5f, 0.375f}, {2, -1.0f, 0.0f}, {1, 1.0f, 1.0f}};
    forEachSetup([&](const TestSetup& setup) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.crossfader);
            MixerRig rig(setup, 2);
            rig.connectConstants({0.5f, 0.25f}, 1.0f, 0.25f);
            rig.connectMode(c.mode);
            // The crossfader is no inport: the processor finds it through the context, so the
            // buffer must be set there before the run. The harness owns the source behind it.
            rig.harness.getContext().crossfader = rig.harness.addConstantSource({c.crossfader}).getBuffer();
            rig.run();
            const float left = static_cast<float>(0.5 * panGain(0.75) * c.factor);
            const float right = static_cast<float>(0.25 * panGain(1.25) * c.factor);
            for (std::size_t frame = 0; frame < FRAMES; ++frame) {
                ASSERT_NEAR(rig.output.at(frame, 0), left, 1e-6f) << frame;
                ASSERT_NEAR(rig.output.at(frame, 1), right, 1e-6f) << frame;
            }
        }
    });
}

TEST(MixerModuleProcessorTest, WithoutACrossfaderBufferSideAIsAtCrossfaderZero)
{
    MixerRig rig({48000.0, 205, 0}, 2);
    rig.connectConstants({0.5f, 0.25f}, 1.0f, 0.0f);
    rig.connectMode(0);
    rig.run();
    // Mode 0 at crossfader zero has d = 1, so its factor is 1, yet the centre gain of 1.000156 is
    // still there: a side that can fade does not skip the pan law.
    rig.expectEveryFrame(0.5f * 1.000156f, 0.25f * 1.000156f, 1e-6f);
}

TEST(MixerModuleProcessorTest, ConnectingTheModeSwitchesToTheCrossfadeFunction)
{
    for (const std::uint32_t channels : {1u, 2u}) {
        MixerRig rig({48000.0, 64, 0}, channels);
        rig.connectConstants(std::vector<float>(channels, 1.0f), 1.0f, 0.0f);
        // The functions are compared without running a frame or refreshing anything, so connecting
        // and disconnecting the mode must themselves update the choice. Disconnecting has to
        // restore the very function chosen before.
        const ProcessableAndProcessFunc plain = rig.processor->getProcessFunc();
        ASSERT_FALSE(plain.isNull());
        EventOutport& modes = rig.harness.addEventSource(INT_STREAM);
        rig.connect(MixerModuleProcessor::CROSSFADE_MODE_INPORT, modes);
        const ProcessableAndProcessFunc crossfade = rig.processor->getProcessFunc();
        EXPECT_FALSE(crossfade.isNull());
        EXPECT_FALSE(crossfade == plain);
        rig.processor->disconnectInport(MixerModuleProcessor::CROSSFADE_MODE_INPORT);
        EXPECT_TRUE(rig.processor->getProcessFunc() == plain);
    }
}

// The per-frame inputs reach the vector kernels, so this runs on each of their builds.
class MixerModuleKernelPathTest : public KernelPathTest {};

TEST_P(MixerModuleKernelPathTest, PerFrameOutputFollowsADoubleModel)
{
    // Mono and stereo without a crossfade mode, and stereo on each side of a moving crossfader.
    const std::int32_t modes[] = {-1, -1, 0, 1, 2};
    const std::uint32_t widths[] = {1, 2, 2, 2, 2};
    forEachSetup([&](const TestSetup& setup) {
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            const std::uint32_t channels = widths[i];
            SCOPED_TRACE(testing::Message() << "mode " << modes[i] << ", channels " << channels);
            const std::vector<float> audio = makeNoise(FRAMES * channels, 3);
            const std::vector<float> volume = makeNoise(FRAMES, 4, 2.0f);
            const std::vector<float> pan = makeNoise(FRAMES, 5);
            const std::vector<float> fader = makeNoise(FRAMES, 6);
            MixerRig rig(setup, channels);
            rig.connect(MixerModuleProcessor::AUDIO_INPORT, rig.harness.addAudioSource(channels, audio));
            rig.connect(MixerModuleProcessor::VOLUME_INPORT, rig.harness.addAudioSource(1, volume));
            rig.connect(MixerModuleProcessor::PAN_INPORT, rig.harness.addAudioSource(1, pan));
            if (modes[i] >= 0) {
                rig.connectMode(modes[i]);
            }
            rig.harness.getContext().crossfader = rig.harness.addAudioSource(1, fader).getBuffer();
            rig.run();
            // With side 0 the distance is 1 and the factor min(1, 1.5) = 1, so the one formula
            // below also covers mode 1 and the rigs with no mode.
            const double side = modes[i] == 0 ? -1.0 : (modes[i] == 2 ? 1.0 : 0.0);
            for (std::size_t frame = 0; frame < FRAMES; ++frame) {
                const double distance = 1.0 + side * fader[frame];
                const double factor = std::min(1.0, 1.5 * distance * distance);
                const double inLeft = audio[frame * channels];
                // For mono, channels - 1 is 0, so the right side reads the same sample as the
                // left.
                const double inRight = audio[frame * channels + channels - 1];
                const double expected[2] = {inLeft * volume[frame] * panGain(1.0 - pan[frame]) * factor,
                                            inRight * volume[frame] * panGain(1.0 + pan[frame]) * factor};
                for (std::uint32_t channel = 0; channel < 2; ++channel) {
                    // The relative part follows the size of the expected value; the small absolute
                    // part covers expected values at or near zero.
                    ASSERT_NEAR(rig.output.at(frame, channel), expected[channel],
                                1e-6 * std::abs(expected[channel]) + 1e-12)
                        << "frame " << frame << ", channel " << channel;
                }
            }
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
        }
    });
}

TEST_P(MixerModuleKernelPathTest, ConstantVolumeAndPanGiveThePerFrameOutputBitForBit)
{
    // Mono and stereo without a crossfade mode, and stereo in each crossfade mode at a constant crossfader.
    const std::int32_t modes[] = {-1, -1, 0, 1, 2};
    const std::uint32_t widths[] = {1, 2, 2, 2, 2};
    const float pans[] = {-1.0f, -0.6f, -0.3f, 0.0f, 0.3f, 0.75f, 1.0f};
    const float volumes[] = {0.0f, 0.5f, 1.0f, 1.7f};
    forEachSetup([&](const TestSetup& setup) {
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            const std::uint32_t channels = widths[i];
            const std::vector<float> audio = makeNoise(FRAMES * channels, 7);
            for (const float pan : pans) {
                // A stereo channel without a fade leaves the pan law out at a constant centre only.
                if (pan == 0.0f && channels == 2 && modes[i] != 0 && modes[i] != 2) {
                    continue;
                }
                for (const float volume : volumes) {
                    SCOPED_TRACE(testing::Message() << "mode " << modes[i] << ", channels " << channels << ", pan "
                                                    << pan << ", volume " << volume);
                    // The same values, once as constant streams and once frame by frame.
                    MixerRig constant(setup, channels);
                    MixerRig perFrame(setup, channels);
                    for (MixerRig* rig : {&constant, &perFrame}) {
                        const bool frames = rig == &perFrame;
                        const auto stream = [&](float value) -> AudioOutport& {
                            return frames ? rig->harness.addAudioSource(1, std::vector<float>(FRAMES, value))
                                          : rig->harness.addConstantSource({value});
                        };
                        // The audio is per frame on both rigs, so only the way volume, pan and
                        // crossfader arrive differs between them.
                        rig->connect(MixerModuleProcessor::AUDIO_INPORT, rig->harness.addAudioSource(channels, audio));
                        rig->connect(MixerModuleProcessor::VOLUME_INPORT, stream(volume));
                        rig->connect(MixerModuleProcessor::PAN_INPORT, stream(pan));
                        if (modes[i] >= 0) {
                            rig->connectMode(modes[i]);
                        }
                        // At 0.4 mode 0 really fades, with 1.5 * 0.6 * 0.6 = 0.54, while mode 2
                        // sits at its limit of 1.
                        rig->harness.getContext().crossfader = stream(0.4f).getBuffer();
                        rig->run();
                    }
                    ASSERT_EQ(constant.output.getFrames(), perFrame.output.getFrames());
                    for (std::size_t frame = 0; frame < constant.output.getFrames(); ++frame) {
                        for (std::uint32_t channel = 0; channel < 2; ++channel) {
                            // Comparing bits is stricter than comparing floats, which treats 0.0
                            // and -0.0 as equal. Zero volume and the hard pans make such signed
                            // zeros likely.
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(constant.output.at(frame, channel)),
                                      std::bit_cast<std::uint32_t>(perFrame.output.at(frame, channel)))
                                << "frame " << frame << ", channel " << channel;
                        }
                    }
                    EXPECT_EQ(constant.harness.getProcessAllocations(), 0u);
                }
            }
        }
    });
}

// Supplies the parameters for the TEST_P bodies above; without an instantiation googletest has no
// cases to run from them.
ENGINE_INSTANTIATE_KERNEL_PATHS(MixerModuleKernelPathTest);

} // namespace

} // namespace engine::tests
