/*
 * Checks the arithmetic of AudioBuffer against scalar formulas, over several channel counts, frame
 * counts and both kinds of buffer: constant (stride 0, one frame standing for all) and per-sample
 * (stride equal to the channel count). The table-driven tests share one path: BufferMaker fills
 * the operands, Signal copies them before the call, runWithoutAllocating runs the operation under
 * an AllocationCounter, and isResult compares the outcome with the formula applied to the copies.
 * The copies must be taken first, because the operation overwrites its target. Separate tests
 * cover decibel accuracy and the operands that are refused.
 */
#include "engine/dsp/AudioBuffer.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace engine {
namespace {

using tests::allocateBuffer;
using tests::AssertionRecorder;
using tests::BufferPtr;
using tests::frameValue;
using ::testing::HasSubstr;

// An empty run, runs shorter than one vector of eight floats, one that leaves a remainder (205
// mono frames are 25 vectors and 5 floats) and one of whole vectors only.
constexpr std::uint32_t FRAME_COUNTS[] = {0, 1, 3, 205, 1024};
constexpr std::int32_t CHANNEL_COUNTS[] = {1, 2, 4, 8};
constexpr bool KINDS[] = {true, false}; // constant, per-sample
// Lies far outside the ranges that operands are drawn from, so a result computed from unused
// storage stands out.
constexpr float SENTINEL = -12345.0f;
// The floor of 1e-15 is rounded to float first and then widened, so the double-precision reference
// clips at a value a float can hold. It corresponds to about -300 dB.
const double DECIBEL_FLOOR = static_cast<float>(std::pow(10.0, -15.0));

const char* kindName(bool constant)
{
    return constant ? "constant" : "per-sample";
}

// Size of the whole sample storage in floats, padding included, worked out from the allocation
// size rather than from the frames in use. It lets the tests fill and compare the floats behind
// the last sample without leaving the block.
std::size_t sampleAreaFloats(const AudioBuffer& buffer)
{
    const std::size_t bytes = AudioBuffer::allocationSize(static_cast<std::uint32_t>(buffer.getCapacity()),
                                                          static_cast<std::uint32_t>(buffer.getChannelCount()));
    return (bytes - sizeof(AudioBuffer)) / sizeof(float);
}

struct Range {
    float low;
    float high;
};
constexpr Range ANY{-2.0f, 2.0f};

/// An operand's values as they were before the operation; a mono signal feeds every channel of its frame.
struct Signal {
    // Copies the whole sample area, not only the meaningful values, because isResult also uses the
    // copy to detect writes into the tail.
    explicit Signal(const AudioBuffer& buffer)
        : channels(buffer.getChannelCount()), stride(buffer.getStride()),
          samples(buffer.getSamples(), buffer.getSamples() + sampleAreaFloats(buffer))
    {
    }

    // With stride 0 the frame index drops out and each frame reads the first one. Per-sample
    // stereo at frame 3, channel 1 reads float 1 + 2 * 3 = 7; a per-sample mono signal reads float
    // 0 + 1 * 3 = 3 for whichever channel is asked.
    float at(std::size_t frame, std::int32_t channel) const
    {
        const std::size_t source = channels == 1 ? 0 : static_cast<std::size_t>(channel);
        return samples[source + static_cast<std::size_t>(stride) * frame];
    }

