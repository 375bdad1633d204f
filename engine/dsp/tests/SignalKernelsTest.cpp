// The inverse-cubic modulation kernel and the cue-mix crossfade, on both kernel builds: every admitted channel
// combination, constant or per-sample operands (and target, for the crossfade) and a range of counts, against a
// scalar model of the rounding steps; the frames written and nothing after them; combinations that are not
// admitted leave the target alone. The writer's stereo split and interleave, each channel in its place.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/KernelPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace engine {
namespace {

using tests::allocateBuffer;
using tests::vectorRoot;
using tests::BufferPtr;
using tests::KernelPathTest;

// Frames per buffer; more than the largest count rounded up to whole vectors (17 mono frames
// become 24), so there are floats left to prove untouched.
constexpr std::uint32_t CAPACITY = 32;
// These cover no frames, less than a vector, exactly one vector of mono frames, and one frame past
// a whole vector.
constexpr std::uint32_t COUNTS[] = {0, 1, 3, 5, 8, 9, 17};
constexpr std::int32_t WIDTHS[] = {1, 2, 4, 8};
// Lies outside the value range of all operands here, so a kernel that reads past a constant
// buffer's stored floats gives a clearly wrong result.
constexpr float CANARY = -777.0f;

// The size of the whole sample area, not just the part a kernel call processes.
std::size_t areaFloats(const AudioBuffer& buffer)
{
    return CAPACITY * static_cast<std::size_t>(buffer.getChannelCount());
}

/// A buffer of random values; a constant one holds its frame repeated across the first 8 floats and canaries
/// after them.
BufferPtr makeBuffer(std::mt19937& random, std::int32_t channels, bool constant, float low, float high)
{
    BufferPtr buffer = allocateBuffer(CAPACITY, static_cast<std::uint32_t>(channels));
    float* samples = buffer->getSamples();
    std::uniform_real_distribution<float> distribution(low, high);
    // The fill comes first: a constant buffer then overwrites only its first 8 floats, and the
    // canaries stay behind them.
    std::fill_n(samples, areaFloats(*buffer), CANARY);
    if (constant) {
        std::vector<float> frame(static_cast<std::size_t>(channels));
        for (float& value : frame) {
            value = distribution(random);
        }
        for (std::size_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            // The frame must fit a whole number of times into 8 floats, as with 1, 2, 4 or 8
            // channels: a stereo frame is stored as L R L R L R L R.
            samples[k] = frame[k % frame.size()];
        }
    } else {
        for (std::size_t k = 0; k < areaFloats(*buffer); ++k) {
            samples[k] = distribution(random);
        }
    }
    // Stride 0 is what marks a buffer as constant; otherwise the stride equals the channel count.
    buffer->setStride(constant ? 0 : channels);
    return buffer;
}

// Copies the whole area, including canaries and frames beyond the count. It has to be taken before
// the kernel runs, because the crossfade overwrites its own operand and the check needs the old
// floats.
std::vector<float> snapshot(const AudioBuffer& buffer)
{
    return {buffer.getSamples(), buffer.getSamples() + areaFloats(buffer)};
}

/// What an operand gives channel c of frame f: a mono operand its one channel, a constant one its stored frame.
float operandAt(const std::vector<float>& samples, std::int32_t channels, bool constant, std::size_t frame,
                std::int32_t channel)
{
    const auto c = static_cast<std::size_t>(channels == 1 ? 0 : channel);
    // Channel 1 of frame 3 in a per-sample stereo buffer is float 7; in a constant one it is float
    // 1 for every frame.
    return samples[c + (constant ? 0 : frame * static_cast<std::size_t>(channels))];
}

// With q = x² − x − 1 the result is (x − 1)·q·other − x·q·target. Position 0 gives other, 1 gives
// target, and 0.5 gives 0.625 × (other + target). The results are compared by bits, so which steps
// are fused and which round on their own is part of the model and must not be rearranged.
float crossfadeModel(float target, float other, float x)
{
    const float q = std::fma(x, x, -x) - 1.0f;
    const float u = x * q;
    const float v = (x - 1.0f) * q;
    const float w = target * u;
    return std::fma(v, other, -w);
}

// Channel counts of a kernel's operands, in the order in which the kernel takes them.
struct Shape {
    std::int32_t a;
    std::int32_t b;
    std::int32_t c; // 0 for the two-operand crossfade
};

/// The admitted shapes: each operand 1 or N channels, N the largest, and every one mono only for N = 1.
std::vector<Shape> admittedShapes(bool threeOperands)
{
    std::vector<Shape> shapes;
    for (const std::int32_t n : WIDTHS) {
        const int operands = threeOperands ? 3 : 2;
        // Each mask bit chooses N or 1 channel for one operand. For N = 2 and three operands,
        // masks 1 to 7 give seven shapes, so the four widths give 1 + 3 × 7 = 22; with two
        // operands it is 1 + 3 × 3 = 10.
        for (int mask = 0; mask < (1 << operands); ++mask) {
            const auto width = [&](int operand) { return (mask >> operand & 1) != 0 ? n : 1; };
            // Mask 0 makes all operands mono, which N = 1 already contributes.
            if (n > 1 && mask == 0) {
                continue;
            }
            // With N = 1 every mask describes the same all-mono shape, so one is enough.
            if (n == 1 && mask != 0) {
                continue;
            }
            shapes.push_back({width(0), width(1), threeOperands ? width(2) : 0});
        }
    }
    return shapes;
}

/// Checks the target after a kernel: a constant result as one frame repeated, else the frames written (count
/// rounded up to whole vectors) against the model and everything after them as it was.
template <class Model>
void expectWritten(const AudioBuffer& target, const std::vector<float>& before, std::int32_t channels,
                   bool constantResult, std::uint32_t count, const Model& model)
{
    const float* samples = target.getSamples();
    std::size_t written = 0;
    if (constantResult) {
        ASSERT_EQ(target.getStride(), 0);
        // A constant result fills all 8 floats whatever the count, even 0. Comparing bit patterns
        // also tells −0 from +0, which a float comparison would not.
        for (std::size_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            const auto channel = static_cast<std::int32_t>(k % static_cast<std::size_t>(channels));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(samples[k]), std::bit_cast<std::uint32_t>(model(0, channel)))
                << "float " << k;
        }
        written = AudioBuffer::VECTOR_FLOATS;
    } else {
        ASSERT_EQ(target.getStride(), channels);
        // Rounds up to a multiple of 8 floats: 3 stereo frames are 6 floats, so 8 are written and
        // frame 3, beyond the count, must match the model too.
        const std::size_t floats = (std::size_t{count} * static_cast<std::size_t>(channels) + 7) / 8 * 8;
        for (std::size_t k = 0; k < floats; ++k) {
            const std::size_t frame = k / static_cast<std::size_t>(channels);
            const auto channel = static_cast<std::int32_t>(k % static_cast<std::size_t>(channels));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(samples[k]), std::bit_cast<std::uint32_t>(model(frame, channel)))
                << "frame " << frame << " channel " << channel;
        }
        written = floats;
    }
    // A failed ASSERT leaves only this helper, so the caller goes on with its next combination.
    for (std::size_t k = written; k < before.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(samples[k]), std::bit_cast<std::uint32_t>(before[k]))
            << "float " << k << " after the frames written";
    }
}

