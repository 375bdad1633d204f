// The phase-modulation oscillator and bank against a plain model of their formulas: the two parabolic shapes, a
// sine that keeps its phase across blocks, modulations that invert it, whole groups of four, the matrix row by
// row, wrapped increments and offsets for frequencies beyond half the rate and modulations of several cycles, and
// fed-back operators over many frames.
#include "engine/atoms/PhasemodOscillatorProcessors.h"
#include "engine/atoms/SinePhase.h"
#include "engine/atoms/tests/PortsRig.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
// The model's steps follow from this rate, so the exact comparisons hold only while the rig runs
// at the same one.
constexpr double RATE = 48000.0;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

// ---- the model -------------------------------------------------------------------------------------------

/// The low 32 bits of an integer-valued double, by exact remainders.
std::uint32_t low32(double whole)
{
    if (!std::isfinite(whole)) {
        return 0;
    }
    // The remainder is exact and keeps the sign, so a negative one is lifted by 2^32: -2 becomes
    // 4294967294, or 0xfffffffe. Converting a double beyond the integer's range directly would be
    // undefined in C++.
    const double wrapped = std::fmod(whole, 4294967296.0);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
}

float modelBasic(std::uint32_t phase)
{
    // Read as signed, the phase runs from -1 up to just below 1 over a cycle. A quarter cycle
    // gives x = 0.5 and 4 * (0.5 - 0.25) = 1; half a cycle gives x = -1 and 0.
    const float x = static_cast<float>(static_cast<std::int32_t>(phase)) / 2147483648.0f;
    return 4.0f * (x - std::fabs(x) * x);
}

float modelRefined(std::uint32_t phase)
{
    const float s = modelBasic(phase);
    // The correction leaves 0, 1 and -1 where they are and bends the curve between them. At an
    // eighth of a cycle the basic shape gives 0.75 and this one 0.7078, close to the sine's
    // 0.7071.
    return s + 0.225f * (std::fabs(s) * s - s);
}

/// The oscillator's frames from a phase, frequency and modulation per frame, in groups of four.
std::vector<float> modelOscillator(std::uint32_t& phase, const std::vector<float>& frequency,
                                   const std::vector<float>& modulation, std::uint32_t frames)
{
    std::vector<float> out(frames);
    // Phase steps per hertz, with 2^32 steps to the cycle. It stays a double here, while the
    // bank's model rounds it to float.
    const double k = (1.0 / RATE) * 4294967296.0;
    for (std::uint32_t i = 0; i < frames; i += 4) {
        // One frequency serves the whole group: the value at the group's first frame. 1000 Hz
        // gives 89478485.33 steps, truncated to 89478485.
        const std::uint32_t inc = low32(std::trunc(k * frequency[i]));
        for (std::uint32_t m = 0; m < 4 && i + m < frames; ++m) {
            // Modulation is in cycles, rounded to 1 / 2^28 of one; the shift brings it to phase
            // steps and drops whole cycles. 0.5 becomes 2^27, then 2^31, which is half a cycle.
            const std::uint32_t q = low32(std::nearbyint(static_cast<double>(modulation[i + m]) * 268435456.0)) << 4;
            out[i + m] = modelRefined(phase + m * inc + q);
        }
        // The phase moves by a whole group even when the block ends inside one, so a block of 10
        // frames advances it by 12 steps.
        phase += 4 * inc;
    }
    return out;
}

// A matrix row is a source and a column the operator it modulates; rows 0 to 3 are the operators'
// own fed-back outputs and row 4 is the external signal.
struct BankModel {
    std::uint32_t phase[4] = {};
    float feedback[4] = {};
    float matrix[5][4] = {};

