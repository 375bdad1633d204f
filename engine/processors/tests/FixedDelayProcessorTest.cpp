/*
 * Checks a fixed audio delay by feeding it known signals and comparing the recorded output, sample
 * for sample, with the same signals shifted by the delay. DelayRig ties the two sides together:
 * its play methods connect a source, log what that source will play and run the harness, so log
 * and recording grow in step and are both indexed from the first frame. A test therefore sets the
 * delay, plays one or more stretches and only then compares. Other tests look at which buffer the
 * outport resolves to, at life without an engine and at delay changes by message.
 */
#include "engine/processors/FixedDelayProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Engine.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace engine::tests {

namespace {

/// A fixed delay in a harness whose input is switched between sources; it keeps what it fed, so the expected
/// output is that input delayed.
struct DelayRig {
    // Port code 1 covers anything but mono, though the tests use it only with two channels. The
    // harness is declared first because the later initialisers draw on it: recording needs both
    // the harness and the finished processor's outport.
    explicit DelayRig(const TestSetup& setup, std::uint32_t channels = 1)
        : harness(setup),
          processor(ProcessorCreatorSingleton<FixedDelayProcessor>::instance().create(
              {0, {channels == 1 ? 0 : 1}, {channels == 1 ? 0 : 1}})),
          delay(static_cast<FixedDelayProcessor&>(*processor)),
          channels(channels),
          output(harness.record(*processor->getOutport(0), channels))
    {
    }

