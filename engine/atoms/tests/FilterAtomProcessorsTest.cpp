// The small filter atoms' processors against plain models of their recursions: the allpass and nested allpass
// (per-sample recursion, with the group reading for delays below 8), the moving average and maximum, the
// lengths at higher rates, the biquad type table and the low cut's pole count.
#include "engine/atoms/FilterAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

// Feeds noise and constants through the filter processors and compares the output with simple
// reference loops written out in the tests. Most cases go through runProcessor, which builds a
// processor, lets the caller configure it, connects its inputs and plays it block by block; cases
// that look at internal state build the processor directly. GroupReading and groupStartsOf model
// how a delay line is read in groups of 8 frames, which the allpass references need for short
// delays. A TestEngine has to be alive whenever a processor is built, since lengths depend on its
// rate.
constexpr double RATE = 48000.0;
constexpr std::int32_t MONO = 0;
// Capacity of the source buffers, so no block passed to runProcessor may be longer.
constexpr std::uint32_t LONGEST_BLOCK = 256;

/// Runs a processor built for the rate on per-sample inputs (or constants where a vector holds one value) in
/// blocks of block frames, and answers channel 0 of its output, checking that process allocates nothing.
template <class P, class Configure>
std::vector<float> runProcessor(const std::vector<std::vector<float>>& inputs, std::uint32_t frames,
                                std::uint32_t block, Configure configure, double rate = RATE,
                                std::uint32_t outChannels = 1)
{
    // Built before the processor, which is created for this engine's rate. An input vector with
    // more than one value must hold at least frames values, because each block is copied from its
    // own offset.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(LONGEST_BLOCK), rate);
    std::vector<std::int32_t> inCodes(inputs.size(), MONO);
    const std::unique_ptr<engine::Processor> processor(engine::ProcessorCreatorSingleton<P>::instance().create(
        {0, inCodes, {engine::tests::audioPortCode(outChannels)}}));
    // Runs before anything is connected or played, so lengths can be set here. It is also the
    // caller's one chance to read something from the processor, which is gone when the function
    // returns.
    configure(static_cast<P&>(*processor));
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The processor keeps being fed through these addresses, so each source has its own
        // allocation and does not move when the vector grows.
        sources.push_back(std::make_unique<engine::AudioOutport>(LONGEST_BLOCK, 1));
        processor->connectInport(static_cast<std::uint32_t>(i), sources.back().get());
    }
    // Refreshed after the inports are connected and before getProcessFunc is used below.
    processor->refreshProcessFunc();
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
    std::vector<float> result;
    for (std::uint32_t start = 0; start < frames; start += block) {
        // The last block may be shorter: 3000 frames in blocks of 64 leave 56 for the end.
        const std::uint32_t n = std::min(block, frames - start);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            engine::AudioBuffer& buffer = *sources[i]->getBuffer();
            if (inputs[i].size() == 1) {
                buffer.setConstant(inputs[i][0]);
            } else {
                buffer.setStride(1);
                std::copy_n(inputs[i].begin() + start, n, buffer.getSamples());
            }
        }
        engine::Context context;
        context.sampleRate = rate;
        context.inverseSampleRate = 1.0 / rate;
        context.blockFrames = n;
        // Counting starts after inputs and context are ready and is read right after the call, so
        // only allocations made by processing show up. The result vector grows later, outside the
        // measured stretch.
        const engine::tests::AllocationCounter counter;
        processor->getProcessFunc()(&context);
        EXPECT_EQ(counter.getCount(), 0u);
        for (std::uint32_t k = 0; k < n; ++k) {
            for (std::uint32_t c = 0; c < outChannels; ++c) {
                // Channels are interleaved: with 2 channels, frame 3 has its samples at 6 and 7,
                // and 7 is compared with 6.
                EXPECT_EQ(output.getSamples()[k * outChannels + c], output.getSamples()[k * outChannels])
                    << "every channel holds the mono result";
            }
            result.push_back(output.getSamples()[k * static_cast<std::uint32_t>(output.getStride())]);
        }
    }
    return result;
}

