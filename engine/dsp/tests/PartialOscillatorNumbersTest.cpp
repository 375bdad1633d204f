// The numbers under the spectral wavetable oscillator's partials: the high-quality sine over every float of one
// period (both builds, its error, its points and symmetries), the block's and an evaluation's control values at
// their edge cases, bit for bit, and the bank tables' fixed patterns digit for digit.
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include "engine/dsp/FloatControlWord.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace engine::partial_numbers_test {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
// Non-negative floats sort in the order of their bit patterns, so counting the integers from 0 up
// to this one, the bits of 1.0f, visits each float in [0, 1] once.
constexpr std::uint32_t ONE_BITS = 0x3F800000;

// Stricter than == for zeros, since 0.0f and -0.0f differ here, and looser for NaN, since two NaNs
// match whatever their payloads.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

TEST(PartialOscillatorNumbersTest, TheHighQualitySineOverEveryFloatOfAPeriod)
{
    // The sweep starts with subnormal phases, patterns 1 to 0x007FFFFF. The scope lasts for the
    // whole test, so both builds meet them in the same float mode.
    const RealtimeFloatScope realtime(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    // Both builds on every float in [0, 1], a million at a time.
    constexpr std::uint32_t CHUNK = 1u << 20;
    std::vector<float> phases(CHUNK);
    std::vector<float> chosen(CHUNK);
    std::vector<float> scalar(CHUNK);
    double worst = 0.0;
    // ONE_BITS is 1016 times CHUNK, so after 1016 full chunks a last one starts at ONE_BITS
    // itself, with a count of 1. The <= is what brings in the phase 1.0.
    for (std::uint32_t first = 0; first <= ONE_BITS; first += CHUNK) {
        const std::uint32_t count = ONE_BITS - first + 1 < CHUNK ? ONE_BITS - first + 1 : CHUNK;
        for (std::uint32_t k = 0; k < count; ++k) {
            phases[k] = std::bit_cast<float>(first + k);
        }
        highQualitySines(phases.data(), chosen.data(), count);
        scalarHighQualitySines(phases.data(), scalar.data(), count);
        for (std::uint32_t k = 0; k < count; ++k) {
            // An assertion rather than an expectation: the first differing phase ends the test,
            // where a broken kernel could otherwise report about a billion failures.
            ASSERT_TRUE(sameBits(chosen[k], scalar[k])) << phases[k];
        }
        // The error grows towards the peaks: every 61st float, and every float within 2^-12 of a peak.
        for (std::uint32_t k = 0; k < count; ++k) {
            const double x = phases[k];
            // k starts again in each chunk, so a chunk's first float is measured whatever its
            // size, and the phase 1.0, alone in the last chunk, is too.
            if (k % 61 != 0 && std::fabs(x - 0.25) > 0x1p-12 && std::fabs(x - 0.75) > 0x1p-12) {
                continue;
            }
            // Only the chosen build is measured against the double sine, as the loop before has
            // shown the scalar one to give the same bits.
            const double error = std::fabs(static_cast<double>(chosen[k]) - std::sin(2.0 * std::numbers::pi * x));
            worst = error > worst ? error : worst;
        }
    }
    // Bounded from both sides, so a change that makes the sine more accurate fails as well. The
    // value at the peak explains the size: 0x3F800079 is 1 + 121 * 2^-23, about 1.44e-5 above the
    // true 1.
    EXPECT_LT(worst, 1.46e-5);
    EXPECT_GT(worst, 1.4e-5);

    const struct {
        float x;
        float sine;
    } points[] = {{0.0f, 0.0f},
                  {0.5f, 0.0f},
                  {1.0f, 0.0f},
                  {0.25f, std::bit_cast<float>(0x3F800079u)},
                  {0.75f, -std::bit_cast<float>(0x3F800079u)},
                  {0.125f, 0.70711339f},
                  {std::bit_cast<float>(ONE_BITS - 1), -3.7450704e-7f}};
    // The comparison is by bits, so the sines at 0, 0.5 and 1 must be +0 and not -0. At the peaks
    // the magnitude exceeds 1, which code using the sine has to allow for. The last phase is 1 -
    // 2^-24, where the sine is close to -2 pi * 2^-24, or -3.745e-7.
    for (const auto& point : points) {
        EXPECT_TRUE(sameBits(highQualitySine(point.x), point.sine)) << point.x << ": " << highQualitySine(point.x);
    }
    EXPECT_TRUE(std::isnan(highQualitySine(NAN_F)));
    // Starts as a number, so the check below also fails if the array version leaves its output
    // unwritten. A count of 1 exercises the handling of fewer phases than a vector holds.
    float nanSine = 0.0f;
    const float nan = NAN_F;
    highQualitySines(&nan, &nanSine, 1);
    EXPECT_TRUE(std::isnan(nanSine));

    // A period's symmetries, exact on the multiples of 2^-14 of its first half.
    for (std::uint32_t k = 0; k < (1u << 13); ++k) {
        // k stays below 2^13, so x is below 0.5, and x, 0.5 - x and x + 0.5 are all exact in a
        // float. A difference in the sines can't come from a rounded phase.
        const float x = static_cast<float>(k) * 0x1p-14f;
        const float sine = highQualitySine(x);
        // Mirroring about the peak at 0.25 must keep the bits, except that at a zero crossing
        // either sign of zero will do.
        ASSERT_TRUE(sameBits(highQualitySine(0.5f - x), sine) || (sine == 0.0f && highQualitySine(0.5f - x) == 0.0f))
            << x;
        // Half a period on, the sine changes sign. This compares values and not bits, because at x
        // = 0 it sets +0 against -0.
        ASSERT_EQ(highQualitySine(x + 0.5f), -sine) << x;
    }
}

/// One channel's evaluation of a block whose per-frame inputs hold up to four frames of both channels.
struct Evaluation {
    // Frames a test leaves unset hold 0, which for the pitch is middle C. They count towards the
    // mean when frames covers them.
    float pitch[4] = {};
    float position[4] = {};
    float modulation[4] = {};
    std::uint32_t frames = 1;
    std::int32_t tableFrames = 4;

    // Builds the interleaved stereo inputs, attaches them to a copy of the block and evaluates one
    // channel. The values must come from the same block, since they are passed in and not derived
    // again here.
    PartialStep of(const PartialBankBlock& block, const PartialBlockValues& values, std::uint32_t channel)
    {
        // Four frames of two channels: frame f lies at 2f and 2f + 1. Both channels get the same
        // number, so a difference between left and right can only come from the block, as with a
        // mirrored offset.
        float samples[3][8];
        for (std::uint32_t f = 0; f < 4; ++f) {
            const float* sources[3] = {pitch, position, modulation};
            for (std::uint32_t input = 0; input < 3; ++input) {
                samples[input][2 * f] = sources[input][f];
                samples[input][2 * f + 1] = sources[input][f];
            }
        }
        // A copy, so the caller's block stays as it was and can serve the next evaluation, while
        // the inputs refer to samples that live only in this call.
        PartialBankBlock withInputs = block;
        PartialInput* inputs[3] = {&withInputs.pitch, &withInputs.position, &withInputs.modulation};
        for (std::uint32_t input = 0; input < 3; ++input) {
            *inputs[input] = {samples[input], 2, 1, 3, 0};
        }
        return partialStepValuesOf(withInputs, values, tableFrames, 0, frames, channel);
    }
};

PartialBankBlock plainBlock()
{
    PartialBankBlock block;
    // The other fields keep their defaults. The increments expected further down hold for this
    // rate only.
    block.samplePeriod = 1.0 / 48000.0;
    return block;
}

TEST(PartialOscillatorNumbersTest, FrequenciesFromPitchRatioTransposeAndOffset)
{
    // A pitch of 0.1 is an octave and a transpose of 12 is too. The pitch is limited to 12 octaves
    // either way before the transpose applies: 1.2 gives 261.62558 * 4096 = 1071618.4, 7.0 gives
    // the same, and 24 semitones on top still quadruple it. NaN ends at the lower limit. The
    // offset is added after the ratio, so a ratio of 0 leaves it alone, and mirroring negates it
    // on the right, where the frequency may fall below zero.
    const struct {
        const char* name;
        float pitch;
        float transpose;
        std::int32_t numerator;
        std::int32_t denominator;
        float offset;
        bool mirror;
        float left;
        float right;
    } cases[] = {
        {"middle C", 0.0f, 0.0f, 1, 1, 0.0f, false, 261.62558f, 261.62558f},
        {"an octave", 0.1f, 0.0f, 1, 1, 0.0f, false, 523.25116f, 523.25116f},
        {"transposed an octave", 0.0f, 12.0f, 1, 1, 0.0f, false, 523.25116f, 523.25116f},
        {"twelve octaves", 1.2f, 0.0f, 1, 1, 0.0f, false, 1.071618375e6f, 1.071618375e6f},
        {"beyond", 7.0f, 0.0f, 1, 1, 0.0f, false, 1.071618375e6f, 1.071618375e6f},
        {"beyond, transposed", 1.2f, 24.0f, 1, 1, 0.0f, false, 4.2864735e6f, 4.2864735e6f},
        {"twelve below", -1.2f, 0.0f, 1, 1, 0.0f, false, 0.06387343f, 0.06387343f},
        {"far below", -30.0f, 0.0f, 1, 1, 0.0f, false, 0.06387343f, 0.06387343f},
        {"NaN", NAN_F, 0.0f, 1, 1, 0.0f, false, 0.06387343f, 0.06387343f},
        {"3/2", 0.0f, 0.0f, 3, 2, 0.0f, false, 392.43835f, 392.43835f},
        {"1/4", 0.0f, 0.0f, 1, 4, 0.0f, false, 65.406395f, 65.406395f},
        {"offset", 0.0f, 0.0f, 1, 1, 5.0f, false, 266.62558f, 266.62558f},
        {"offset mirrored", 0.0f, 0.0f, 1, 1, 5.0f, true, 266.62558f, 256.62558f},
        {"offset alone", 0.0f, 0.0f, 0, 1, 100.0f, false, 100.0f, 100.0f},
        {"offset alone, mirrored", 0.0f, 0.0f, 0, 1, 100.0f, true, 100.0f, -100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartialBankBlock block = plainBlock();
        block.transpose = c.transpose;
        block.numerator = c.numerator;
        block.denominator = c.denominator;
        block.frequencyOffset = c.offset;
        block.offsetMirror = c.mirror;
        // Computed once all the block's fields are set, and shared by both channels, as it takes
        // no channel.
        const PartialBlockValues values = partialBlockValuesOf(block, 1, true);
        Evaluation evaluation;
        evaluation.pitch[0] = c.pitch;
        EXPECT_EQ(evaluation.of(block, values, 0).frequency, c.left);
        EXPECT_EQ(evaluation.of(block, values, 1).frequency, c.right);
    }

    // The means, in frame order: Medium of 0.25 and 0.75 is five octaves, Normal of 0, 0, 0, 0.4 one.
    const PartialBankBlock block = plainBlock();
    // The mean is of pitches and not of frequencies: 0.5 gives 261.62558 * 32 = 8372.0186, while
    // averaging the two frequencies would give about 24420. The frame count here matches the
    // stride passed to partialBlockValuesOf.
    Evaluation medium;
    medium.frames = 2;
    medium.pitch[0] = 0.25f;
    medium.pitch[1] = 0.75f;
    EXPECT_EQ(medium.of(block, partialBlockValuesOf(block, 2, true), 0).frequency, 8372.0186f);
    Evaluation normal;
    normal.frames = 4;
    normal.pitch[3] = 0.4f;
    EXPECT_EQ(normal.of(block, partialBlockValuesOf(block, 4, true), 1).frequency, 523.25116f);
    // A denominator of 0 is an infinite ratio, and 0 / 0 none.
    PartialBankBlock unbounded = plainBlock();
    unbounded.denominator = 0;
    EXPECT_EQ(partialBlockValuesOf(unbounded, 4, true).ratio, std::numeric_limits<double>::infinity());
    unbounded.numerator = 0;
    EXPECT_TRUE(std::isnan(partialBlockValuesOf(unbounded, 4, true).ratio));
}

TEST(PartialOscillatorNumbersTest, RowsAndWeightsFromThePosition)
{
    // The position scales by the last row's index: with 4 rows, 0.5 gives 0.5 * 3 = 1.5, so rows 1
    // and 2 at weight 0.5. At the top the upper row stays on the last one. The two-frame case
    // shows that the mean is taken before the limit: -1 and 1 average to 0, whereas limiting each
    // first would give 0.5.
    const struct {
        std::int32_t tableFrames;
        std::uint32_t frames;
        float position[2];
        std::int32_t lower;
        std::int32_t upper;
        float weight;
    } cases[] = {
        {4, 1, {0.5f}, 1, 2, 0.5f},    {4, 1, {1.0f}, 3, 3, 0.0f},    {4, 1, {1.7f}, 3, 3, 0.0f},
        {4, 1, {0.0f}, 0, 1, 0.0f},    {4, 1, {-0.3f}, 0, 1, 0.0f},   {4, 1, {NAN_F}, 0, 1, 0.0f},
        {3, 1, {0.5f}, 1, 2, 0.0f},    {1, 1, {0.5f}, 0, 0, 0.0f},    {1, 1, {1.0f}, 0, 0, 0.0f},
        {4, 2, {-1.0f, 1.0f}, 0, 1, 0.0f},
    };
    const PartialBankBlock block = plainBlock();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tableFrames) + " rows at " + std::to_string(c.position[0]));
        Evaluation evaluation;
        evaluation.tableFrames = c.tableFrames;
        evaluation.frames = c.frames;
        evaluation.position[0] = c.position[0];
        evaluation.position[1] = c.position[1];
        const PartialStep step = evaluation.of(block, partialBlockValuesOf(block, c.frames == 2 ? 2 : 1, true), 0);
        EXPECT_EQ(step.lower, c.lower);
        EXPECT_EQ(step.upper, c.upper);
        EXPECT_EQ(step.weight, c.weight);
    }
}

