/*
 * Runs a mute processor inside a harness that feeds it a stereo signal and a stream of pass or
 * mute events, and records what leaves its outport. The rig wires signal, event stream and
 * recording to one processor; a test queues events by frame, runs some frames, then reads the
 * recording. The tests pin down a 20 ms shaped gain ramp that starts on the event's own frame, a
 * jump instead of a ramp on the first block or after a skipped one, and forwarding at rest, when
 * the outport hands on the input's buffer or the shared silent one.
 */
#include "engine/processors/MuteProcessor.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::uint8_t PASS = 1;

/// A mute processor passing at value 1, a constant stereo signal (1, 0.5) and a value stream; output recorded.
struct MuteRig {
    explicit MuteRig(const TestSetup& setup, std::uint8_t shift = 0, std::int32_t outportCode = 1)
        : harness(setup),
          processor(ProcessorCreatorSingleton<MuteProcessor>::instance().create(
              {shift, {1, BOOL_STREAM}, {outportCode}})),
          signal(harness.addConstantSource({1.0f, 0.5f})),
          value(harness.addEventSource(BOOL_STREAM)),
          output(harness.record(*processor->getOutport(0), 2))
    {
        // The pass value arrives as a message, so an event's value is compared with 1 here; the
        // inports are connected before the process function is refreshed.
        Arguments passValue;
        passValue.addInt32(PASS);
        processor->handleMessage(MuteProcessor::SET_PASS_VALUE_MESSAGE, &passValue);
        processor->connectInport(MuteProcessor::SIGNAL_INPORT, &signal);
        processor->connectInport(MuteProcessor::VALUE_INPORT, &value);
        processor->refreshProcessFunc();
    }

    void set(std::uint64_t frame, bool pass)
    {
        // The event's own time stays 0 because the harness gets the frame separately. The typed
        // zero keeps the conditional eight bits wide; a plain 0 would widen it to int inside a
        // braced initialiser.
        harness.addEvent(value, frame, BoolEvent{0, pass ? PASS : std::uint8_t{0}});
    }
    void run(std::uint64_t frames) { harness.run(*processor, frames); }
    // A buffer address, not samples: tests compare it to prove that a resting processor forwards a
    // buffer instead of copying it.
    const void* resolved() const { return processor->getOutport(0)->findBuffer(); }

    // Members initialise in this order. The three references below come from the harness, and the
    // recording needs the processor's outport, so both must be declared first.
    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    AudioOutport& signal;
    EventOutport& value;
    const Recording& output;
};