/// The delay time that gives d samples at the rate.
float secondsFor(std::int64_t d, double rate = RATE)
{
    // The extra half sample keeps float rounding from losing a sample: 37 samples become 37.5 /
    // 48000 s, which lands well between 37 and 38, while 37 / 48000 might come back just below 37.
    return static_cast<float>((static_cast<double>(d) + 0.5) / rate);
}

/// The value of v at frame j read by the group of frame k's block group: one written in an earlier group, or
/// else the one a line length older (0 before the start).
struct GroupReading {
    // Distance in frames between two writes to the same slot of the line.
    std::uint32_t lineLength;
    std::vector<std::uint32_t> groupStarts;

    float read(const std::vector<float>& v, std::int64_t k, std::int64_t d) const
    {
        const std::int64_t groupStart = groupStarts[static_cast<std::size_t>(k)];
        std::int64_t j = k - d;
        // A group reads all its values before it writes any, so a frame of the same group is not
        // there yet and the slot still holds the value from one line length earlier. With a delay
        // of 3 and a group starting at 8, frame 10 reads frame 7, but frame 12 would need frame 9
        // and gets the older value. From a delay of 8 on this cannot happen, and the reading is
        // the plain delay.
        if (j >= groupStart) {
            j -= lineLength;
        }
        return j >= 0 ? v[static_cast<std::size_t>(j)] : 0.0f;
    }
};

/// The frame at which each frame's group of 8 starts, in blocks of block frames.
std::vector<std::uint32_t> groupStartsOf(std::uint32_t frames, std::uint32_t block)
{
    std::vector<std::uint32_t> starts(frames);
    for (std::uint32_t k = 0; k < frames; ++k) {
        // Groups start afresh with every block. In blocks of 12 they start at 0, 8, 12, 20 and 24,
        // so frame 21 belongs to the group at 20.
        const std::uint32_t blockStart = k / block * block;
        starts[k] = blockStart + (k - blockStart) / 8 * 8;
    }
    return starts;
}

TEST(FilterAtomProcessorsTest, AllpassFollowsItsRecursionWithTheGroupReadingForShortDelays)
{
    constexpr std::uint32_t FRAMES = 3000;
    const std::vector<float> x = engine::tests::makeNoise(FRAMES, 7);
    std::vector<float> perSampleG = engine::tests::makeNoise(FRAMES, 8, 0.9f);
    // Delays 0 and 3 need the group reading, 8 is the first that does not, and 100 and 1000 reach
    // back over whole blocks.
    for (const std::int64_t d : {0, 3, 8, 100, 1000}) {
        for (const bool constantG : {true, false}) {
            for (const std::uint32_t block : {12u, 64u, 256u}) {
                SCOPED_TRACE(testing::Message() << "D " << d << (constantG ? " constant g" : " per-sample g")
                                                << " block " << block);
                const std::vector<float> g = constantG ? std::vector<float>{0.6f} : perSampleG;
                // Filled by the configure callback, since the processor no longer exists when the
                // reference is computed.
                std::uint32_t lineLength = 0;
                const std::vector<float> y = runProcessor<AllpassFilterAtomProcessor>(
                    {x, {secondsFor(d)}, g}, FRAMES, block,
                    [&](AllpassFilterAtomProcessor& p) { lineLength = p.getLineLength(); });
                // 0.2 s are 9600 samples, plus 100 makes 9700, and the next power of two is 16384.
                EXPECT_EQ(lineLength, 16384u) << "0.2 s at 48 kHz plus 100";
                const GroupReading reading{lineLength, groupStartsOf(FRAMES, block)};
                std::vector<float> v(FRAMES);
                for (std::uint32_t k = 0; k < FRAMES; ++k) {
                    const float gk = g.size() == 1 ? g[0] : g[k];
                    // The old value is read before v[k] is stored, then used both in the feedback
                    // and in the output.
                    const float m = reading.read(v, k, d);
                    v[k] = x[k] - gk * m;
                    ASSERT_NEAR(y[k], gk * v[k] + m, 1e-6) << "frame " << k;
                }
            }
        }
    }
}