    std::int32_t channels;
    std::int32_t stride;
    std::vector<float> samples;
};

/// Buffers of random contents; everything after the meaningful values holds SENTINEL.
class BufferMaker {
public:
    // Returns a buffer whose capacity is exactly frames, with values drawn from range. The stride
    // set at the end decides the kind; the sample area is filled with SENTINEL first, so what the
    // kind does not define stays recognizable.
    BufferPtr make(std::uint32_t frames, std::int32_t channels, bool constant, Range range = ANY)
    {
        BufferPtr buffer = allocateBuffer(frames, static_cast<std::uint32_t>(channels));
        float* samples = buffer->getSamples();
        std::fill_n(samples, sampleAreaFloats(*buffer), SENTINEL);
        std::uniform_real_distribution<float> distribution(range.low, range.high);
        if (constant) {
            std::vector<float> frame(static_cast<std::size_t>(channels));
            for (float& value : frame) {
                value = distribution(mRandom);
            }
            // A constant buffer keeps its frame repeated across one whole vector: a stereo frame
            // (a, b) is stored as a, b, a, b and so on. The repetition comes out even only when
            // the channel count divides VECTOR_FLOATS.
            for (std::size_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
                samples[k] = frame[k % frame.size()];
            }
            buffer->setStride(0);
        } else {
            // Draws frames * channels values in interleaved order; for zero frames nothing is
            // drawn and the area remains all SENTINEL.
            std::generate_n(samples, std::size_t{frames} * static_cast<std::size_t>(channels),
                            [&] { return distribution(mRandom); });
            buffer->setStride(channels);
        }
        return buffer;
    }

private:
    // One generator serves successive make calls, so the operands of a case differ from each
    // other, while the fixed seed repeats the same sequence on each run.
    std::mt19937 mRandom{20240611};
};

// The tolerance is relative to the expected value, so an expected 0 accepts only 0. The difference
// is taken in double to keep the check itself from rounding.
bool matches(float actual, float expected, float tolerance)
{
    // Exact comparison, though not of bits: 0.0 equals -0.0, and a NaN matches nothing, not even
    // another NaN.
    if (tolerance == 0.0f) {
        return actual == expected;
    }
    return std::fabs(static_cast<double>(actual) - expected) <= tolerance * std::fabs(static_cast<double>(expected));
}

/// Checks the result's kind, each value of count frames against expected(frame, channel), and that nothing was
/// written after the whole vectors the operation may touch.
using Expected = std::function<float(std::size_t, std::int32_t)>;

::testing::AssertionResult isResult(const AudioBuffer& result, const Signal& before, bool constant,
                                    std::uint32_t count, const Expected& expected, float tolerance = 0.0f)
{
    const std::int32_t channels = result.getChannelCount();
    // The kind is checked even for zero frames: an operation on no samples must still leave the
    // stride that its operands call for.
    if (result.getStride() != (constant ? 0 : channels)) {
        return ::testing::AssertionFailure() << "stride " << result.getStride();
    }
    // A constant result is checked over its whole vector, since each repetition of the frame has
    // to be right. A per-sample result is checked over count frames only.
    const std::size_t values = constant ? AudioBuffer::VECTOR_FLOATS : std::size_t{count} * channels;
    for (std::size_t k = 0; k < values; ++k) {
        const std::size_t frame = constant ? 0 : k / channels;
        const auto channel = static_cast<std::int32_t>(k % channels);
        // The constant case reads the storage directly, because an access by frame would reach
        // only the first repetition of the frame.
        const float actual = constant ? result.getSamples()[k] : frameValue(result, frame, channel);
        if (!matches(actual, expected(frame, channel), tolerance)) {
            return ::testing::AssertionFailure() << "float " << k << " is " << actual << ", expected "
                                                 << expected(frame, channel);
        }
    }
    // Rounds up to a multiple of eight floats, as an operation may finish its last vector. For 205
    // mono frames, floats 205 to 207 may hold anything and the check starts at 208; for zero
    // per-sample frames it starts at 0, so no write at all is allowed.
    const std::size_t touched = (values + 7) / 8 * 8;
    const std::size_t total = before.samples.size();
    // Compares against the copy of the result buffer itself, so before must be the result's own
    // earlier contents, not those of a source.
    if (std::memcmp(result.getSamples() + touched, before.samples.data() + touched,
                    (total - touched) * sizeof(float)) != 0) {
        return ::testing::AssertionFailure() << "written after float " << touched;
    }
    return ::testing::AssertionSuccess();
}

/// Runs one operation with allocations counted: the arithmetic runs on the audio thread.
template <class Call>
void runWithoutAllocating(const Call& call)
{
    // The std::function in each table is built before this point, so its own storage is not
    // charged to the operation.
    const tests::AllocationCounter counter;
    call();
    EXPECT_EQ(counter.getCount(), 0u) << "the operation allocated";
}

// The target is also the operand, so the formula is applied to the copy taken before the call, and
// the buffer has to keep the kind it had.
TEST(AudioBufferArithmeticTest, InPlaceOperationsMatchTheScalarFormula)
{
    // Most rows demand the exact float, so the formulas fix the rounding too: std::fma rounds once
    // where x * 1.5f + -0.3f would round twice, and x * (x * x) can differ in the last bit from
    // another grouping. Clamp applies the upper bound first, so low wins when the bounds cross:
    // with low 1 and high 0 each value becomes 1. The square root row draws positive values only,
    // while the decibel row includes negative ones to reach the floor.
    const struct {
        const char* name;
        std::function<void(AudioBuffer&, std::uint32_t)> apply;
        std::function<float(float)> formula;
        Range range;
        // Relative error allowed; 0 asks for equality. Only the decibel row needs a margin, 2^-21.
        float tolerance;
    } operations[] = {
        {"multiply", [](AudioBuffer& b, std::uint32_t n) { b.multiply(1.75f, n); },
         [](float x) { return x * 1.75f; }, ANY, 0},
        {"add", [](AudioBuffer& b, std::uint32_t n) { b.add(0.5f, n); }, [](float x) { return x + 0.5f; }, ANY, 0},
        {"max", [](AudioBuffer& b, std::uint32_t n) { b.max(0.25f, n); },
         [](float x) { return std::max(x, 0.25f); }, ANY, 0},
        {"min", [](AudioBuffer& b, std::uint32_t n) { b.min(-0.25f, n); },
         [](float x) { return std::min(x, -0.25f); }, ANY, 0},
        {"clamp", [](AudioBuffer& b, std::uint32_t n) { b.clamp(-0.5f, 0.75f, n); },
         [](float x) { return std::max(-0.5f, std::min(0.75f, x)); }, ANY, 0},
        {"clamp with low above high", [](AudioBuffer& b, std::uint32_t n) { b.clamp(1.0f, 0.0f, n); },
         [](float) { return 1.0f; }, ANY, 0},
        {"multiplyAdd", [](AudioBuffer& b, std::uint32_t n) { b.multiplyAdd(1.5f, -0.3f, n); },
         [](float x) { return std::fma(x, 1.5f, -0.3f); }, ANY, 0},
        {"reciprocal", [](AudioBuffer& b, std::uint32_t n) { b.reciprocal(n); }, [](float x) { return 1.0f / x; },
         ANY, 0},
        {"reciprocalSqrt", [](AudioBuffer& b, std::uint32_t n) { b.reciprocalSqrt(n); },
         [](float x) { return 1.0f / std::sqrt(x); }, {0.001f, 4.0f}, 0},
        {"powerOf 2", [](AudioBuffer& b, std::uint32_t n) { b.powerOf(2, n); }, [](float x) { return x * x; }, ANY,
         0},
        {"powerOf 3", [](AudioBuffer& b, std::uint32_t n) { b.powerOf(3, n); },
         [](float x) { return x * (x * x); }, ANY, 0},
        {"powerOf 4", [](AudioBuffer& b, std::uint32_t n) { b.powerOf(4, n); },
         [](float x) { return x * (x * (x * x)); }, ANY, 0},
        {"amplitudeToDecibels", [](AudioBuffer& b, std::uint32_t n) { b.amplitudeToDecibels(n); },
         [](float x) { return static_cast<float>(20.0 * std::log10(std::max<double>(x, DECIBEL_FLOOR))); },
         {-0.5f, 4.0f}, 0x1p-21f},
    };
    BufferMaker maker;
    for (const auto& operation : operations) {
        for (const std::int32_t channels : CHANNEL_COUNTS) {
            for (const std::uint32_t frames : FRAME_COUNTS) {
                for (const bool constant : KINDS) {
                    SCOPED_TRACE(testing::Message() << operation.name << ", " << channels << " channels, " << frames
                                                    << " frames, " << kindName(constant));
                    BufferPtr buffer = maker.make(frames, channels, constant, operation.range);
                    const Signal before(*buffer);
                    runWithoutAllocating([&] { operation.apply(*buffer, frames); });
                    EXPECT_TRUE(isResult(
                        *buffer, before, constant, frames,
                        [&](std::size_t f, std::int32_t c) { return operation.formula(before.at(f, c)); },
                        operation.tolerance));
                }
            }
        }
    }
}

// A constant source does not make a per-sample result constant: the result stays per-sample and
// must have its frames filled in. Only when both are constant may one vector be written and the
// stride stay 0.
TEST(AudioBufferArithmeticTest, FromSourceOperationsAreConstantOnlyWhenSourceAndResultAre)
{
    // The two subtractions differ in operand order: for x = 0.25, subtractTo gives -0.5 and
    // subtractFromTo gives 0.5. The range for maxWithTenthTo lies on both sides of 0.1, so both
    // outcomes of the maximum occur.
    const struct {
        const char* name;
        std::function<void(AudioBuffer&, const AudioBuffer&, std::uint32_t)> apply;
        std::function<float(float)> formula;
        Range range;
    } operations[] = {
        {"addTo", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.addTo(s, 0.5f, n); },
         [](float x) { return x + 0.5f; }, ANY},
        {"multiplyTo", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.multiplyTo(s, -1.25f, n); },
         [](float x) { return x * -1.25f; }, ANY},
        {"subtractTo", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.subtractTo(s, 0.75f, n); },
         [](float x) { return x - 0.75f; }, ANY},
        {"subtractFromTo",
         [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.subtractFromTo(s, 0.75f, n); },
         [](float x) { return 0.75f - x; }, ANY},
        {"reciprocalTo", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.reciprocalTo(s, n); },
         [](float x) { return 1.0f / x; }, ANY},
        {"maxWithTenthTo", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.maxWithTenthTo(s, n); },
         [](float x) { return std::max(x, 0.1f); }, {-0.2f, 0.4f}},
        {"powerOfTo 2", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.powerOfTo(s, 2, n); },
         [](float x) { return x * x; }, ANY},
        {"powerOfTo 3", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.powerOfTo(s, 3, n); },
         [](float x) { return x * (x * x); }, ANY},
        {"powerOfTo 4", [](AudioBuffer& r, const AudioBuffer& s, std::uint32_t n) { r.powerOfTo(s, 4, n); },
         [](float x) { return x * (x * (x * x)); }, ANY},
    };
    BufferMaker maker;
    for (const auto& operation : operations) {
        for (const std::int32_t channels : CHANNEL_COUNTS) {
            for (const std::uint32_t frames : FRAME_COUNTS) {
                for (const bool sourceConstant : KINDS) {
                    for (const bool resultConstant : KINDS) {
                        SCOPED_TRACE(testing::Message()
                                     << operation.name << ", " << channels << " channels, " << frames
                                     << " frames, source " << kindName(sourceConstant) << ", result "
                                     << kindName(resultConstant));
                        const BufferPtr source = maker.make(frames, channels, sourceConstant, operation.range);
                        // Filled with unrelated random values, which must all be replaced; the
                        // range of the operation matters only for the source.
                        BufferPtr result = maker.make(frames, channels, resultConstant);
                        // Two copies with different jobs: input feeds the formula, before is used
                        // to check the tail of the result.
                        const Signal input(*source);
                        const Signal before(*result);
                        runWithoutAllocating([&] { operation.apply(*result, *source, frames); });
                        EXPECT_TRUE(isResult(*result, before, sourceConstant && resultConstant, frames,
                                             [&](std::size_t f, std::int32_t c) {
                                                 return operation.formula(input.at(f, c));
                                             }));
                    }
                }
            }
        }
    }
}

