// The two-output LFO against a plain model of its definition, bit for bit: outport 1 is outport 0 shifted by the
// offset for the deterministic shapes; the random shapes of both outputs move on once per cycle of the offset
// phase, also for offsets of 0, below 0 and of 1 or more, which the offset phase's reduction keeps in [0, 1).
#include "engine/atoms/MultiphaseLfoAtomProcessor.h"
#include "engine/atoms/tests/LfoModel.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace kst::common_atoms {
namespace {

// A binary rate: 128 frames are 2^−9 s, so that at 8 Hz a cycle is 64 control points exactly.
constexpr double RATE = 65536.0;
// A block holds two control periods of 128 frames.
constexpr std::uint32_t BLOCK = 256;
// The model and the processor get the same two seeds, one for each output, so that their random
// values can be compared exactly.
constexpr std::uint64_t SEED0 = 7;
constexpr std::uint64_t SEED1 = 8;
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t INT_VALUES = 25;

struct Outputs {
    std::vector<float> first;
    std::vector<float> second;
    std::size_t allocations = 0;
};

Outputs model(std::int32_t shape, float rate, float offset, std::size_t frames, test::ModelRandomSource& random0,
              test::ModelRandomSource& random1)
{
    // At 8 Hz the phase moves by 8 / 512 = 1/64 at each control point. Both are exact in binary,
    // so the phase gathers no rounding error.
    const double period = 128.0 / RATE;
    double phase = 0.0;
    double wraps = 0.0;
    // The first control point only records the cycle it is in; it must not count as a new cycle,
    // whatever the offset.
    bool first = true;
    double lastCycles = 0.0;
    float value0 = 0.0f, increment0 = 0.0f, value1 = 0.0f, increment1 = 0.0f;
    std::int32_t countdown = 0;
    Outputs out;
    for (std::size_t t = 0; t < frames; ++t) {
        if (countdown == 0) {
            // The phase moves before it is used, so the first control point is at 1/64 and not at
            // 0. The fused step rounds once, which matters for a comparison to the last bit.
            double b = std::fma(period, static_cast<double>(rate), phase);
            if (b >= 1.0) {
                b -= 1.0;
                wraps += 1.0;
            }
            phase = b;
            // The floor also reduces negative phases: offset -0.25 at b = 1/64 gives q =
            // -0.234375, whole = -1 and a reduced phase of 0.765625.
            const double q = b + offset;
            const double whole = std::floor(q);
            // The sum counts the cycles of the offset phase alone. With offset 0.5, whole goes
            // from 0 to 1 at b = 0.5 and the sources advance; when b wraps, wraps rises by 1 and
            // whole falls by 1, so the sum stays and nothing advances.
            if (!first && wraps + whole > lastCycles) {
                random0.advance();
                random1.advance();
            }
            first = false;
            lastCycles = wraps + whole;
            const float g = 2.0f * random0.unipolar(shape, b, 0) - 1.0f;
            const float u = random1.unipolar(shape, q - whole, 0);
            // 0.0078125 is 1/128: the output climbs in a straight line and meets the target at the
            // next control point. Starting from the value reached, not from the old target, keeps
            // rounding errors from piling up.
            increment0 = (g - value0) * 0.0078125f;
            increment1 = ((2.0f * u - 1.0f) - value1) * 0.0078125f;
            countdown = 128;
        }
        // The sample is taken before the increment, so both outputs start at 0 and lag their
        // targets by one control period.
        out.first.push_back(value0);
        out.second.push_back(value1);
        value0 += increment0;
        value1 += increment1;
        --countdown;
    }
    return out;
}

Outputs render(std::int32_t shape, float rate, float offset, std::size_t frames)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    MultiphaseLfoAtomProcessor lfo({0, {AUDIO, INT_VALUES, AUDIO}, {AUDIO, AUDIO}}, platform::RandomState(SEED0),
                                   platform::RandomState(SEED1));
    engine::AudioOutport rateOut(BLOCK, 1);
    engine::AudioOutport offsetOut(BLOCK, 1);
    engine::EventOutport shapeOut(engine::createEventBuffer(INT_VALUES, 4));
    rateOut.getBuffer()->setConstant(rate);
    offsetOut.getBuffer()->setConstant(offset);
    shapeOut.getEvents<engine::IntEvent>()->add({INT32_MIN, shape});
    lfo.connectInport(0, &rateOut);
    lfo.connectInport(1, &shapeOut);
    lfo.connectInport(2, &offsetOut);
    lfo.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = BLOCK;
    // The pointers are taken once, before the first block; each block is then copied whole from
    // the same storage.
    const float* first = static_cast<engine::AudioOutport*>(lfo.getOutport(0))->getBuffer()->getSamples();
    const float* second = static_cast<engine::AudioOutport*>(lfo.getOutport(1))->getBuffer()->getSamples();
    Outputs out;
    // The frame count must be a multiple of the block, or the result would be longer than the
    // model's and the vectors would differ.
    for (std::size_t start = 0; start < frames; start += BLOCK) {
        {
            // The inner braces end the count right after the process call, so that the growing
            // result vectors below are not counted.
            const engine::tests::AllocationCounter counter;
            lfo.getProcessFunc()(&context);
            out.allocations += counter.getCount();
        }
        out.first.insert(out.first.end(), first, first + BLOCK);
        out.second.insert(out.second.end(), second, second + BLOCK);
    }
    return out;
}

