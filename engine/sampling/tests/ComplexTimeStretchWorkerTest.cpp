// The complex worker against its formulas on a made-up source: no drift plays the interpolated left channel on
// both outputs; a zero threshold jumps every fade; a fade time of 0 jumps hard, a negative one counts as 0, a
// shortened one ends the running fade; a mirror below 0 lands on frame 0; the phase alignment keeps the rotation
// 1 when off and smooths the jumps of a sine when on. The quadrature filter itself is checked against numpy.
#include "engine/sampling/ComplexTimeStretchWorker.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/tests/StretchSourceReader.h"

#include "engine/node/ProcessSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kst::core {
namespace {

using testing::StretchSourceReader;
using testing::renderStereo;

constexpr std::int64_t ONE = std::int64_t{1} << 32;

std::vector<float> sine(double hertz, std::int32_t frames, double rate = 48000.0)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::int32_t j = 0; j < frames; ++j) {
        out[static_cast<std::size_t>(j)] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hertz * j / rate));
    }
    return out;
}

class ComplexTimeStretchWorkerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        TimeStretchSettings::minimumFadeTime = mFadeTime;
        TimeStretchSettings::amplifierEnabled = mAmplifier;
    }

    static void tune(std::int32_t fadeTime, bool amplifier)
    {
        TimeStretchSettings::minimumFadeTime = fadeTime;
        TimeStretchSettings::amplifierEnabled = amplifier;
    }

    /// Renders frames one at a time; the left outputs, and how often a fade began.
    static std::vector<float> renderCountingJumps(ComplexTimeStretchWorker& worker, TimeStretchReader& reader,
                                                  std::int32_t frames, std::int64_t sourceStep, float pitchRatio,
                                                  std::int32_t& jumps, std::vector<std::int64_t>* landings = nullptr)
    {
        std::vector<float> ring(64);
        std::vector<float> out;
        TimeStretchOutput output{64, 0, ring.data()};
        jumps = 0;
        for (std::int32_t n = 0; n < frames; ++n) {
            const std::int32_t first = output.writeIndex;
            const std::int64_t before = worker.getJumpCount();
            worker.process(reader, output, 1, sourceStep, 0, pitchRatio, 0.0f);
            out.push_back(ring[static_cast<std::size_t>(first & 63)]);
            if (worker.getJumpCount() != before) {
                ++jumps;
                if (landings != nullptr) {
                    landings->push_back(worker.getReadPosition());
                }
            }
        }
        return out;
    }

private:
    std::int32_t mFadeTime = TimeStretchSettings::minimumFadeTime;
    bool mAmplifier = TimeStretchSettings::amplifierEnabled;
};

TEST_F(ComplexTimeStretchWorkerTest, TheThresholdFollowsTheGrainSizeAndTheFactoryBuildsTheWorker)
{
    const struct {
        std::int32_t grainSize;
        std::int64_t threshold;
    } cases[] = {{0, 441 * ONE}, {1, 588 * ONE}, {2, 882 * ONE}, {3, 0}, {-1, 0}};
    for (const auto& test : cases) {
        const auto worker = createTimeStretchWorker(7, 2, 44100, 48000, 0, false, 0.0f, 0.0f, test.grainSize, 0);
        const auto* complex = dynamic_cast<ComplexTimeStretchWorker*>(worker.get());
        ASSERT_NE(complex, nullptr);
        EXPECT_EQ(complex->getSpliceThreshold(), test.threshold) << test.grainSize;
    }
}

TEST_F(ComplexTimeStretchWorkerTest, WithoutDriftTheLeftChannelIsInterpolatedOntoBothOutputsWithoutAJump)
{
    tune(50, true);
    std::vector<float> right(20000, 0.25f);
    StretchSourceReader reader(sine(440.0, 20000), right);
    StretchSourceReader plain(sine(440.0, 20000), right);
    ComplexTimeStretchWorker worker(2, 48000, 48000, 1);
    worker.reset();
    const std::int64_t step = static_cast<std::int64_t>(0.75f * 4294967296.0);
    const std::vector<float> out = renderStereo(worker, reader, 8000, step, 0.75f);
    ComplexTimeStretchReader expected;
    for (std::int32_t n = 0; n < 8000; ++n) {
        const float left = expected.readInterpolated(plain, n * step, 0);
        ASSERT_EQ(out[static_cast<std::size_t>(2 * n)], left) << n;
        ASSERT_EQ(out[static_cast<std::size_t>(2 * n + 1)], left) << n;
    }
    EXPECT_EQ(worker.getFadeRemaining(), 0);
    EXPECT_EQ(worker.getRotation(), std::complex<float>(1.0f, 0.0f));
}

