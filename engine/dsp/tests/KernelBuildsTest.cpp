// The AVX2 build of every buffer operation and its scalar twin give the same bytes and stride, for operands
// holding ordinary values, NaN, infinities, zeros of both signs and subnormals, in every channel and
// constant-or-per-sample shape the operation accepts.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace engine {
namespace {

using tests::allocateBuffer;
using tests::BufferPtr;

// Each buffer holds 40 frames, more than the largest count, so the frames after the processed run
// exist and can be compared too.
constexpr std::uint32_t CAPACITY = 40;
// The counts cover an empty run, runs shorter than eight frames, and 33 = 4 * 8 + 1, which leaves
// one mono sample over after groups of eight.
constexpr std::uint32_t COUNTS[] = {0, 1, 5, 33};
constexpr std::int32_t WIDTHS[] = {1, 2, 4, 8};

using Operation = std::function<void(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b)>;

// One signature for every operation: the result, two read-only operands and the frame count. An
// entry ignores the operands it has no use for, so the test can loop over the table without
// special calls.
struct NamedOperation {
    const char* name;
    std::function<void(AudioBuffer&, const AudioBuffer&, const AudioBuffer&, std::uint32_t)> run;
};

const std::vector<NamedOperation>& operations()
{
    using B = AudioBuffer;
    using C = const AudioBuffer;
    // Built at the first call and kept for the process. An operation added here is run through all
    // shapes of the main test, so one that accepts fewer shapes also needs a condition there, as
    // addProduct has.
    static const std::vector<NamedOperation> all = {
        {"multiply", [](B& r, C&, C&, std::uint32_t n) { r.multiply(1.5f, n); }},
        {"add", [](B& r, C&, C&, std::uint32_t n) { r.add(-0.25f, n); }},
        {"max", [](B& r, C&, C&, std::uint32_t n) { r.max(0.1f, n); }},
        {"min", [](B& r, C&, C&, std::uint32_t n) { r.min(0.1f, n); }},
        {"clamp", [](B& r, C&, C&, std::uint32_t n) { r.clamp(-0.5f, 0.5f, n); }},
        {"multiplyAdd", [](B& r, C&, C&, std::uint32_t n) { r.multiplyAdd(0.3f, 0.7f, n); }},
        {"reciprocal", [](B& r, C&, C&, std::uint32_t n) { r.reciprocal(n); }},
        {"reciprocalSqrt", [](B& r, C&, C&, std::uint32_t n) { r.reciprocalSqrt(n); }},
        {"powerOf3", [](B& r, C&, C&, std::uint32_t n) { r.powerOf(3, n); }},
        {"amplitudeToDecibels", [](B& r, C&, C&, std::uint32_t n) { r.amplitudeToDecibels(n); }},
        {"addToValue", [](B& r, C& a, C&, std::uint32_t n) { r.addTo(a, 2.0f, n); }},
        {"multiplyToFactor", [](B& r, C& a, C&, std::uint32_t n) { r.multiplyTo(a, -3.0f, n); }},
        {"subtractTo", [](B& r, C& a, C&, std::uint32_t n) { r.subtractTo(a, 0.5f, n); }},
        {"subtractFromTo", [](B& r, C& a, C&, std::uint32_t n) { r.subtractFromTo(a, 0.5f, n); }},
        {"reciprocalTo", [](B& r, C& a, C&, std::uint32_t n) { r.reciprocalTo(a, n); }},
        {"maxWithTenthTo", [](B& r, C& a, C&, std::uint32_t n) { r.maxWithTenthTo(a, n); }},
        {"powerOfTo4", [](B& r, C& a, C&, std::uint32_t n) { r.powerOfTo(a, 4, n); }},
        {"addBuffer", [](B& r, C& a, C&, std::uint32_t n) { r.add(a, n); }},
        {"multiplyBuffer", [](B& r, C& a, C&, std::uint32_t n) { r.multiply(a, n); }},
        {"minBuffer", [](B& r, C& a, C&, std::uint32_t n) { r.min(a, n); }},
        {"addTo", [](B& r, C& a, C& b, std::uint32_t n) { r.addTo(a, b, n); }},
        {"multiplyTo", [](B& r, C& a, C& b, std::uint32_t n) { r.multiplyTo(a, b, n); }},
        {"addTwiceTo", [](B& r, C& a, C& b, std::uint32_t n) { r.addTwiceTo(a, b, n); }},
        {"addProduct", [](B& r, C& a, C& b, std::uint32_t n) { r.addProduct(a, b, n); }},
        {"cubeRootMultiplyAddTo", [](B& r, C& a, C& b, std::uint32_t n) { r.cubeRootMultiplyAddTo(a, b, a, 0.5f, n); }},
        {"crossfadeFrom", [](B& r, C& a, C& b, std::uint32_t n) { r.crossfadeFrom(a, b, n); }},
    };
    return all;
}

// One draw in four is special: choices 0 to 9 of 40 index the table, the other thirty give an
// ordinary value from -4 to 4. The size of the table and the bound 10 must change together.
float specialOrRandom(std::mt19937& random)
{
    // 1.0e-40f lies below the smallest normal float, about 1.2e-38, so it is subnormal and would
    // show a build that flushes such values to zero; 1.0e-15f is tiny but still normal.
    static const float SPECIAL[] = {0.0f, -0.0f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(),
                                    1.0e-40f, -1.0e-40f, 1.0f, -1.0f, 1.0e-15f};
    std::uniform_int_distribution<int> pick(0, 39);
    const int choice = pick(random);
    if (choice < 10) {
        return SPECIAL[choice];
    }
    return std::uniform_real_distribution<float>(-4.0f, 4.0f)(random);
}

// Makes an operand of random content in either of the two buffer forms, stride 0 for constant and
// stride equal to the channel count for per-sample.
BufferPtr makeBuffer(std::mt19937& random, std::int32_t channels, bool constant)
{
    BufferPtr buffer = allocateBuffer(CAPACITY, static_cast<std::uint32_t>(channels));
    float* samples = buffer->getSamples();
    const std::size_t floats = CAPACITY * static_cast<std::size_t>(channels);
    // Fills the whole capacity rather than the frames in use, so that what lies behind the run is
    // known content and not uninitialised memory.
    for (std::size_t k = 0; k < floats; ++k) {
        samples[k] = specialOrRandom(random);
    }
    if (constant) {
        // A constant buffer must repeat its first frame across a whole vector, since kernels may
        // load a vector at once. With two channels, samples[5] takes samples[1]. The source index
        // stays below the channel count, so no copied value is read again.
        for (std::size_t k = static_cast<std::size_t>(channels); k < AudioBuffer::VECTOR_FLOATS; ++k) {
            samples[k] = samples[k % static_cast<std::size_t>(channels)];
        }
    }
    buffer->setStride(constant ? 0 : channels);
    return buffer;
}

// What one build left behind: the bits of every float in the buffer and the stride, because an
// operation may also change whether its result is constant.
struct BuildOutcome {
    std::vector<std::uint32_t> bits;
    std::int32_t stride;
};

// Runs the operation on a private copy of the result, as many operations read the result as well
// as write it; without the copy the second build would start from the output of the first.
BuildOutcome runOn(bool scalar, const NamedOperation& operation, const AudioBuffer& resultTemplate, const AudioBuffer& a,
              const AudioBuffer& b, std::uint32_t count)
{
    const auto channels = static_cast<std::uint32_t>(resultTemplate.getChannelCount());
    BufferPtr result = allocateBuffer(CAPACITY, channels);
    const std::size_t floats = CAPACITY * channels;
    std::memcpy(result->getSamples(), resultTemplate.getSamples(), floats * sizeof(float));
    result->setStride(resultTemplate.getStride());
    // The choice of build is global state, so it is switched only around the operation and set
    // back at once, leaving later code on the normal path.
    forceScalarKernels(scalar);
    operation.run(*result, a, b, count);
    forceScalarKernels(false);
    BuildOutcome outcome{std::vector<std::uint32_t>(floats), result->getStride()};
    // Takes the full capacity and not just count frames, so a build that writes further past the
    // run than its twin is caught.
    std::memcpy(outcome.bits.data(), result->getSamples(), floats * sizeof(float));
    // Any NaN matches any NaN: which one an instruction passes on follows the operand order the compiler picks.
    for (std::size_t k = 0; k < floats; ++k) {
        if (std::isnan(result->getSamples()[k])) {
            outcome.bits[k] = 0x7FC00000u;
        }
    }
    return outcome;
}

// Both builds run only where the processor has AVX2.
class KernelBuildsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without AVX2 both runs would take the same code and agree trivially, so the tests are
        // skipped instead of passing without having compared anything.
        if (activeKernelPath() != KernelPath::AVX2) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
    }
};

