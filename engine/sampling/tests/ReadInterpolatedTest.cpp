// The voices' read: Catmull-Rom over the band-limited levels, table interpolation, untouched lanes, and the AVX2
// and scalar builds giving the same bits.
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/tests/WavetableFixture.h"

#include "engine/dsp/VectorKernels.h"

#include <bit>

namespace kst::sampling_test {
namespace {

using core::PlaybackWavetableData;

// One entry per lane for a single read: the level position, whose fraction lies between levels'
// bands, the table position from 0 for the first table to 1 for the last, and the phase from 0 up
// to but not including 1.
struct Voices {
    float level[8];
    float table[8];
    float phase[8];
};

class ReadInterpolatedTest : public WavetableFixture {
protected:
    // The forced scalar setting is not part of the fixture and would outlast it, so it is put back
    // however the test ends.
    ~ReadInterpolatedTest() override { engine::forceScalarKernels(false); }

    static std::vector<float> read(const PlaybackWavetableData& data, const Voices& voices, std::int32_t firstCopy,
                                   std::int32_t lanes, bool interpolate)
    {
        // Lanes that are not written keep 12345, a value far above what these tables produce. The
        // output has eight entries whatever the lane count, which lets the tests see writes past
        // it.
        std::vector<float> output(8, 12345.0f);
        PlaybackWavetableData::readInterpolated(data, firstCopy, lanes, interpolate, voices.level, voices.table,
                                                voices.phase, output.data());
        return output;
    }
};

TEST_F(ReadInterpolatedTest, ASineReadsAsTheSineWithinCatmullRomsError)
{
    constexpr std::int32_t N = 2048;
    const auto table = wavetable(N, sineCycle(N, 1));
    const auto data = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, false);
    ASSERT_TRUE(data);
    // Each level keeps harmonic 1 in both bands, so every level position reads the same sine.
    for (const float levelPosition : {0.0f, 0.5f, 3.25f, 7.0f, 7.75f}) {
        const std::int32_t level = std::min(7, static_cast<std::int32_t>(levelPosition));
        const double step = 2.0 * std::numbers::pi / static_cast<double>(N >> level);
        // The error of Catmull-Rom on a sine grows with the cube of the step between samples.
        // Level 7 has 2048 >> 7 = 16 samples, a step of 0.393 and a bound of about 0.0013. At
        // level 0 the cubic part is about 6e-10, so the 2e-6 for float rounding decides.
        const double bound = step * step * step / 48.0 + 2e-6;
        for (std::int32_t start = 0; start < 4000; start += 8) {
            Voices voices{};
            for (int lane = 0; lane < 8; ++lane) {
                voices.level[lane] = levelPosition;
                // 4000 phases over 2048 samples fall mostly between samples, where the
                // interpolation has work to do. The highest is 3999 / 4000, so the end of the
                // cycle is read too.
                voices.phase[lane] = static_cast<float>(start + lane) / 4000.0f;
            }
            const std::vector<float> output = read(*data, voices, 0, 8, false);
            for (int lane = 0; lane < 8; ++lane) {
                ASSERT_NEAR(output[lane], std::sin(2.0 * std::numbers::pi * voices.phase[lane]), bound)
                    << levelPosition << " " << voices.phase[lane];
            }
        }
    }
}

TEST_F(ReadInterpolatedTest, TablePositionOneReadsTheLastTableUnmixedAndLanesPastTheCountStayUntouched)
{
    constexpr std::int32_t N = 64;
    std::vector<float> cycles;
    for (std::int32_t index = 0; index < 3; ++index) {
        // Each table holds a different harmonic, so picking or mixing in the wrong one changes the
        // output.
        const std::vector<float> sine = sineCycle(N, index + 1, 0.25f * static_cast<float>(index + 1));
        cycles.insert(cycles.end(), sine.begin(), sine.end());
    }
    const auto table = wavetable(N, cycles);
    const auto data = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, true);
    ASSERT_TRUE(data);
    Voices voices{};
    for (int lane = 0; lane < 8; ++lane) {
        voices.level[lane] = 0.3f * static_cast<float>(lane);
        voices.table[lane] = 1.0f;
        voices.phase[lane] = 0.1f * static_cast<float>(lane) + 0.013f;
    }
    const std::vector<float> interpolated = read(*data, voices, 5, 8, true);
    // Position 1 of three tables is index 2 with no fraction. Exact equality with the read that
    // does not interpolate shows that nothing is mixed in, and there is no table after the last to
    // take it from.
    EXPECT_EQ(interpolated, read(*data, voices, 5, 8, false));
    for (int lane = 0; lane < 8; ++lane) {
        voices.table[lane] = 0.5f;
    }
    // Half way between table 0 and 2 of three is table 1 itself.
    EXPECT_EQ(read(*data, voices, 5, 8, true), read(*data, voices, 5, 8, false));

    for (std::int32_t lanes = 1; lanes <= 8; ++lanes) {
        SCOPED_TRACE(lanes);
        const std::vector<float> output = read(*data, voices, 0, lanes, true);
        for (std::int32_t lane = 0; lane < 8; ++lane) {
            // The first lanes outputs must have been written and the others must still hold the
            // fill value, for every count from 1 to 8.
            if (lane < lanes) {
                EXPECT_NE(output[lane], 12345.0f);
            } else {
                EXPECT_EQ(output[lane], 12345.0f);
            }
        }
    }
}

TEST_F(ReadInterpolatedTest, TheAvx2AndScalarBuildsGiveTheSameBits)
{
    // If the AVX2 kernels are not the active ones, both reads below would take the same path and
    // the comparison would prove nothing.
    if (engine::activeKernelPath() != engine::KernelPath::AVX2) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    constexpr std::int32_t N = 256;
    const auto table = wavetable(N, noiseCycles(5 * N, 7));
    // Fixed seeds repeat the same voices on every run, so a failing run number can be reproduced.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const bool unison : {false, true}) {
        const auto data = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_RANDOM, unison);
        ASSERT_TRUE(data);
        for (int run = 0; run < 2000; ++run) {
            Voices voices{};
            for (int lane = 0; lane < 8; ++lane) {
                // A 256-sample cycle has six levels, 256 down to 8, so this covers the whole range
                // of level positions.
                voices.level[lane] = unit(generator) * 6.0f;
                voices.table[lane] = unit(generator);
                // 0.99999994f is the largest float below 1. The factor keeps the phase under 1
                // even if the distribution rounds up to 1 itself.
                voices.phase[lane] = unit(generator) * 0.99999994f;
            }
            const bool interpolate = run % 2 == 0;
            const std::int32_t lanes = 1 + run % 8;
            // With unison the first copy goes up to 8, and 8 more lanes end exactly at the 16
            // copies there are. Without unison there is only copy 0.
            const std::int32_t firstCopy = unison ? run % 9 : 0;
            const std::vector<float> vector = read(*data, voices, firstCopy, lanes, interpolate);
            engine::forceScalarKernels(true);
            const std::vector<float> scalar = read(*data, voices, firstCopy, lanes, interpolate);
            // Switched back before the comparison, because a failing ASSERT leaves the test at
            // once.
            engine::forceScalarKernels(false);
            for (int lane = 0; lane < 8; ++lane) {
                // Comparing bits is stricter than comparing floats, where 0 equals -0. All eight
                // lanes are checked, so the ones past the count must be untouched in both builds.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(vector[lane]), std::bit_cast<std::uint32_t>(scalar[lane]))
                    << run << " " << lane;
            }
        }
    }
}

} // namespace
} // namespace kst::sampling_test
