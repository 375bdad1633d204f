#include "engine/processors/ParameterRamp.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace engine::tests {

namespace {

struct Point {
    std::uint64_t frame;
    float target;
    std::int32_t rampFrames;
};

/// Renders the ramp over frames, pushing each point in the block that holds its frame, and returns every
/// frame's value (a constant block repeats its value).
std::vector<float> renderPoints(ParameterRamp& ramp, const std::vector<Point>& points, std::uint64_t frames,
                                ProcessorHarness& harness)
{
    const BufferPtr buffer = allocateBuffer(harness.getSetup().blockFrames, 1);
    std::vector<float> output;
    output.reserve(frames);   // the harness counts what the block function allocates
    harness.run(frames, [&](const Context& context) {
        const auto start = static_cast<std::uint64_t>(context.samplePosition);
        for (const Point& point : points) {
            if (point.frame >= start && point.frame < start + context.blockFrames) {
                ramp.pushPoint(static_cast<std::int32_t>(point.frame - start), point.target, point.rampFrames);
            }
        }
        ramp.render(context, *buffer);
        for (std::uint32_t frame = 0; frame < context.blockFrames; ++frame) {
            output.push_back(buffer->getSamples()[frame * static_cast<std::uint32_t>(buffer->getStride())]);
        }
    });
    return output;
}

TEST(ParameterRampTest, StillRampRendersAConstantBuffer)
{
    const TestSetup setup{48000.0, 64, 0};
    ProcessorHarness harness(setup);
    const BufferPtr buffer = allocateBuffer(64, 1);
    buffer->setStride(1);
    ParameterRamp ramp;
    ramp.setValue(0.5f);
    harness.run(64, [&](const Context& context) { ramp.render(context, *buffer); });
    EXPECT_TRUE(buffer->isConstant());
    EXPECT_EQ(buffer->getSamples()[0], 0.5f);
    EXPECT_EQ(buffer->getSamples()[7], 0.5f);
    // −0 is written as +0, so a constant zero compares bit-equal with silence.
    ramp.setValue(-0.0f);
    harness.run(64, [&](const Context& context) { ramp.render(context, *buffer); });
    EXPECT_FALSE(std::signbit(buffer->getSamples()[0]));
}

TEST(ParameterRampTest, PointsRampOrJumpFromTheirFrameAlikeUnderAnySplit)
{
    // A ramp of n frames ends one step short of its target and holds; a 0-frame point jumps.
    const std::vector<Point> points = {{10, 1.0f, 4}, {300, -1.0f, 0}, {700, 0.25f, 1000}};
    std::vector<float> reference;
    forEachSetup([&](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        ParameterRamp ramp;
        const std::vector<float> output = renderPoints(ramp, points, 2000, harness);
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
        for (std::uint32_t frame = 0; frame < 10; ++frame) {
            EXPECT_EQ(output[frame], 0.0f);
        }
        EXPECT_FLOAT_EQ(output[10], 0.2f);
        EXPECT_FLOAT_EQ(output[11], 0.4f);
        EXPECT_FLOAT_EQ(output[12], 0.6f);
        EXPECT_FLOAT_EQ(output[13], 0.8f);
        EXPECT_EQ(output[14], output[13]);
        EXPECT_EQ(output[299], output[13]);
        EXPECT_EQ(output[300], -1.0f);
        EXPECT_EQ(output[699], -1.0f);
        EXPECT_LT(output[1699], 0.25f);
        EXPECT_NEAR(output[1699], 0.25f, 2.0e-3f);
        EXPECT_EQ(output[1999], output[1699]);
        if (reference.empty()) {
            reference = output;
        }
        EXPECT_EQ(output, reference) << "the block split changed the output";
    });
}

TEST(ParameterRampTest, APointAtOrAfterTheBlockEndStaysQueued)
{
    const TestSetup setup{48000.0, 64, 0};
    ProcessorHarness harness(setup);
    const BufferPtr buffer = allocateBuffer(64, 1);
    ParameterRamp ramp;
    ramp.pushPoint(64, 1.0f, 0);
    harness.run(64, [&](const Context& context) { ramp.render(context, *buffer); });
    EXPECT_EQ(ramp.getPendingCount(), 1u);
    EXPECT_EQ(buffer->getSamples()[63], 0.0f);
}

TEST(ParameterRampTest, AdvanceMovesAsRenderWouldWithoutOutput)
{
    ParameterRamp ramp;
    ramp.pushPoint(0, 1.0f, 3);   // increment 0.25, 3 frames left after taking it
    ramp.advance(1);
    EXPECT_FLOAT_EQ(ramp.getValue(), 0.25f);
    EXPECT_EQ(ramp.getFramesLeft(), 2);
    // Over 10 frames a ramp with 2 frames left moves by two increments and stops.
    ramp.advance(10);
    EXPECT_FLOAT_EQ(ramp.getValue(), 0.75f);
    EXPECT_EQ(ramp.getFramesLeft(), 0);
    // Points within the frames are taken at their frame; a later one waits.
    ramp.pushPoint(4, 2.0f, 0);
    ramp.pushPoint(20, 5.0f, 0);
    const AllocationCounter counter;
    ramp.advance(10);
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(ramp.getValue(), 2.0f);
    EXPECT_EQ(ramp.getPendingCount(), 1u);
}

TEST(ParameterRampTest, FullRingReplacesItsNewestPointSoTheLatestTargetLands)
{
    ParameterRamp ramp;
    for (std::int32_t i = 0; i < 63; ++i) {
        ramp.pushPoint(i, static_cast<float>(i), 0);
    }
    EXPECT_EQ(ramp.getPendingCount(), 63u);
    ramp.pushPoint(62, 100.0f, 0);
    EXPECT_EQ(ramp.getPendingCount(), 63u);
    EXPECT_EQ(ramp.getReplacedPointCount(), 1u);
    ramp.advance(1);
    EXPECT_EQ(ramp.getValue(), 0.0f) << "the oldest point is still there";
    ramp.advance(64);
    EXPECT_EQ(ramp.getValue(), 100.0f);
    EXPECT_EQ(ramp.getPendingCount(), 0u);
    ramp.reset();
    EXPECT_EQ(ramp.getPendingCount(), 0u);
}

} // namespace

} // namespace engine::tests