using BinaryFormula = std::function<float(float, float)>;

const BinaryFormula ADD = [](float x, float y) { return x + y; };
const BinaryFormula MULTIPLY = [](float x, float y) { return x * y; };

// The target is the left operand here, so its copy serves both as input to the formula and as
// reference for the tail. A constant target combined with a per-sample operand has to become
// per-sample, which means its single frame must be expanded over all frames without being
// overwritten too early.
TEST(AudioBufferArithmeticTest, CombineOperationsAreConstantOnlyWhenBothAre)
{
    const struct {
        const char* name;
        std::function<void(AudioBuffer&, const AudioBuffer&, std::uint32_t)> apply;
        BinaryFormula formula;
    } operations[] = {
        {"add", [](AudioBuffer& t, const AudioBuffer& o, std::uint32_t n) { t.add(o, n); }, ADD},
        {"multiply", [](AudioBuffer& t, const AudioBuffer& o, std::uint32_t n) { t.multiply(o, n); }, MULTIPLY},
        {"min", [](AudioBuffer& t, const AudioBuffer& o, std::uint32_t n) { t.min(o, n); },
         [](float x, float y) { return std::min(x, y); }},
    };
    BufferMaker maker;
    for (const auto& operation : operations) {
        for (const std::int32_t channels : CHANNEL_COUNTS) {
            for (const std::uint32_t frames : FRAME_COUNTS) {
                for (const bool thisConstant : KINDS) {
                    for (const bool otherConstant : KINDS) {
                        SCOPED_TRACE(testing::Message()
                                     << operation.name << ", " << channels << " channels, " << frames
                                     << " frames, this " << kindName(thisConstant) << ", other "
                                     << kindName(otherConstant));
                        BufferPtr buffer = maker.make(frames, channels, thisConstant);
                        const BufferPtr other = maker.make(frames, channels, otherConstant);
                        const Signal before(*buffer);
                        const Signal operand(*other);
                        runWithoutAllocating([&] { operation.apply(*buffer, *other, frames); });
                        EXPECT_TRUE(isResult(*buffer, before, thisConstant && otherConstant, frames,
                                             [&](std::size_t f, std::int32_t c) {
                                                 return operation.formula(before.at(f, c), operand.at(f, c));
                                             }));
                    }
                }
            }
        }
    }
}

