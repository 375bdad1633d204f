// The switching atoms' processors as their creators make them: the multiplexer's table of selections (whole
// blocks, a switch inside one, constants, mono into stereo, nothing selected), the mute atom's invert with its
// 20 ms smoothstep fade turned back by message 0, the switcher's jump, fade and reversal without copying at rest,
// and the gates' events where the result changes and their silence with an inport unconnected.
#include "engine/atoms/SwitchingAtomProcessors.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/BoolProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::tests::ProcessorHarness;
using engine::tests::Recording;

// Builds each processor through its creator singleton, wires its inports to the sources of a
// ProcessorHarness and checks the samples or events at its outport. The order of calls matters:
// create, connect, refreshProcessFunc, then run. The audio tests ask for their Recording before
// the first run, because that reference fills while frames are processed. Event frames count from
// the start of the harness, not of a run, so a later run goes on where the last one ended. Blocks
// are 256 frames at 48 kHz, so 256 opens the second block and 512 the third.
constexpr engine::tests::TestSetup SETUP{48000.0, 256, 0};
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;

/// Frame-by-frame stereo whose every sample names its input, frame and channel.
std::vector<float> labelled(float input, std::uint32_t channels, std::uint32_t frames)
{
    std::vector<float> samples;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            // Input 2, frame 3, right channel gives 2 + 0.003 + 0.5 = 2.503. The checks compare
            // exactly although they add the 0.5 first: between 2 and 4 floats are evenly spaced,
            // so both orders round alike. For input 1 the right channel is compared in frames 0 to
            // 9 alone, where the sums stay between 1 and 2 and the same holds.
            samples.push_back(input + static_cast<float>(frame) * 0.001f + static_cast<float>(channel) * 0.5f);
        }
    }
    return samples;
}