TEST(MultiphaseLfoAtomProcessorTest, FollowsTheModelAndShiftsTheSecondOutputByTheOffset)
{
    // A cycle at 8 Hz is 65536 / 8 = 8192 frames, so this is four cycles or 256 control points.
    constexpr std::size_t FRAMES = 8192 * 4;
    for (const float offset : {0.5f, 0.0f, -0.25f, 1.25f, 0.8f}) {
        for (std::int32_t shape = 0; shape <= 7; ++shape) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << ", offset " << offset);
            // Fresh sources for each combination keep the draws of one from shifting the next and
            // let the advances be counted from zero.
            test::ModelRandomSource random0(SEED0);
            test::ModelRandomSource random1(SEED1);
            const Outputs expected = model(shape, 8.0f, offset, FRAMES, random0, random1);
            const Outputs rendered = render(shape, 8.0f, offset, FRAMES);
            EXPECT_EQ(rendered.allocations, 0u);
            ASSERT_EQ(rendered.first, expected.first);
            ASSERT_EQ(rendered.second, expected.second);
            if (shape <= 4 && offset == 0.5f) {
                // Half a cycle is 4096 frames: from the second control period on, when both have left 0.
                for (std::size_t t = 128; t + 4096 < FRAMES; ++t) {
                    ASSERT_NEAR(rendered.second[t], rendered.first[t + 4096], 1e-4) << t;
                }
            }
            if (shape == 5 || shape == 6) {
                EXPECT_EQ(random0.advances, 4) << "once per cycle of the offset phase";
                // The first two control periods are left out, since they hold the climb from 0.
                // The set counts different sample values, ramps between the held ones included.
                const std::set<float> held(rendered.second.begin() + 256, rendered.second.end());
                EXPECT_GE(held.size(), shape == 5 ? 4u : 100u) << "the second output keeps changing";
            }
            if (shape == 7) {
                // An output of -1 is a unipolar value of 0 after scaling by 2u - 1.
                EXPECT_EQ(rendered.second.back(), -1.0f);
                EXPECT_EQ(rendered.first.back(), -1.0f);
            }
        }
    }
}

TEST(MultiphaseLfoAtomProcessorTest, PortsOfOtherKindsLeaveItWithoutAProcessFunction)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    // The rows show what is required: the offset inport may be absent, but the second inport must
    // be there and carry int values, and both outports must be audio.
    const struct {
        engine::ProcessorPortLayout layout;
        bool runs;
    } rows[] = {
        {{0, {AUDIO, INT_VALUES, AUDIO}, {AUDIO, AUDIO}}, true},
        {{0, {AUDIO, INT_VALUES}, {AUDIO, AUDIO}}, true},
        {{0, {AUDIO}, {AUDIO, AUDIO}}, false},
        {{0, {AUDIO, AUDIO, AUDIO}, {AUDIO, AUDIO}}, false},
        {{0, {AUDIO, INT_VALUES, AUDIO}, {AUDIO}}, false},
        {{0, {AUDIO, INT_VALUES, AUDIO}, {AUDIO, 1}}, false},
        {{0, {AUDIO, INT_VALUES, AUDIO}, {AUDIO, 9}}, false},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        MultiphaseLfoAtomProcessor lfo(rows[k].layout);
        // Nothing is connected here, so the choice of a process function rests on the kinds in the
        // layout alone.
        lfo.refreshProcessFunc();
        EXPECT_EQ(lfo.getProcessFunc().isNull(), !rows[k].runs) << k;
    }
}

} // namespace
} // namespace kst::common_atoms