    /// One frame of the four operators, from the external signal, frequencies and levels.
    void frame(float external, const float* frequency, const float* level, float* out)
    {
        const float k = static_cast<float>((1.0 / RATE) * 4294967296.0);
        // The four modulations are summed before any operator moves, so each operator hears the
        // others as they were one frame earlier.
        float pm[4];
        for (int m = 0; m < 4; ++m) {
            // The order of the terms and the fused steps settle how the sum rounds, and feedback
            // carries such small differences from frame to frame. Regrouping them could drift from
            // the bank over a long run.
            float sum = feedback[1] * matrix[1][m];
            sum = std::fmaf(feedback[0], matrix[0][m], sum);
            sum = std::fmaf(feedback[2], matrix[2][m], sum);
            sum = std::fmaf(feedback[3], matrix[3][m], sum);
            pm[m] = std::fmaf(external, matrix[4][m], sum);
        }
        for (int m = 0; m < 4; ++m) {
            // The step is added before the sine is read, so the first sample lies one step in; the
            // oscillator's model reads first and adds afterwards.
            phase[m] += low32(std::trunc(static_cast<double>(k * frequency[m])));
            // One unit of modulation is 2^30 steps, a quarter of a cycle, so 2 inverts the sine.
            out[m] = modelBasic(phase[m] + low32(std::trunc(static_cast<double>(pm[m]) * 1073741824.0)));
            // The level scales what is fed back and leaves the output at full height.
            feedback[m] = level[m] * out[m];
        }
    }
};

// ---- rigs --------------------------------------------------------------------------------------------------

using OscillatorRig = test::PortsRig<PhasemodOscillatorAtomProcessor>;
using BankRig = test::PortsRig<PhasemodOscillatorBankAtomProcessor>;

// The values must reach at least start + frames; nothing here checks it.
void fill(engine::AudioBuffer& buffer, const std::vector<float>& values, std::uint32_t start, std::uint32_t frames)
{
    for (std::uint32_t k = 0; k < frames; ++k) {
        buffer.getSamples()[k] = values[start + k];
    }
    // The stride marks the buffer as one value per frame; a buffer left constant would be read at
    // its first sample.
    buffer.setStride(1);
}

/// The oscillator over blocks of the sizes given, its inputs per frame; answers the frames written.
std::vector<float> runOscillator(OscillatorRig& rig, const std::vector<float>& frequency,
                                 const std::vector<float>& modulation, const std::vector<std::uint32_t>& blocks)
{
    std::vector<float> out;
    std::uint32_t start = 0;
    for (const std::uint32_t frames : blocks) {
        fill(rig.audio(0), frequency, start, frames);
        fill(rig.audio(1), modulation, start, frames);
        rig.run(frames);
        const engine::AudioBuffer& output = rig.audioOutput();
        for (std::uint32_t k = 0; k < frames; ++k) {
            // A constant output has its value in sample 0, which then stands for each frame of the
            // block.
            out.push_back(output.getSamples()[output.isConstant() ? 0 : k]);
        }
        start += frames;
    }
    return out;
}

// ---- the shapes --------------------------------------------------------------------------------------------

TEST(PhasemodSineShapesTest, BothShapesGiveTheModelsValuesAtAMillionPhases)
{
    std::uint32_t phase = 0x9e3779b9u;
    for (int k = 0; k < 1000000; ++k) {
        // The multiplier leaves 1 on division by 4 and the increment is odd, so the sequence has
        // the full period of 2^32 and a million steps repeat no phase.
        phase = phase * 1664525u + 1013904223u;
        ASSERT_EQ(basicSine(phase), modelBasic(phase)) << phase;
        ASSERT_EQ(refinedSine(phase), modelRefined(phase)) << phase;
    }
    // The zero crossings, both peaks and the last phase before the wrap, which the sequence above
    // may miss.
    for (const std::uint32_t edge : {0u, 0x40000000u, 0x80000000u, 0xc0000000u, 0xffffffffu}) {
        EXPECT_EQ(basicSine(edge), modelBasic(edge));
        EXPECT_EQ(refinedSine(edge), modelRefined(edge));
    }
    EXPECT_EQ(basicSine(0x40000000u), 1.0f);
    EXPECT_EQ(basicSine(0xc0000000u), -1.0f);
}