TEST(FilterAtomProcessorsTest, AllpassWithoutCoefficientDelaysAndABlockOfTwelveAdvancesByTwelve)
{
    const std::vector<float> x = engine::tests::makeNoise(600, 3);
    const std::vector<float> y =
        runProcessor<AllpassFilterAtomProcessor>({x, {secondsFor(37)}, {0.0f}}, 600, 64, [](auto&) {});
    // With a coefficient of 0 the recursion shrinks to v = x and y = the delayed v, so the result
    // must match exactly, with zeros for the first 37 frames.
    for (std::uint32_t k = 0; k < 600; ++k) {
        ASSERT_EQ(y[k], k >= 37 ? x[k - 37] : 0.0f) << k;
    }

    const engine::tests::TestEngine engine(64, RATE);
    AllpassFilterAtomProcessor processor({0, {MONO, MONO, MONO}, {MONO}});
    engine::AudioOutport signal(64, 1);
    // One constant 1 serves as signal, as delay time in seconds and as coefficient.
    signal.getBuffer()->setConstant(1.0f);
    for (std::uint32_t i = 0; i < 3; ++i) {
        processor.connectInport(i, &signal);
    }
    processor.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = RATE;
    // Not a multiple of 8, so the second group is only half used; the write index must still move
    // by 12 and not by 16.
    context.blockFrames = 12;
    processor.getProcessFunc()(&context);
    EXPECT_EQ(processor.getWriteIndex(), 12u);
    EXPECT_EQ(processor.getDelay(), 48000) << "1 s read at the context's rate";
    // The line starts empty, so the first stored value is 1 - 1 * 0 = 1. This makes sure that the
    // line holds something before stop is tested.
    EXPECT_NE(processor.getLine()[0], 0.0f);
    processor.stop();
    EXPECT_EQ(processor.getWriteIndex(), 12u);
    // The storage has 8 entries beyond the line length, and stop has to clear those as well.
    for (std::uint32_t i = 0; i < processor.getLineLength() + 8; ++i) {
        ASSERT_EQ(processor.getLine()[i], 0.0f) << "stop clears the line";
    }
}

TEST(FilterAtomProcessorsTest, DelayTimesKeepTheLastDelayWhenNotFiniteAndLineLengthsFollowTheMaximum)
{
    // No value means that the caller keeps its previous delay. This covers NaN and infinity, and
    // also a finite time whose sample count is far too large. A negative time does give a value:
    // -0.001 s is -48 samples.
    EXPECT_EQ(delayOf(std::nanf(""), RATE), std::nullopt);
    EXPECT_EQ(delayOf(INFINITY, RATE), std::nullopt);
    EXPECT_EQ(delayOf(1.0e30f, RATE), std::nullopt);
    EXPECT_EQ(delayOf(-0.001f, RATE), -48);
    EXPECT_EQ(AllpassFilterAtomProcessor::lineLengthFor(0.2, 48000), 16384u);
    // No time still leaves the 100 extra samples, rounded up to 128. A large negative time falls
    // to the floor of 8, NaN ends up with the same length as 0, and a time of 1.0e9 s throws
    // instead of returning a wrapped length.
    EXPECT_EQ(AllpassFilterAtomProcessor::lineLengthFor(0.0, 48000), 128u);
    EXPECT_EQ(AllpassFilterAtomProcessor::lineLengthFor(-5.0, 48000), 8u) << "at least one group";
    EXPECT_EQ(AllpassFilterAtomProcessor::lineLengthFor(std::nan(""), 48000), 128u);
    EXPECT_THROW(AllpassFilterAtomProcessor::lineLengthFor(1.0e9, 48000), std::bad_alloc);

    // A NaN time after a good one keeps the good delay.
    const std::vector<float> x = engine::tests::makeNoise(256, 5);
    // The first block of 64 frames carries 20 samples of delay and the three that follow carry
    // only NaN.
    std::vector<float> times(256, secondsFor(20));
    std::fill(times.begin() + 64, times.end(), std::nanf(""));
    const std::vector<float> y = runProcessor<AllpassFilterAtomProcessor>(
        {x, times, {0.0f}}, 256, 64, [](auto&) {});
    // Frames before 20 come from the empty line and are left out; the rest must show the delay of
    // 20 across the change at frame 64.
    for (std::uint32_t k = 20; k < 256; ++k) {
        ASSERT_EQ(y[k], x[k - 20]) << k;
    }
}