class SignalKernelsTest : public KernelPathTest {};

// Runs all shapes, all eight mixes of constant and per-sample operands and all counts. The
// expected value is the cube root of the input times scale, times amount, plus base.
TEST_P(SignalKernelsTest, cubeRootMultiplyAddMatchesTheModelForEveryAdmittedCombination)
{
    std::mt19937 random(59);
    for (const Shape& shape : admittedShapes(true)) {
        const std::int32_t n = std::max({shape.a, shape.b, shape.c});
        // One bit per operand, set when that operand is constant: kinds 5 is a constant input and
        // scale with a per-sample base.
        for (int kinds = 0; kinds < 8; ++kinds) {
            const bool inputConstant = (kinds & 1) != 0;
            const bool baseConstant = (kinds & 2) != 0;
            const bool scaleConstant = (kinds & 4) != 0;
            for (const std::uint32_t count : COUNTS) {
                SCOPED_TRACE(testing::Message() << "input " << shape.a << (inputConstant ? "c" : "s") << ", base "
                                                << shape.b << (baseConstant ? "c" : "s") << ", scale " << shape.c
                                                << (scaleConstant ? "c" : "s") << ", count " << count);
                // The range has both signs, since the cube root of a negative input is negative.
                const BufferPtr input = makeBuffer(random, shape.a, inputConstant, -30.0f, 30.0f);
                const BufferPtr base = makeBuffer(random, shape.b, baseConstant, -1.0f, 1.0f);
                const BufferPtr scale = makeBuffer(random, shape.c, scaleConstant, -2.0f, 2.0f);
                // The target starts per-sample with random contents, so both a changed stride and
                // a stray write can be seen.
                const BufferPtr target = makeBuffer(random, n, false, -5.0f, 5.0f);
                const float amount = 0.75f;
                const std::vector<float> in = snapshot(*input);
                const std::vector<float> b = snapshot(*base);
                const std::vector<float> s = snapshot(*scale);
                const std::vector<float> before = snapshot(*target);
                // One per-sample operand is enough to make the result per-sample.
                const bool constant = inputConstant && baseConstant && scaleConstant;
                {
                    // The braces limit the counter to the kernel call; building buffers, snapshots
                    // and traces allocates as well.
                    const tests::AllocationCounter allocations;
                    target->cubeRootMultiplyAddTo(*input, *base, *scale, amount, count);
                    EXPECT_EQ(allocations.getCount(), 0u);
                }
                expectWritten(*target, before, n, constant, count, [&](std::size_t frame, std::int32_t channel) {
                    const float x = operandAt(in, shape.a, inputConstant, frame, channel);
                    // Two root functions are in play, and their last bits may differ: the fully
                    // constant case with a mono input follows std::cbrt, everything else the
                    // vector root, including a constant input of several channels.
                    const float root = constant && shape.a == 1 ? std::cbrt(x) : vectorRoot(x);
                    // The product of root and scale is rounded first; only the multiplication by
                    // amount and the addition of base are fused.
                    return std::fma(root * operandAt(s, shape.c, scaleConstant, frame, channel), amount,
                                    operandAt(b, shape.b, baseConstant, frame, channel));
                });
            }
        }
    }
}

