/*
 * Checks the uniform float generator through its observable results: the spread of a large sample,
 * replay from the caller's state word, and the status codes for bad arguments.
 */
#include "platform/ipp/IppRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

TEST(IppRandomTest, drawsFillTheRangeEvenlyAndAdvanceTheState)
{
    unsigned int state = 1;
    std::vector<float> values(100000);
    ASSERT_EQ(ippsRandUniform_Direct_32f(values.data(), static_cast<int>(values.size()), -0.5f, 0.5f, &state),
              ippStsNoErr);
    EXPECT_GE(*std::min_element(values.begin(), values.end()), -0.5f);
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 0.5f);
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // The mean of 100000 even draws over a width of 1 strays by about 0.0009, so 0.01 leaves ample
    // room.
    EXPECT_NEAR(mean, 0.0, 0.01);
    // Below -0.25 lies a quarter of the range, which catches an uneven spread that still averages
    // to zero.
    const auto quarter = std::count_if(values.begin(), values.end(), [](float value) { return value < -0.25f; });
    EXPECT_NEAR(static_cast<double>(quarter) / static_cast<double>(values.size()), 0.25, 0.01);

    // The same state gives the same draws; the advanced state gives new ones.
    unsigned int replay = 1;
    std::vector<float> again(values.size());
    ippsRandUniform_Direct_32f(again.data(), static_cast<int>(again.size()), -0.5f, 0.5f, &replay);
    EXPECT_EQ(again, values);
    EXPECT_EQ(replay, state);
    ippsRandUniform_Direct_32f(again.data(), static_cast<int>(again.size()), -0.5f, 0.5f, &state);
    EXPECT_NE(again, values);
}

TEST(IppRandomTest, refusesNullPointersAndEmptyLengths)
{
    unsigned int state = 7;
    // 3.0 lies outside the requested range of 0 to 1, so a refused call that still wrote a draw
    // would show.
    float value = 3.0f;
    EXPECT_EQ(ippsRandUniform_Direct_32f(nullptr, 1, 0.0f, 1.0f, &state), ippStsNullPtrErr);
    EXPECT_EQ(ippsRandUniform_Direct_32f(&value, 1, 0.0f, 1.0f, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsRandUniform_Direct_32f(&value, 0, 0.0f, 1.0f, &state), ippStsSizeErr);
    EXPECT_EQ(value, 3.0f);
    EXPECT_EQ(state, 7u);
}

} // namespace
