/*
 * Checks processors that choose between two audio inputs, or let events through, according to a
 * stream of boolean events. SwitchRig owns the harness and a switcher; its select() both sends an
 * event and notes it in a map, from which stateAt() tells the selector's state at a frame. The
 * audio tests queue events ahead of the blocks they fall in, run the harness, and compare the
 * recording with the inputs or a fade formula, or the resolved output buffer with an input's. The
 * event gate is tested without a harness, by filling its buffers and calling its process function
 * directly.
 */
#include "engine/processors/AudioSwitcherProcessor.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t EVENT_STREAM = 8;

/// A switcher of the type in a harness: inputs and selector connected by the test, output recorded.
template <typename P>
struct SwitchRig {
    // One channel gives port code 0 and any other count gives 1, the code the stereo tests use, so
    // channels has to be 1 or 2. The inputs stay unconnected here, and one that a test omits reads
    // as silence.
    SwitchRig(const TestSetup& setup, std::uint32_t channels)
        : harness(setup),
          processor(ProcessorCreatorSingleton<P>::instance().create(
              {0, {channels == 1 ? 0 : 1, channels == 1 ? 0 : 1, BOOL_STREAM}, {channels == 1 ? 0 : 1}})),
          selector(harness.addEventSource(BOOL_STREAM)),
          output(harness.record(*processor->getOutport(0), channels))
    {
        processor->connectInport(AudioSwitcherProcessor::SELECTOR_INPORT, &selector);
        processor->refreshProcessFunc();
    }

    const AudioOutport& connect(std::uint32_t input, const AudioOutport& source)
    {
        processor->connectInport(input, &source);
        return source;
    }
    /// The selector's value from frame on.
    void select(std::uint64_t frame, bool value)
    {
        harness.addEvent(selector, frame, BoolEvent{0, static_cast<std::uint8_t>(value)});
        changes[frame] = value;
    }
    bool stateAt(std::uint64_t frame) const
    {
        // upper_bound finds the first change after frame, so the one before it is in force. With
        // changes at 0 (false) and 64 (true), frame 63 gives false and frame 64 true; before the
        // first change the state is false.
        const auto next = changes.upper_bound(frame);
        return next == changes.begin() ? false : std::prev(next)->second;
    }
    void run(std::uint64_t frames) { harness.run(*processor, frames); }
    // The buffer a reader of the output would get after the last block. It equals an input's
    // buffer when the switcher forwards that input instead of writing samples of its own.
    const void* resolved() const { return processor->getOutport(0)->findBuffer(); }

    // Members are initialised in this order. selector and output are obtained from harness and
    // processor, so those two must stay ahead of them.
    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    EventOutport& selector;
    const Recording& output;
    std::map<std::uint64_t, bool> changes;
};

