// Building playback data: its layout, the cache, the guard floats, and what phase rewriting and the unison copies
// keep of each table's spectrum (magnitudes always; phases by mode), measured with a plain DFT of the levels.
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetablePhases.h"
#include "engine/sampling/tests/WavetableFixture.h"

#include <complex>

namespace kst::sampling_test {
namespace {

using core::PlaybackWavetableData;

/// Bins 0 to size / 2 of the DFT of size samples taken every stride floats.
std::vector<std::complex<double>> spectrumOf(const float* samples, std::size_t size, std::size_t stride)
{
    // The bins start at zero, because the vector value-initialises them, so the sum below can add
    // to them directly. There are size / 2 + 1 of them, 33 for 64 samples, since the upper half of
    // a real signal's spectrum only mirrors the lower.
    std::vector<std::complex<double>> bins(size / 2 + 1);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        for (std::size_t n = 0; n < size; ++n) {
            bins[k] += static_cast<double>(samples[n * stride]) *
                       std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * n) / static_cast<double>(size));
        }
    }
    return bins;
}

double wrapped(double angle)
{
    // std::remainder rounds to the nearest whole turn, so the result lies between -pi and pi. Two
    // angles that are the same but for a full turn differ by about 0 here, where std::fmod could
    // leave nearly 2 pi.
    return std::remainder(angle, 2.0 * std::numbers::pi);
}

class PlaybackWavetableDataTest : public WavetableFixture {};

TEST_F(PlaybackWavetableDataTest, LevelsStridesAndTheCache)
{
    const struct {
        std::int32_t cycleSize;
        std::int32_t levels;
        std::int32_t tableStride;
    } cases[] = {{2048, 9, 8264}, {16, 2, 80}, {64, 4, 288}};
    // The strides follow 4N + 8L floats for cycle size N and L levels: 4 * 2048 + 8 * 9 = 8264, 4
    // * 16 + 8 * 2 = 80, 4 * 64 + 8 * 4 = 288. The level counts come from halving the cycle until
    // it is 8 samples long, so 64 gives 64, 32, 16 and 8.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.cycleSize);
        const auto table = wavetable(row.cycleSize, noiseCycles(2 * static_cast<std::size_t>(row.cycleSize), 1));
        const auto plain = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, false);
        const auto unison = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, true);
        ASSERT_TRUE(plain && unison);
        EXPECT_EQ(plain->getLevelCount(), row.levels);
        EXPECT_EQ(plain->getTableStride(), row.tableStride);
        EXPECT_EQ(plain->getCopyCount(), 1);
        EXPECT_EQ(plain->getCopyStride(), 0);
        EXPECT_EQ(unison->getCopyCount(), 16);
        // A copy spans all tables of the wavetable, and this one has two cycles, hence twice the
        // table stride. Without unison there is a single copy and the stride is 0.
        EXPECT_EQ(unison->getCopyStride(), 2 * row.tableStride);
        // These compare pointers, not contents: the same table, mode and unison flag must give
        // back the object that plain and unison still hold, and another mode must give a different
        // one.
        EXPECT_EQ(PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, false), plain);
        EXPECT_EQ(PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_OWN, true), unison);
        EXPECT_NE(PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_RANDOM, false), plain);
    }
    const auto table = wavetable(16, noiseCycles(16, 2));
    // -1 and 3 lie just outside the modes 0 to 2. An unknown mode or a null table gives a null
    // result rather than an exception.
    EXPECT_FALSE(PlaybackWavetableData::create(table.get(), -1, false));
    EXPECT_FALSE(PlaybackWavetableData::create(table.get(), 3, true));
    EXPECT_FALSE(PlaybackWavetableData::create(nullptr, 0, false));
}