// The target is an operand here as well as the destination, so its own constant state is the third
// bit of kinds. It has the full width N in each shape.
TEST_P(SignalKernelsTest, crossfadeMatchesTheModelForEveryAdmittedCombinationAndTargetState)
{
    std::mt19937 random(58);
    for (const Shape& shape : admittedShapes(false)) {
        const std::int32_t n = std::max(shape.a, shape.b);
        for (int kinds = 0; kinds < 8; ++kinds) {
            const bool otherConstant = (kinds & 1) != 0;
            const bool positionConstant = (kinds & 2) != 0;
            const bool targetConstant = (kinds & 4) != 0;
            for (const std::uint32_t count : COUNTS) {
                SCOPED_TRACE(testing::Message() << "other " << shape.a << (otherConstant ? "c" : "s")
                                                << ", position " << shape.b << (positionConstant ? "c" : "s")
                                                << ", target " << (targetConstant ? "c" : "s") << ", count "
                                                << count);
                const BufferPtr other = makeBuffer(random, shape.a, otherConstant, -1.0f, 1.0f);
                // Positions reach beyond 0 to 1 on both sides, where the curve must continue
                // without being clamped.
                const BufferPtr position = makeBuffer(random, shape.b, positionConstant, -0.5f, 1.5f);
                const BufferPtr target = makeBuffer(random, n, targetConstant, -1.0f, 1.0f);
                const std::vector<float> o = snapshot(*other);
                const std::vector<float> x = snapshot(*position);
                const std::vector<float> before = snapshot(*target);
                const bool constant = otherConstant && positionConstant && targetConstant;
                {
                    const tests::AllocationCounter allocations;
                    target->crossfadeFrom(*other, *position, count);
                    EXPECT_EQ(allocations.getCount(), 0u);
                }
                if (!constant && count == 0) {
                    // Only the stride changes, so the frames "written" are none: compare everything.
                    EXPECT_EQ(target->getStride(), n);
                    EXPECT_EQ(std::memcmp(target->getSamples(), before.data(), before.size() * sizeof(float)), 0);
                    continue;
                }
                expectWritten(*target, before, n, constant, count, [&](std::size_t frame, std::int32_t channel) {
                    // The old target value has to come from the snapshot, as the buffer already
                    // holds the result.
                    return crossfadeModel(operandAt(before, n, targetConstant, frame, channel),
                                          operandAt(o, shape.a, otherConstant, frame, channel),
                                          operandAt(x, shape.b, positionConstant, frame, channel));
                });
            }
        }
    }
}

