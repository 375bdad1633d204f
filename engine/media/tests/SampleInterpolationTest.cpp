/*
 * Checks the choice of interpolation filter by playback step, then the interpolated values
 * themselves. The value tests write sines to a wave file, open it as a stream and compare reads at
 * fractional positions with the exact sine, or measure what remains of a tone that is too high for
 * the playback speed.
 */
#include "engine/media/SampleInterpolation.h"

#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace engine::tests {
namespace {

// One frame in fixed point: positions and steps carry 32 fractional bits, so half a frame is
// 2147483648.
constexpr std::uint64_t ONE = std::uint64_t{1} << 32;

std::uint64_t fixed(double value)
{
    return static_cast<std::uint64_t>(std::llround(value * 4294967296.0));
}

TEST(SampleInterpolationFilterTest, filterFollowsThePlaybackStep)
{
    struct Case {
        double step;
        std::int32_t index;
        std::int32_t taps;
    };
    // The expected indices fit 16 filters per octave above step 1. From 2 to 4 they lie 1/8 apart,
    // so 3.5 gives 16 + 12 = 28; from 8 to 16 they lie 1/2 apart, so 15.9 gives 48 + 15 = 63. Step
    // 20 gets the last one, 64.
    for (const Case& testCase : {Case{0.5, 0, 16}, Case{1.0, 0, 16}, Case{1.0625, 1, 32}, Case{1.125, 2, 32},
                                 Case{1.1875, 3, 64}, Case{2.0, 16, 64}, Case{3.5, 28, 64}, Case{15.9, 63, 64},
                                 Case{20.0, 64, 64}}) {
        const InterpolationFilter filter = chooseInterpolationFilter(fixed(testCase.step));
        EXPECT_EQ(filter.index, testCase.index) << testCase.step;
        EXPECT_EQ(filter.taps, testCase.taps) << testCase.step;
    }
}

class SampleInterpolationTest : public SampleStreamTestBase {
protected:
    /// A float stereo file of two sines (channel 1 a quarter period ahead), loaded whole.
    SampleStream& openSines(double cyclesPerFrame)
    {
        WaveSampleFile file;
        file.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, 48000});
        file.open(base::core::String(path("sines.wav").c_str()), 0, WaveSampleFile::MODE_WRITE);
        std::vector<float> samples(2 * FRAMES);
        for (std::size_t frame = 0; frame < FRAMES; ++frame) {
            const double phase = 2.0 * std::numbers::pi * cyclesPerFrame * static_cast<double>(frame);
            samples[2 * frame] = static_cast<float>(0.5 * std::sin(phase));
            samples[2 * frame + 1] = static_cast<float>(0.5 * std::cos(phase));
        }
        file.writeFrames(samples.data(), FRAMES);
        // Closing writes the final header with the frame count, which the stream opened next
        // depends on.
        file.close();
        SampleStream& stream = open(path("sines.wav"));
        // Held in a member so that the location outlives this function while the test reads the
        // stream.
        mLocation = new SimpleSamplePrimeLocation;
        mLocation->setSampleStream(&stream);
        mLocation->setRange(0, FRAMES, false, true);
        return stream;
    }

    static constexpr std::size_t FRAMES = 20000;
    base::core::SmartPtr<SimpleSamplePrimeLocation> mLocation;
};

TEST_F(SampleInterpolationTest, readsASineBetweenItsSamples)
{
    constexpr double CYCLES = 0.01;
    SampleStream& stream = openSines(CYCLES);
    // The windows are kept across all reads, so they must also cope with the jump back to 500 and
    // the change of step.
    InterpolationWindow<1> mono;
    InterpolationWindow<2> stereo;
    for (const double step : {0.75, 1.0, 1.1}) {
        // The uneven stride visits many different fractions, and the range stays far from both
        // ends of the file.
        for (double position = 500.0; position < 1500.0; position += step * 3.37) {
            const double phase = 2.0 * std::numbers::pi * CYCLES * position;
            const std::int64_t fixedPosition = static_cast<std::int64_t>(fixed(position));
            ASSERT_NEAR(readInterpolatedMono(stream, fixedPosition, fixed(step), mono), 0.5 * std::sin(phase), 2e-3)
                << position;
            const std::array<float, 2> pair = readInterpolatedStereo(stream, fixedPosition, fixed(step), stereo);
            ASSERT_NEAR(pair[0], 0.5 * std::sin(phase), 2e-3) << position;
            ASSERT_NEAR(pair[1], 0.5 * std::cos(phase), 2e-3) << position;
        }
    }
}

TEST_F(SampleInterpolationTest, fastPlaybackRemovesWhatWouldAlias)
{
    // At four times the speed the output's Nyquist frequency lies at 0.125 cycles per source frame.
    SampleStream& stream = openSines(0.4);
    InterpolationWindow<1> window;
    double energy = 0.0;
    int reads = 0;
    // About 2000 reads, four frames apart; the extra 12345 is a tiny fraction that keeps them off
    // whole frames.
    for (std::int64_t position = 1000 * static_cast<std::int64_t>(ONE); position < 9000 * static_cast<std::int64_t>(ONE);
         position += 4 * static_cast<std::int64_t>(ONE) + 12345) {
        const float value = readInterpolatedMono(stream, position, 4 * ONE, window);
        energy += value * value;
        ++reads;
    }
    // An unfiltered sine of amplitude 0.5 has an RMS of about 0.354, so at most 1% of it, about
    // 0.0035, may remain.
    EXPECT_LT(std::sqrt(energy / reads), 0.01 * 0.5 / std::sqrt(2.0));
}

} // namespace
} // namespace engine::tests
