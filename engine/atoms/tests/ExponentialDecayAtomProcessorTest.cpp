// The one-shot decay: a trigger's peak, the fall to 1/100 over the decay time, the rise towards 1.5 over the
// attack time, triggers at fractions of a frame and at equal times, carried values, times of no length or none,
// and the silent voice's constant block.
#include "engine/atoms/ExponentialDecayAtomProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kst::common_atoms {
namespace {

using State = ExponentialDecayAtomProcessor::State;

// Checks the decay envelope sample by sample against values worked out from its times. The helper
// run plays a list of triggers through a processor made by its creator and returns the samples,
// the constant flag of each block, the final state and the allocation count. A table of cases
// feeds that helper and judges each result with its own check. Two further tests use the processor
// directly, one for start and its ports, one for the port layouts that get a process function.
constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 64;
constexpr std::int32_t FLOAT_EVENTS = 9;
constexpr std::int32_t MONO = 0;

struct Trigger {
    // Counted from the start of the run, not of a block; run turns it into a time within the
    // block.
    std::uint32_t frame;
    float value;
    /// Added to the time, in 1/256 frame (INT32_MIN at a block's frame 0: a carried value).
    std::int32_t phase = 0;
};

// What one run leaves behind: samples holds a value per frame, constantBlocks one flag per block,
// and state is read after the last block.
struct Decayed {
    std::vector<float> samples;
    std::vector<bool> constantBlocks;
    State state;
    std::size_t allocations = 0;
};

/// Runs the envelope for frames frames in blocks of 64; without an attack time its inport stays unconnected.
Decayed run(float decay, std::optional<float> attack, const std::vector<Trigger>& triggers, std::uint32_t frames)
{
    // Made before the processor, so it also outlives it.
    const engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<ExponentialDecayAtomProcessor>::instance().create(
            {0, {FLOAT_EVENTS, MONO, MONO}, {MONO}}));
    engine::EventOutport trigger(engine::createEventBuffer(FLOAT_EVENTS, 16));
    engine::AudioOutport decayTime(FRAMES, 1);
    engine::AudioOutport attackTime(FRAMES, 1);
    decayTime.getBuffer()->setConstant(decay);
    processor->connectInport(0, &trigger);
    processor->connectInport(1, &decayTime);
    if (attack.has_value()) {
        attackTime.getBuffer()->setConstant(*attack);
        // The port is in the layout either way; leaving it unconnected is how a case asks for no
        // attack time.
        processor->connectInport(2, &attackTime);
    }
    processor->refreshProcessFunc();
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = FRAMES;
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
    Decayed decayed;
    // Runs whole blocks, so frames should be a multiple of 64; 4864 is 76 blocks, while 100 would
    // give 128 samples.
    for (std::uint32_t start = 0; start < frames; start += FRAMES) {
        auto& records = *trigger.getEvents<engine::FloatEvent>();
        // The buffer keeps its records between blocks, and without this the triggers of the last
        // block would fire again.
        records.clear();
        for (const Trigger& t : triggers) {
            if (t.frame >= start && t.frame < start + FRAMES) {
                // Frame 5 with phase 100 becomes 5 * 256 + 100 = 1380, still frame 5 after the
                // shift. Records go in as the case lists them, with no sorting, so triggers must
                // be listed by rising time and equal times keep their order.
                records.add({static_cast<std::int32_t>((t.frame - start) << 8) + t.phase, t.value});
            }
        }
        {
            // Its scope covers the process call alone, because the push_back calls below allocate.
            const engine::tests::AllocationCounter counter;
            processor->getProcessFunc()(&context);
            decayed.allocations += counter.getCount();
        }
        for (std::uint32_t k = 0; k < FRAMES; ++k) {
            // In a constant block sample 0 stands for all frames, and the samples after it must
            // not be read.
            decayed.samples.push_back(output.getSamples()[output.isConstant() ? 0 : k]);
        }
        decayed.constantBlocks.push_back(output.isConstant());
    }
    decayed.state = static_cast<ExponentialDecayAtomProcessor&>(*processor).getState();
    return decayed;
}

