#include "orrery/core/GeneratedAccessors.h"

#include "base/core/String.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orrery::core {
namespace {

TEST(GeneratedAccessorsTest, TheStoreHookStoresOnlyADifferentValue)
{
    // The same text in another buffer is no change: the stored buffer stays.
    base::core::String title("take");
    const char32_t* before = title.data();
    storeChanged(title, base::core::String("take"));
    EXPECT_EQ(title.data(), before);
    storeChanged(title, base::core::String("retake"));
    EXPECT_EQ(title.toUtf8(), "retake");

    // A NaN differs even from a NaN: the sign of the new one shows it was stored.
    double level = std::numeric_limits<double>::quiet_NaN();
    storeChanged(level, -std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::signbit(level));

    // A narrow field compares widened and keeps the sign.
    std::int8_t channel = -1;
    storeChanged(channel, std::int32_t{-1});
    EXPECT_EQ(channel, -1);
    storeChanged(channel, std::int32_t{15});
    EXPECT_EQ(channel, 15);
}

} // namespace
} // namespace orrery::core
