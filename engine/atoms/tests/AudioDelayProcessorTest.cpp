// The audio delay: where an impulse lands for whole and fractional delays and below the 16-frame minimum, the
// dry path bit for bit, echoes that feedback 1 keeps without loss, the silent ring after stop, the ring's size
// for the longest delay and for times that are not, layouts it does not run, and the AVX2 and scalar builds
// giving the same bits without allocating. The taps' values against the table's formula: the numpy test.
#include "engine/atoms/tests/AudioDelayRig.h"

#include "engine/dsp/VectorKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace kst::common_atoms {
namespace {

using test::AudioDelayRig;
using test::DelaySettings;

/// The frame of the largest left sample.
std::size_t peakFrame(const std::vector<float>& output)
{
    std::size_t best = 0;
    for (std::size_t frame = 0; 2 * frame < output.size(); ++frame) {
        if (std::abs(output[2 * frame]) > std::abs(output[2 * best])) {
            best = frame;
        }
    }
    return best;
}

/// The left channel's centroid over the frames [from, to), weighted by the samples.
double centroid(const std::vector<float>& output, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    double weighted = 0.0;
    for (std::size_t frame = from; frame < to; ++frame) {
        sum += output[2 * frame];
        weighted += output[2 * frame] * static_cast<double>(frame);
    }
    return weighted / sum;
}

double leftSum(const std::vector<float>& output, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t frame = from; frame < to; ++frame) {
        sum += output[2 * frame];
    }
    return sum;
}