TEST_F(PlaybackWavetableDataTest, EveryLevelsGuardRepeatsItsFirstEightFloats)
{
    const auto table = wavetable(64, noiseCycles(3 * 64, 3));
    const auto data = PlaybackWavetableData::create(table.get(), PlaybackWavetableData::PHASE_RANDOM, true);
    ASSERT_TRUE(data);
    for (std::int32_t copy = 0; copy < data->getCopyCount(); ++copy) {
        for (std::int32_t index = 0; index < data->getTableCount(); ++index) {
            for (std::int32_t level = 0; level < data->getLevelCount(); ++level) {
                const float* samples = data->getSamples() + copy * data->getCopyStride() +
                                       index * data->getTableStride() + data->getLevelOffset(level);
                // A level has size samples of two floats each, so its guard begins at float 2 *
                // size. For level 3 of this 64-sample cycle the size is 8 and the guard is floats
                // 16 to 23.
                const std::int32_t size = 64 >> level;
                for (std::int32_t guard = 0; guard < 8; ++guard) {
                    ASSERT_EQ(samples[2 * size + guard], samples[guard]) << copy << " " << index << " " << level;
                }
            }
        }
    }
    // The stride of 4N + 8L floats leaves room after the last level.
    EXPECT_LE(data->getLevelOffset(data->getLevelCount()), data->getTableStride());
}

TEST_F(PlaybackWavetableDataTest, CopiesKeepTheMagnitudesAndTakeThePhasesOfTheirMode)
{
    constexpr std::int32_t N = 64;
    const std::vector<float> cycle = noiseCycles(N, 4);
    const auto table = wavetable(N, cycle);
    const std::vector<std::complex<double>> original = spectrumOf(cycle.data(), N, 1);
    const core::WavetablePhases& phases = core::wavetablePhases();
    const struct {
        int mode;
        bool unison;
    } cases[] = {{0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << row.mode << (row.unison ? " with unison" : ""));
        const auto data = PlaybackWavetableData::create(table.get(), row.mode, row.unison);
        ASSERT_TRUE(data);
        for (std::int32_t copy = 0; copy < data->getCopyCount(); ++copy) {
            // Level 0's full band holds every harmonic below N / 2.
            const auto built = spectrumOf(data->getSamples() + copy * data->getCopyStride(), N, 2);
            // Bin 0 is the mean and has no phase to rewrite, so its real part is compared
            // directly. The loop then starts at bin 1 and stops before N / 2, the last harmonic
            // the band holds.
            EXPECT_NEAR(built[0].real(), original[0].real(), 1e-4);
            for (std::size_t k = 1; k < N / 2; ++k) {
                ASSERT_NEAR(std::abs(built[k]), std::abs(original[k]), 1e-4) << copy << " " << k;
                const double own = std::arg(original[k]);
                // Mode 0 takes the phase from the shared random table, mode 1 keeps the cycle's
                // own, and mode 2 sets every harmonic to a quarter turn.
                const double rewritten = row.mode == 0 ? phases.random[k] : row.mode == 1 ? own : std::numbers::pi / 2;
                // The unison phases are one flat array with COUNT entries per copy. They are added
                // on top of the mode's phase, for copy 0 as well.
                const double expected = rewritten + (row.unison ? phases.unison[copy * phases.COUNT + k] : 0.0);
                // The sum of two phases can leave the range std::arg returns, so only the wrapped
                // difference means anything. The tolerance is wider than for magnitudes because a
                // small error in a weak bin turns its angle further.
                ASSERT_NEAR(wrapped(std::arg(built[k]) - expected), 0.0, 1e-3) << copy << " " << k;
            }
        }
    }
}

TEST_F(PlaybackWavetableDataTest, DataTooLargeToBuildIsNullAndOneErrorLine)
{
    // 4096 samples make 10 levels, so the stride is 4 * 4096 + 8 * 10 = 16464 floats. Times 4096
    // tables, 16 unison copies and 4 bytes this is 4315938816, a count that no longer fits in 32
    // bits.
    const core::WavetableData tables(4096, 4096, std::vector<float>(4096 * 4096, 0.0f));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PlaybackWavetableData::build(tables, 0, true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Playback wavetable data not built: 4096 tables of 4096 samples need 4315938816 bytes\n");
}

} // namespace
} // namespace kst::sampling_test
