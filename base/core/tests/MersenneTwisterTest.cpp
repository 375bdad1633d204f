/*
 * Holds MersenneTwister against std::mt19937, both in its raw outputs and in how many of them a
 * bounded draw uses up.
 */
#include "base/core/MersenneTwister.h"

#include "base/core/tests/StandardMaskedDraw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace base::core {
namespace {

TEST(MersenneTwisterTest, TheDefaultSeedGivesTheStandardsCheckValue)
{
    MersenneTwister generator;
    // Discards 9999 outputs, so the one compared is the 10000th, for which the C++ standard fixes
    // this value.
    for (int draw = 1; draw < 10000; ++draw) {
        generator();
    }
    EXPECT_EQ(generator(), 4123659995u);
}

TEST(MersenneTwisterTest, DrawsBelowACountByMaskedRejectionAndTakeOneOutputForOneCandidate)
{
    // The counts include powers of two, their neighbours and values above 2^31, where a signed or
    // overflowing calculation would go wrong.
    for (const std::uint32_t count : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 1000u, 0x80000001u, 0xFFFFFFFFu}) {
        MersenneTwister generator(99);
        std::mt19937 reference(99);
        for (int draw = 0; draw < 500; ++draw) {
            const std::uint32_t value = generator.drawBelow(count);
            ASSERT_LT(value, count);
            ASSERT_EQ(value, tests::standardMaskedDraw(reference, count)) << "count " << count << ", draw " << draw;
        }
        // As many outputs taken as the reference took.
        EXPECT_EQ(generator(), reference()) << "count " << count;
    }
    MersenneTwister generator;
    // Only 0 is possible, yet the draw still takes one output, as the discard shows.
    EXPECT_EQ(generator.drawBelow(1), 0u);
    std::mt19937 reference;
    reference.discard(1);
    EXPECT_EQ(generator(), reference());
}

} // namespace
} // namespace base::core
