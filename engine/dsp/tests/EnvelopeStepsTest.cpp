// The analog envelope's control steps on both kernel builds against the whole step written out (all three
// stages, each clamped, summed by fused multiply-adds): the kernel moves one stage alone where it can, and must
// give the same bits everywhere, also where the level leaves 0 to 1.5 (a rate above 1 overshoots) and where a
// rate is infinite or NaN; with inputs per step, rates constant (stride 0) and everything constant.
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace engine {
namespace {

using tests::KernelPathTest;

constexpr float ON = 1.5f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

struct Inputs {
    std::vector<float> attack;
    std::vector<float> decay;
    std::vector<float> release;
    std::vector<float> sustain;
    std::vector<float> gate;
};

struct Outcome {
    std::vector<float> out;
    std::vector<float> level;
    EnvelopeState state;
};

Outcome wholeSteps(const Inputs& inputs, EnvelopeState state)
{
    const std::size_t steps = inputs.gate.size();
    Outcome outcome{std::vector<float>(4 * steps), std::vector<float>(steps), state};
    float y = state.level;
    float p = state.previousLevel;
    float q = state.previousOutput;
    bool decaying = state.decaying;
    for (std::size_t k = 0; k < steps; ++k) {
        const bool gateOn = inputs.gate[k] == ON;
        decaying = gateOn && (decaying || p > 1.0f);
        const float targetA = gateOn && !decaying ? ON : 0.0f;
        const float targetD = decaying ? inputs.sustain[k] : ON;
        const float targetR = gateOn ? ON : 0.0f;
        float e = std::min(targetD - y, 0.0f) * inputs.decay[k];
        e = std::fma(std::max(targetA - y, 0.0f), inputs.attack[k], e);
        e = std::fma(std::min(targetR - y, 0.0f), inputs.release[k], e);
        p = y;
        y = y + e;
        outcome.out[4 * k] = 0.75f * q + 0.25f * y;
        outcome.out[4 * k + 1] = 0.5f * q + 0.5f * y;
        outcome.out[4 * k + 2] = 0.25f * q + 0.75f * y;
        outcome.out[4 * k + 3] = y;
        q = y;
        outcome.level[k] = decaying ? 1.0f : y;
    }
    outcome.state = {y, p, q, decaying};
    return outcome;
}

/// Rates and sustain read at rateStride (0: their first value), the gate at gateStride.
Outcome kernelSteps(const Inputs& inputs, EnvelopeState state, std::size_t rateStride, std::size_t gateStride)
{
    const std::size_t steps = inputs.gate.size();
    const std::size_t r = rateStride;
    Outcome outcome{std::vector<float>(4 * steps), std::vector<float>(steps), state};
    runEnvelopeSteps({inputs.attack.data(), inputs.decay.data(), inputs.release.data(), inputs.sustain.data(), r, r,
                      r, r, inputs.gate.data(), gateStride, outcome.out.data(), outcome.level.data(),
                      static_cast<std::uint32_t>(steps)},
                     outcome.state);
    return outcome;
}

std::vector<std::uint32_t> bitsOf(const Outcome& outcome)
{
    std::vector<std::uint32_t> bits;
    for (const std::vector<float>* values : {&outcome.out, &outcome.level}) {
        for (const float value : *values) {
            bits.push_back(std::bit_cast<std::uint32_t>(value));
        }
    }
    for (const float value : {outcome.state.level, outcome.state.previousLevel, outcome.state.previousOutput}) {
        bits.push_back(std::bit_cast<std::uint32_t>(value));
    }
    bits.push_back(outcome.state.decaying ? 1u : 0u);
    return bits;
}

/// Gates from a pattern: '1' on, '0' off, one character a step.
std::vector<float> gates(const std::string& pattern)
{
    std::vector<float> values;
    for (const char c : pattern) {
        values.push_back(c == '1' ? ON : 0.0f);
    }
    return values;
}

class EnvelopeStepsTest : public KernelPathTest {};

TEST_P(EnvelopeStepsTest, edgeStatesAndRatesGiveTheBitsOfTheWholeStep)
{
    const struct {
        const char* name;
        EnvelopeState start;
        float attack;
        float decay;
        float release;
        float sustain;
        const char* gate;
    } rows[] = {
        {"a whole envelope", {0.0f, 0.0f, 0.0f, false}, 0.05f, 0.02f, 0.03f, 0.25f, "1111111111111111111111110000000000"},
        {"released from the top", {1.5f, 1.5f, 1.5f, false}, 0.05f, 0.02f, 0.03f, 0.25f, "000000"},
        {"attack reaching 1.5", {1.4999f, 1.4f, 1.4f, false}, 1.0f, 0.5f, 0.5f, 0.5f, "1111"},
        {"overshooting rates", {0.0f, 0.0f, 0.0f, false}, 3.0f, 2.5f, 2.2f, 0.8f, "11111111000000001111"},
        {"above 1.5 at the start", {2.0f, 2.0f, 2.0f, true}, 0.1f, 0.1f, 0.1f, 0.5f, "11110000"},
        {"below 0 at the start", {-0.5f, -0.5f, -0.5f, false}, 0.1f, 0.1f, 0.1f, 0.5f, "00001111"},
        {"sustain above the level", {0.2f, 1.2f, 0.2f, true}, 0.1f, 0.1f, 0.1f, 0.9f, "111111"},
        {"zero rates", {0.7f, 0.7f, 0.7f, false}, 0.0f, 0.0f, 0.0f, 0.5f, "110011"},
        {"an infinite release", {0.3f, 0.2f, 0.3f, false}, 0.1f, 0.1f, INF, 0.5f, "111000"},
        {"a NaN decay", {0.3f, 0.2f, 0.3f, false}, 0.1f, NOT_A_NUMBER, 0.1f, 0.5f, "111"},
        {"a NaN sustain", {1.1f, 1.2f, 1.1f, true}, 0.1f, 0.1f, 0.1f, NOT_A_NUMBER, "1100"},
    };
    for (const auto& row : rows) {
        const std::size_t steps = std::string(row.gate).size();
        const Inputs inputs{std::vector<float>(steps, row.attack), std::vector<float>(steps, row.decay),
                            std::vector<float>(steps, row.release), std::vector<float>(steps, row.sustain),
                            gates(row.gate)};
        const std::vector<std::uint32_t> expected = bitsOf(wholeSteps(inputs, row.start));
        EXPECT_EQ(bitsOf(kernelSteps(inputs, row.start, 1, 1)), expected) << row.name << ", per step";
        EXPECT_EQ(bitsOf(kernelSteps(inputs, row.start, 0, 1)), expected) << row.name << ", constant rates";
        // Everything constant: the kernel's other loop, which keeps its inputs in registers.
        Inputs held = inputs;
        std::fill(held.gate.begin(), held.gate.end(), held.gate[0]);
        EXPECT_EQ(bitsOf(kernelSteps(held, row.start, 0, 0)), bitsOf(wholeSteps(held, row.start)))
            << row.name << ", constant";
    }
}

TEST_P(EnvelopeStepsTest, randomInputsPerStepGiveTheBitsOfTheWholeStep)
{
    // Ordinary rates with now and then one that overshoots; a gate that holds for a while, so that every stage
    // gets time to move; in the later runs one rate turns infinite or NaN part way through.
    std::mt19937 random(11);
    const auto rate = [&random] {
        static const float OVERSHOOTING[] = {0.0f, 1.7f, 4.0f};
        return random() % 16 == 0 ? OVERSHOOTING[random() % 3]
                                  : std::uniform_real_distribution<float>(0.0f, 0.3f)(random);
    };
    constexpr std::size_t STEPS = 300;
    for (std::size_t run = 0; run < 8; ++run) {
        Inputs inputs;
        bool gateOn = true;
        for (std::size_t k = 0; k < STEPS; ++k) {
            inputs.attack.push_back(rate());
            inputs.decay.push_back(rate());
            inputs.release.push_back(rate());
            inputs.sustain.push_back(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
            gateOn = random() % 12 == 0 ? !gateOn : gateOn;
            inputs.gate.push_back(gateOn ? ON : 0.0f);
        }
        if (run >= 4) {
            std::vector<float>* rates[] = {&inputs.attack, &inputs.decay, &inputs.release};
            (*rates[run % 3])[150 + 10 * run] = run % 2 == 0 ? INF : NOT_A_NUMBER;
        }
        const EnvelopeState start{0.0f, 0.0f, 0.0f, false};
        EXPECT_EQ(bitsOf(kernelSteps(inputs, start, 1, 1)), bitsOf(wholeSteps(inputs, start))) << "run " << run;
    }
}

ENGINE_INSTANTIATE_KERNEL_PATHS(EnvelopeStepsTest);

} // namespace
} // namespace engine
