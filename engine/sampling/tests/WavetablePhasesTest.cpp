/*
 * Recomputes the shared phase tables from seeded 64-bit Mersenne Twisters and demands bit-exact
 * equality. The first test pins the generator itself, so the second can use it as its reference.
 * Draw order matters, because each entry takes the next value.
 */
#include "engine/sampling/WavetablePhases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace kst::core {
namespace {

TEST(WavetablePhasesTest, TheGeneratorIsTheStandardOne)
{
    std::mt19937_64 generator;
    // Skips 9999 draws, so the next is the 10000th, whose value the C++ standard fixes.
    generator.discard(9999);
    EXPECT_EQ(generator(), 9981545732273789042ull);
}

TEST(WavetablePhasesTest, TablesComeFromTheirSeedsInSinglePrecision)
{
    const WavetablePhases& phases = wavetablePhases();
    ASSERT_EQ(phases.random.size(), WavetablePhases::COUNT);
    ASSERT_EQ(phases.unison.size(), WavetablePhases::COUNT * WavetablePhases::UNISON_SETS);
    const float scale = 6.283185307179586f / 18446744073709551616.0f;
    std::mt19937_64 random(56141);
    for (std::size_t index = 0; index < WavetablePhases::COUNT; ++index) {
        const auto expected = static_cast<double>(static_cast<float>(random()) * scale);
        ASSERT_EQ(phases.random[index], expected) << index;
        ASSERT_GE(phases.random[index], 0.0);
        // The top is inclusive: draws near 2^64 round up to it as floats, giving 2π.
        ASSERT_LE(phases.random[index], 6.2831855);
    }
    std::mt19937_64 unison(1955);
    for (std::size_t index = 0; index < phases.unison.size(); ++index) {
        // The first COUNT entries are zero and consume no draw, so the seed's first value lands at
        // index COUNT.
        const double expected =
            index < WavetablePhases::COUNT ? 0.0 : static_cast<double>(static_cast<float>(unison()) * scale);
        ASSERT_EQ(phases.unison[index], expected) << index;
    }
}

} // namespace
} // namespace kst::core
