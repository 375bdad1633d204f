/*
 * Checks the classic oscillator processor's ports, voice count, panning, resets, control limits,
 * channel layouts and random phases, largely by comparing whole renders sample for sample. Two
 * routes lead to the processor: renderOscillator() plays a full render from settings, while
 * ManualRig runs one block at a time with event records the test writes itself and also exposes
 * the oscillator's state. Building a processor draws from the shared random generator, so two
 * renders are comparable only when the generator is seeded directly before each build. The final
 * test renders on two threads while a third keeps building, which shows whether rendering leans on
 * that shared generator.
 */
#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/atoms/tests/ClassicOscillatorRig.h"

#include "engine/graph/EventBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace kst::common_atoms::tests {
namespace {

using Processor = SurgeClassicOscillatorAtomProcessor;

// Frames in a block. Event times count 1/256 frame, so the block's length is 256 × 256 = 65536 in
// event time; the two uses of 256 are unrelated.
constexpr std::uint32_t BLOCK = 256;

/// One processor driven block by block with buffers the test fills: the voice-count stream and the reset
/// events are written straight into the outports the processor reads, times as given.
struct ManualRig {
    // Members are initialised in the order they are declared, not the order written here: output
    // is taken from the processor's outport, so the processor has to be declared before it.
    explicit ManualRig(std::uint32_t seed = 1, std::int32_t outportCode = 1)
        : harness({48000.0, BLOCK, 0}), processor(makeOscillator(oscillatorLayout(outportCode), seed)),
          voices(engine::createOutport(25, BLOCK)), resets(engine::createOutport(8, BLOCK)),
          output(harness.record(*processor->getOutport(0), engine::channelCountOfCode(outportCode)))
    {
        processor->connectInport(Processor::PITCH_INPORT, &harness.addConstantSource({60.0f}));
        // The reset stream is connected from the start, while the voice-count stream is left out
        // so that the unconnected case can be tested; connectVoices() adds it.
        processor->connectInport(Processor::RESET_INPORT, resets.get());
        // The process function is picked here, and connectVoices() does not pick it again. The
        // voice-count tests therefore also show that this function notices a stream connected
        // later.
        processor->refreshProcessFunc();
    }

    const osc_super& oscillator() const
    {
        // The cast is unchecked; it holds because makeOscillator() builds exactly this processor
        // type. The reference shows live state, so read it after the block whose effect is being
        // tested.
        return static_cast<const Processor&>(*processor).getOscillator();
    }
    void connectVoices() { processor->connectInport(Processor::VOICE_COUNT_INPORT, voices.get()); }
    /// One block with these reset times (1/256 frame) and, when given, a voice-count record.
    void block(std::vector<std::int32_t> resetTimes = {}, std::optional<std::int32_t> voiceCount = {})
    {
        // Both streams are cleared first, so a record lasts for one block only. block({}, 5)
        // followed by block() gives the second block a connected voice-count stream with no
        // record.
        auto* voiceEvents = static_cast<engine::EventOutport&>(*voices).getEvents<engine::IntEvent>();
        voiceEvents->clear();
        if (voiceCount) {
            voiceEvents->add({0, *voiceCount});
        }
        auto* resetEvents = static_cast<engine::EventOutport&>(*resets).getEvents<engine::Event>();
        resetEvents->clear();
        // Times go in unsorted and unchecked. Negative times and times past the block reach the
        // processor as they are, which the reset test needs.
        for (const std::int32_t time : resetTimes) {
            resetEvents->add({time});
        }
        // The recording grows with each call: the nth block, counted from 0, begins at frame n ×
        // BLOCK of output.
        harness.run(*processor, BLOCK);
    }