TEST(AudioDelayProcessorTest, AnImpulseArrivesTheDelayLessEightFramesLaterAndNeverBeforeEight)
{
    const struct {
        double frames;
        double arrival;
    } cases[] = {{0.0, 8.0}, {10.0, 8.0}, {100.0, 92.0}, {100.5, 92.5}, {12000.0, 11992.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        AudioDelayRig rig({static_cast<float>(c.frames / AudioDelayRig::RATE), 1.0f, 0.0f});
        const std::vector<float> output = rig.run(test::stereoImpulse(), 12800);
        EXPECT_NEAR(centroid(output, 0, output.size() / 2), c.arrival, 0.05);
        if (c.arrival == std::floor(c.arrival)) {
            EXPECT_EQ(peakFrame(output), static_cast<std::size_t>(c.arrival));
        }
        // The kernel passes DC whole, on both channels.
        EXPECT_NEAR(leftSum(output, 0, output.size() / 2), 1.0, 2e-3);
        EXPECT_NEAR(output[2 * peakFrame(output) + 1], -0.5f * output[2 * peakFrame(output)], 1e-6);
        EXPECT_EQ(rig.getAllocations(), 0u);
    }
}

TEST(AudioDelayProcessorTest, MixZeroPassesTheInputBitForBitWhileTheRingFills)
{
    std::vector<float> input(2 * 2048);
    for (std::size_t k = 0; k < input.size(); ++k) {
        input[k] = std::sin(0.001f * static_cast<float>(k * k)) * 0.7f;
    }
    AudioDelayRig rig({0.01f, 0.0f, 0.5f});
    EXPECT_EQ(rig.run(input, 2048), input);
    EXPECT_NE(rig.processor().getWritePosition(), 0u);
}

TEST(AudioDelayProcessorTest, FeedbackOneRepeatsTheImpulseEveryPeriodWithoutDecay)
{
    AudioDelayRig rig({100.0f / 48000.0f, 1.0f, 1.0f});
    const std::vector<float> output = rig.run(test::stereoImpulse(), 1024);
    // The ring takes the output's wet path back in, so each echo comes 92 frames after the one before.
    for (std::size_t echo = 0; echo < 10; ++echo) {
        SCOPED_TRACE(echo);
        const std::size_t centre = 92 * (echo + 1);
        EXPECT_NEAR(centroid(output, centre - 40, centre + 40), static_cast<double>(centre), 0.05);
        EXPECT_NEAR(leftSum(output, centre - 40, centre + 40), 1.0, 2e-3 * static_cast<double>(echo + 1));
    }
}

TEST(AudioDelayProcessorTest, AfterStopTheNextBlockStartsFromASilentRing)
{
    AudioDelayRig rig({0.002f, 1.0f, 0.9f});
    std::vector<float> noise(2 * 1024);
    for (std::size_t k = 0; k < noise.size(); ++k) {
        noise[k] = static_cast<float>((k * 7919) % 1000) / 1000.0f - 0.5f;
    }
    ASSERT_NE(rig.run(noise, 1024), std::vector<float>(2 * 1024, 0.0f));
    const std::uint32_t write = rig.processor().getWritePosition();
    rig.processor().stop();
    EXPECT_EQ(rig.processor().getWritePosition(), write);
    EXPECT_EQ(rig.run({}, 512), std::vector<float>(2 * 512, 0.0f));
}

TEST(AudioDelayProcessorTest, TheRingIsThePowerOfTwoForTheLongestDelayAndTimesThatAreNotCountAsNone)
{
    AudioDelayRig rig({0.0f});
    EXPECT_EQ(rig.processor().getLineLength(), 524288u) << "3 × 96,000 + 32 = 288,032 floats";
    EXPECT_EQ(AudioDelayProcessor::lineLengthFor(1.0, 48000, 2), 524288u);
    EXPECT_EQ(AudioDelayProcessor::lineLengthFor(0.0, 48000, 2), 32u);
    const double notTimes[] = {std::numeric_limits<double>::quiet_NaN(), -5.0,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const double seconds : notTimes) {
        EXPECT_EQ(AudioDelayProcessor::lineLengthFor(seconds, 48000, 2), 32u) << seconds;
    }
    // Overlong times are capped at the longest ring, and delays beyond it wrap.
    EXPECT_EQ(AudioDelayProcessor::lineLengthFor(1e12, 48000, 2), AudioDelayProcessor::MAX_LINE_LENGTH);
    EXPECT_EQ(AudioDelayProcessor::lineLengthFor(1e300, 48000, 2), AudioDelayProcessor::MAX_LINE_LENGTH);

    // A ring sized for no time still runs, the delay wrapping within it; a delay time that is not finite counts
    // as 0.
    for (const float time : {0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -1.0f}) {
        AudioDelayRig wrapped({time, 1.0f, 0.0f, std::numeric_limits<double>::quiet_NaN()});
        ASSERT_EQ(wrapped.processor().getLineLength(), 32u);
        const std::vector<float> output = wrapped.run(test::stereoImpulse(), 256);
        for (const float sample : output) {
            ASSERT_TRUE(std::isfinite(sample)) << time;
        }
    }
}

TEST(AudioDelayProcessorTest, ALayoutThatIsNotStereoRunsNothingAndOutputsSilence)
{
    AudioDelayRig mono({0.001f, 1.0f, 0.0f}, AudioDelayRig::MONO);
    EXPECT_TRUE(mono.processor().getProcessFunc().isNull());
    EXPECT_EQ(mono.run(test::stereoImpulse(), 256), std::vector<float>(512, 0.0f));

    AudioDelayRig unsized({0.001f});
    auto& made = dynamic_cast<AudioDelayProcessor&>(*engine::ProcessorCreatorSingleton<AudioDelayProcessor>::instance()
                                                         .create({0, {1, 0, 0, 0}, {1}}));
    const std::unique_ptr<AudioDelayProcessor> owner(&made);
    made.refreshProcessFunc();
    EXPECT_TRUE(made.getProcessFunc().isNull()) << "no ring before the atom sizes it";
}

TEST(AudioDelayProcessorTest, TheAvx2AndScalarBuildsGiveTheSameBits)
{
    std::vector<float> input(2 * 4096);
    for (std::size_t k = 0; k < input.size(); ++k) {
        input[k] = std::sin(0.37f * static_cast<float>(k)) * std::cos(0.0013f * static_cast<float>(k));
    }
    std::vector<std::vector<float>> outputs;
    for (const bool scalar : {false, true}) {
        engine::forceScalarKernels(scalar);
        AudioDelayRig rig({123.37f / 48000.0f, 0.6f, 0.7f});
        outputs.push_back(rig.run(input, 4096));
    }
    engine::forceScalarKernels(false);
    EXPECT_EQ(outputs[0], outputs[1]);
}

} // namespace
} // namespace kst::common_atoms
