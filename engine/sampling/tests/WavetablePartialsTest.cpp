// The spectral oscillator's partials: amplitude and phase (in cycles, a sine at 0) per harmonic, and the cache.
#include "engine/sampling/WavetablePartials.h"
#include "engine/sampling/tests/WavetableFixture.h"

namespace kst::sampling_test {
namespace {

using core::SpectralWavetableData;

class SpectralWavetableDataTest : public WavetableFixture {};

TEST_F(SpectralWavetableDataTest, AHarmonicGivesItsAmplitudeAndPhaseAtItsPartial)
{
    // With as many partials as samples, the partials above N / 2 = 32 are covered too.
    constexpr std::int32_t N = 64;
    constexpr std::uint32_t P = 64;
    std::vector<float> cycles = sineCycle(N, 3);
    const std::vector<float> cosine = sineCycle(N, 3, 1.0f, std::numbers::pi / 2);
    // The cosine becomes table 1: the fixture divides 128 samples by N and gets two tables.
    cycles.insert(cycles.end(), cosine.begin(), cosine.end());
    const auto table = wavetable(N, cycles);
    const auto data = SpectralWavetableData::create(table.get(), P);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getPartialCount(), P);
    ASSERT_EQ(data->getMagnitudes().size(), 2 * 2 * P);
    const struct {
        std::uint32_t table;
        // Phase counts in cycles, so the cosine's lead of π / 2 over the sine is 0.25.
        float phase;
    } cases[] = {{0, 0.0f}, {1, 0.25f}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.table);
        const std::size_t first = row.table * P;
        for (std::uint32_t partial = 0; partial < P; ++partial) {
            const float magnitude = data->getMagnitudes()[first + partial];
            // Phase is compared only here, since at the other partials the magnitude is about zero
            // and the angle carries no information.
            if (partial == 3) {
                EXPECT_NEAR(magnitude, 4.0f, 1e-5f);
                EXPECT_NEAR(data->getPhases()[first + partial], row.phase, 1e-5f);
            } else {
                // Bins above N / 2 have nothing to give.
                EXPECT_NEAR(magnitude, 0.0f, partial > N / 2 ? 0.0f : 1e-5f) << partial;
            }
        }
    }
    // The same table and count must return the very object still held in data; another count needs
    // its own. A count of 0 or 65537 yields null.
    EXPECT_EQ(SpectralWavetableData::create(table.get(), P), data);
    EXPECT_NE(SpectralWavetableData::create(table.get(), 16), data);
    EXPECT_FALSE(SpectralWavetableData::create(table.get(), 0));
    EXPECT_FALSE(SpectralWavetableData::create(table.get(), (1 << 16) + 1));
}

} // namespace
} // namespace kst::sampling_test