// The earlier kind of the result has no say here, unlike in the single-source operations: two
// constant sources turn even a per-sample result constant. That is why resultConstant is varied
// but left out of the expected kind.
TEST(AudioBufferArithmeticTest, TwoSourceOperationsWidenMonoAndAreConstantWhenBothSourcesAre)
{
    const struct {
        const char* name;
        std::function<void(AudioBuffer&, const AudioBuffer&, const AudioBuffer&, std::uint32_t)> apply;
        BinaryFormula formula;
    } operations[] = {
        {"addTo", [](AudioBuffer& r, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t n) { r.addTo(a, b, n); },
         ADD},
        {"multiplyTo",
         [](AudioBuffer& r, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t n) { r.multiplyTo(a, b, n); },
         MULTIPLY},
        {"addTwiceTo",
         [](AudioBuffer& r, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t n) { r.addTwiceTo(a, b, n); },
         [](float x, float y) { return (x + y) + (x + y); }},
    };
    // Equal channel counts, plus mono paired with each wider count in both orders, since either
    // side may be the one to widen. For two channels this gives (2, 2), (1, 2) and (2, 1).
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (const std::int32_t channels : CHANNEL_COUNTS) {
        pairs.emplace_back(channels, channels);
        if (channels > 1) {
            pairs.emplace_back(1, channels);
            pairs.emplace_back(channels, 1);
        }
    }
    BufferMaker maker;
    for (const auto& operation : operations) {
        for (const auto& [aChannels, bChannels] : pairs) {
            for (const std::uint32_t frames : FRAME_COUNTS) {
                for (const bool aConstant : KINDS) {
                    for (const bool bConstant : KINDS) {
                        for (const bool resultConstant : KINDS) {
                            SCOPED_TRACE(testing::Message()
                                         << operation.name << ", channels " << aChannels << " and " << bChannels
                                         << ", " << frames << " frames, a " << kindName(aConstant) << ", b "
                                         << kindName(bConstant) << ", result " << kindName(resultConstant));
                            const BufferPtr a = maker.make(frames, aChannels, aConstant);
                            const BufferPtr b = maker.make(frames, bChannels, bConstant);
                            // The result has the wider of the two channel counts; Signal repeats
                            // the mono side over these channels when the formula is evaluated.
                            BufferPtr result = maker.make(frames, std::max(aChannels, bChannels), resultConstant);
                            const Signal left(*a);
                            const Signal right(*b);
                            const Signal before(*result);
                            runWithoutAllocating([&] { operation.apply(*result, *a, *b, frames); });
                            EXPECT_TRUE(isResult(*result, before, aConstant && bConstant, frames,
                                                 [&](std::size_t f, std::int32_t c) {
                                                     return operation.formula(left.at(f, c), right.at(f, c));
                                                 }));
                        }
                    }
                }
            }
        }
    }
}