TEST(PhasemodSineShapesTest, StepsAndOffsetsKeepTheLow32BitsOfTheirIntegers)
{
    // 2.5 and 3.5 show rounding to the even neighbour, 2 and 4. For minus three wraps less 1.75,
    // truncation leaves -1 and rounding -2. 1e19 is beyond a signed 64-bit integer, so its low
    // bits cannot come from a plain conversion.
    const struct {
        double x;
        std::uint32_t truncated;
        std::uint32_t rounded;
    } cases[] = {
        {2.5, 2, 2},
        {-2.5, 0xfffffffeu, 0xfffffffeu},
        {3.5, 3, 4},
        {4294967296.0 + 7.25, 7, 7},
        {-4294967296.0 * 3 - 1.75, 0xffffffffu, 0xfffffffeu},
        {1e19, low32(1e19), low32(1e19)},
        {-3e30, low32(-3e30), low32(-3e30)},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {std::numeric_limits<double>::infinity(), 0, 0},
        {-std::numeric_limits<double>::infinity(), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phaseOfTruncated(c.x), c.truncated) << c.x;
        EXPECT_EQ(phaseOfRounded(c.x), c.rounded) << c.x;
    }
}

// ---- the oscillator ----------------------------------------------------------------------------------------

TEST(PhasemodOscillatorProcessorTest, FollowsTheModelForEachCase)
{
    const std::uint32_t frames = 1024;
    const auto constant = [](float value) { return std::vector<float>(frames + 8, value); };
    std::vector<float> ramp(frames + 8);
    std::vector<float> sweep(frames + 8);
    for (std::uint32_t k = 0; k < ramp.size(); ++k) {
        // From -40 to about 62 cycles over the 1024 frames, so offsets wrap in both directions.
        ramp[k] = -40.0f + 0.1f * static_cast<float>(k);
        // The sweep passes half the rate at frame 478 and the full rate at frame 958, where the
        // step comes to a whole cycle and starts again from 0.
        sweep[k] = 100.0f + 50.0f * static_cast<float>(k);
    }
    const struct {
        const char* name;
        std::vector<float> frequency;
        std::vector<float> modulation;
        std::vector<std::uint32_t> blocks;
    } cases[] = {
        {"a sine of 1 kHz keeps its phase across blocks", constant(1000.0f), constant(0.0f), {256, 256, 256, 256}},
        {"a frame count not a multiple of four writes whole groups", constant(440.0f), constant(0.0f),
         {10, 250, 3, 256, 255, 250}},
        {"modulations of many cycles wrap", constant(220.0f), ramp, {256, 256, 256, 256}},
        {"30 kHz and beyond wrap", sweep, constant(0.25f), {256, 256, 256, 256}},
        {"frequencies and modulations that are not finite count as 0",
         {NOT_A_NUMBER, INFINITE, -INFINITE, 3e38f, NOT_A_NUMBER, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
         {0.0f, NOT_A_NUMBER, INFINITE, 0.0f, 1e30f, -1e20f, 7.0f, -0.125f, 0.0f, 0.0f, 0.0f, 0.0f},
         {8}},
    };
    // In the last case the two groups take their frequency from frames 0 and 4, both NaN, so the
    // phase stays at 0 and the output moves with the modulation alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscillatorRig rig({MONO, MONO}, {MONO});
        const std::vector<float> out = runOscillator(rig, c.frequency, c.modulation, c.blocks);
        std::uint32_t phase = 0;
        std::vector<float> expected;
        std::uint32_t start = 0;
        for (const std::uint32_t block : c.blocks) {
            // The model indexes from 0 and starts a new group at each block, so it gets the inputs
            // from the block's start; the phase carries over by reference.
            const std::vector<float> f(c.frequency.begin() + start, c.frequency.end());
            const std::vector<float> pm(c.modulation.begin() + start, c.modulation.end());
            const std::vector<float> part = modelOscillator(phase, f, pm, block);
            expected.insert(expected.end(), part.begin(), part.end());
            start += block;
        }
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            // The comparison is exact, so a change in the order of the float operations can fail
            // it even where no ear could tell.
            ASSERT_EQ(out[k], expected[k]) << k;
        }
        // This catches a phase that advances by frames instead of whole groups, which the samples
        // of a last short block would not show.
        EXPECT_EQ(rig.processor->getPhase(), phase);
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(PhasemodOscillatorProcessorTest, IsASineOfItsFrequencyAndHalfACycleInvertsIt)
{
    OscillatorRig plain({MONO, MONO}, {MONO});
    OscillatorRig inverted({MONO, MONO}, {MONO});
    const std::vector<float> frequency(2048, 1000.0f);
    const std::vector<float> out = runOscillator(plain, frequency, std::vector<float>(2048, 0.0f), {256, 256, 256, 256});
    const std::vector<float> flipped =
        runOscillator(inverted, frequency, std::vector<float>(2048, 0.5f), {256, 256, 256, 256});
    // The frequency as the truncated step gives it, back in cycles; the ideal 1000 / 48000 would
    // drift slowly away from the oscillator.
    const double step = std::trunc(1000.0 / RATE * 4294967296.0) / 4294967296.0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double cycle = 4 * (k / 4) * step + (k % 4) * step;
        // The two terms add up to k * step, since the frequency is the same in each group. The
        // tolerance allows for the refined parabola not being a true sine.
        ASSERT_NEAR(out[k], std::sin(2.0 * std::numbers::pi * cycle), 2e-3) << k;
        ASSERT_NEAR(flipped[k], -out[k], 1e-6) << k;
    }
}