TEST(SwitchingAtomsTest, TheMultiplexerPassesTheSelectedInputAndSilenceForAnyOther)
{
    struct Selection {
        std::uint32_t frame;
        std::int32_t value;
    };
    // One row is one processor with its own sources and events. The three lists differ in length
    // by design: inputCodes and constants run in parallel, one entry per audio input, while
    // selections may be empty.
    const struct {
        const char* name;
        std::vector<std::int32_t> inputCodes;
        /// Per input: constant values, else labelled frames; an input of none stays unconnected.
        std::vector<std::optional<std::vector<float>>> constants;
        // The value counts inputs from 0, whereas the labels count from 1, so value 1 must bring
        // out samples that start at 2.
        std::vector<Selection> selections;
        std::function<void(const Recording&)> check;
    } cases[] = {
        {"selector 1 of 2 passes input 2, copied", {STEREO, STEREO}, {std::nullopt, std::nullopt}, {{0, 1}},
         [](const Recording& out) {
             // The 512 frames are two blocks and the one event lies in the first, so the second
             // half shows that the selection is held without a new event.
             for (std::uint32_t frame = 0; frame < 512; ++frame) {
                 ASSERT_EQ(out.at(frame, 0), 2.0f + static_cast<float>(frame) * 0.001f) << frame;
                 ASSERT_EQ(out.at(frame, 1), 2.5f + static_cast<float>(frame) * 0.001f) << frame;
             }
         }},
        {"selector 2 of 2 is silent", {STEREO, STEREO}, {std::nullopt, std::nullopt}, {{0, 2}},
         [](const Recording& out) {
             // 512 frames of two channels make 1024 samples. Besides being zero, the second block
             // must also be flagged constant, which plain zero samples alone would not show.
             EXPECT_EQ(out.samples, std::vector<float>(1024, 0.0f));
             EXPECT_TRUE(out.constantBlocks[1]);
         }},
        {"selector -1 is silent", {STEREO, STEREO}, {std::nullopt, std::nullopt}, {{0, -1}},
         [](const Recording& out) { EXPECT_EQ(out.samples, std::vector<float>(1024, 0.0f)); }},
        {"no selector event at all is silent", {STEREO, STEREO}, {std::nullopt, std::nullopt}, {},
         [](const Recording& out) { EXPECT_EQ(out.samples, std::vector<float>(1024, 0.0f)); }},
        {"an unconnected input is silent", {STEREO, STEREO}, {std::nullopt, std::vector<float>{}}, {{0, 1}},
         [](const Recording& out) { EXPECT_EQ(out.samples, std::vector<float>(1024, 0.0f)); }},
        {"an event at frame 10 switches there in every channel", {STEREO, STEREO}, {std::nullopt, std::nullopt},
         {{0, 0}, {10, 1}},
         [](const Recording& out) {
             // The event lies inside the first block: frames 0 to 9 carry input 1 and frame 10 is
             // the first of input 2. Both channels are compared, since a switch that worked per
             // sample instead of per frame would part them.
             for (std::uint32_t frame = 0; frame < 256; ++frame) {
                 const float input = frame < 10 ? 1.0f : 2.0f;
                 ASSERT_EQ(out.at(frame, 0), input + static_cast<float>(frame) * 0.001f) << frame;
                 ASSERT_EQ(out.at(frame, 1), input + 0.5f + static_cast<float>(frame) * 0.001f) << frame;
             }
             // A block that holds a switch between two varying inputs must not be flagged
             // constant, or a reader would take its first values for the whole block.
             EXPECT_FALSE(out.constantBlocks[0]);
         }},
        // The first block's selection arrives at frame 0, a change inside the block; the second block holds it.
        {"a constant stereo input gives a constant with four pairs", {STEREO, STEREO},
         {std::nullopt, std::vector<float>{0.25f, -0.75f}}, {{0, 1}},
         [](const Recording& out) {
             EXPECT_EQ(out.at(0, 0), 0.25f);
             EXPECT_EQ(out.at(0, 1), -0.75f);
             EXPECT_TRUE(out.constantBlocks[1]);
             // Frame 300 is frame 44 of the second block, the one that is flagged constant, so the
             // values are checked there too.
             EXPECT_EQ(out.at(300, 0), 0.25f);
             EXPECT_EQ(out.at(300, 1), -0.75f);
         }},
        {"a mono input into the stereo output fills the left channel only", {MONO, STEREO},
         {std::nullopt, std::nullopt}, {{0, 0}},
         [](const Recording& out) {
             for (std::uint32_t frame = 0; frame < 512; ++frame) {
                 ASSERT_EQ(out.at(frame, 0), 1.0f + static_cast<float>(frame) * 0.001f) << frame;
                 // The right channel must be written as zeros: a mono input has no second channel
                 // to copy, and leaving it alone would let old buffer contents through.
                 ASSERT_EQ(out.at(frame, 1), 0.0f) << frame;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness and processor per row keep a selection or a sample position from carrying
        // over into the next row.
        ProcessorHarness harness(SETUP);
        // Inport 0 takes the selector and the audio inputs follow, so input i sits on inport i +
        // 1. The same shift comes back where the sources are connected.
        std::vector<std::int32_t> codes{engine::INT_VALUE_PORT_CODE};
        codes.insert(codes.end(), c.inputCodes.begin(), c.inputCodes.end());
        const std::unique_ptr<engine::Processor> processor(
            engine::ProcessorCreatorSingleton<MultiplexerAtomProcessor>::instance().create({0, codes, {STEREO}}));
        engine::EventOutport& selector = harness.addEventSource(engine::INT_VALUE_PORT_CODE);
        processor->connectInport(0, &selector);
        for (std::size_t input = 0; input < c.inputCodes.size(); ++input) {
            const std::uint32_t channels = engine::channelCountOfCode(c.inputCodes[input]);
            // An empty vector and nullopt mean different things here: the empty one leaves the
            // inport unconnected, nullopt asks for labelled frames.
            if (c.constants[input].has_value() && c.constants[input]->empty()) {
                continue;
            }
            engine::AudioOutport& source =
                c.constants[input].has_value()
                    ? harness.addConstantSource(*c.constants[input])
                    : harness.addAudioSource(channels, labelled(static_cast<float>(input + 1), channels, 512));
            processor->connectInport(static_cast<std::uint32_t>(input + 1), &source);
        }
        for (const Selection& selection : c.selections) {
            harness.addEvent(selector, selection.frame, engine::IntEvent{0, selection.value});
        }
        processor->refreshProcessFunc();
        // A process function must exist in the row with an unconnected input as well. The
        // multiplexer runs and gives silence there, unlike the gates further down, which have no
        // function until both inports are connected.
        ASSERT_FALSE(processor->getProcessFunc().isNull());
        const Recording& out = harness.record(*processor->getOutport(0), 2);
        harness.run(*processor, 512);
        c.check(out);
        // Processing must not allocate, in the block with a switch as little as in a steady one.
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
    }
}


/// 3F² − 2F³.
float smoothstep(float f)
{
    // Runs from 0 at f = 0 to 1 at f = 1 and is flat at both ends; at f = 0.5 it gives 0.25 × 2 =
    // 0.5.
    return f * f * (3.0f - 2.0f * f);
}

TEST(SwitchingAtomsTest, InvertedMuteFadesOutOverTwentyMillisecondsAndMessageZeroTurnsItBack)
{
    ProcessorHarness harness(SETUP);
    const std::unique_ptr<MuteAtomProcessor> mute(static_cast<MuteAtomProcessor*>(
        engine::ProcessorCreatorSingleton<MuteAtomProcessor>::instance().create(
            {0, {MONO, engine::BOOL_EVENT_PORT_CODE}, {MONO}})));
    // Set before the first block, so it belongs to the starting state and causes no fade; the
    // change through message 0 further down comes in mid-stream and does fade.
    mute->setInvert(true);
    engine::AudioOutport& signal = harness.addConstantSource({1.0f});
    engine::EventOutport& value = harness.addEventSource(engine::BOOL_EVENT_PORT_CODE);
    mute->connectInport(0, &signal);
    mute->connectInport(1, &value);
    mute->refreshProcessFunc();
    const Recording& out = harness.record(*mute->getOutport(0), 1);
    // Inverted, a true mute input passes; the first block takes it at once. Then false fades out.
    harness.addEvent(value, 0, engine::BoolEvent{0, 1});
    harness.addEvent(value, 256, engine::BoolEvent{0, 0});
    harness.run(*mute, 256 + 1024);
    // Well inside the first 960 frames, so a fade-in from the start would still be below 1 here.
    EXPECT_EQ(out.at(100), 1.0f);
    // 20 ms × 48000 frames per second = 960 frames.
    const std::uint32_t fade = 960;
    for (std::uint32_t k = 0; k < fade; k += 40) {
        SCOPED_TRACE(k);
        // The constant input of 1 makes the output equal to the gain. At k = 480 the position is
        // 0.5 and so is the gain. The curve changes by at most 1.5 / 960, about 0.0016, per frame,
        // so the tolerance leaves room for a shift of one frame and no more.
        EXPECT_NEAR(out.at(256 + k), smoothstep(1.0f - static_cast<float>(k) / fade), 2e-3);
    }
    EXPECT_EQ(out.at(256 + fade + 10), 0.0f);
    EXPECT_EQ(out.at(256 + 1023), 0.0f);

    // A true input passes again and fades in; half-way, invert false mutes it, and the gain turns back down.
    harness.addEvent(value, 1280, engine::BoolEvent{0, 1});
    harness.run(*mute, 256);
    harness.run(*mute, 256);
    const float halfWay = out.at(1280 + 511);
    // 512 of the 960 fade frames have passed. Both asserts make sure the reversal starts in
    // mid-fade; at 0 or 1 the checks after it would prove nothing.
    ASSERT_GT(halfWay, 0.0f);
    ASSERT_LT(halfWay, 1.0f);
    engine::Arguments invert;
    invert.addBool(false);
    // The mute input stays true: without invert, true means muted, so the setting alone turns the
    // gain round.
    mute->handleMessage(0, &invert);
    harness.run(*mute, 512);
    EXPECT_LT(out.at(1280 + 512), halfWay) << "falls from where it stood";
    // One frame moves the gain by far less than 0.01, so a jump at the reversal would fail here.
    EXPECT_GT(out.at(1280 + 512), halfWay - 0.01f);
    // A fade that began anew would need 960 frames and still be sounding after 512. Zero on the
    // last frame shows that the gain walks back just the way it had come.
    EXPECT_EQ(out.at(1280 + 1023), 0.0f);
}

TEST(SwitchingAtomsTest, SwitcherJumpsFirstThenFadesForTenMillisecondsAndReversesWhereItStands)
{
    ProcessorHarness harness(SETUP);
    const std::unique_ptr<engine::Processor> switcher(
        engine::ProcessorCreatorSingleton<engine::FadingAudioSwitcherProcessor>::instance().create(
            {0, {MONO, MONO, engine::BOOL_EVENT_PORT_CODE}, {MONO}}));
    // With inputs of 1 and -1 the output shows the fade position directly: at position p towards
    // the second input it is 1 - 2p.
    engine::AudioOutport& first = harness.addConstantSource({1.0f});
    engine::AudioOutport& second = harness.addConstantSource({-1.0f});
    engine::EventOutport& selector = harness.addEventSource(engine::BOOL_EVENT_PORT_CODE);
    switcher->connectInport(0, &first);
    switcher->connectInport(1, &second);
    switcher->connectInport(2, &selector);
    switcher->refreshProcessFunc();
    const Recording& out = harness.record(*switcher->getOutport(0), 1);
    harness.addEvent(selector, 0, engine::BoolEvent{0, 1});
    harness.run(*switcher, 512);
    EXPECT_EQ(out.at(0), -1.0f) << "the first value jumps";
    EXPECT_EQ(switcher->getOutport(0)->findBuffer(), second.getBuffer()) << "at rest it forwards, no copy";

    harness.addEvent(selector, 512, engine::BoolEvent{0, 0});
    // The reversal falls at frame 240 of a block, not on its edge, and after half of the 480 fade
    // frames.
    harness.addEvent(selector, 512 + 240, engine::BoolEvent{0, 1});
    harness.run(*switcher, 1024);
    // Half a fade towards the first input (10 ms are 480 frames; position 1 to 0.5), then back from there.
    EXPECT_NEAR(out.at(512 + 239), 0.0f, 0.01f);
    // After 120 frames back the position is 0.5 + 120 / 480 = 0.75, and 1 - 2 × 0.75 = -0.5.
    EXPECT_NEAR(out.at(512 + 240 + 120), -0.5f, 0.01f);
    // The way back is 240 frames, as long as the way out, so the output is exactly -1 again and
    // the second input's buffer is forwarded once more.
    EXPECT_EQ(out.at(512 + 240 + 241), -1.0f);
    EXPECT_EQ(switcher->getOutport(0)->findBuffer(), second.getBuffer());
}

TEST(SwitchingAtomsTest, GatesEmitWhereTheResultChangesAndRunNothingWithAnInportUnconnected)
{
    for (const bool conjunction : {true, false}) {
        SCOPED_TRACE(conjunction ? "and" : "or");
        ProcessorHarness harness(SETUP);
        const engine::ProcessorPortLayout layout{
            0, {engine::BOOL_EVENT_PORT_CODE, engine::BOOL_EVENT_PORT_CODE}, {engine::BOOL_EVENT_PORT_CODE}};
        const std::unique_ptr<engine::Processor> gate(
            conjunction ? engine::ProcessorCreatorSingleton<engine::BoolAndProcessor>::instance().create(layout)
                        : engine::ProcessorCreatorSingleton<engine::BoolOrProcessor>::instance().create(layout));
        engine::EventOutport& a = harness.addEventSource(engine::BOOL_EVENT_PORT_CODE);
        engine::EventOutport& b = harness.addEventSource(engine::BOOL_EVENT_PORT_CODE);
        gate->connectInport(0, &a);
        gate->refreshProcessFunc();
        // With one of two inports connected the refresh must leave no process function. It has to
        // be called again after the second connection, since connecting alone does not choose one
        // in this sequence.
        EXPECT_TRUE(gate->getProcessFunc().isNull());
        gate->connectInport(1, &b);
        gate->refreshProcessFunc();
        ASSERT_FALSE(gate->getProcessFunc().isNull());
        // Both inputs begin false. Then a is true from 10 to 30 and b from 20 on, so they overlap
        // from 20 to 30.
        harness.addEvent(a, 0, engine::BoolEvent{0, 0});
        harness.addEvent(b, 0, engine::BoolEvent{0, 0});
        harness.addEvent(a, 10, engine::BoolEvent{0, 1});
        harness.addEvent(b, 20, engine::BoolEvent{0, 1});
        harness.addEvent(a, 30, engine::BoolEvent{0, 0});
        harness.run(*gate, 256);
        const auto& events = *static_cast<engine::EventOutport*>(gate->getOutport(0))->getEvents<engine::BoolEvent>();
        std::vector<std::pair<std::int32_t, int>> changes;
        // An event's time keeps the frame above its low 8 bits, so the shift gives back the frame:
        // 5120 >> 8 = 20. The first entry is listed as frame 0 whatever its time says.
        for (std::uint32_t k = 0; k < events.getCount(); ++k) {
            // The first is the value carried into the block.
            changes.emplace_back(k == 0 ? 0 : events[k].time >> 8, events[k].value);
        }
        // and: true only from 20 to 30; or: true from 10 on, 30 changes nothing.
        const std::vector<std::pair<std::int32_t, int>> expected =
            conjunction ? std::vector<std::pair<std::int32_t, int>>{{0, 0}, {20, 1}, {30, 0}}
                        : std::vector<std::pair<std::int32_t, int>>{{0, 0}, {10, 1}};
        EXPECT_EQ(changes, expected);
    }
}

} // namespace
} // namespace kst::common_atoms