// Three operands decide the kind: a single per-sample one among the target, a and b makes the sum
// per-sample.
TEST(AudioBufferArithmeticTest, AddProductFusesStereoTimesWidenedMono)
{
    BufferMaker maker;
    for (const std::uint32_t frames : FRAME_COUNTS) {
        for (const bool thisConstant : KINDS) {
            for (const bool aConstant : KINDS) {
                for (const bool bConstant : KINDS) {
                    SCOPED_TRACE(testing::Message() << frames << " frames, this " << kindName(thisConstant) << ", a "
                                                    << kindName(aConstant) << ", b " << kindName(bConstant));
                    BufferPtr buffer = maker.make(frames, 2, thisConstant);
                    const BufferPtr a = maker.make(frames, 2, aConstant);
                    const BufferPtr b = maker.make(frames, 1, bConstant);
                    const Signal before(*buffer);
                    const Signal stereo(*a);
                    const Signal mono(*b);
                    runWithoutAllocating([&] { buffer->addProduct(*a, *b, frames); });
                    EXPECT_TRUE(isResult(*buffer, before, thisConstant && aConstant && bConstant, frames,
                                         [&](std::size_t f, std::int32_t c) {
                                             // The product is not rounded before the addition. A
                                             // separate multiply and add could differ in the last
                                             // bit, and this comparison has no tolerance.
                                             return std::fma(stereo.at(f, c), mono.at(f, c), before.at(f, c));
                                         }));
                }
            }
        }
    }
}