// Values for the kernels that take plain arrays instead of buffers, with the same share of special
// ones.
std::vector<float> randomValues(std::mt19937& random, std::size_t n)
{
    std::vector<float> values(n);
    std::generate(values.begin(), values.end(), [&random] { return specialOrRandom(random); });
    return values;
}

/// The bits of the values, any NaN as one NaN: which one an instruction passes on follows the operand order.
template <class T>
void appendBits(std::vector<std::uint64_t>& bits, const T& values)
{
    for (const auto value : values) {
        // The width of the element picks the pattern, so floats and doubles can share one list;
        // float bits are widened to 64. Bits are compared because == would take 0.0 and -0.0 as
        // equal.
        if constexpr (sizeof(value) == sizeof(std::uint64_t)) {
            bits.push_back(std::isnan(value) ? 0x7FF8000000000000u : std::bit_cast<std::uint64_t>(value));
        } else {
            bits.push_back(std::isnan(value) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value));
        }
    }
}

// Walks every operation through result widths, operand widths of one or n channels, constant or
// per-sample forms and frame counts. Both builds get the same three buffers, and the fixed seed
// makes a failure repeatable.
TEST_F(KernelBuildsTest, theAvx2AndScalarBuildsGiveTheSameBytes)
{
    std::mt19937 random(2026);
    for (const NamedOperation& operation : operations()) {
        for (const std::int32_t n : WIDTHS) {
            // An operand is either mono, to be spread over the result's channels, or as wide as
            // the result. For n = 1 both entries are the same shape, tested twice with fresh
            // values.
            for (const std::int32_t aChannels : {1, n}) {
                for (const std::int32_t bChannels : {1, n}) {
                    // The product's stereo layout is its callers' to keep.
                    const bool productLayout = n == 2 && aChannels == 2 && bChannels == 1;
                    // Of all shapes, addProduct runs only with a stereo result, a stereo first
                    // operand and a mono second one.
                    if (std::string(operation.name) == "addProduct" && !productLayout) {
                        continue;
                    }
                    // The three bits of kinds say which buffers are constant: bit 0 the result,
                    // bit 1 operand a, bit 2 operand b. So kinds 5 has a constant result and b,
                    // with a per sample.
                    for (int kinds = 0; kinds < 8; ++kinds) {
                        for (const std::uint32_t count : COUNTS) {
                            const BufferPtr result = makeBuffer(random, n, (kinds & 1) != 0);
                            const BufferPtr a = makeBuffer(random, aChannels, (kinds & 2) != 0);
                            const BufferPtr b = makeBuffer(random, bChannels, (kinds & 4) != 0);
                            // The buffers are drawn before either run, so the generator's state
                            // cannot make the builds differ.
                            const BuildOutcome avx2 = runOn(false, operation, *result, *a, *b, count);
                            const BuildOutcome scalar = runOn(true, operation, *result, *a, *b, count);
                            ASSERT_EQ(avx2.stride, scalar.stride) << operation.name;
                            ASSERT_EQ(avx2.bits, scalar.bits)
                                << operation.name << ": " << n << " channels, operands " << aChannels << " and "
                                << bChannels << ", kinds " << kinds << ", count " << count;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(KernelBuildsTest, conversionsAndTheDotProductAgree)
{
    std::mt19937 random(11);
    // Maps each output channel to the source channel of the same index.
    const std::int32_t identity[] = {0, 1};
    for (const bool constant : {false, true}) {
        for (const bool clip : {false, true}) {
            const BufferPtr buffer = makeBuffer(random, 2, constant);
            std::vector<std::vector<std::uint32_t>> written;
            for (const bool scalar : {false, true}) {
                // 37 frames fit in the capacity of 40 and are not a multiple of eight, so the
                // conversion also has to deal with a remainder.
                std::vector<float> target(2 * 37, 0.0f);
                forceScalarKernels(scalar);
                buffer->toChannelArray(target.data(), 37, 2, identity, clip);
                forceScalarKernels(false);
                std::vector<std::uint32_t> bits(target.size());
                std::transform(target.begin(), target.end(), bits.begin(), [](float value) {
                    // All NaNs become one pattern, as in runOn, while the sign of zero still
                    // counts.
                    return std::isnan(value) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value);
                });
                written.push_back(bits);
            }
            EXPECT_EQ(written[0], written[1]) << "constant " << constant << ", clip " << clip;
        }
    }
    // The coefficients are aligned to 32 bytes, the width of an AVX2 register, while the samples
    // start three floats into their array. The three extra elements keep the longest run, 64 taps,
    // inside it: it ends at index 66.
    alignas(32) float coefficients[64];
    float frames[64 + 3];
    for (float& value : coefficients) {
        value = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }
    for (float& value : frames) {
        value = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }
    for (const std::int32_t taps : {16, 32, 64}) {
        const float avx2 = dotProduct(frames + 3, coefficients, taps);
        forceScalarKernels(true);
        const float scalar = dotProduct(frames + 3, coefficients, taps);
        forceScalarKernels(false);
        // Equal bits ask that both builds add the products in the same order and with the same
        // rounding; a tolerance would hide a different summation.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(avx2), std::bit_cast<std::uint32_t>(scalar)) << taps << " taps";
    }
}

TEST_F(KernelBuildsTest, theStereoMixAgrees)
{
    constexpr std::uint32_t FRAMES = 29;
    std::mt19937 random(5);
    const std::vector<float> audio = randomValues(random, 2 * FRAMES);
    const std::vector<float> volume = randomValues(random, FRAMES);
    const std::vector<float> pan = randomValues(random, FRAMES);
    const std::vector<float> fader = randomValues(random, FRAMES);
    // Every combination of mono or stereo audio, with or without the pan law and the crossfade, per frame or
    // with the gains constant over the run.
    for (int kinds = 0; kinds < 16; ++kinds) {
        // Bits 1 and 2 of kinds switch the pan law and the crossfade on by passing an array, off
        // by passing null; bit 0 sets the audio layout and bit 3 the constant gains. The audio has
        // 2 * FRAMES values, enough for either layout.
        const StereoMixInputs inputs{audio.data(), (kinds & 1) != 0, volume.data(),
                                     (kinds & 2) != 0 ? pan.data() : nullptr,
                                     (kinds & 4) != 0 ? fader.data() : nullptr, -1.0f, (kinds & 8) != 0};
        std::vector<std::vector<std::uint64_t>> written;
        for (const bool scalar : {false, true}) {
            std::vector<float> out(2 * FRAMES, 0.0f);
            forceScalarKernels(scalar);
            const std::uint32_t done = mixToStereo(inputs, out.data(), FRAMES);
            forceScalarKernels(false);
            // The mix handles whole groups of eight frames and returns how many it did: of 29
            // frames it does 24, and the remaining five are left to its caller.
            ASSERT_EQ(done, 24u);
            EXPECT_TRUE(std::all_of(out.begin() + 2 * done, out.end(), [](float value) { return value == 0.0f; }))
                << "written past the whole groups";
            std::vector<std::uint64_t> bits;
            appendBits(bits, out);
            written.push_back(bits);
        }
        EXPECT_EQ(written[0], written[1]) << "kinds " << kinds;
    }
}

TEST_F(KernelBuildsTest, thePhasorAgrees)
{
    constexpr std::uint32_t FRAMES = 37;
    std::mt19937 random(7);
    const std::vector<float> input = randomValues(random, 2 * FRAMES);
    struct Strides {
        std::size_t cos;
        std::size_t sin;
        std::size_t out;
    };
    // The strides cover both inputs advancing, and one held at its first value while the other
    // steps by two. The sine input starts one float later, so at stride 2 its last read is index 1
    // + 72 = 73, the last of the 74 values.
    for (const Strides strides : {Strides{1, 1, 1}, Strides{2, 0, 2}, Strides{0, 2, 2}}) {
        std::vector<std::vector<std::uint64_t>> outcomes;
        for (const bool scalar : {false, true}) {
            std::vector<float> cosOut(2 * FRAMES, 0.0f);
            std::vector<float> sinOut(2 * FRAMES, 0.0f);
            // The start is a point on the unit circle, 0.36 + 0.64 = 1. Both variables are passed
            // in and updated by the call, so they are made anew for each build.
            double cos = 0.6;
            double sin = -0.8;
            forceScalarKernels(scalar);
            rotatePhasor({input.data(), strides.cos, input.data() + 1, strides.sin, cosOut.data(), sinOut.data(),
                          strides.out},
                         cos, sin, std::cos(0.3), std::sin(0.3), FRAMES);
            forceScalarKernels(false);
            std::vector<std::uint64_t> bits;
            // The phasor's end state is compared as well, because the next block would continue
            // from it. The output arrays are compared whole, including the gaps that an output
            // stride of 2 leaves.
            appendBits(bits, std::initializer_list<double>{cos, sin});
            appendBits(bits, cosOut);
            appendBits(bits, sinOut);
            outcomes.push_back(bits);
        }
        EXPECT_EQ(outcomes[0], outcomes[1]) << "strides " << strides.cos << ", " << strides.sin << ", " << strides.out;
    }
}

TEST_F(KernelBuildsTest, theChannelFoldsAndTheEnvelopeAgree)
{
    constexpr std::uint32_t FRAMES = 37;
    std::mt19937 random(5);
    const std::vector<float> input = randomValues(random, 4 * FRAMES);
    std::vector<float> gates(FRAMES);
    std::vector<float> rates(FRAMES);
    for (std::uint32_t k = 0; k < FRAMES; ++k) {
        // The gate is off in about a third of the steps, so on and off follow each other within a
        // few frames and the envelope changes stage often.
        gates[k] = random() % 3 == 0 ? 0.0f : 1.5f;
        rates[k] = std::uniform_real_distribution<float>(0.0f, 0.2f)(random);
    }
    std::vector<std::vector<std::uint64_t>> outcomes;
    for (const bool scalar : {false, true}) {
        std::vector<float> stereo(2 * FRAMES);
        std::vector<float> split(2 * FRAMES);
        std::vector<float> interleaved(2 * FRAMES);
        std::vector<float> mono(FRAMES);
        std::vector<float> pairs(2 * FRAMES);
        std::vector<float> envelope(4 * FRAMES);
        std::vector<float> level(FRAMES);
        EnvelopeState state{0.2f, 0.1f, 0.15f, false};
        // Serves as both release rate and sustain level in the first envelope run; their strides
        // of 0 make the kernel read this one value at every step.
        const float sustain = 0.3f;
        forceScalarKernels(scalar);
        duplicateToStereo(input.data(), stereo.data(), FRAMES);
        // The two halves of one array take the left and right channels, so a single vector holds
        // both results for the comparison.
        splitStereo(input.data(), split.data(), split.data() + FRAMES, FRAMES);
        interleaveStereo(input.data(), input.data() + FRAMES, interleaved.data(), FRAMES);
        averageNeighbours(input.data(), mono.data(), FRAMES);
        averageStereoFramePairs(input.data(), pairs.data(), FRAMES);
        runEnvelopeSteps({rates.data(), rates.data(), &sustain, &sustain, 1, 1, 0, 0, gates.data(), 1, envelope.data(),
                          level.data(), FRAMES},
                         state);
        // Every input constant: the values are held in registers.
        std::vector<float> heldEnvelope(4 * FRAMES);
        std::vector<float> heldLevel(FRAMES);
        EnvelopeState heldState{0.2f, 0.1f, 0.15f, false};
        runEnvelopeSteps({&rates[0], &rates[1], &rates[2], &sustain, 0, 0, 0, 0, &gates[1], 0, heldEnvelope.data(),
                          heldLevel.data(), FRAMES},
                         heldState);
        forceScalarKernels(false);
        std::vector<std::uint64_t> bits;
        for (const std::vector<float>* values :
             {&stereo, &split, &interleaved, &mono, &pairs, &envelope, &level, &heldEnvelope, &heldLevel}) {
            appendBits(bits, *values);
        }
        // Both end states are added to the bits, with the decaying flag as 1 or 0, since an
        // envelope that sounds right now but ends in another state would drift apart in the next
        // block.
        for (const EnvelopeState& end : {state, heldState}) {
            appendBits(bits, std::initializer_list<float>{end.level, end.previousLevel, end.previousOutput,
                                                          end.decaying ? 1.0f : 0.0f});
        }
        outcomes.push_back(bits);
    }
    // All results are compared as one list, so the position of a mismatch tells which kernel
    // differs: the arrays stand in the order of the loop above, followed by the two states.
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

TEST_F(KernelBuildsTest, theBiquadAgrees)
{
    constexpr std::uint32_t FRAMES = 37;
    std::mt19937 random(3);
    const std::vector<float> input = randomValues(random, 2 * FRAMES);
    const double coefficients[5] = {-1.6, 0.7, 0.03, 0.06, 0.03};
    // Mono and stereo, per-sample and constant.
    for (const std::uint32_t channels : {1u, 2u}) {
        // Stride 0 holds the input at its first frame, while a stride equal to the channel count
        // steps through it frame by frame.
        for (const std::size_t stride : {std::size_t{0}, std::size_t{channels}}) {
            std::vector<std::vector<std::uint64_t>> outcomes;
            for (const bool scalar : {false, true}) {
                std::vector<float> out(2 * FRAMES, 0.0f);
                double state1[2] = {0.25, -0.5};
                // 1.0e-310 is a subnormal double, so a build that flushed such state to zero would
                // show up here. The states are set afresh for each build because the filter
                // updates them in place.
                double state2[2] = {1.0e-310, 0.125};
                forceScalarKernels(scalar);
                filterBiquad(input.data(), stride, out.data(), channels, FRAMES, coefficients, state1, state2);
                forceScalarKernels(false);
                std::vector<std::uint64_t> bits;
                appendBits(bits, state1);
                appendBits(bits, state2);
                appendBits(bits, out);
                outcomes.push_back(bits);
            }
            EXPECT_EQ(outcomes[0], outcomes[1]) << channels << " channels, stride " << stride;
        }
    }
}

// The pass may take the one-sided form of a glide that cannot overshoot; each build must give the bits of the
// two-sided rule, frame by frame, from above and below, with a negative, infinite or NaN step, and when the
// glide lands within the block.
TEST_F(KernelBuildsTest, theVoicePitchAgreesWithTheTwoSidedGlide)
{
    constexpr std::uint32_t FRAMES = 37;
    constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
    constexpr float INFINITE = std::numeric_limits<float>::infinity();
    struct Glide {
        float start;
        float target;
        float step;
    };
    // One row of the table: a glide for the pitch and one for the velocity, whether the velocity
    // is rendered at all, and how many frames the ramp advances, which may be none or more than
    // the block.
    struct Case {
        Glide pitch;
        Glide velocity;
        bool velocityMoves;
        std::uint32_t rampFrames;
    };
    const Case cases[] = {
        {{60.0f, 72.0f, 0.01f}, {0.2f, 0.9f, 0.001f}, true, 37},
        {{72.0f, 60.0f, 0.5f}, {0.9f, 0.2f, 0.05f}, true, 12},
        {{60.0f, 60.3f, 0.01f}, {0.5f, 0.5f, 0.0f}, false, 0},
        {{60.0f, 72.0f, -0.01f}, {0.9f, 0.2f, -0.05f}, true, 5},
        {{60.0f, 72.0f, NOT_A_NUMBER}, {0.2f, 0.9f, INFINITE}, true, 37},
        {{NOT_A_NUMBER, 72.0f, 0.01f}, {-0.0f, 0.0f, 0.01f}, true, 40},
        {{-0.0f, 0.0f, 0.0f}, {INFINITE, 0.2f, 1.0f}, true, 1},
    };
    // Moves by at most one step and lands exactly on the target: from 60 to 72 by 0.01, max gives
    // 72 and min 60.01. The order of the arguments matters for NaN, as std::max and std::min
    // return the first one when a comparison is false; a NaN step therefore jumps to the target,
    // as does an infinite one from a finite value.
    const auto twoSided = [](float value, const Glide& glide) {
        return std::min(std::max(glide.target, value - glide.step), value + glide.step);
    };
    for (const Case& c : cases) {
        std::vector<float> expected;
        float ramp = 0.25f;
        float pitch = c.pitch.start;
        float velocity = c.velocity.start;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            // The ramp moves before the frame is written, so frame 0 already holds 0.375. With 12
            // ramp frames it stops at 0.25 + 12 * 0.125 = 1.75 and keeps that value.
            ramp = frame < c.rampFrames ? ramp + 0.125f : ramp;
            pitch = twoSided(pitch, c.pitch);
            velocity = c.velocityMoves ? twoSided(velocity, c.velocity) : velocity;
            // Three values a frame: the pitch with the ramp, the same less 60, and the velocity.
            // The sum is formed before 60 is taken off, and that order decides the rounding.
            expected.insert(expected.end(), {ramp + pitch, ramp + pitch - 60.0f, velocity});
        }
        expected.insert(expected.end(), {ramp, pitch, velocity});
        std::vector<std::uint64_t> expectedBits;
        appendBits(expectedBits, expected);
        for (const bool scalar : {false, true}) {
            std::vector<float> out(3 * FRAMES, 1.0f);
            VoicePitchState state{0.25f, c.pitch.start, c.velocity.start};
            forceScalarKernels(scalar);
            // Pitch, offset pitch and velocity each get their own third of out. A null velocity
            // pointer asks for no velocity output.
            renderVoicePitch({out.data(), out.data() + FRAMES, c.velocityMoves ? out.data() + 2 * FRAMES : nullptr,
                              FRAMES, c.rampFrames, 0.125f, c.pitch.target, c.pitch.step, 60.0f, c.velocity.target,
                              c.velocity.step},
                             state);
            forceScalarKernels(false);
            std::vector<float> written;
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // With no velocity written, its start value stands in, which is what the expected
                // list holds for a velocity that does not move.
                const float velocityOut = c.velocityMoves ? out[2 * FRAMES + frame] : c.velocity.start;
                written.insert(written.end(), {out[frame], out[FRAMES + frame], velocityOut});
            }
            written.insert(written.end(), {state.ramp, state.pitch, state.velocity});
            std::vector<std::uint64_t> bits;
            appendBits(bits, written);
            // Each build is held against the written-out rule and not against the other, so a
            // mistake common to both would fail too, and the message names the build.
            EXPECT_EQ(bits, expectedBits) << (scalar ? "scalar" : "AVX2") << ", pitch from " << c.pitch.start
                                          << " by " << c.pitch.step << ", ramp frames " << c.rampFrames;
        }
    }
}

} // namespace
} // namespace engine
