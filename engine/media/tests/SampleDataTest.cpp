/*
 * Checks the memory layout of sample buffers and the sizes they refuse.
 */
#include "engine/media/SampleData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace engine::tests {
namespace {

TEST(SampleDataTest, channelsAreZeroedAndSurroundedByZeroMargins)
{
    SampleData data(1000, 2);
    // 1000 floats take 4000 bytes, and a margin of 64 on both sides makes 4128, a multiple of 32.
    EXPECT_EQ(SampleData::strideBytes(1000), 4128u);
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.getChannel(0));
    const auto* second = reinterpret_cast<const std::uint8_t*>(data.getChannel(1));
    EXPECT_EQ(second - first, 4128);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first - 64) % 32, 0u);
    for (const std::uint8_t* channel : {first, second}) {
        for (std::ptrdiff_t i = -64; i < 4000 + 64; ++i) {
            ASSERT_EQ(channel[i], 0) << "byte " << i;
        }
    }
}

TEST(SampleDataTest, refusesMoreChannelsThanItHolds)
{
    EXPECT_NO_THROW(SampleData(16, 24));
    EXPECT_THROW(SampleData(16, 25), std::invalid_argument);
    // A frame count whose size in bytes would overflow must be refused, not wrapped to a small
    // allocation.
    EXPECT_THROW(SampleData(UINT64_MAX, 1), std::invalid_argument);
}

} // namespace
} // namespace engine::tests
