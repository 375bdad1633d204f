#include "engine/dsp/ValueRamp.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

/// The slew law frame by frame as written, with the C library's fma; counts the frames where output + step is
/// not the blend itself, the case the renderer must not shortcut.
struct SlewLawReference {
    double value;
    double output;
    double increment;
    std::int32_t framesLeft;
    double coefficient;
    double maxStep;
    std::uint32_t inexactSums = 0;

    float next()
    {
        if (framesLeft >= 1) {
            value += increment;
            --framesLeft;
        }
        const double gain = std::min(coefficient * std::abs(value - output), 1.0);
        const double blend = std::fma(value, gain, output * (1.0 - gain));
        const double step = blend - output;
        if (std::abs(step) <= maxStep) {
            output = std::clamp(value, output - maxStep, output + maxStep);
        } else {
            output = output + step;
            inexactSums += std::bit_cast<std::uint64_t>(output) != std::bit_cast<std::uint64_t>(blend) ? 1 : 0;
        }
        return static_cast<float>(output);
    }
};

TEST(ValueRampTest, SlewIsItsLawBitForBitInEitherBuild)
{
    struct Case {
        double start;
        double target;
        std::int32_t rampFrames;
        double coefficient;
        double maxStep;
    };
    // Across zero, from and to negative zero, tiny against large, a linear target under the slew, a gain that
    // reaches its limit of 1, and a range's usual constants (48 kHz).
    const Case cases[] = {
        {-1.0, 1.0, 0, 0.5, 1e-6},      {-0.0, 0.75, 0, 0.9, 0.0},    {0.3, -0.0, 0, 3.0, 1e-9},
        {1e-300, 1e300, 0, 1e-300, 0.0}, {0.1, -0.7, 300, 2.0, 1e-4},  {-5.0, 7.0, 0, 1.0, 0.01},
        {0.0, 1.0, 0, 0.02284, 2.1e-6}, {1.0, 0.0, 512, 0.02284, 2.1e-6},
    };
    std::uint32_t inexactSums = 0;
    for (const bool portable : {true, false}) {
        forceScalarKernels(portable);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (portable ? "portable " : "fused ") << c.start << " to " << c.target);
            ValueRamp ramp;
            ramp.setSlew(true, c.coefficient, c.maxStep);
            ramp.jumpTo(c.start);
            ramp.settle();
            ramp.rampTo(c.target, c.rampFrames);
            SlewLawReference law{c.start, c.start, c.rampFrames > 0 ? (c.target - c.start) / c.rampFrames : 0.0,
                                 c.rampFrames, c.coefficient, c.maxStep};
            if (c.rampFrames == 0) {
                law.value = c.target;
            }
            std::vector<float> out(700);
            // A frame per call, so that the output the next frame starts from is compared too, not only its float.
            for (std::uint32_t frame = 0; frame < out.size(); ++frame) {
                ramp.render(out.data(), frame, frame + 1);
                const float expected = law.next();
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[frame]), std::bit_cast<std::uint32_t>(expected)) << frame;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(ramp.getOutput()), std::bit_cast<std::uint64_t>(law.output))
                    << frame;
            }
            inexactSums += law.inexactSums;
        }
    }
    forceScalarKernels(false);
    EXPECT_GT(inexactSums, 0u);   // the cases reach sums that are not the blend
}

} // namespace

} // namespace engine::tests