    void start(std::int32_t frames)
    {
        delay.setDelay(frames);
        delay.setEnabled(true);
    }
    void playConstant(float value, std::uint64_t frames)
    {
        processor->connectInport(0, &harness.addConstantSource(std::vector<float>(channels, value)));
        input.insert(input.end(), frames * channels, value);
        harness.run(*processor, frames);
    }
    /// samples are indexed from the harness's first frame, as its sources play them.
    void playSamples(const std::vector<float>& samples, std::uint64_t frames)
    {
        source = &harness.addAudioSource(channels, samples);
        processor->connectInport(0, source);
        // Read before the run moves the position on. A second call with the same vector continues
        // where the first stopped: after 100 mono frames it plays samples[100] onwards. The vector
        // must reach to from + frames * channels, or the iterators below pass its end.
        const std::size_t from = harness.getPosition() * channels;
        input.insert(input.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                     samples.begin() + static_cast<std::ptrdiff_t>(from + frames * channels));
        harness.run(*processor, frames);
    }
    /// Frames [from, to) of the output against the input delayed by frames.
    void expectDelayed(std::uint64_t frames, std::uint64_t from, std::uint64_t to) const
    {
        // Counts interleaved samples, so the delay is scaled too: with a stereo delay of 17
        // frames, output sample 34 must equal input sample 0, and anything earlier must be
        // silence. A failing ASSERT_EQ leaves this helper alone; the calling test goes on.
        for (std::uint64_t i = from * channels; i < to * channels; ++i) {
            const float expected = i >= frames * channels ? input[i - frames * channels] : 0.0f;
            ASSERT_EQ(output.samples[i], expected) << "frame " << i / channels;
        }
    }
    const void* resolved() const { return processor->getOutport(0)->findBuffer(); }

    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    FixedDelayProcessor& delay;
    std::uint32_t channels;
    const Recording& output;
    std::vector<float> input;
    // Set by playSamples alone, so a test must play samples before it compares resolved() with
    // this source's buffer.
    const AudioOutport* source = nullptr;
};

// Gives 1, 2, 3 and so on: no two samples are alike and none can pass for the line's silence.
std::vector<float> countingUp(std::size_t count)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

TEST(FixedDelayProcessorTest, FactoryAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<FixedDelayProcessor>::instance().getTypeName(),
                 "N6engine19FixedDelayProcessorE");
    DelayRig rig({48000.0, 64, 0});
    EXPECT_EQ(rig.processor->getNumInports(), 1u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_EQ(rig.processor->getInport(1), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
}

TEST(FixedDelayProcessorTest, PerSampleInputComesOutDelayedUnderAnySplit)
{
    struct Case {
        std::int32_t delay;
        std::uint32_t channels;
    };
    forEachSetup([](const TestSetup& setup) {
        for (const Case c : {Case{3, 1}, Case{300, 1}, Case{17, 2}, Case{1000, 2}}) {
            SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", channels " << c.channels);
            DelayRig rig(setup, c.channels);
            rig.start(c.delay);
            rig.playSamples(countingUp(3000 * c.channels), 3000);
            rig.expectDelayed(static_cast<std::uint64_t>(c.delay), 0, 3000);
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
        }
    });
}

TEST(FixedDelayProcessorTest, ConstantInputTurnsConstantOnceTheRunFillsTheLine)
{
    struct Case {
        std::int32_t delay;
        // Frames of constant input needed before a block is marked constant, which is more than
        // the delay. With delay 40 the output is 0.5 from frame 140 on, yet only blocks starting
        // at 164 or later carry the mark.
        std::uint64_t length;
    };
    forEachSetup([](const TestSetup& setup) {
        for (const Case c : {Case{5, 16}, Case{40, 64}}) {
            SCOPED_TRACE(testing::Message() << "delay " << c.delay);
            DelayRig rig(setup);
            rig.start(c.delay);
            rig.playSamples(makeNoise(100, 3), 100);
            rig.processor->connectInport(0, &rig.harness.addConstantSource({0.5f}));
            // Logged by hand because playConstant is bypassed: the mark has to be read right after
            // each block is processed. Without this entry the final comparison would index past
            // the log.
            rig.input.insert(rig.input.end(), 400, 0.5f);
            rig.harness.run(400, [&](const Context& context) {
                rig.processor->getProcessFunc()(&context);
                const auto* out = static_cast<const AudioBuffer*>(rig.resolved());
                const bool full = static_cast<std::uint64_t>(context.samplePosition) >= 100 + c.length;
                ASSERT_EQ(out->isConstant(), full) << "block at " << context.samplePosition;
            });
            rig.expectDelayed(static_cast<std::uint64_t>(c.delay), 0, 500);
        }
    });
}

// Runs of 10, 200 and 7 frames meet a delay of 20: one ends before any of it comes out, one
// outlasts the delay, and a short one precedes the noise. Each must reappear with its own length
// and place.
TEST(FixedDelayProcessorTest, AShortConstantRunIsKeptOnceInItsPlace)
{
    forEachSetup([](const TestSetup& setup) {
        DelayRig rig(setup, 2);
        rig.start(20);
        rig.playConstant(0.25f, 10);
        rig.playConstant(0.75f, 200);
        rig.playConstant(0.25f, 7);
        rig.playSamples(makeNoise(2 * 400, 4), 100);
        rig.expectDelayed(20, 0, 317);
    });
}

TEST(FixedDelayProcessorTest, SameDelayKeepsTheLineAnotherStartsSilent)
{
    DelayRig rig({48000.0, 64, 0});
    const std::vector<float> ramp = countingUp(400);
    rig.start(3);
    rig.playSamples(ramp, 100);
    // Setting the delay already in force must not clear the line: frames 100 to 102 still have to
    // bring ramp[97] to ramp[99].
    rig.delay.setDelay(3);
    rig.playSamples(ramp, 100);
    rig.expectDelayed(3, 0, 200);
    // A different delay starts with an empty line. Inputs 197 to 199, still waiting, are not
    // heard; five silent frames come first, then ramp[200] at frame 205.
    rig.delay.setDelay(5);
    rig.playSamples(ramp, 100);
    for (std::uint64_t frame = 200; frame < 205; ++frame) {
        EXPECT_EQ(rig.output.at(frame), 0.0f);
    }
    EXPECT_EQ(rig.output.at(205), ramp[200]);
}

TEST(FixedDelayProcessorTest, DisablingFlushesTheDelayThenForwardsAndReenablingStartsSilent)
{
    forEachSetup([](const TestSetup& setup) {
        DelayRig rig(setup);
        const std::vector<float> noise = makeNoise(1600, 5);
        rig.start(100);
        rig.playSamples(noise, 500);
        // Inputs 400 to 499 are still in the line and have to come out at frames 500 to 599 before
        // forwarding can begin.
        rig.delay.setEnabled(false);
        rig.playSamples(noise, 700);
        rig.expectDelayed(100, 0, 600);
        // The block in which the flush runs out still delays; from the next one on the input passes.
        for (std::uint64_t frame = 600 + setup.blockFrames; frame < 1200; ++frame) {
            // A block starting just before frame 600 reaches almost a full block beyond it, so the
            // check begins one block length later, at 664 with 64-frame blocks.
            ASSERT_EQ(rig.output.at(frame), noise[frame]) << frame;
        }
        EXPECT_EQ(rig.resolved(), rig.source->getBuffer());

        // What was forwarded meanwhile does not enter the new line: it is silent for 100 frames,
        // then noise[1200] appears at frame 1300.
        rig.delay.setEnabled(true);
        rig.playSamples(noise, 300);
        for (std::uint64_t frame = 1200; frame < 1300; ++frame) {
            ASSERT_EQ(rig.output.at(frame), 0.0f) << frame;
        }
        for (std::uint64_t frame = 1300; frame < 1500; ++frame) {
            ASSERT_EQ(rig.output.at(frame), noise[frame - 100]) << frame;
        }
    });
}

TEST(FixedDelayProcessorTest, UnconnectedOrWithoutDelayTheOutportForwards)
{
    DelayRig rig({48000.0, 64, 0}, 2);
    rig.start(10);
    EXPECT_EQ(rig.resolved(), AudioOutport::getSilentOutport(2)->getBuffer());
    rig.delay.setDelay(0);
    rig.playSamples(makeNoise(2 * 64, 7), 64);
    EXPECT_EQ(rig.resolved(), rig.source->getBuffer());
    EXPECT_TRUE(rig.processor->getProcessFunc().isNull());
}

TEST(FixedDelayProcessorTest, BuiltWithoutAnEngineItHasNoBufferAndForwardsOnceConnected)
{
    // A precondition: with an engine current, the processor would take the ordinary path and not
    // the one tested here.
    ASSERT_EQ(Engine::getCurrent(), nullptr);
    const std::unique_ptr<Processor> processor(
        ProcessorCreatorSingleton<FixedDelayProcessor>::instance().create({0, {1}, {1}}));
    auto& delay = static_cast<FixedDelayProcessor&>(*processor);
    EXPECT_EQ(delay.getChannels(), 0u);
    processor->disconnectInport(0);
    // Null, not the shared silent buffer that an unconnected delay resolves to when there is an
    // engine.
    EXPECT_EQ(processor->getOutport(0)->findBuffer(), nullptr);
    EXPECT_TRUE(processor->getProcessFunc().isNull());

    // With no buffer to delay into there is no line: the input passes through.
    delay.setDelay(10);
    delay.setEnabled(true);
    const AudioOutport source(64, 2);
    processor->connectInport(0, &source);
    EXPECT_EQ(processor->getOutport(0)->findBuffer(), source.getBuffer());
    EXPECT_TRUE(processor->getProcessFunc().isNull());
    processor->disconnectInport(0);
    EXPECT_EQ(processor->getOutport(0)->findBuffer(), nullptr);
}

TEST(FixedDelayProcessorTest, DelayMessagesCarryTheirLinesAndTakeBackTheReplacedOnes)
{
    DelayRig rig({48000.0, 64, 0}, 2);
    rig.delay.setEnabled(true);
    // Both messages are made before the counter starts, because making one may allocate. Handling
    // them must not, even when the second replaces a line already in place.
    const std::unique_ptr<Arguments> first = rig.delay.makeDelayMessage(64);
    const std::unique_ptr<Arguments> second = rig.delay.makeDelayMessage(300);
    {
        const AllocationCounter counter;
        rig.processor->handleMessage(FixedDelayProcessor::SET_DELAY_MESSAGE, first.get());
        EXPECT_EQ(rig.delay.getDelay(), 64);
        rig.processor->handleMessage(FixedDelayProcessor::SET_DELAY_MESSAGE, second.get());
        EXPECT_EQ(rig.delay.getDelay(), 300);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    const std::vector<float> noise = makeNoise(2 * 1000, 6);
    rig.playSamples(noise, 1000);
    rig.expectDelayed(300, 0, 1000);

    // The smallest refused value: both ways of setting a delay must throw and leave the current
    // 300 untouched.
    EXPECT_THROW(rig.delay.makeDelayMessage(FixedDelayProcessor::MAX_DELAY + 1), base::core::RuntimeException);
    EXPECT_THROW(rig.delay.setDelay(FixedDelayProcessor::MAX_DELAY + 1), base::core::RuntimeException);
    EXPECT_EQ(rig.delay.getDelay(), 300);
    // A negative delay is not refused but taken as 0, so the outport forwards again as soon as the
    // message is handled, with no block run in between.
    const std::unique_ptr<Arguments> negative = rig.delay.makeDelayMessage(-20);
    rig.processor->handleMessage(FixedDelayProcessor::SET_DELAY_MESSAGE, negative.get());
    EXPECT_EQ(rig.delay.getDelay(), 0);
    EXPECT_EQ(rig.resolved(), rig.source->getBuffer());
}

} // namespace

} // namespace engine::tests