TEST_P(SignalKernelsTest, combinationsThatAreNotAdmittedLeaveDataAndStrideAlone)
{
    std::mt19937 random(7);
    // The crossfade reads the first two; the last column tells whether they are a combination it refuses.
    const struct {
        std::int32_t first;
        std::int32_t second;
        std::int32_t third;
        bool crossfadeRefuses;
    } shapes[] = {{2, 4, 1, true}, {4, 2, 4, true}, {3, 1, 1, true}, {1, 8, 2, false}, {8, 8, 16, false}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.first << ", " << shape.second << ", " << shape.third);
        const BufferPtr first = makeBuffer(random, shape.first, false, -1.0f, 1.0f);
        const BufferPtr second = makeBuffer(random, shape.second, false, -1.0f, 1.0f);
        const BufferPtr third = makeBuffer(random, shape.third, false, -1.0f, 1.0f);
        const BufferPtr target = makeBuffer(random, 8, false, -1.0f, 1.0f);
        // The operands are per-sample, so a kernel that accepted them would set the stride to the
        // channel count; starting from 0 makes that visible.
        target->setStride(0);
        const std::vector<float> before = snapshot(*target);
        target->cubeRootMultiplyAddTo(*first, *second, *third, 1.0f, 8);
        if (shape.crossfadeRefuses) {
            target->crossfadeFrom(*first, *second, 8);
        }
        EXPECT_EQ(target->getStride(), 0);
        EXPECT_EQ(std::memcmp(target->getSamples(), before.data(), before.size() * sizeof(float)), 0);
    }
}

// The frame must not be empty, because its size is the divisor of the index, and 1, 2, 4 or 8
// values repeat evenly over the 8 floats.
BufferPtr constantBuffer(std::initializer_list<float> frame)
{
    BufferPtr buffer = allocateBuffer(CAPACITY, static_cast<std::uint32_t>(frame.size()));
    for (std::size_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
        buffer->getSamples()[k] = frame.begin()[k % frame.size()];
    }
    buffer->setStride(0);
    return buffer;
}

// Takes at most CAPACITY samples; the floats after the given ones are not set here.
BufferPtr monoSignal(std::initializer_list<float> samples)
{
    BufferPtr buffer = allocateBuffer(CAPACITY, 1);
    std::copy(samples.begin(), samples.end(), buffer->getSamples());
    buffer->setStride(1);
    return buffer;
}

TEST_P(SignalKernelsTest, cubeRootMultiplyAddEdgeCases)
{
    const BufferPtr target = allocateBuffer(CAPACITY, 2);
    target->setStride(2);
    // With count 0 a constant result is still produced: the root of 8 is 2, and 2 × 1 × 0.5 + 1 =
    // 2. The target switches from stride 2 to 0, and the mono result fills both of its channels.
    target->cubeRootMultiplyAddTo(*constantBuffer({8.0f}), *constantBuffer({1.0f}), *constantBuffer({1.0f}), 0.5f, 0);
    EXPECT_EQ(target->getStride(), 0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(target->getSamples()[k], 2.0f);
    }

    // The mono roots 2, 3 and −1 go to both channels, and each channel adds its own base: frame 0
    // becomes 2.1 and 2.2.
    target->cubeRootMultiplyAddTo(*monoSignal({8.0f, 27.0f, -1.0f}), *constantBuffer({0.1f, 0.2f}),
                                  *constantBuffer({1.0f}), 1.0f, 3);
    EXPECT_EQ(target->getStride(), 2);
    const float expected[] = {2.1f, 2.2f, 3.1f, 3.2f, -0.9f, -0.8f};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(target->getSamples()[k], expected[k]) << k;
    }

    // Amount 0 gives the base whatever the input.
    const BufferPtr base = monoSignal({0.25f, -3.0f, 7.0f});
    const BufferPtr mono = allocateBuffer(CAPACITY, 1);
    // The root of 1e30 is about 1e10, so its product with the scale stays finite and times 0 gives
    // 0; an infinite product would give NaN instead.
    mono->cubeRootMultiplyAddTo(*monoSignal({-5.0f, 1.0e30f, 0.0f}), *base, *constantBuffer({3.0f}), 0.0f, 3);
    EXPECT_EQ(mono->getSamples()[0], 0.25f);
    EXPECT_EQ(mono->getSamples()[1], -3.0f);
    EXPECT_EQ(mono->getSamples()[2], 7.0f);
}

