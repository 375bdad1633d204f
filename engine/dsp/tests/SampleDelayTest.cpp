/*
 * Tests a ring of interleaved frames: a constant write that runs past the end, and the limits on
 * channel count, length and delay time. Each limit is tested as an assertion that ends the
 * process.
 */
#include "engine/dsp/SampleDelay.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine::tests {
namespace {

TEST(SampleDelayTest, writeConstantWrapsAndAdvancesByTheWholeCount)
{
    SampleDelay delay(2, 16);
    delay.setWritePosition(10);
    const float frame[] = {0.25f, -0.5f};
    // 20 frames from position 10 pass the end of the 16-frame ring: every slot is overwritten and
    // the position becomes (10 + 20) mod 16 = 14.
    delay.writeConstant(frame, 20);
    EXPECT_EQ(delay.getWritePosition(), 14u);
    for (std::uint32_t position = 0; position < 16; ++position) {
        EXPECT_EQ(delay.getSamples()[2 * position], 0.25f);
        EXPECT_EQ(delay.getSamples()[2 * position + 1], -0.5f);
    }

    SampleDelay eight(8, 32);
    const float wide[] = {1, 2, 3, 4, 5, 6, 7, 8};
    eight.writeConstant(wide, 3);
    EXPECT_EQ(eight.getWritePosition(), 3u);
    // Three 8-channel frames fill floats 0 to 23; float 24, the first of frame 3, keeps its
    // initial zero.
    EXPECT_EQ(eight.getSamples()[2 * 8 + 7], 8.0f);
    EXPECT_EQ(eight.getSamples()[3 * 8], 0.0f);
}

TEST(SampleDelayDeathTest, aLayoutItHasNoVariantForIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flag is set inside the statement, which runs in the death test's child process, so the
    // parent's setting stays as it was.
    EXPECT_DEATH(
        {
            base::core::assertionsEnabled = true;
            SampleDelay(3, 16);
        },
        "SampleDelay channel count must be 1, 2, 4 or 8");
    EXPECT_DEATH(
        {
            base::core::assertionsEnabled = true;
            SampleDelay(1, 24);
        },
        "SampleDelay length must be a power of two");
}

TEST(SampleDelayDeathTest, aDelayLongerThanTheLineIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SampleDelay delay(1, 16);
    delay.setDelayTime(16);
    EXPECT_EQ(delay.getDelayTime(), 16u);
    // A delay as long as the ring, 16, is accepted above; 17 is the first value refused.
    EXPECT_DEATH(
        {
            base::core::assertionsEnabled = true;
            delay.setDelayTime(17);
        },
        "time <= _len[^\\n]*\\n?.*\\(17 <= 16\\)");
}

} // namespace
} // namespace engine::tests
