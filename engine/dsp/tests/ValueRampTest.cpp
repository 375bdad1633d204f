#include "engine/dsp/ValueRamp.h"

#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace engine::tests {

namespace {

TEST(ValueRampTest, LinearRampReachesItsTargetOnItsLastFrameWhateverTheCalls)
{
    ValueRamp ramp;
    ramp.rampTo(1.0, 100);
    std::vector<float> out(512);
    EXPECT_TRUE(ramp.render(out.data(), 0, 50));
    EXPECT_TRUE(ramp.render(out.data(), 50, 512));
    EXPECT_FLOAT_EQ(out[0], 0.01f);
    EXPECT_LT(out[98], 1.0f);
    EXPECT_FLOAT_EQ(out[99], 1.0f);
    for (std::size_t frame = 100; frame < out.size(); ++frame) {
        ASSERT_EQ(out[frame], out[99]) << frame;
    }
    // Settled: constant output, and render says so.
    EXPECT_FALSE(ramp.render(out.data(), 0, 8));
    EXPECT_EQ(out[7], out[99]);
    ramp.jumpTo(-2.0);
    EXPECT_TRUE(ramp.render(out.data(), 0, 4));
    EXPECT_EQ(out[0], -2.0f);
    EXPECT_FALSE(ramp.render(out.data(), 0, 4));
}

TEST(ValueRampTest, OutputIsBitIdenticalUnderAnyBlockSplit)
{
    std::vector<float> references[2];   // linear, slew
    forEachSetup([&](const TestSetup& setup) {
        for (const bool slew : {false, true}) {
            SCOPED_TRACE(slew ? "slew" : "linear");
            ProcessorHarness harness(setup);
            ValueRamp ramp;
            ramp.setSlew(slew, 4.0, 0.001);
            ramp.rampTo(0.75, 300);
            std::vector<float> out(3000);
            harness.run(3000, [&](const Context& context) {
                // The new target arrives at frame 700, wherever the blocks begin.
                const auto first = static_cast<std::uint32_t>(context.samplePosition);
                const std::uint32_t end = first + context.blockFrames;
                if (first <= 700 && 700 < end) {
                    ramp.render(out.data(), first, 700);
                    ramp.rampTo(-0.5, 1500);
                    ramp.render(out.data(), 700, end);
                } else {
                    ramp.render(out.data(), first, end);
                }
            });
            EXPECT_EQ(harness.getProcessAllocations(), 0u);
            std::vector<float>& reference = references[slew ? 1 : 0];
            if (reference.empty()) {
                reference = out;
            }
            EXPECT_EQ(out, reference);
        }
    });
}

TEST(ValueRampTest, SlewWithoutGainMovesAtMostItsStepPerFrame)
{
    ValueRamp ramp;
    ramp.setSlew(true, 0.0, 0.01);
    ramp.jumpTo(1.0);
    std::vector<float> out(150);
    EXPECT_TRUE(ramp.render(out.data(), 0, 150));
    EXPECT_NEAR(out[0], 0.01f, 1e-7f);
    for (std::size_t frame = 1; frame < 100; ++frame) {
        ASSERT_NEAR(out[frame] - out[frame - 1], 0.01f, 1e-6f) << frame;
    }
    EXPECT_EQ(out[120], 1.0f);
    EXPECT_FALSE(ramp.render(out.data(), 0, 1));
}

TEST(ValueRampTest, SlewStepsGrowWithTheDistance)
{
    // k = 0.5: from 0 to 1 the first step is 0.5 × 1 × 1, far above the 0.001 limit for small steps.
    ValueRamp ramp;
    ramp.setSlew(true, 0.5, 0.001);
    ramp.jumpTo(1.0);
    float out[3];
    ramp.render(out, 0, 3);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.625f);   // 0.5 + 0.5 × 0.5 × 0.5
    EXPECT_LT(out[2] - out[1], out[1] - out[0]);
}

TEST(ValueRampTest, SlewNeverPassesTheTargetHoweverFarItIs)
{
    // A coefficient made for a range of 1 meeting a distance of 1000 (the range shrank, or is empty): without a
    // limit each frame would overshoot further until the output is no number.
    ValueRamp ramp;
    ramp.setSlew(true, 1.0, 0.0);
    ramp.jumpTo(1000.0);
    float out[64];
    ramp.render(out, 0, 64);
    ramp.jumpTo(0.0);
    ramp.render(out, 0, 64);
    for (const float sample : out) {
        ASSERT_TRUE(std::isfinite(sample));
        EXPECT_GE(sample, 0.0f);
        EXPECT_LE(sample, 1000.0f);
    }
    EXPECT_EQ(out[63], 0.0f);
}

} // namespace

} // namespace engine::tests