TEST(FilterAtomProcessorsTest, NestedAllpassFollowsItsTwoLineRecursion)
{
    constexpr std::uint32_t FRAMES = 2000;
    const std::vector<float> x = engine::tests::makeNoise(FRAMES, 11);
    const std::vector<float> g1 = engine::tests::makeNoise(FRAMES, 12, 0.8f);
    // The first pair has both delays at 8 or more, so it runs with both block lengths. The other
    // two put a short delay on the second and on the first line in turn, and run only with blocks
    // of 64.
    for (const auto& [d1, d2] : {std::pair<std::int64_t, std::int64_t>{37, 11}, {100, 3}, {5, 250}}) {
        for (const std::uint32_t block : {12u, 64u}) {
            if (block % 8 != 0 && std::min(d1, d2) < 8) {
                // A partial group's extra frames write the lines ahead of the write index, and a delay below 8
                // reads them in the next block: the recursion holds for whole groups only.
                continue;
            }
            SCOPED_TRACE(testing::Message() << "D1 " << d1 << " D2 " << d2 << " block " << block);
            std::uint32_t lineLength = 0;
            const std::vector<float> y = runProcessor<NestedAllpassFilterAtomProcessor>(
                {x, {secondsFor(d1)}, {secondsFor(d2)}, g1, {-0.5f}}, FRAMES, block,
                [&](NestedAllpassFilterAtomProcessor& p) { lineLength = p.getLineLength(); });
            const GroupReading reading{lineLength, groupStartsOf(FRAMES, block)};
            std::vector<float> a(FRAMES);
            std::vector<float> u(FRAMES);
            const float g2 = -0.5f;
            for (std::uint32_t k = 0; k < FRAMES; ++k) {
                // Both memories are read before either line is written for this frame.
                const float mA = reading.read(a, k, d1);
                const float mB = reading.read(u, k, d2);
                // The outer stage takes its feedback from the first line. Its result v passes
                // through an inner allpass with g2 and the second line, and the inner output a is
                // what the first line stores. So u must be computed before a, and the output uses
                // v and the outer memory only.
                const float v = x[k] - g1[k] * mA;
                u[k] = v - g2 * mB;
                a[k] = g2 * u[k] + mB;
                ASSERT_NEAR(y[k], g1[k] * v + mA, 1e-6) << "frame " << k;
            }
        }
    }
}