TEST(MuteProcessorTest, FactoryAndPorts)
{
    // The expected text is the Itanium ABI form, each name preceded by its length (6 for engine,
    // 13 for MuteProcessor), so renaming or moving the class breaks it.
    EXPECT_STREQ(ProcessorCreatorSingleton<MuteProcessor>::instance().getTypeName(), "N6engine13MuteProcessorE");
    MuteRig rig({48000.0, 64, 0});
    EXPECT_EQ(rig.processor->getNumInports(), 2u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_EQ(rig.processor->getInport(2), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
}

TEST(MuteProcessorTest, RampReachesExactZeroAfterTwentyMillisecondsThenRestsOnSilence)
{
    struct Case {
        std::uint8_t shift;
        std::uint64_t rampFrames;
    };
    // At shift 1 the processor runs at twice the rate, here fed at the harness's block size.
    for (const Case c : {Case{0, 960}, Case{1, 1920}}) {
        SCOPED_TRACE(testing::Message() << "shift " << int{c.shift});
        // Blocks of 205 frames put the switch at frame 95 of the second block, so the ramp has to
        // start and end inside blocks.
        MuteRig rig({48000.0, 205, 0}, c.shift);
        constexpr std::uint64_t SWITCH = 300;
        rig.set(0, true);
        rig.set(SWITCH, false);
        // The extra 400 frames make the last block a resting one, which the buffer comparison
        // below depends on.
        rig.run(SWITCH + c.rampFrames + 400);
        for (std::uint64_t frame = 0; frame < SWITCH; ++frame) {
            ASSERT_EQ(rig.output.at(frame, 1), 0.5f) << frame;
        }
        // One step short of the full range the single-precision increments leave a little gain.
        EXPECT_GT(rig.output.at(SWITCH + c.rampFrames - 1), 0.0f);
        // Gain 0.5 and 0.25 shaped, give or take the increments' accumulated rounding.
        EXPECT_NEAR(rig.output.at(SWITCH + c.rampFrames / 2 - 1), 0.5f, 5e-5f);
        // The switch frame already takes the first step, hence the - 1. After 720 of 960 steps the
        // gain is 0.25, shaped to 3 × 0.0625 - 2 × 0.015625 = 0.15625.
        EXPECT_NEAR(rig.output.at(SWITCH + c.rampFrames * 3 / 4 - 1), 0.15625f, 5e-5f);
        for (std::uint64_t frame = SWITCH + c.rampFrames; frame < rig.output.getFrames(); ++frame) {
            ASSERT_EQ(rig.output.at(frame, 0), 0.0f) << frame;
        }
        EXPECT_EQ(rig.resolved(), AudioOutport::getSilentOutport(2)->getBuffer());
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    }
}

TEST(MuteProcessorTest, RampLengthFollowsTheRateAcrossSetups)
{
    forEachSetup([](const TestSetup& setup) {
        MuteRig rig(setup);
        const auto rampFrames = static_cast<std::uint64_t>(setup.sampleRate * 0.02);
        rig.set(0, false);
        rig.set(100, true);
        rig.run(100 + rampFrames + 300);
        EXPECT_EQ(rig.output.at(99), 0.0f);
        EXPECT_GT(rig.output.at(100), 0.0f);
        // Frame 100 + n - 1 has taken n steps, so this frame is one step short of full gain.
        EXPECT_LT(rig.output.at(100 + rampFrames - 2), 1.0f);
        for (std::uint64_t frame = 100 + rampFrames; frame < rig.output.getFrames(); ++frame) {
            ASSERT_EQ(rig.output.at(frame, 0), 1.0f) << frame;
        }
        EXPECT_EQ(rig.resolved(), rig.signal.getBuffer());
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    });
}

TEST(MuteProcessorTest, RampOverPerSampleInputFollowsAModel)
{
    forEachSetup([](const TestSetup& setup) {
        constexpr std::uint64_t FRAMES = 3000;
        MuteRig rig(setup);
        const std::vector<float> noise = makeNoise(2 * FRAMES, 3);
        rig.processor->connectInport(MuteProcessor::SIGNAL_INPORT, &rig.harness.addAudioSource(2, noise));
        // A jump, a ramp down reversed part-way, a full ramp up.
        rig.set(0, true);
        rig.set(300, false);
        rig.set(700, true);
        rig.run(FRAMES);
        // The model repeats the arithmetic in single precision: at 48 kHz a step is 1/960. By
        // frame 700 the gain has fallen 400 steps to about 0.583, and it needs 400 more to return
        // to 1.
        const float increment = static_cast<float>(1.0 / (static_cast<std::uint32_t>(setup.sampleRate) * 0.02));
        float gain = 1.0f;
        float step = 0.0f;
        for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
            if (frame == 300 || frame == 700) {
                step = frame == 300 ? -increment : increment;
            }
            // The step is never reset to 0; the clamp is what holds the gain at either end.
            gain = std::clamp(gain + step, 0.0f, 1.0f);
            const float shaped = 3.0f * gain * gain - 2.0f * gain * gain * gain;
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                ASSERT_NEAR(rig.output.at(frame, channel), noise[frame * 2 + channel] * shaped, 1e-6f)
                    << "frame " << frame << ", channel " << channel;
            }
        }
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    });
}

TEST(MuteProcessorTest, FirstBlockJumpsAndRestingForwardsTheBuffersThemselves)
{
    for (const bool pass : {true, false}) {
        MuteRig rig({48000.0, 64, 0});
        rig.set(0, pass);
        rig.run(64);
        EXPECT_EQ(rig.output.at(0), pass ? 1.0f : 0.0f);
        // The buffer is compared only after a second block, one without an event.
        rig.run(64);
        EXPECT_EQ(rig.resolved(), pass ? rig.signal.getBuffer() : AudioOutport::getSilentOutport(2)->getBuffer());
    }
}

TEST(MuteProcessorTest, ABlockAfterASkippedOneJumps)
{
    for (const bool skip : {false, true}) {
        MuteRig rig({48000.0, 64, 0});
        rig.set(0, true);
        rig.set(128, false);
        // Calling the process function from here lets one block be left out while the harness
        // still goes through all four.
        rig.harness.run(256, [&](const Context& context) {
            if (!(skip && context.blockCounter == 3)) {
                rig.processor->getProcessFunc()(&context);
            }
        });
        // Unskipped, the ramp that began at frame 128 still runs in the fourth block.
        EXPECT_EQ(rig.output.at(192) == 0.0f, skip);
    }
}

TEST(MuteProcessorTest, FourChannelsNeverRunAndStaySilent)
{
    // The recording has two channels, so 128 frames give the 256 zeros expected below.
    MuteRig rig({48000.0, 64, 0}, 0, 2);
    EXPECT_TRUE(rig.processor->getProcessFunc().isNull());
    rig.set(0, true);
    rig.run(128);
    EXPECT_EQ(rig.output.samples, std::vector<float>(256, 0.0f));
}

} // namespace

} // namespace engine::tests