TEST(AudioSwitcherProcessorTest, FactoryTypeNamesAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<AudioSwitcherProcessor>::instance().getTypeName(),
                 "N6engine22AudioSwitcherProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<FadingAudioSwitcherProcessor>::instance().getTypeName(),
                 "N6engine28FadingAudioSwitcherProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<EventSwitchProcessor>::instance().getTypeName(),
                 "N6engine20EventSwitchProcessorE");
    SwitchRig<FadingAudioSwitcherProcessor> rig({48000.0, 64, 0}, 2);
    EXPECT_EQ(rig.processor->getNumInports(), 3u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_EQ(rig.processor->getInport(3), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
}

TEST(AudioSwitcherProcessorTest, SwitchesWithSampleAccuracyUnderAnySplit)
{
    forEachSetup([](const TestSetup& setup) {
        SwitchRig<AudioSwitcherProcessor> rig(setup, 2);
        const std::vector<float> a = makeNoise(2 * 2000, 1);
        const std::vector<float> b = makeNoise(2 * 2000, 2);
        rig.connect(0, rig.harness.addAudioSource(2, a));
        rig.connect(1, rig.harness.addAudioSource(2, b));
        rig.select(0, false);
        // Each event inverts the state before it: true at 64, false at 65, true at 300, false at
        // 700, true at 1500. The pair 64 and 65 leaves the second input selected for a single
        // frame.
        for (const std::uint64_t frame : {64, 65, 300, 700, 1500}) {
            rig.select(frame, !rig.stateAt(frame));
        }
        rig.run(2000);
        for (std::size_t i = 0; i < 2 * 2000; ++i) {
            ASSERT_EQ(rig.output.samples[i], rig.stateAt(i / 2) ? b[i] : a[i]) << "frame " << i / 2;
        }
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    });
}

TEST(AudioSwitcherProcessorTest, AnEventBetweenFramesTakesEffectAtTheNextFrame)
{
    SwitchRig<AudioSwitcherProcessor> rig({48000.0, 128, 0}, 1);
    rig.connect(0, rig.harness.addConstantSource({0.25f}));
    rig.connect(1, rig.harness.addConstantSource({0.75f}));
    rig.select(0, false);
    rig.select(64, true);
    rig.harness.run(128, [&](const Context& context) {
        // Times count 1/256 of a frame, so record 1, the event for frame 64, moves from 16384 to
        // 16385. This happens in the callback, where the block's events are already in the buffer
        // but not yet processed.
        rig.selector.getBuffer()->setTime(1, 64 * 256 + 1);
        rig.processor->getProcessFunc()(&context);
    });
    EXPECT_EQ(rig.output.at(64), 0.25f);
    EXPECT_EQ(rig.output.at(65), 0.75f);
}

TEST(AudioSwitcherProcessorTest, AnUnchangedSelectorForwardsTheInputItself)
{
    for (const bool state : {false, true}) {
        SwitchRig<AudioSwitcherProcessor> rig({48000.0, 128, 0}, 2);
        const AudioOutport& a = rig.connect(0, rig.harness.addAudioSource(2, makeNoise(2 * 512, 1)));
        const AudioOutport& b = rig.connect(1, rig.harness.addAudioSource(2, makeNoise(2 * 512, 2)));
        rig.select(0, state);
        rig.run(256);
        EXPECT_EQ(rig.resolved(), (state ? b : a).getBuffer());
        // A selector without events keeps the state.
        rig.processor->disconnectInport(AudioSwitcherProcessor::SELECTOR_INPORT);
        rig.run(128);
        EXPECT_EQ(rig.resolved(), (state ? b : a).getBuffer());
    }
}

TEST(AudioSwitcherProcessorTest, AnUnconnectedInputReadsSilence)
{
    SwitchRig<AudioSwitcherProcessor> rig({48000.0, 128, 0}, 2);
    rig.connect(1, rig.harness.addConstantSource({0.5f, 0.5f}));
    rig.select(0, true);
    rig.select(64, false);
    rig.run(256);
    EXPECT_EQ(rig.output.at(63), 0.5f);
    EXPECT_EQ(rig.output.at(64), 0.0f);
    // The second block of 128 frames has no change, and the missing input resolves to the shared
    // silent buffer for two channels.
    EXPECT_EQ(rig.resolved(), AudioOutport::getSilentOutport(2)->getBuffer());
}

TEST(FadingAudioSwitcherProcessorTest, FadesForTenMillisecondsAfterAFirstJump)
{
    forEachSetup([](const TestSetup& setup) {
        SwitchRig<FadingAudioSwitcherProcessor> rig(setup, 2);
        const AudioOutport& b = rig.connect(1, rig.harness.addConstantSource({1.0f, 2.0f}));
        rig.connect(0, rig.harness.addConstantSource({0.0f, 0.0f}));
        // Ten milliseconds in frames: 480 at 48000 Hz.
        const auto fade = static_cast<std::uint64_t>(setup.sampleRate) / 100;
        // The fade begun at 300 must be over by here, so fade may be at most 1200 frames, which is
        // 120000 Hz.
        constexpr std::uint64_t SWITCH = 1500;
        rig.select(200, true);
        rig.select(300, false);
        rig.select(SWITCH, true);
        rig.run(SWITCH + fade + 600);
        // The first event jumps; later ones fade from where the position is.
        EXPECT_EQ(rig.output.at(199), 0.0f);
        EXPECT_EQ(rig.output.at(200), 1.0f);
        EXPECT_EQ(rig.output.at(299), 1.0f);
        // The position moves before the frame is mixed, so the event's own frame is already one
        // step on: 1 - 1/480, about 0.9979, at 48000 Hz.
        EXPECT_NEAR(rig.output.at(300), 1.0f - 1.0f / fade, 1e-6f);
        EXPECT_EQ(rig.output.at(SWITCH - 1), 0.0f);
        for (std::uint64_t k = 0; k + 1 < fade; ++k) {
            ASSERT_NEAR(rig.output.at(SWITCH + k, 0), static_cast<float>(k + 1) / fade, 1e-5f) << k;
            ASSERT_NEAR(rig.output.at(SWITCH + k, 1), 2.0f * static_cast<float>(k + 1) / fade, 2e-5f) << k;
        }
        // The two frames around the end of the fade go unchecked, since adding a rounded step fade
        // times need not give exactly 1 on the nominal frame. After them the value must be exact.
        for (std::uint64_t frame = SWITCH + fade + 1; frame < rig.output.getFrames(); ++frame) {
            ASSERT_EQ(rig.output.at(frame, 1), 2.0f) << frame;
        }
        EXPECT_EQ(rig.resolved(), b.getBuffer());
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    });
}

TEST(FadingAudioSwitcherProcessorTest, FadeOfPerSampleInputsFollowsAModel)
{
    for (const std::uint32_t channels : {1u, 2u}) {
        forEachSetup([&](const TestSetup& setup) {
            SwitchRig<FadingAudioSwitcherProcessor> rig(setup, channels);
            constexpr std::uint64_t FRAMES = 3000;
            const std::vector<float> a = makeNoise(FRAMES * channels, 1);
            const std::vector<float> b = makeNoise(FRAMES * channels, 2);
            rig.connect(0, rig.harness.addAudioSource(channels, a));
            rig.connect(1, rig.harness.addAudioSource(channels, b));
            // A jump, a fade reversed half-way, a full fade.
            for (const auto& [frame, value] : {std::pair{0, false}, {300, true}, {500, false}, {1500, true}}) {
                rig.select(static_cast<std::uint64_t>(frame), value);
            }
            rig.run(FRAMES);
            const float step = static_cast<float>(1.0 / (static_cast<float>(setup.sampleRate) * 0.01));
            float position = 0.0f;
            float increment = 0.0f;
            for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
                if (frame == 300 || frame == 500 || frame == 1500) {
                    increment = rig.changes.at(frame) ? step : -step;
                }
                // The clamp ends a fade; increment may keep its value, as further steps then
                // change nothing. At 48000 Hz the rise from 300 gets to 200/480, about 0.417, by
                // frame 499, and the event at 500 turns it back from there.
                position = std::clamp(position + increment, 0.0f, 1.0f);
                for (std::uint32_t channel = 0; channel < channels; ++channel) {
                    const std::size_t i = frame * channels + channel;
                    ASSERT_NEAR(rig.output.samples[i], (1.0f - position) * a[i] + position * b[i], 1e-6f)
                        << "frame " << frame << ", channel " << channel;
                }
            }
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
        });
    }
}