TEST(PhasemodOscillatorProcessorTest, AStereoOutportIsAConstantZero)
{
    OscillatorRig rig({MONO, MONO}, {STEREO});
    rig.audio(0).setConstant(440.0f);
    rig.audio(1).setConstant(0.0f);
    // A leftover value and a stereo stride make sure that the zeros checked below were written by
    // the run.
    rig.audioOutput().getSamples()[3] = 0.75f;
    rig.audioOutput().setStride(2);
    rig.run();
    EXPECT_TRUE(rig.audioOutput().isConstant());
    EXPECT_EQ(rig.audioOutput().getSamples()[0], 0.0f);
    EXPECT_EQ(rig.audioOutput().getSamples()[3], 0.0f);
    // The phase stands still too, so such a block is not counted as time passed.
    EXPECT_EQ(rig.processor->getPhase(), 0u);
}

// ---- the bank ----------------------------------------------------------------------------------------------

struct BankInputs {
    float frequency[4];
    float level[4];
    /// The external signal at a frame.
    float (*external)(std::uint32_t frame);
};

float silentExternal(std::uint32_t) { return 0.0f; }
float unitExternal(std::uint32_t) { return 1.0f; }
float wobblingExternal(std::uint32_t frame) { return 0.8f * std::sin(0.003f * static_cast<float>(frame)); }

/// The bank and its model for frames frames in blocks of 256, from the matrix given; answers the largest
/// difference, and the bank's outputs through out when given.
float runBank(const BankInputs& inputs, const std::vector<float>& matrix, std::uint32_t frames,
              std::vector<std::vector<float>>* out = nullptr, bool viaMessages = false)
{
    // Inport 0 is the external signal; operator m then has its frequency at 1 + 2m and its level
    // at 2 + 2m, which makes nine.
    BankRig rig({MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, MONO, MONO, MONO});
    BankModel model;
    if (viaMessages) {
        // This way reads all 20 values, so it needs a full matrix; setMatrix below is told the
        // size and takes a shorter one.
        for (std::int32_t row = 0; row < 5; ++row) {
            engine::Arguments arguments;
            arguments.addInt32(row);
            for (int column = 0; column < 4; ++column) {
                arguments.addFloat(matrix[static_cast<std::size_t>(row * 4 + column)]);
            }
            rig.processor->handleMessage(PhasemodOscillatorBankAtomProcessor::SET_MATRIX_ROW_MESSAGE, &arguments);
        }
    } else {
        rig.processor->setMatrix(matrix.data(), matrix.size());
    }
    // Entries the matrix does not give stay 0 in the model, as the bank has to treat them.
    for (std::size_t k = 0; k < 20 && k < matrix.size(); ++k) {
        model.matrix[k / 4][k % 4] = matrix[k];
    }
    for (int m = 0; m < 4; ++m) {
        rig.audio(static_cast<std::uint32_t>(1 + 2 * m)).setConstant(inputs.frequency[m]);
        rig.audio(static_cast<std::uint32_t>(2 + 2 * m)).setConstant(inputs.level[m]);
    }
    if (out != nullptr) {
        out->assign(4, {});
    }
    float worst = 0.0f;
    // Frames are run in whole blocks, so the counts are multiples of 256: 100096 is 391 blocks.
    for (std::uint32_t start = 0; start < frames; start += 256) {
        for (std::uint32_t k = 0; k < 256; ++k) {
            rig.audio(0).getSamples()[k] = inputs.external(start + k);
        }
        rig.audio(0).setStride(1);
        rig.run();
        for (std::uint32_t k = 0; k < 256; ++k) {
            float expected[4];
            model.frame(inputs.external(start + k), inputs.frequency, inputs.level, expected);
            for (std::uint32_t m = 0; m < 4; ++m) {
                const float y = rig.audioOutput(m).getSamples()[k];
                // The largest difference over the run is kept, and the caller sets the tolerance.
                worst = std::max(worst, std::fabs(y - expected[m]));
                if (out != nullptr) {
                    (*out)[m].push_back(y);
                }
            }
        }
    }
    EXPECT_EQ(rig.allocations, 0u);
    return worst;
}