TEST_F(ComplexTimeStretchWorkerTest, AZeroThresholdJumpsEveryFadeToTheSamePlaceWithoutDrift)
{
    tune(40, true);
    StretchSourceReader reader(sine(440.0, 20000));
    ComplexTimeStretchWorker worker(2, 48000, 48000, 5);
    worker.reset();
    std::int32_t jumps = 0;
    std::vector<std::int64_t> landings;
    renderCountingJumps(worker, reader, 4000, ONE, 1.0f, jumps, &landings);
    // The first frame jumps, then one every 40 frames, each onto the ideal position.
    EXPECT_EQ(jumps, 100);
    for (std::size_t k = 0; k < landings.size(); ++k) {
        ASSERT_EQ(landings[k], static_cast<std::int64_t>(1 + 40 * k) * ONE) << k;
    }
}

TEST_F(ComplexTimeStretchWorkerTest, FadeTimesOfZeroOrBelowJumpHardAndAShortenedFadeEndsWithinItsNewLength)
{
    StretchSourceReader reader(sine(440.0, 20000));
    for (const std::int32_t fadeTime : {0, -5}) {
        tune(fadeTime, false);
        ComplexTimeStretchWorker worker(2, 48000, 48000, 5);
        worker.reset();
        std::int32_t jumps = 0;
        renderCountingJumps(worker, reader, 100, ONE, 1.0f, jumps);
        EXPECT_EQ(jumps, 100) << "a jump may follow on the very next frame; fade time " << fadeTime;
        EXPECT_EQ(worker.getFadeRemaining(), 0);
    }
    tune(50, true);
    ComplexTimeStretchWorker worker(2, 48000, 48000, 5);
    worker.reset();
    std::int32_t jumps = 0;
    renderCountingJumps(worker, reader, 10, ONE, 1.0f, jumps);
    EXPECT_EQ(worker.getFadeRemaining(), 41);
    tune(0, true);
    const std::vector<float> out = renderCountingJumps(worker, reader, 10, ONE, 1.0f, jumps);
    for (const float value : out) {
        ASSERT_TRUE(std::isfinite(value));
    }
    EXPECT_EQ(jumps, 10);
}

TEST_F(ComplexTimeStretchWorkerTest, AMirrorBelowTheStartLandsOnFrameZero)
{
    tune(0, false);
    StretchSourceReader reader(sine(440.0, 20000));
    ComplexTimeStretchWorker worker(2, 48000, 48000, 0);
    worker.reset();
    // Twice the rate ahead of an ideal head at a tenth: 480 frames of drift come after 253 frames, when the ideal
    // position is 25 frames in and the mirror 480 frames behind it.
    const std::int64_t ideal = ONE / 10;
    std::int32_t jumps = 0;
    std::vector<std::int64_t> landings;
    renderCountingJumps(worker, reader, 300, ideal, 2.0f, jumps, &landings);
    ASSERT_EQ(jumps, 1);
    EXPECT_EQ(landings[0], 0);
}

TEST_F(ComplexTimeStretchWorkerTest, AlignedJumpsKeepASineSmootherAndUnalignedOnesLeaveTheRotationAtOne)
{
    // A 1 kHz sine drifting at 0.9 of the pitch ratio; each hard jump lands at an arbitrary phase unless aligned.
    const auto roughness = [](bool aligned, std::complex<float>& rotation) {
        tune(0, aligned);
        StretchSourceReader reader(sine(1000.0, 60000));
        ComplexTimeStretchWorker worker(2, 48000, 48000, 0);
        worker.reset();
        std::int32_t jumps = 0;
        const std::vector<float> out =
            renderCountingJumps(worker, reader, 20000, static_cast<std::int64_t>(0.9 * 4294967296.0), 1.0f, jumps);
        EXPECT_GT(jumps, 3);
        rotation = worker.getRotation();
        double energy = 0.0;
        for (std::size_t n = 2000; n < out.size(); ++n) {
            const double second = out[n] - 2.0 * out[n - 1] + out[n - 2];
            energy += second * second;
        }
        return energy;
    };
    std::complex<float> unalignedRotation;
    std::complex<float> alignedRotation;
    const double unaligned = roughness(false, unalignedRotation);
    const double aligned = roughness(true, alignedRotation);
    EXPECT_EQ(unalignedRotation, std::complex<float>(1.0f, 0.0f));
    EXPECT_NEAR(std::abs(alignedRotation), 1.0f, 1e-4);
    EXPECT_GT(std::abs(std::arg(alignedRotation)), 0.01f);
    EXPECT_LT(aligned, 0.5 * unaligned);
}

} // namespace
} // namespace kst::core