    // Keep this order: the constructor needs harness before output, and processor before output.
    engine::tests::ProcessorHarness harness;
    std::unique_ptr<engine::Processor> processor;
    std::unique_ptr<engine::Outport> voices;
    std::unique_ptr<engine::Outport> resets;
    const engine::tests::Recording& output;
};

TEST(ClassicOscillatorTest, PortsAndTheProcessFunctionWhateverIsConnected)
{
    ManualRig rig;
    EXPECT_EQ(rig.processor->getNumInports(), 9u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    // A dynamic_cast gives null for a port of another kind, so this checks the type of the inport
    // as well as its presence. Index 7 is where oscillatorLayout() puts code 25.
    EXPECT_NE(dynamic_cast<engine::DiscreteParameterInport*>(rig.processor->getInport(7)), nullptr);
    EXPECT_NE(rig.processor->getInport(8), nullptr);
    // One index past the last port gives null, for inports and outports alike.
    EXPECT_EQ(rig.processor->getInport(9), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
    EXPECT_FALSE(rig.processor->getProcessFunc().isNull());
    rig.block();
    EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    // Two neighbouring frames are added so that a waveform crossing zero at one of them does not
    // pass for silence.
    EXPECT_GT(std::fabs(rig.output.at(BLOCK - 1, 0)) + std::fabs(rig.output.at(BLOCK - 2, 0)), 0.0f);
}

TEST(ClassicOscillatorTest, TheVoiceCountIsClampedAndAStreamWithoutRecordsKeepsIt)
{
    // The accepted range is 1 to 16: 0 and -5 rise to 1, 17 and the largest integer drop to 16.
    // The unconnected row has no value and must land on 1.
    const struct {
        const char* name;
        bool connected;
        std::optional<std::int32_t> value;
        std::int32_t expected;
    } rows[] = {
        {"unconnected", false, {}, 1}, {"zero", true, 0, 1},    {"negative", true, -5, 1},
        {"one", true, 1, 1},           {"five", true, 5, 5},   {"sixteen", true, 16, 16},
        {"seventeen", true, 17, 16},   {"largest", true, std::numeric_limits<std::int32_t>::max(), 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ManualRig rig;
        if (row.connected) {
            rig.connectVoices();
        }
        rig.block({}, row.value);
        EXPECT_EQ(rig.oscillator().getVoiceCount(), row.expected);
    }
    // A missing record is not the same as a missing connection: the count stays at 5 here instead
    // of falling back to 1.
    ManualRig rig;
    rig.connectVoices();
    rig.block({}, 5);
    rig.block();
    EXPECT_EQ(rig.oscillator().getVoiceCount(), 5) << "connected, no record";
}

TEST(ClassicOscillatorTest, UnisonVoicesArePannedAlternatelyWithTheMiddleOneCentred)
{
    // Left and right pans of a voice add up to 2, so a centred voice has 1 on both sides. With
    // four voices the left pans 0, 4/3, 2/3 and 2 pair with right pans 2, 2/3, 4/3 and 0, which
    // puts neighbouring voices on opposite sides.
    const struct {
        std::int32_t voices;
        std::vector<float> leftPans;
    } rows[] = {{1, {1.0f}}, {2, {0.0f, 2.0f}}, {3, {0.0f, 1.0f, 2.0f}}, {4, {0.0f, 4.0f / 3.0f, 2.0f / 3.0f, 2.0f}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.voices);
        ManualRig rig;
        rig.connectVoices();
        rig.block({}, row.voices);
        // The gain is one over the square root of the voice count, so four voices play at 0.5
        // each.
        EXPECT_FLOAT_EQ(rig.oscillator().getGain(), 1.0f / std::sqrt(static_cast<float>(row.voices)));
        for (std::int32_t i = 0; i < row.voices; ++i) {
            EXPECT_FLOAT_EQ(rig.oscillator().getLeftPan(i), row.leftPans[static_cast<std::size_t>(i)]) << i;
            EXPECT_FLOAT_EQ(rig.oscillator().getRightPan(i), 2.0f - row.leftPans[static_cast<std::size_t>(i)]) << i;
        }
    }
}

TEST(ClassicOscillatorTest, OneVoiceAfterUnisonPlaysOutWhatEachSideHoldsUntilAReset)
{
    ManualRig rig;
    rig.connectVoices();
    rig.block({}, 3);
    // Block 0 plays three voices and block 1 one voice, so the frames from BLOCK on show what the
    // panned voices left behind.
    rig.block({}, 1);
    // Compares the two channels exactly and stops at the first frame where they differ. The frame
    // numbers count from the start of the recording.
    const auto channelsDifferIn = [&rig](std::size_t firstFrame, std::size_t frames) {
        for (std::size_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
            if (rig.output.at(frame, 0) != rig.output.at(frame, 1)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(channelsDifferIn(BLOCK, BLOCK)) << "the integrators and rings still hold the panned voices";
    // No voice-count record is given here or in the next block, so the count stays at 1 and the
    // reset alone makes the channels equal.
    rig.block({0});
    rig.block();
    EXPECT_FALSE(channelsDifferIn(2 * BLOCK, 2 * BLOCK)) << "one voice from a reset on";
}

/// The left channel of BLOCK × blocks frames rendered with these reset times in the last block.
std::vector<float> leftWithResets(std::uint32_t seed, std::vector<std::int32_t> resetTimes, std::uint32_t blocks = 2)
{
    ManualRig rig(seed);
    // The loop runs one block fewer than asked for, as the last one carries the resets. With the
    // default of two blocks, a reset at 100 × 256 falls on frame 256 + 100 = 356 of the result.
    for (std::uint32_t b = 1; b < blocks; ++b) {
        rig.block();
    }
    rig.block(std::move(resetTimes));
    std::vector<float> left;
    for (std::size_t frame = 0; frame < rig.output.getFrames(); ++frame) {
        left.push_back(rig.output.at(frame, 0));
    }
    return left;
}

TEST(ClassicOscillatorTest, ResetEventsRestartEveryVoiceAtTheirFrameAndOthersDoNothing)
{
    constexpr std::int32_t FRAME = 256;   // one frame in event time
    // The seeds differ, so the renders can only agree if the reset replaces the random phases
    // before frame 0 is written. The next check shows that these seeds do give different renders.
    EXPECT_EQ(leftWithResets(1, {0}, 1), leftWithResets(2, {0}, 1)) << "a reset at 0 acts before the first sample";
    EXPECT_NE(leftWithResets(1, {}, 1), leftWithResets(2, {}, 1)) << "phases are random without one";

    const std::vector<float> none = leftWithResets(3, {});
    const std::vector<float> once = leftWithResets(3, {100 * FRAME});
    EXPECT_NE(once, none);
    // Frames 0 to 355 come before the reset and must not change; an event that acted from the
    // block's start would alter frames 256 to 355.
    EXPECT_EQ(std::vector<float>(once.begin(), once.begin() + BLOCK + 100),
              std::vector<float>(none.begin(), none.begin() + BLOCK + 100));
    // Different seeds must agree from frame 356 on. This needs the reset to clear whatever the
    // oscillator has built up, not just to move its phases.
    const std::vector<float> fromSeed4 = leftWithResets(4, {100 * FRAME});
    const std::vector<float> fromSeed5 = leftWithResets(5, {100 * FRAME});
    EXPECT_EQ(std::vector<float>(fromSeed4.begin() + BLOCK + 100, fromSeed4.end()),
              std::vector<float>(fromSeed5.begin() + BLOCK + 100, fromSeed5.end()))
        << "every voice at phase 0 from the reset on";
    const struct {
        const char* name;
        std::vector<std::int32_t> times;
        // Refers to one of the renders above instead of copying it; both outlive the table.
        const std::vector<float>& expected;
    } rows[] = {
        {"at the block's length", {static_cast<std::int32_t>(BLOCK) * FRAME}, none},
        {"past the block", {static_cast<std::int32_t>(BLOCK + 7) * FRAME}, none},
        {"negative", {-FRAME}, none},
        {"carried over", {engine::CARRIED_VALUE_TIME}, none},
        {"carried over, then one", {engine::CARRIED_VALUE_TIME, 100 * FRAME}, once},
        {"twice at one frame", {100 * FRAME, 100 * FRAME}, once},
        {"within the frame", {100 * FRAME + 255}, once},
    };
    // The seed has to be 3, the one none and once were rendered with. For the row within the
    // frame, 100 × 256 + 255 = 25855 still belongs to frame 100, since 25855 / 256 rounds down to
    // 100.
    for (const auto& row : rows) {
        EXPECT_EQ(leftWithResets(3, row.times), row.expected) << row.name;
    }
    // A second reset at the same frame is consumed too, so the one after it still acts.
    EXPECT_EQ(leftWithResets(3, {100 * FRAME, 100 * FRAME, 200 * FRAME}),
              leftWithResets(3, {100 * FRAME, 200 * FRAME}));
    // Without this, the comparison above would also pass if the reset at frame 200 were ignored on
    // both sides.
    EXPECT_NE(leftWithResets(3, {100 * FRAME, 100 * FRAME, 200 * FRAME}), once);
}

TEST(ClassicOscillatorTest, OutOfRangeAndNonFiniteControlsRenderAsTheirClampsOrLastFiniteValues)
{
    const auto render = [](OscillatorSettings settings) { return renderOscillator(settings, 2048); };
    OscillatorSettings base;
    // Three voices with some detune make the detune row audible: falling back to 0 then differs
    // from the base render.
    base.voices = 3;
    base.detune = 0.3f;
    const struct {
        const char* name;
        // A pointer to member lets one loop set any of the controls on a fresh copy of base.
        float OscillatorSettings::*member;
        float value;
        float same;
    } rows[] = {
        {"shape", &OscillatorSettings::shape, 3.0f, 1.0f},
        {"sub", &OscillatorSettings::sub, -7.0f, -1.0f},
        {"width 1", &OscillatorSettings::width1, 2.0f, 0.999f},
        {"width 2", &OscillatorSettings::width2, -1.0f, 0.001f},
        {"detune NaN keeps the last finite (none yet: 0)", &OscillatorSettings::detune,
         std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"pitch NaN keeps the last finite (none yet: 50)", &OscillatorSettings::pitch,
         std::numeric_limits<float>::infinity(), 50.0f},
    };
    for (const auto& row : rows) {
        OscillatorSettings out = base;
        out.*row.member = row.value;
        OscillatorSettings same = base;
        same.*row.member = row.same;
        const std::vector<float> rendered = render(out);
        EXPECT_EQ(rendered, render(same)) << row.name;
        EXPECT_NE(rendered, render(base)) << row.name;
    }

    // A pitch above the top renders as the top; only the leak that the first block works out from the pitch
    // as given differs until a reset works it out again from the pitch that rendered.
    OscillatorSettings high = base;
    // Two interleaved channels put frame 64, where the reset falls, at index 128. The comparison
    // starts there and leaves out the earlier frames, where the leak differs.
    high.pitch = 200.0f;
    high.resetFrames = {64};
    OscillatorSettings top = high;
    top.pitch = 148.0f;
    const std::vector<float> fromHigh = render(high);
    const std::vector<float> fromTop = render(top);
    EXPECT_EQ(std::vector<float>(fromHigh.begin() + 128, fromHigh.end()),
              std::vector<float>(fromTop.begin() + 128, fromTop.end()));

    // A pitch that turns NaN halfway renders on at the last finite one.
    OscillatorSettings holes = base;
    // Frame 1000 is frame 232 of its block, so the pitch turns NaN inside a block and stays NaN
    // through the later ones. The base pitch is constant, so holding the last value gives the same
    // render.
    holes.nanPitchFrom = 1000;
    EXPECT_EQ(render(holes), render(base));
}

TEST(ClassicOscillatorTest, AHugeDetuneRendersWithoutStallingAndStaysFinite)
{
    OscillatorSettings settings;
    settings.voices = 16;
    settings.detune = 400.0f;
    settings.sync = 3.0f;
    // Nothing here measures time: a stall would show as this call not returning.
    const std::vector<float> rendered = renderOscillator(settings, 4096);
    EXPECT_TRUE(std::all_of(rendered.begin(), rendered.end(), [](float v) { return std::isfinite(v); }));
}

TEST(ClassicOscillatorTest, NarrowOutportsGetTheirChannelsAndWideOnesSilenceBeyondTheSecond)
{
    OscillatorSettings stereo;
    stereo.voices = 2;
    stereo.detune = 0.5f;
    const std::vector<float> both = renderOscillator(stereo, 1024);
    OscillatorSettings mono = stereo;
    mono.outportCode = 0;
    OscillatorSettings quad = stereo;
    quad.outportCode = 2;
    // Codes 0, 1 and 2 stand for one, two and four channels here. The mono output is the left
    // channel itself, not a mix of both sides.
    const std::vector<float> left = renderOscillator(mono, 1024);
    const std::vector<float> four = renderOscillator(quad, 1024);
    // The sizes are asserted first because the loop indexes up to 4 × 1023 + 3.
    ASSERT_EQ(left.size(), 1024u);
    ASSERT_EQ(four.size(), 4096u);
    for (std::size_t frame = 0; frame < 1024; ++frame) {
        ASSERT_EQ(left[frame], both[2 * frame]) << frame;
        ASSERT_EQ(four[4 * frame], both[2 * frame]) << frame;
        ASSERT_EQ(four[4 * frame + 1], both[2 * frame + 1]) << frame;
        ASSERT_EQ(four[4 * frame + 2], 0.0f) << frame;
        ASSERT_EQ(four[4 * frame + 3], 0.0f) << frame;
    }
}

TEST(ClassicOscillatorTest, ProcessorsBuiltFromOneSeedRenderAlikeOnAnyThreadAndTwoVoicesDiffer)
{
    OscillatorSettings settings;
    settings.seed = 11;
    const std::vector<float> here = renderOscillator(settings, 4096);
    std::vector<float> there;
    // The thread is joined at once, so the shared generator is used by one thread at a time and
    // there is complete before it is compared.
    std::thread([&] { there = renderOscillator(settings, 4096); }).join();
    EXPECT_EQ(here, there);

    // Two voices of one device: processors built one after the other from the shared generator.
    engine::tests::ProcessorHarness harness({48000.0, BLOCK, 0});
    // Seeded once for both builds: the second processor continues the random sequence where the
    // first left it, so their phases differ. Seeding between the builds would undo that.
    platform::srand(11);
    const auto& creator = engine::ProcessorCreatorSingleton<Processor>::instance();
    std::unique_ptr<engine::Processor> first(creator.create(oscillatorLayout(), {2, 0}));
    std::unique_ptr<engine::Processor> second(creator.create(oscillatorLayout(), {2, 1}));
    const engine::tests::Recording& a = harness.record(*first->getOutport(0), 2);
    const engine::tests::Recording& b = harness.record(*second->getOutport(0), 2);
    for (engine::Processor* voice : {first.get(), second.get()}) {
        voice->connectInport(Processor::PITCH_INPORT, &harness.addConstantSource({60.0f}));
        voice->refreshProcessFunc();
    }
    // Both processors run inside the same callback, so each block of the harness advances and
    // records the two together.
    harness.run(4096, [&](const engine::Context& context) {
        first->getProcessFunc()(&context);
        second->getProcessFunc()(&context);
    });
    EXPECT_NE(a.samples, b.samples);
}

/// Voices of one oscillator that other threads render: a constant pitch, the output copied after each block.
struct Voices {
    static constexpr std::uint32_t BLOCKS = 32;

    explicit Voices(std::uint32_t seed) : pitch(BLOCK, 1)
    {
        pitch.getBuffer()->setConstant(60.0f);
        context.sampleRate = 48000.0;
        context.blockFrames = BLOCK;
        // Seeding directly before the two builds gives a second Voices with the same seed the same
        // starting phases, voice by voice.
        platform::srand(seed);
        const auto& creator = engine::ProcessorCreatorSingleton<Processor>::instance();
        for (std::int32_t voice = 0; voice < 2; ++voice) {
            processors.emplace_back(creator.create(oscillatorLayout(), {2, voice}));
            processors.back()->connectInport(Processor::PITCH_INPORT, &pitch);
            processors.back()->refreshProcessFunc();
        }
    }

    // Although const, this advances the processor, so a second call on the same voice continues
    // the sound instead of repeating it. Different voices share only the pitch and the context,
    // which lets two threads render one voice each.
    std::vector<float> render(std::size_t voice) const
    {
        engine::Processor& processor = *processors[voice];
        const auto* output = static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
        std::vector<float> samples;
        for (std::uint32_t block = 0; block < BLOCKS; ++block) {
            processor.getProcessFunc()(&context);
            // Copied after each block because the outport's buffer is reused by the next one. The
            // factor 2 is the channel count of the default outport code in oscillatorLayout().
            samples.insert(samples.end(), output->getSamples(), output->getSamples() + 2 * BLOCK);
        }
        return samples;
    }

    // Declared before the processors and so destroyed after them, as their inports are connected
    // to it.
    engine::AudioOutport pitch;
    engine::Context context;
    std::vector<std::unique_ptr<engine::Processor>> processors;
};

TEST(OscillatorConcurrencyTest, ProcessorsBuiltOnTheDocumentThreadWhileOthersRenderOnAudioAndPoolThreads)
{
    constexpr std::uint32_t SEED = 21;
    // The variable shares its name with the namespace; engine:: below still finds the namespace,
    // because a name before :: is never looked up as a variable.
    engine::tests::ProcessorHarness engine({48000.0, BLOCK, 0});
    const Voices reference(SEED);
    // Rendered before any other thread starts, so these are the undisturbed results the threaded
    // renders must match.
    const std::vector<float> first = reference.render(0);
    const std::vector<float> second = reference.render(1);
    EXPECT_NE(first, second);

    // The same voices again, rendered by two threads while this one builds processors from the shared
    // generator: what the voices draw after construction must be their own.
    const Voices voices(SEED);
    std::vector<float> audio;
    std::vector<float> pool;
    // Counts the renders still going on. Each thread lowers it once its own vector is filled.
    std::atomic<int> running{2};
    std::thread audioThread([&] {
        audio = voices.render(0);
        --running;
    });
    std::thread poolThread([&] {
        pool = voices.render(1);
        --running;
    });
    std::vector<std::unique_ptr<engine::Processor>> built;
    // Building goes on for as long as either voice renders, and reaches at least four processors
    // even if both threads finish early. A voice that drew from the shared generator while
    // rendering would get different numbers and miss its reference.
    while (running > 0 || built.size() < 4) {
        built.emplace_back(engine::ProcessorCreatorSingleton<Processor>::instance().create(oscillatorLayout()));
    }
    // The vectors may be read only after these joins, which make the threads' writes visible here.
    audioThread.join();
    poolThread.join();
    EXPECT_EQ(audio, first);
    EXPECT_EQ(pool, second);
}

} // namespace
} // namespace kst::common_atoms::tests