TEST(FadingAudioSwitcherProcessorTest, FadeEndsInItsBlockAndStopMakesTheNextEventJump)
{
    SwitchRig<FadingAudioSwitcherProcessor> rig({48000.0, 512, 0}, 1);
    auto& fading = static_cast<FadingAudioSwitcherProcessor&>(*rig.processor);
    const AudioOutport& a = rig.connect(0, rig.harness.addConstantSource({0.0f}));
    rig.connect(1, rig.harness.addConstantSource({1.0f}));
    // This event uses up the initial jump, so the one at 512 fades.
    rig.select(0, false);
    rig.select(512, true);
    rig.run(1024);
    // The 480 steps start at frame 512 and fit in that block of 512, so the position has to be
    // exactly 1, not close to it.
    EXPECT_EQ(fading.getPosition(), 1.0f);
    // The fade of 480 frames ended in the block: the next one forwards.
    rig.run(512);
    EXPECT_EQ(rig.output.at(1100), 1.0f);
    // A quiet block between the stop and the event keeps the jump pending.
    fading.stop();
    rig.run(512);
    rig.select(2048, false);
    rig.run(512);
    EXPECT_EQ(rig.output.at(2047), 1.0f);
    // A fade would give 1 - 1/480 here; 0 shows the jump.
    EXPECT_EQ(rig.output.at(2048), 0.0f);
    rig.run(512);
    EXPECT_EQ(rig.resolved(), a.getBuffer());
}

TEST(EventSwitchProcessorTest, PassesEventsWhereTheGateIsTrueAtTheirFrame)
{
    const std::unique_ptr<Processor> gateSwitch(
        ProcessorCreatorSingleton<EventSwitchProcessor>::instance().create(
            {0, {EVENT_STREAM, BOOL_STREAM}, {EVENT_STREAM}}));
    const std::unique_ptr<Outport> events = createOutport(EVENT_STREAM, 0);
    const std::unique_ptr<Outport> gate = createOutport(BOOL_STREAM, 0);
    gateSwitch->connectInport(0, events.get());
    gateSwitch->connectInport(1, gate.get());
    gateSwitch->refreshProcessFunc();
    auto& input = *static_cast<EventOutport&>(*events).getEvents<Event>();
    auto& gates = *static_cast<EventOutport&>(*gate).getEvents<BoolEvent>();
    const auto& output = *static_cast<EventOutport&>(*gateSwitch->getOutport(0)).getEvents<Event>();
    Context context;
    context.blockFrames = 256;

    struct Case {
        std::vector<BoolEvent> gates;
        std::vector<std::int32_t> passed;
    };
    const std::vector<std::int32_t> times = {10 * 256, 100 * 256 + 17, 150 * 256};
    // A record at CARRIED_VALUE_TIME sets the gate's value ahead of the block's first event. In
    // the first case the gate closes at frame 100, so the event at 100 * 256 + 17, inside that
    // frame, is already held back; the second case is the reverse. Without any gate record nothing
    // passes.
    const Case cases[] = {
        {{{CARRIED_VALUE_TIME, 1}, {100 * 256, 0}}, {10 * 256}},
        {{{CARRIED_VALUE_TIME, 0}, {100 * 256, 1}}, {100 * 256 + 17, 150 * 256}},
        {{{CARRIED_VALUE_TIME, 1}}, times},
        {{{CARRIED_VALUE_TIME, 0}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        input.clear();
        for (const std::int32_t time : times) {
            input.add(Event{time});
        }
        gates.clear();
        for (const BoolEvent& event : c.gates) {
            gates.add(event);
        }
        // The output is not cleared between cases, so the process function has to replace what the
        // previous call left.
        gateSwitch->getProcessFunc()(&context);
        std::vector<std::int32_t> passed;
        for (std::uint32_t i = 0; i < output.getCount(); ++i) {
            passed.push_back(output[i].time);
        }
        EXPECT_EQ(passed, c.passed) << c.gates.size();
    }
}

} // namespace

} // namespace engine::tests