TEST_P(SignalKernelsTest, crossfadeEdgeCases)
{
    // Position 2 gives q = 1, so the result is 1 × 0.5 − 2 × 0.25 = 0. Position −1 also gives q =
    // 1, and −2 × 0.5 + 1 × 0.25 = −0.75.
    const struct {
        float position;
        float other;
        float target;
        float result;
    } constants[] = {{0.5f, 1.0f, 1.0f, 1.25f}, {0.5f, 1.0f, 0.0f, 0.625f}, {0.0f, 0.3f, -0.7f, 0.3f},
                     {1.0f, 0.3f, -0.7f, -0.7f}, {2.0f, 0.5f, 0.25f, 0.0f}, {-1.0f, 0.5f, 0.25f, -0.75f}};
    for (const auto& c : constants) {
        const BufferPtr target = monoSignal({c.target, c.target, c.target, c.target, c.target});
        target->crossfadeFrom(*constantBuffer({c.other}), *constantBuffer({c.position}), 5);
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(target->getSamples()[k], c.result) << "position " << c.position << ", float " << k;
        }
    }

    const BufferPtr target = constantBuffer({1.0f, 1.0f});
    // All three operands are constant, so count 0 still writes a frame. Position 0 selects the
    // other buffer, and the mono position serves both channels.
    target->crossfadeFrom(*constantBuffer({0.2f, 0.4f}), *constantBuffer({0.0f}), 0);
    EXPECT_EQ(target->getStride(), 0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(target->getSamples()[k], k % 2 == 0 ? 0.2f : 0.4f);
    }

    const BufferPtr constantTarget = constantBuffer({0.5f, 0.5f});
    // The per-sample position makes the result per-sample, so with count 0 just the stride
    // changes, from 0 to 2.
    constantTarget->crossfadeFrom(*constantBuffer({0.2f, 0.4f}), *monoSignal({0.1f, 0.9f}), 0);
    EXPECT_EQ(constantTarget->getStride(), 2);
    EXPECT_EQ(constantTarget->getSamples()[0], 0.5f);
}

TEST_P(SignalKernelsTest, stereoSplitAndInterleaveKeepEachChannelInItsPlaceAndWriteNothingBeyond)
{
    for (const std::uint32_t count : {0u, 1u, 3u, 7u, 8u, 9u, 17u, 33u}) {
        SCOPED_TRACE(count);
        std::vector<float> frames(2 * count);
        for (std::uint32_t j = 0; j < count; ++j) {
            // Left values are positive and right ones negative, and each differs per frame, so
            // swapped channels or shifted frames cannot pass. All of them are exact in float.
            frames[2 * j] = static_cast<float>(j) + 0.25f;
            frames[2 * j + 1] = -static_cast<float>(j) - 0.5f;
        }
        // The extra last element catches a write past the count; with count 0 it is the only
        // element.
        std::vector<float> left(count + 1, CANARY);
        std::vector<float> right(count + 1, CANARY);
        splitStereo(frames.data(), left.data(), right.data(), count);
        for (std::uint32_t j = 0; j < count; ++j) {
            ASSERT_EQ(left[j], frames[2 * j]) << j;
            ASSERT_EQ(right[j], frames[2 * j + 1]) << j;
        }
        EXPECT_EQ(left[count], CANARY);
        EXPECT_EQ(right[count], CANARY);

        std::vector<float> interleaved(2 * count + 1, CANARY);
        // Interleaving the split channels must restore the original frames, so this checks the
        // second kernel against the first one's input.
        interleaveStereo(left.data(), right.data(), interleaved.data(), count);
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), interleaved.begin()));
        EXPECT_EQ(interleaved[2 * count], CANARY);
    }
}

// Tests written with TEST_P run only through an instantiation, which supplies the kernel builds as
// parameters.
ENGINE_INSTANTIATE_KERNEL_PATHS(SignalKernelsTest);

} // namespace
} // namespace engine