TEST(FilterAtomProcessorsTest, MovingAverageIsTheSlidingMean)
{
    // A constant from the first block: the prefilled line gives 0 for L samples, then the constant.
    const std::vector<float> c = runProcessor<MovingAverageFilterAtomProcessor>(
        {{0.25f}}, 200, 64, [](MovingAverageFilterAtomProcessor& p) { p.setLength(32); });
    // The first constant sample to show is frame 32, not frame 31: the result takes the full
    // length of 32 frames to arrive.
    for (std::uint32_t k = 0; k < 200; ++k) {
        ASSERT_EQ(c[k], k < 32 ? 0.0f : 0.25f) << k;
    }

    // Length 1 at 48 kHz: the input, but for the first sample.
    const std::vector<float> x = engine::tests::makeNoise(300, 2);
    const std::vector<float> one = runProcessor<MovingAverageFilterAtomProcessor>(
        {x}, 300, 64, [](MovingAverageFilterAtomProcessor& p) { p.setLength(1); });
    EXPECT_EQ(one[0], 0.0f);
    for (std::uint32_t k = 1; k < 300; ++k) {
        ASSERT_NEAR(one[k], x[k], 1e-6) << k;
    }

    // A million samples of noise stay near the sliding mean: the running sum does not drift.
    constexpr std::uint32_t FRAMES = 1000000;
    constexpr std::uint32_t L = 32;
    const std::vector<float> noise = engine::tests::makeNoise(FRAMES, 9);
    const std::vector<float> mean = runProcessor<MovingAverageFilterAtomProcessor>(
        {noise}, FRAMES, 256, [](MovingAverageFilterAtomProcessor& p) { p.setLength(L); });
    double sum = 0.0;
    double worst = 0.0;
    for (std::uint32_t k = 0; k < FRAMES; ++k) {
        // The reference is a running sum in double: it adds the newest sample and drops the one 32
        // frames back, where there is one.
        sum += noise[k] - (k >= L ? noise[k - L] : 0.0f);
        // The first 32 frames are skipped, because the processor's prefilled line gives other
        // values there than this sum.
        if (k >= L) {
            // Only the largest error is kept, so a drift is reported once rather than for up to a
            // million frames.
            worst = std::max(worst, std::abs(mean[k] - sum / L));
        }
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(FilterAtomProcessorsTest, MovingMaximumIsTheSlidingMaximum)
{
    constexpr std::uint32_t FRAMES = 5000;
    const std::vector<float> x = engine::tests::makeNoise(FRAMES, 4);
    // Length asked for and window that results. A length of 5 works as a window of 8, while 32 and
    // 1000, both multiples of 8, stay as they are.
    const struct {
        std::int32_t length;
        std::uint32_t window;
    } cases[] = {{5, 8}, {32, 32}, {1000, 1000}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "L " << test.length);
        const std::vector<float> y = runProcessor<MovingMaximumFilterAtomProcessor>(
            {x}, FRAMES, 64, [&](MovingMaximumFilterAtomProcessor& p) { p.setLength(test.length); });
        for (std::uint32_t k = 0; k < FRAMES; ++k) {
            // Until the window is full the maximum cannot fall below 0, as if zeros came before
            // the signal. With a window of 8, frame 6 still starts from 0 and looks at frames 0 to
            // 6; frame 7 is the first to use input alone, and frame 8 looks at frames 1 to 8.
            float expected = k + 1 >= test.window ? -INFINITY : 0.0f;
            for (std::uint32_t j = k + 1 >= test.window ? k + 1 - test.window : 0; j <= k; ++j) {
                expected = std::max(expected, x[j]);
            }
            ASSERT_EQ(y[k], expected) << k;
        }
    }

    // Negative input right after construction: 0 until the window is full.
    const std::vector<float> negative = runProcessor<MovingMaximumFilterAtomProcessor>(
        {{-0.5f}}, 100, 64, [](MovingMaximumFilterAtomProcessor& p) { p.setLength(32); });
    // The window of 32 is full at frame 31, so the zeros end there, one frame earlier than in the
    // moving average.
    for (std::uint32_t k = 0; k < 100; ++k) {
        ASSERT_EQ(negative[k], k < 31 ? 0.0f : -0.5f) << k;
    }
}

TEST(FilterAtomProcessorsTest, MovingLengthsScaleWithTheRate)
{
    // Lengths are given for the base rates: 44100 and 48000 leave them alone, 96000 doubles and
    // 192000 quadruples them, so 100 becomes 100, 200 or 400 samples.
    for (const auto& [rate, scale] : {std::pair{44100.0, 1u}, {48000.0, 1u}, {96000.0, 2u}, {192000.0, 4u}}) {
        // A new engine for each pass, made before the processors so that they pick up its rate.
        const engine::tests::TestEngine engine(64, rate);
        EXPECT_EQ(lengthScale(filterRate(0)), scale) << rate;
        MovingAverageFilterAtomProcessor average({0, {MONO}, {MONO}});
        MovingMaximumFilterAtomProcessor maximum({0, {MONO}, {MONO}});
        average.setLength(100);
        maximum.setLength(100);
        EXPECT_EQ(average.getLength(), 100 * scale) << rate;
        EXPECT_EQ(maximum.getLength(), 100 * scale) << rate;
    }
    const engine::tests::TestEngine engine(64, 48000.0);
    // A shift of 1 doubles the engine's 48000.
    EXPECT_EQ(filterRate(1), 96000u) << "the oversampling shift counts";
}

TEST(FilterAtomProcessorsTest, MultichannelOutportsHoldTheMonoResultInEveryChannel)
{
    const std::vector<float> x = engine::tests::makeNoise(256, 6);
    const std::vector<float> mono =
        runProcessor<AllpassFilterAtomProcessor>({x, {secondsFor(20)}, {0.5f}}, 256, 64, [](auto&) {});
    // The rate is spelled out only to reach the channel count behind it. runProcessor already
    // compares the channels with each other, so comparing channel 0 with the mono run covers them
    // all.
    const std::vector<float> stereo = runProcessor<AllpassFilterAtomProcessor>(
        {x, {secondsFor(20)}, {0.5f}}, 256, 64, [](auto&) {}, RATE, 2);
    EXPECT_EQ(mono, stereo);
    // Neither run sets a length, so both use the processor's initial one and can be compared
    // directly.
    const std::vector<float> octa = runProcessor<MovingMaximumFilterAtomProcessor>(
        {x}, 256, 64, [](auto&) {}, RATE, 8);
    EXPECT_EQ(octa, runProcessor<MovingMaximumFilterAtomProcessor>({x}, 256, 64, [](auto&) {}));
}

TEST(FilterAtomProcessorsTest, BiquadTypesMapTheEnumerationToTheInternalTypes)
{
    // Values 0 to 2 map to themselves, 3 to 6 map to 4, 6, 7 and 8, and the last value, 7, goes
    // back to 3. No value leads to 5.
    const std::int32_t expected[] = {0, 1, 2, 4, 6, 7, 8, 3};
    for (std::int32_t value = 0; value < 8; ++value) {
        EXPECT_EQ(BiquadCoefficientAtomProcessor::internalTypeOf(value), expected[value]) << value;
    }
    const bool enabled = base::core::assertionsEnabled;
    // With assertions off, values outside 0 to 7 fall back to type 0. The flag is global, so its
    // former state is saved and put back for the tests that follow.
    base::core::assertionsEnabled = false;
    EXPECT_EQ(BiquadCoefficientAtomProcessor::internalTypeOf(8), 0);
    EXPECT_EQ(BiquadCoefficientAtomProcessor::internalTypeOf(-1), 0);
    base::core::assertionsEnabled = enabled;
    // In this style the child process runs the test again from its start up to the statement. The
    // statement switches assertions on itself, since the restored flag may be off, and the change
    // stays in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            base::core::assertionsEnabled = true;
            BiquadCoefficientAtomProcessor::internalTypeOf(-1);
        },
        "Not implemented");
}

