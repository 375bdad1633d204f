#include "platform/ipp/IppMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace {

constexpr float CANARY = -321.0f;

TEST(IppMathTest, cubeRootsOfEveryLengthWriteExactlyThatMany)
{
    for (int length = 1; length <= 19; ++length) {
        std::vector<float> source(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const float sign = i % 2 != 0 ? -1.0f : 1.0f;
            source[static_cast<std::size_t>(i)] = static_cast<float>((i + 1) * (i + 1) * (i + 1)) * sign;
        }
        std::vector<float> destination(source.size() + 8, CANARY);
        ASSERT_EQ(ippsCubrt_32f(source.data(), destination.data(), length), ippStsNoErr);
        for (int i = 0; i < length; ++i) {
            EXPECT_EQ(destination[static_cast<std::size_t>(i)], static_cast<float>(i + 1) * (i % 2 ? -1.0f : 1.0f))
                << "length " << length << ", index " << i;
        }
        for (std::size_t i = source.size(); i < destination.size(); ++i) {
            EXPECT_EQ(destination[i], CANARY) << "length " << length << ", index " << i;
        }
    }
}

TEST(IppMathTest, cubeRootsInPlaceKeepTheEdgesAndRefuseBadArguments)
{
    std::vector<float> values = {2.0f, 0.5f, -0.0f, INFINITY, std::nanf(""), 1.0e-40f};
    ASSERT_EQ(ippsCubrt_32f(values.data(), values.data(), static_cast<int>(values.size())), ippStsNoErr);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[0]), 0x3FA14518u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[1]), 0x3F4B2FF5u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[2]), 0x80000000u);
    EXPECT_EQ(values[3], INFINITY);
    EXPECT_TRUE(std::isnan(values[4]));
    const double subnormalRoot = std::cbrt(static_cast<double>(1.0e-40f));
    EXPECT_NEAR(values[5], subnormalRoot, 1.5e-7 * subnormalRoot);

    float value = 8.0f;
    EXPECT_EQ(ippsCubrt_32f(nullptr, &value, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCubrt_32f(&value, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCubrt_32f(&value, &value, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCubrt_32f(&value, &value, -3), ippStsSizeErr);
    EXPECT_EQ(value, 8.0f);
}

} // namespace