TEST(PartialOscillatorNumbersTest, BankFactorsIncrementScalesAndStretch)
{
    PartialBankBlock block = plainBlock();
    block.bankAScale = 0.5f;
    block.bankARatio = 9;
    EXPECT_EQ(partialBlockValuesOf(block, 4, true).factorA, 1.5f);
    // Indices outside the table take its ends.
    block.bankAScale = 1.0f;
    block.bankARatio = -3;
    block.bankBRatio = 20;
    // Index -3 takes the first ratio and 20 the last. No scale is set for bank B, so its 8 comes
    // with the block's default.
    EXPECT_EQ(partialBlockValuesOf(block, 4, true).factorA, 0.125f);
    EXPECT_EQ(partialBlockValuesOf(block, 4, true).factorB, 8.0f);

    // 48 kHz: Ultra, Medium, Normal, and the fundamental's increment at middle C; four times both without
    // module oversampling, where a frame is a whole period.
    const struct {
        std::uint32_t stride;
        // A quarter of the sample period for each step of the stride: 1 / 48000 / 4 = 5.2083333e-6
        // at stride 1.
        float increment;
        float fundamental;
    } scales[] = {
        {1, 5.2083333e-6f, 0.0013626332f}, {2, 1.0416667e-5f, 0.0027252664f}, {4, 2.0833333e-5f, 0.0054505328f}};
    const PartialBankBlock plain = plainBlock();
    for (const auto& scale : scales) {
        SCOPED_TRACE(scale.stride);
        for (const bool oversampled : {true, false}) {
            const PartialBlockValues values = partialBlockValuesOf(plain, scale.stride, oversampled);
            // Multiplying a float by 4 is exact, so the same literals serve both modes and can
            // still be compared for equality.
            const float factor = oversampled ? 1.0f : 4.0f;
            EXPECT_EQ(values.increment, scale.increment * factor);
            const float frequency = Evaluation{}.of(plain, values, 0).frequency;
            EXPECT_EQ(values.increment * ((1.0f * frequency) * 1.0f), scale.fundamental * factor);
        }
    }

    // The powers by repeated products; a stretch of 0 leaves only partials 0 and 1 turning.
    block.stretch = 0.0f;
    // The power 0 stays 1 even for a stretch of 0, and each later one is 0 from the first product
    // on.
    const PartialBlockValues still = partialBlockValuesOf(block, 4, true);
    EXPECT_EQ(still.powers[0], 1.0f);
    for (std::uint32_t j = 1; j < 8; ++j) {
        EXPECT_EQ(still.powers[j], 0.0f) << j;
    }
    EXPECT_EQ(still.eighthPower, 0.0f);
    block.stretch = 1.1f;
    const PartialBlockValues stretched = partialBlockValuesOf(block, 4, true);
    // Follows the same chain of float products as the code under test. A call to pow could differ
    // in the last bits and fail the exact comparison. When the loop ends, power holds the eighth
    // power.
    float power = 1.0f;
    for (std::uint32_t j = 0; j < 8; ++j) {
        EXPECT_EQ(stretched.powers[j], power) << j;
        power = 1.1f * power;
    }
    EXPECT_EQ(stretched.eighthPower, power);
}