TEST(FilterAtomProcessorsTest, LowCutKeepsItsPoleCountAndOutputsZero)
{
    const engine::tests::TestEngine engine(64, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<LowCutAtomProcessor>::instance().create({0, {MONO}, {MONO}}));
    auto& lowCut = static_cast<LowCutAtomProcessor&>(*processor);
    // The count before any message.
    EXPECT_EQ(lowCut.getPoleCount(), 1);
    engine::Arguments poles;
    poles.addInt32(3);
    lowCut.handleMessage(LowCutAtomProcessor::SET_POLE_COUNT_MESSAGE, &poles);
    EXPECT_EQ(lowCut.getPoleCount(), 3);
    // The arguments still hold 3, so this call and the two below must leave the count alone:
    // another id, a float in place of an integer, and no arguments at all.
    lowCut.handleMessage(1, &poles);
    engine::Arguments wrong;
    wrong.addFloat(2.0f);
    lowCut.handleMessage(LowCutAtomProcessor::SET_POLE_COUNT_MESSAGE, &wrong);
    lowCut.handleMessage(LowCutAtomProcessor::SET_POLE_COUNT_MESSAGE, nullptr);
    EXPECT_EQ(lowCut.getPoleCount(), 3) << "other ids and other values are ignored";

    engine::AudioOutport signal(64, 1);
    // A constant 1 as input, so zeros at the output cannot come from a silent signal.
    signal.getBuffer()->setConstant(1.0f);
    processor->connectInport(0, &signal);
    processor->refreshProcessFunc();
    // The processor must offer a function although its output is zero, because the next step calls
    // it.
    ASSERT_FALSE(processor->getProcessFunc().isNull());
    engine::Context context;
    context.sampleRate = RATE;
    context.blockFrames = 64;
    processor->getProcessFunc()(&context);
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
    // A constant output has one meaningful sample; otherwise the whole block is checked.
    for (std::int32_t k = 0; k < (output.isConstant() ? 1 : 64); ++k) {
        EXPECT_EQ(output.getSamples()[k], 0.0f);
    }
}

} // namespace
} // namespace kst::common_atoms