// Checks relative accuracy over the float range, including results close to 0 dB, where an
// absolute tolerance would hide large relative errors.
TEST(AudioBufferArithmeticTest, DecibelsAreAccurateToTwentyOneBits)
{
    // The first entry must stay 1.0f, as its result is checked for exactly 0 further down. The
    // values 0, -1 and 1e-16 lie below the floor and have to give about -300 dB.
    std::vector<float> amplitudes = {1.0f, 0.1f, 0.0f, -1.0f, 1e-16f, std::numeric_limits<float>::max()};
    // 2^-50 is about 8.9e-16, just below the floor, and 127 is the largest exponent of a finite
    // float, so the sweep runs from clipped values to the top of the range.
    for (int exponent = -50; exponent <= 127; ++exponent) {
        // Picks the edges of the mantissa range and the close neighbours of the square root of 2,
        // about 1.41421356, on both sides.
        for (const float mantissa : {1.0f, 1.0f + 0x1p-23f, 1.25f, 1.41421354f, 1.41421366f, 1.5f, 1.99999988f}) {
            amplitudes.push_back(std::ldexp(mantissa, exponent));
        }
    }
    const auto count = static_cast<std::uint32_t>(amplitudes.size());
    const BufferPtr buffer = allocateBuffer(count, 1);
    std::copy(amplitudes.begin(), amplitudes.end(), buffer->getSamples());
    // A new buffer is constant, so without this only its first vector would be treated as data.
    buffer->setStride(1);
    buffer->amplitudeToDecibels(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const double expected = 20.0 * std::log10(std::max<double>(amplitudes[k], DECIBEL_FLOOR));
        // The margin shrinks with the result: for 1 + 2^-23 the expected value is about 1.04e-6 dB
        // and the allowed error about 5e-13.
        EXPECT_NEAR(buffer->getSamples()[k], expected, 0x1p-21 * std::fabs(expected)) << "amplitude " << amplitudes[k];
    }
    EXPECT_EQ(buffer->getSamples()[0], 0.0f);

    // One stereo frame: the first channel is infinite and the second keeps the zero from
    // allocation, so a special value and a clipped one share a vector.
    const BufferPtr infinite = allocateBuffer(1, 2);
    infinite->getSamples()[0] = std::numeric_limits<float>::infinity();
    infinite->setStride(2);
    infinite->amplitudeToDecibels(1);
    // Needs equality, because the difference of two infinities is NaN and would fail a tolerance
    // check.
    EXPECT_EQ(infinite->getSamples()[0], std::numeric_limits<float>::infinity());
    EXPECT_NEAR(infinite->getSamples()[1], -300.0, 1e-3);
}