TEST(ExponentialDecayAtomProcessorTest, PeaksDecaysAndRisesAsItsTriggersAndTimesSay)
{
    constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
    // The factor that multiplies to 1/100 over the decay time: 0.1 s is 4800 frames, so it is 0.01
    // to the power 1/4800, about 0.99904.
    const float perFrame = static_cast<float>(std::pow(0.01, 1.0 / (RATE * 0.1)));
    const struct {
        const char* name;
        float decay;
        std::optional<float> attack;
        std::vector<Trigger> triggers;
        std::uint32_t frames;
        std::function<void(const Decayed&)> check;
    } cases[] = {
        {"a trigger of 0.8 peaks in its frame and falls to 1/100 over the decay time", 0.1f, std::nullopt,
         {{5, 0.8f}}, 4864,
         [&](const Decayed& d) {
             EXPECT_EQ(d.samples[4], 0.0f);
             EXPECT_EQ(d.samples[5], 0.8f);
             for (std::size_t frame = 6; frame < 400; ++frame) {
                 ASSERT_NEAR(d.samples[frame], d.samples[frame - 1] * perFrame, 1e-7) << frame;
             }
             // 4800 frames after the peak, 0.8 has become 0.8 / 100 = 0.008. The case runs 4864
             // frames to reach frame 4805.
             EXPECT_NEAR(d.samples[5 + 4800], 0.008f, 1e-5);
         }},
        {"with an attack time it rises from 0 to about 1 over that time", 0.1f, 0.01f, {{5, 1.5f}}, 640,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[4], 0.0f);
             // The gap to 1.5 shrinks to a third over 480 frames, so the first frame closes 1 -
             // 0.333333^(1/480) of it and gives about 0.0034.
             EXPECT_NEAR(d.samples[5], 1.5 * (1.0 - std::pow(0.333333, 1.0 / 480.0)), 1e-6);
             // After 480 steps a third of the gap is left: 1.5 * (1 - 1/3) = 1. Frame 5 is the
             // first step, hence 479.
             EXPECT_NEAR(d.samples[5 + 479], 1.0f, 1e-3) << "the 480th frame of the rise";
             EXPECT_LT(d.samples[639], 1.5f);
         }},
        {"a trigger above 1.5 holds 1.5", 0.1f, std::nullopt, {{5, 2.0f}}, 640,
         [](const Decayed& d) {
             for (std::size_t frame = 5; frame < d.samples.size(); ++frame) {
                 // The level never gets to the 2.0 asked for, so the voice is still not falling at
                 // the end of the run.
                 ASSERT_EQ(d.samples[frame], 1.5f) << frame;
             }
             EXPECT_FALSE(d.state.decaying);
         }},
        {"a trigger at a fraction of a frame acts in its frame and the next one too", 0.1f, std::nullopt,
         {{5, 0.8f, 100}, {20, 0.5f}}, 64,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[4], 0.0f);
             EXPECT_EQ(d.samples[5], 0.8f);
             // The first trigger has fallen only to about 0.79 by now, so 0.5 lies below the level
             // and is still taken in this very frame.
             EXPECT_EQ(d.samples[20], 0.5f) << "lowered at once";
         }},
        {"triggers at equal times act in order in their frame", 0.1f, std::nullopt, {{5, 0.3f}, {5, 0.9f}, {6, 0.2f}},
         64,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[5], 0.9f);
             EXPECT_EQ(d.samples[6], 0.2f);
         }},
        {"a value carried into a block is no trigger", 0.1f, std::nullopt,
         {{64, 0.8f, std::numeric_limits<std::int32_t>::min()}}, 128,
         [](const Decayed& d) {
             EXPECT_EQ(d.constantBlocks, (std::vector<bool>{true, true}));
             // Frame 64 is frame 0 of the second block, so the record's time is exactly INT32_MIN.
             // Taken as a trigger it would give 0.8 here.
             EXPECT_EQ(d.samples[64], 0.0f);
         }},
        {"a silent voice is a constant 0 and forgets its peak", 0.001f, std::nullopt, {{5, 0.8f}}, 640,
         [](const Decayed& d) {
             EXPECT_FALSE(d.constantBlocks[0]);
             // A decay time of 0.001 s is 48 frames per factor of 1/100, so after some 630 frames
             // the level is far too small to hear.
             EXPECT_TRUE(d.constantBlocks.back());
             EXPECT_EQ(d.state.value, 0.0f);
             EXPECT_EQ(d.state.target, 0.0f);
             EXPECT_TRUE(d.state.decaying);
         }},
        {"a decay time of 0 drops to 0 in the frame after the peak", 0.0f, 0.0f, {{5, 0.8f}}, 64,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[5], 0.8f) << "an attack time of 0 is instant";
             EXPECT_EQ(d.samples[6], 0.0f);
         }},
        {"a decay time below 0 drops as one of 0 does", -1.0f, -1.0f, {{5, 0.8f}}, 64,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[5], 0.8f);
             EXPECT_EQ(d.samples[6], 0.0f);
         }},
        {"a decay time of NaN drops as one of 0 does", NOT_A_NUMBER, NOT_A_NUMBER, {{5, 0.8f}}, 64,
         [](const Decayed& d) {
             EXPECT_EQ(d.samples[5], 0.8f);
             EXPECT_EQ(d.samples[6], 0.0f);
         }},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        const Decayed decayed = run(tested.decay, tested.attack, tested.triggers, tested.frames);
        for (const float sample : decayed.samples) {
            // Covers the NaN and negative times as well: no such time may leak into the output. A
            // failure here ends the whole test.
            ASSERT_TRUE(std::isfinite(sample));
        }
        EXPECT_EQ(decayed.allocations, 0u);
        // An ASSERT failing inside a check leaves only that check, and the loop goes on to the
        // next case.
        tested.check(decayed);
    }
}