TEST(PartialOscillatorNumbersTest, TheFixedBankPatternsDigitForDigitAndTheRulesPrefixes)
{
    const char* patterns[4] = {
        "e85acef0ca3aa728b76c28e216785d93c7d533ec98a5daa6b4c6ac1ace7c334e"
        "3368168778edad2b110058b73d5a24639136293a8acc545495b3bedd3a9244c3",
        "f419a5eef12090a398adcee927420f7c1f113eec43f1338a82a52e81f4481199"
        "5c3176d50b13e312cf3c690c68de80835b087d5a6bd19ef8dfc542667cc112ff",
        "ce39fb17d4be8c667f752e4b6c1cd40aab2f8a180327f41c116ce9a24f6e920f"
        "b62e4df7f9489bb4b1a1dadcab6779c872b495e7bbf2b1716db6cc3d0e613b18",
        "db82d48626cf955cbb3359743f2b1af36d9c0b37d9f62bb4d88b2fd2938089f0"
        "72c6c130f8bca58f6299bb46b886ae9cbd3b9abf3f13d8e7cde72593cbcfee42",
    };
    for (std::uint32_t pattern = 0; pattern < 4; ++pattern) {
        const auto& row = BANK_TABLES[9 + pattern];
        std::string digits;
        for (std::uint32_t k = 0; k < BANK_TABLE_PARTIALS; k += 4) {
            // Four partials make one digit, the first as the highest bit: 1, 0, 1, 1 give 8 + 2 +
            // 1 = 11, the digit b. This relies on entries of 0 or 1, which keep the index within
            // the sixteen digits.
            const int digit = static_cast<int>(row[k] * 8 + row[k + 1] * 4 + row[k + 2] * 2 + row[k + 3]);
            digits += "0123456789abcdef"[digit];
        }
        EXPECT_EQ(digits, patterns[pattern]) << pattern;
    }
    const struct {
        // Partials 0 and 1 are on in each row listed. From partial 2, rows 0, 1, 2 and 7 alternate
        // runs of zeros and ones, each one longer than the row's number: row 2 has three zeros,
        // then three ones. Row 8 is 0 at the primes 2, 3, 5, 7, 11 and 13.
        std::uint32_t row;
        std::vector<float> prefix;
    } prefixes[] = {
        {0, {1, 1, 0, 1, 0, 1, 0, 1}},
        {1, {1, 1, 0, 0, 1, 1, 0, 0}},
        {2, {1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
        {7, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {8, {1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1}},
    };
    for (const auto& prefix : prefixes) {
        for (std::size_t k = 0; k < prefix.prefix.size(); ++k) {
            EXPECT_EQ(BANK_TABLES[prefix.row][k], prefix.prefix[k]) << prefix.row << " " << k;
        }
    }
}

} // namespace
} // namespace engine::partial_numbers_test