// Two ways of refusing are told apart: unsupported channel counts are ignored silently, while
// unsupported powers also report an assertion. In both, the stride and the sample storage stay as
// they were.
TEST(AudioBufferArithmeticTest, UnsupportedOperandsAndPowersWriteNothing)
{
    BufferMaker maker;
    const BufferPtr threeChannels = maker.make(16, 3, false);
    const BufferPtr stereo = maker.make(16, 2, false);
    const BufferPtr quad = maker.make(16, 4, false);
    // The lambdas hold the operand buffers by reference, so those buffers have to outlive the
    // table. The result passed in has three channels in each case.
    const struct {
        const char* name;
        std::function<void(AudioBuffer&)> apply;
        // Whether the call must report "Not implemented" besides leaving the result alone.
        bool raises;
    } cases[] = {
        {"in place", [](AudioBuffer& r) { r.multiply(2.0f, 16); }, false},
        {"from source", [&](AudioBuffer& r) { r.addTo(*threeChannels, 1.0f, 16); }, false},
        {"combine", [&](AudioBuffer& r) { r.min(*threeChannels, 16); }, false},
        {"two sources of 3 channels", [&](AudioBuffer& r) { r.addTo(*threeChannels, *threeChannels, 16); }, false},
        {"two sources of 2 and 4 channels", [&](AudioBuffer& r) { r.multiplyTo(*stereo, *quad, 16); }, false},
        {"power 5", [](AudioBuffer& r) { r.powerOf(5, 16); }, true},
        {"power 1 from a source", [&](AudioBuffer& r) { r.powerOfTo(*stereo, 1, 16); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferPtr result = maker.make(16, 3, false);
        const Signal before(*result);
        // Created after the buffers and just before the call, so the lines examined below belong
        // to this operation.
        const AssertionRecorder recorder;
        c.apply(*result);
        EXPECT_EQ(result->getStride(), before.stride);
        // Covers the full storage, so a write into the padding counts as a failure as well.
        EXPECT_EQ(std::memcmp(result->getSamples(), before.samples.data(), before.samples.size() * sizeof(float)), 0);
        if (c.raises) {
            EXPECT_THAT(recorder.lines(), HasSubstr("\tfalse\tNot implemented\n"));
        } else {
            EXPECT_EQ(recorder.lines(), "");
        }
    }
}

} // namespace
} // namespace engine