TEST(ExponentialDecayAtomProcessorTest, StartFallsFromZeroAndKeepsThePeak)
{
    const engine::tests::TestEngine engine(FRAMES, RATE);
    ExponentialDecayAtomProcessor processor({0, {FLOAT_EVENTS, MONO, MONO}, {MONO}});
    EXPECT_EQ(processor.getNumInports(), 3u);
    EXPECT_EQ(processor.getNumOutports(), 1u);
    EXPECT_EQ(processor.getInport(3), nullptr);
    EXPECT_EQ(processor.getOutport(1), nullptr);
    for (std::uint32_t index = 0; index < 3; ++index) {
        // Only the attack time, inport 2, may be left unconnected.
        EXPECT_EQ(processor.isInportOptional(index), index == 2) << index;
    }
    engine::EventOutport trigger(engine::createEventBuffer(FLOAT_EVENTS, 4));
    trigger.getEvents<engine::FloatEvent>()->add({0, 0.7f});
    processor.connectInport(0, &trigger);
    processor.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = FRAMES;
    processor.getProcessFunc()(&context);
    // The peak has to be there before start, or finding it kept afterwards would prove nothing.
    ASSERT_EQ(processor.getState().target, 0.7f);
    processor.start();
    // start sets the level to 0 and the direction to falling but leaves the target alone, so the
    // voice is silent until its next trigger.
    EXPECT_EQ(processor.getState().value, 0.0f);
    EXPECT_TRUE(processor.getState().decaying);
    EXPECT_EQ(processor.getState().target, 0.7f);
}

TEST(ExponentialDecayAtomProcessorTest, PortsOfOtherKindsLeaveItWithoutAProcessFunction)
{
    const engine::tests::TestEngine engine(FRAMES, RATE);
    // Nothing is connected here, so the result rests on the port codes alone. The attack port may
    // be missing, and code 26 will do for the trigger but not for the attack time or the output. A
    // missing decay time or output, or a port of the wrong kind, leaves no process function.
    const struct {
        engine::ProcessorPortLayout layout;
        bool runs;
    } rows[] = {
        {{0, {FLOAT_EVENTS, MONO, MONO}, {MONO}}, true},
        {{0, {FLOAT_EVENTS, MONO}, {MONO}}, true},
        {{0, {26, MONO}, {MONO}}, true},
        {{0, {MONO, MONO, MONO}, {MONO}}, false},
        {{0, {FLOAT_EVENTS, FLOAT_EVENTS, MONO}, {MONO}}, false},
        {{0, {FLOAT_EVENTS, MONO, 26}, {MONO}}, false},
        {{0, {FLOAT_EVENTS, MONO, MONO}, {26}}, false},
        {{0, {FLOAT_EVENTS}, {MONO}}, false},
        {{0, {FLOAT_EVENTS, MONO, MONO}, {}}, false},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        ExponentialDecayAtomProcessor processor(rows[k].layout);
        processor.refreshProcessFunc();
        EXPECT_EQ(processor.getProcessFunc().isNull(), !rows[k].runs) << k;
    }
}

} // namespace
} // namespace kst::common_atoms