TEST(PhasemodOscillatorBankProcessorTest, FollowsTheModelForEachMatrix)
{
    const std::vector<float> zero(20, 0.0f);
    std::vector<float> fed = zero;
    // The index is source * 4 + target. The external signal modulates operator 2, which modulates
    // 3, then 1, then 0, and operator 0 also modulates itself by 0.4.
    fed[1 * 4 + 0] = 1.0f;
    fed[0 * 4 + 0] = 0.4f;
    fed[2 * 4 + 3] = -0.7f;
    fed[3 * 4 + 1] = 2.5f;
    fed[4 * 4 + 2] = 0.9f;
    const struct {
        const char* name;
        BankInputs inputs;
        std::vector<float> matrix;
        std::uint32_t frames;
        bool viaMessages;
    } cases[] = {
        {"a zero matrix", {{110.0f, 220.0f, 330.0f, 440.0f}, {0.3f, 2.0f, 0.0f, 5.0f}, silentExternal}, zero, 1024,
         false},
        {"a fed-back matrix over 10^5 frames", {{110.0f, 163.0f, 517.0f, 1234.5f}, {0.8f, 1.2f, 0.5f, 0.3f},
                                                wobblingExternal},
         fed, 100096, false},
        {"the same matrix as five row messages", {{110.0f, 163.0f, 517.0f, 1234.5f}, {0.8f, 1.2f, 0.5f, 0.3f},
                                                  wobblingExternal},
         fed, 4096, true},
        {"a modulation of 3 and 30 kHz wrap", {{30000.0f, -30000.0f, 47999.0f, 100.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                               unitExternal},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3.0f, -3.0f, 30.0f, -1e12f}, 2048, false},
        {"a 12-value matrix, the rest 0", {{110.0f, 220.0f, 330.0f, 440.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, unitExternal},
         {0.5f, 0.25f, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0.75f}, 2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A tolerance in place of equality, but held over the whole run: an error that grew
        // through the feedback would pass it.
        EXPECT_LE(runBank(c.inputs, c.matrix, c.frames, nullptr, c.viaMessages), 1e-6f);
    }
}

TEST(PhasemodOscillatorBankProcessorTest, AZeroMatrixGivesIndependentSinesAndASumOfTwoInvertsThem)
{
    const BankInputs plain{{110.0f, 220.0f, 330.0f, 440.0f}, {0.3f, 2.0f, 0.0f, 5.0f}, unitExternal};
    const BankInputs unitLevels{{110.0f, 220.0f, 330.0f, 440.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, unitExternal};
    std::vector<std::vector<float>> a;
    std::vector<std::vector<float>> b;
    std::vector<std::vector<float>> inverted;
    // The levels differ between the first two runs, yet they act through feedback times a zero
    // matrix, so the outputs must be equal.
    runBank(plain, std::vector<float>(20, 0.0f), 1024, &a);
    runBank(unitLevels, std::vector<float>(20, 0.0f), 1024, &b);
    std::vector<float> two(20, 0.0f);
    for (int m = 0; m < 4; ++m) {
        // Entries 16 to 19 are the external row. A signal of 1 times 2 gives two quarter cycles,
        // half a cycle, at each operator.
        two[static_cast<std::size_t>(16 + m)] = 2.0f;
    }
    runBank(unitLevels, two, 1024, &inverted);
    const float k = static_cast<float>((1.0 / RATE) * 4294967296.0);
    for (std::uint32_t m = 0; m < 4; ++m) {
        EXPECT_EQ(a[m], b[m]) << "levels change nothing without a matrix";
        const auto step = static_cast<std::uint32_t>(static_cast<std::int64_t>(k * plain.frequency[m]));
        EXPECT_EQ(a[m][0], modelBasic(step)) << "the first sample carries one increment";
        for (std::size_t frame = 0; frame < a[m].size(); ++frame) {
            // One more than the frame, because the bank steps before it reads. The tolerance of
            // 0.06 fits the basic parabola, which strays further from a sine than the refined one.
            const double cycle = static_cast<double>(step) * static_cast<double>(frame + 1) / 4294967296.0;
            ASSERT_NEAR(a[m][frame], std::sin(2.0 * std::numbers::pi * cycle), 0.06) << frame;
            ASSERT_NEAR(inverted[m][frame], -a[m][frame], 1e-6) << frame;
        }
    }
}

TEST(PhasemodOscillatorBankProcessorTest, RowMessagesReplaceOnlyRowsZeroToFour)
{
    BankRig rig({MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {MONO, MONO, MONO, MONO});
    const std::vector<float> start(20, 0.5f);
    rig.processor->setMatrix(start.data(), start.size());
    const auto send = [&](std::int32_t row, float value, std::uint32_t id = 0) {
        engine::Arguments arguments;
        arguments.addInt32(row);
        for (int column = 0; column < 4; ++column) {
            // The four values differ by column, so a row stored in the wrong order would show.
            arguments.addFloat(value + static_cast<float>(column));
        }
        rig.processor->handleMessage(id, &arguments);
    };
    // Rows on either side of 0 to 4 and an unknown message id must leave the matrix as it was.
    send(5, 9.0f);
    send(-1, 9.0f);
    send(2, 9.0f, 1);
    for (std::uint32_t row = 0; row < 5; ++row) {
        for (std::uint32_t column = 0; column < 4; ++column) {
            EXPECT_EQ(rig.processor->getMatrix(row, column), 0.5f) << row << " " << column;
        }
    }
    send(4, 1.0f);
    send(0, -2.0f);
    EXPECT_EQ(rig.processor->getMatrix(4, 0), 1.0f);
    EXPECT_EQ(rig.processor->getMatrix(4, 3), 4.0f);
    EXPECT_EQ(rig.processor->getMatrix(0, 1), -1.0f);
    EXPECT_EQ(rig.processor->getMatrix(1, 1), 0.5f);
    // A row index with one of its four floats, and then no arguments at all: neither may change a
    // value, not even the one that was given.
    engine::Arguments shortRow;
    shortRow.addInt32(1);
    shortRow.addFloat(7.0f);
    rig.processor->handleMessage(0, &shortRow);
    rig.processor->handleMessage(0, nullptr);
    EXPECT_EQ(rig.processor->getMatrix(1, 0), 0.5f);

    // Twelve values fill rows 0 to 2 and clear the rest: row 3 held 0.5 and the last entry of row
    // 4 held 4 until now.
    const std::vector<float> twelve(12, 3.0f);
    rig.processor->setMatrix(twelve.data(), twelve.size());
    EXPECT_EQ(rig.processor->getMatrix(2, 3), 3.0f);
    EXPECT_EQ(rig.processor->getMatrix(3, 0), 0.0f);
    EXPECT_EQ(rig.processor->getMatrix(4, 3), 0.0f);
}

} // namespace
} // namespace kst::common_atoms
