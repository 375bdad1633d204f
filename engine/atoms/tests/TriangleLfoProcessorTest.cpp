// The triangle LFO: 1/24000 per frame at rate 1 and 48 kHz, a turn past ±1 by less than a step, a cycle every
// 96000 frames; rate 0 and NaN hold, a negative rate runs back; bit for bit the fused multiply-add of its
// definition, in the fused and the portable build.
#include "engine/atoms/TriangleLfoProcessor.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace kst::common_atoms {
namespace {

// Runs the oscillator block by block in render and computes the same samples one at a time in
// model; the tests compare the two exactly and then check landmarks of the curve. Both take the
// rate as a function of the absolute frame, so one lambda drives both. Because render works in
// whole blocks, callers pass the size of its result to model, not the frame count they asked for.
constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr std::int32_t AUDIO = 0;

std::vector<float> render(const std::function<float(std::size_t)>& rate, std::size_t frames,
                          std::size_t* allocations = nullptr)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    TriangleLfoProcessor lfo({0, {AUDIO}, {AUDIO}});
    engine::AudioOutport rateOut(BLOCK, 1);
    lfo.connectInport(0, &rateOut);
    lfo.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = BLOCK;
    // Fetched once before the loop, so the outport must keep the same sample buffer from block to
    // block.
    const float* output = static_cast<engine::AudioOutport*>(lfo.getOutport(0))->getBuffer()->getSamples();
    std::vector<float> out;
    // Rounds up to whole blocks: 48000 frames are 187.5 blocks, so 188 run and 48128 samples come
    // back.
    for (std::size_t start = 0; start < frames; start += BLOCK) {
        // Stride 1 gives every frame a sample of its own, which the loop below fills.
        rateOut.getBuffer()->setStride(1);
        for (std::uint32_t i = 0; i < BLOCK; ++i) {
            rateOut.getBuffer()->getSamples()[i] = rate(start + i);
        }
        // Counts around the process call alone; the count is read before out grows, so the test's
        // own allocations stay out of it.
        const engine::tests::AllocationCounter counter;
        lfo.getProcessFunc()(&context);
        if (allocations != nullptr) {
            *allocations += counter.getCount();
        }
        out.insert(out.end(), output, output + BLOCK);
    }
    return out;
}

/// The definition: value = step × rate + value, rounded once; the step turns at ±1.
std::vector<float> model(const std::function<float(std::size_t)>& rate, std::size_t frames)
{
    float value = 0.0f;
    // 2 / 48000 = 1 / 24000 per frame: from -1 to 1 takes 48000 frames, there and back 96000.
    float step = static_cast<float>(2.0 / 48000.0);
    std::vector<float> out;
    for (std::size_t t = 0; t < frames; ++t) {
        const float r = rate(t);
        // std::fma rounds once; a separate product and sum would round twice and could differ in
        // the last bit. A rate that is not finite counts as 0, so the value stays where it is.
        value = std::fma(step, std::isfinite(r) ? r : 0.0f, value);
        // The turn is decided after the value is updated and the overshoot is not clipped, so the
        // sample past 1 is put out and the next one comes back down.
        step = value >= 1.0f || value <= -1.0f ? -step : step;
        out.push_back(value);
    }
    return out;
}

TEST(TriangleLfoProcessorTest, ClimbsTurnsAndRepeatsAsItsRateSays)
{
    const auto one = [](std::size_t) { return 1.0f; };
    std::size_t allocations = 0;
    const std::vector<float> out = render(one, 96000 * 2 + 256, &allocations);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(out, model(one, out.size()));
    EXPECT_FLOAT_EQ(out[0], 1.0f / 24000.0f);
    // Index 11999 is the result of 12000 steps: 12000 / 24000 = 0.5.
    EXPECT_NEAR(out[11999], 0.5f, 1e-4);
    // The search stops at half a cycle, which holds the first peak alone. It is due after 24000
    // steps, at index 23999; summed rounding may move it by a frame or two.
    const auto peak = std::max_element(out.begin(), out.begin() + 48000);
    EXPECT_NEAR(peak - out.begin(), 23999, 2);
    EXPECT_LT(*peak, 1.0f + 1.0f / 24000.0f) << "past 1 by less than a step";
    EXPECT_NEAR(*std::min_element(out.begin(), out.begin() + 96000), -1.0f, 1.0f / 24000.0f);
    // Steps of 997 touch different places of the cycle. The tolerance is 48 steps of 1 / 24000,
    // room for the overshoot and rounding that add up over a cycle.
    for (std::size_t t = 0; t < 96000; t += 997) {
        ASSERT_NEAR(out[t + 96000], out[t], 2e-3) << t;
    }
}

TEST(TriangleLfoProcessorTest, RatesOfZeroNaNAndBelowZero)
{
    // In the two holding rows the rate stops at frame 1000, so out[1000] is the first held sample,
    // about 1000 / 24000 = 0.042, and the last one must equal it exactly.
    const struct {
        const char* name;
        std::function<float(std::size_t)> rate;
        std::function<void(const std::vector<float>&)> check;
    } cases[] = {
        {"rate 0 holds", [](std::size_t t) { return t < 1000 ? 1.0f : 0.0f; },
         [](const std::vector<float>& out) { EXPECT_EQ(out.back(), out[1000]); }},
        {"NaN holds", [](std::size_t t) { return t < 1000 ? 1.0f : std::numeric_limits<float>::quiet_NaN(); },
         [](const std::vector<float>& out) { EXPECT_EQ(out.back(), out[1000]); }},
        {"a negative rate runs back", [](std::size_t) { return -2.0f; },
         [](const std::vector<float>& out) {
             EXPECT_LT(out[100], 0.0f);
             // At rate -2 a step is 2 / 24000 = 1 / 12000, so the overshoot below -1 may be that
             // much.
             EXPECT_GE(*std::min_element(out.begin(), out.end()), -1.0f - 1.0f / 12000.0f);
         }},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        const std::vector<float> out = render(tested.rate, 48000);
        ASSERT_EQ(out, model(tested.rate, out.size()));
        tested.check(out);
    }
}

TEST(TriangleLfoProcessorTest, ThePortableBuildGivesTheSameBits)
{
    // Changes on every frame between 0.5 and 37.13 and repeats after 100 frames, which does not
    // divide the block of 256, so each block starts elsewhere in the pattern.
    const auto rate = [](std::size_t t) { return 0.5f + static_cast<float>(t % 100) * 0.37f; };
    const std::vector<float> fused = render(rate, 48000);
    engine::forceScalarKernels(true);
    const std::vector<float> portable = render(rate, 48000);
    // The switch is a global one; left on, it would put later tests in this process on the scalar
    // kernels too.
    engine::forceScalarKernels(false);
    EXPECT_EQ(fused, portable);
}

TEST(TriangleLfoProcessorTest, PortsOfOtherKindsLeaveItWithoutAProcessFunction)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const std::vector<std::pair<engine::ProcessorPortLayout, bool>> rows = {
        {{0, {AUDIO}, {AUDIO}}, true}, {{0, {}, {AUDIO}}, false}, {{0, {25}, {AUDIO}}, false},
        {{0, {AUDIO}, {}}, false}, {{0, {AUDIO}, {1}}, false}};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        TriangleLfoProcessor lfo(rows[k].first);
        // Nothing is connected here, yet the first row expects a function: the kinds and number of
        // ports decide, not the connections.
        lfo.refreshProcessFunc();
        EXPECT_EQ(lfo.getProcessFunc().isNull(), !rows[k].second) << k;
    }
}

} // namespace
} // namespace kst::common_atoms
