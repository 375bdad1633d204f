// engine/dsp/internal/PartialOscillatorKernel.h — the body of the spectral wavetable oscillator's blocks
// (PartialOscillatorKernels.h) over the 8-lane operations of Avx2.h or Scalar.h (included first by the unit that
// builds a row of them), and the row of the twelve members of one partial count and sine. The lanes are eight
// consecutive partials; each lane keeps its own share of the channel sums, added once per evaluation in a fixed
// order. Roundings: every product and sum rounds on its own except the fused forms written as fmadd, which the
// scalar build rounds once too. Internal linkage, so the AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include <cmath>
#include <cstdint>

namespace engine::kernels {

extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_256;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_256;

namespace {

/// 1/8 … 1/2, 1, 2 … 8.
constexpr float PARTIAL_RATIOS[15] = {1.0f / 8.0f, 1.0f / 7.0f, 1.0f / 6.0f, 1.0f / 5.0f, 1.0f / 4.0f,
                                      1.0f / 3.0f, 1.0f / 2.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
constexpr float PARTIAL_LANES[8] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
/// The mean's factor of a group of 1 to 4 frames; a group cut short by the block's end takes the frames it has.
constexpr float GROUP_MEANS[5] = {0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 0.25f};
constexpr double MIDDLE_C = 261.6255653;
constexpr std::uint32_t MAX_PARTIALS = 512;

/// The parabolic sine: v = x − 0.25, r its nearest integer (halves away from zero; a magnitude
/// of 2^24 or more is its own), t = 0.5 − |2 (v − r)|, 4 t (1 − |t|).
struct ParabolicSine {
    template <class V>
    static V of(V x) noexcept
    {
        using I = typename V::Ints;
        const I magnitude = I::broadcast(0x7FFFFFFF);
        const I sign = I::broadcast(static_cast<std::int32_t>(0x80000000u));
        const V v = sub(x, V::broadcast(0.25f));
        const V size = floatsOf(bitAnd(bitsOf(v), magnitude));
        // size − whole is exact, and 0 from 2^24 on, where whole is size itself.
        const V whole = floor(size);
        const V below = greaterThan(V::broadcast(0.5f), sub(size, whole));
        const V rounded = select(below, whole, add(whole, V::broadcast(1.0f)));
        const V r = floatsOf(bitOr(bitsOf(rounded), bitAnd(bitsOf(v), sign)));
        const V d = sub(v, r);
        const V t = sub(V::broadcast(0.5f), floatsOf(bitAnd(bitsOf(add(d, d)), magnitude)));
        const V oneLessSize = sub(V::broadcast(1.0f), floatsOf(bitAnd(bitsOf(t), magnitude)));
        return mul(mul(V::broadcast(4.0f), t), oneLessSize);
    }
};

template <class T>
constexpr T clampedTo(T value, T low, T high) noexcept
{
    return value < low ? low : value > high ? high : value;
}

[[maybe_unused]] inline float partialInputAt(const PartialInput& input, std::uint32_t frame, std::uint32_t channel) noexcept
{
    const std::uint32_t index = (frame >> input.shift) < input.last ? (frame >> input.shift) : input.last;
    return input.samples[static_cast<std::size_t>(index) * input.stride + (channel != 0 ? input.second : 0)];
}

/// The mean of channel's samples of frames first to first + count − 1, summed in frame order.
[[maybe_unused]] inline float partialGroupMean(const PartialInput& input, std::uint32_t first, std::uint32_t count,
                              std::uint32_t channel) noexcept
{
    float sum = partialInputAt(input, first, channel);
    for (std::uint32_t frame = 1; frame < count; ++frame) {
        sum = sum + partialInputAt(input, first + frame, channel);
    }
    return sum * GROUP_MEANS[count];
}

/// ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7)).
[[maybe_unused]] inline float partialLaneSum(const float* s) noexcept
{
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

/// What one evaluation of one channel reads: its frequency, its rows and weights, its modulation.
struct PartialChannel {
    float frequency;
    float weight;
    float modulation;
    const float* magnitudes0;
    const float* magnitudes1;
    const float* phases0;
    const float* phases1;
};

template <class V, class Sine, std::uint32_t N, bool PHASE_INTERPOLATION, bool PM_SCALING, std::uint32_t STRIDE>
void partialBankBlock(const PartialBankBlock& block, PartialBankState& state) noexcept
{
    static_assert(N % 8 == 0 && N <= MAX_PARTIALS, "eight partials a pass, at most 512");
    AudioBuffer* output = block.output;
    if (output == nullptr) {
        return;
    }
    float* out = output->getSamples();
    if (state.magnitudes == nullptr || state.frames < 1 || state.rowStride < N || output->getChannelCount() != 2 ||
        (PHASE_INTERPOLATION && state.phaseRows == nullptr)) {
        output->setStride(0);
        for (std::uint32_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            out[k] = 0.0f;
        }
        return;
    }
    output->setStride(2);
    const std::uint32_t capacity = output->getCapacity() > 0 ? static_cast<std::uint32_t>(output->getCapacity()) : 0;
    std::uint32_t frames = block.contextFrames * (state.moduleOversampling ? 4u : 1u);
    frames = frames < capacity ? frames : capacity;
    if (frames == 0) {
        return;
    }

    const double ratio = static_cast<double>(block.numerator) / static_cast<double>(block.denominator);
    const float octaveShift = block.transpose / 12.0f;
    const float bankA = block.bankAScale * PARTIAL_RATIOS[clampedTo(block.bankARatio, 0, 14)];
    const float bankB = block.bankBScale * PARTIAL_RATIOS[clampedTo(block.bankBRatio, 0, 14)];
    const double offsets[2] = {static_cast<double>(block.frequencyOffset),
                               static_cast<double>(block.frequencyOffset) * (block.offsetMirror ? -1.0 : 1.0)};
    float powers[8];
    powers[0] = 1.0f;
    for (std::uint32_t j = 1; j < 8; ++j) {
        powers[j] = powers[j - 1] * block.stretch;
    }
    const float eighth = block.stretch * powers[7];
    // An evaluation spans STRIDE output frames, each a quarter of the context's period when oversampled and the
    // whole period when not.
    float step = static_cast<float>(block.samplePeriod);
    if constexpr (STRIDE == 2) {
        step = step * 0.5f;
    } else if constexpr (STRIDE == 1) {
        step = step * 0.25f;
    }
    if (!state.moduleOversampling) {
        step = step * 4.0f;
    }
    constexpr float OUTPUT_SCALE = STRIDE == 4 ? 1.0f : STRIDE == 2 ? 0.5f : 0.25f;

    const V zero = V::broadcast(0.0f);
    const V one = V::broadcast(1.0f);
    const V two = V::broadcast(2.0f);
    const V half = V::broadcast(0.5f);
    const V eight = V::broadcast(8.0f);
    const V lanes = V::loadUnaligned(PARTIAL_LANES);
    const V firstPowers = V::loadUnaligned(powers);
    const V eighthPower = V::broadcast(eighth);
    const V factorA = V::broadcast(bankA);
    const V factorB = V::broadcast(bankB);
    const V spread = V::broadcast(block.bankSpread);
    const V stepOf = V::broadcast(step);
    const std::int32_t lastRow = state.frames - 1;
    const float rows = static_cast<float>(lastRow);

    for (std::uint32_t i = 0; i < frames; i += STRIDE) {
        const std::uint32_t present = frames - i < STRIDE ? frames - i : STRIDE;
        PartialChannel channels[2];
        for (std::uint32_t c = 0; c < 2; ++c) {
            float position = partialGroupMean(block.position, i, present, c);
            position = position > 0.0f ? position : 0.0f;
            position = position >= 1.0f ? 1.0f : position;
            float octaves = partialGroupMean(block.pitch, i, present, c) * 10.0f;
            octaves = octaves > -12.0f ? octaves : -12.0f;
            octaves = octaves < 12.0f ? octaves : 12.0f;
            const double base = std::exp2(static_cast<double>(octaves + octaveShift)) * MIDDLE_C;
            const float x = position * rows;
            const auto row = static_cast<std::int32_t>(std::floor(x));
            const std::size_t row0 = static_cast<std::size_t>(clampedTo(row, 0, lastRow)) * state.rowStride;
            const std::size_t row1 = static_cast<std::size_t>(clampedTo(row + 1, 0, lastRow)) * state.rowStride;
            channels[c].frequency = static_cast<float>(std::fma(base, ratio, offsets[c]));
            channels[c].weight = x - static_cast<float>(row);
            channels[c].modulation = partialGroupMean(block.modulation, i, present, c);
            channels[c].magnitudes0 = state.magnitudes + row0;
            channels[c].magnitudes1 = state.magnitudes + row1;
            channels[c].phases0 = PHASE_INTERPOLATION ? state.phaseRows + row0 : nullptr;
            channels[c].phases1 = PHASE_INTERPOLATION ? state.phaseRows + row1 : nullptr;
        }

        const V weight[2] = {V::broadcast(channels[0].weight), V::broadcast(channels[1].weight)};
        const V rest[2] = {V::broadcast(1.0f - channels[0].weight), V::broadcast(1.0f - channels[1].weight)};
        const V modulation[2] = {V::broadcast(channels[0].modulation), V::broadcast(channels[1].modulation)};
        const V frequency[2] = {V::broadcast(channels[0].frequency), V::broadcast(channels[1].frequency)};
        V sums[2] = {zero, zero};
        V k = lanes;
        V power = firstPowers;
        for (std::uint32_t first = 0; first < N; first += 8) {
            const V bank = V::loadUnaligned(state.bankTable + first);
            const V low = greaterThan(two, k);
            const V factor = select(greaterThan(one, bank), factorB, factorA);
            const V h = select(low, one, mul(power, factor));
            V magnitude[2];
            for (std::uint32_t c = 0; c < 2; ++c) {
                magnitude[c] = fmadd(V::loadUnaligned(channels[c].magnitudes0 + first), rest[c],
                                     mul(weight[c], V::loadUnaligned(channels[c].magnitudes1 + first)));
            }
            const V inA = mul(bank, magnitude[0]);
            const V inB = mul(sub(one, bank), magnitude[1]);
            const V mid = add(inA, inB);
            const V side = mul(spread, sub(inA, inB));
            const V amplitude[2] = {add(mid, side), sub(mid, side)};
            for (std::uint32_t c = 0; c < 2; ++c) {
                V theta;
                if constexpr (PHASE_INTERPOLATION) {
                    const V stored = fmadd(V::loadUnaligned(channels[c].phases0 + first), rest[c],
                                           mul(weight[c], V::loadUnaligned(channels[c].phases1 + first)));
                    theta = PM_SCALING ? fmadd(k, modulation[c], stored) : add(stored, modulation[c]);
                } else {
                    theta = PM_SCALING ? mul(k, modulation[c]) : modulation[c];
                }
                float* phases = state.phases[c] + first;
                const V accumulated = V::loadUnaligned(phases);
                const V argument = add(accumulated, theta);
                const V sine = Sine::of(sub(argument, floor(argument)));
                V increment = mul(mul(mul(k, frequency[c]), h), stepOf);
                increment = min(max(increment, zero), two);
                sums[c] = fmadd(select(greaterThan(half, increment), amplitude[c], zero), sine, sums[c]);
                const V advanced = add(accumulated, increment);
                storeUnaligned(phases, sub(advanced, floor(advanced)));
            }
            k = add(k, eight);
            power = mul(power, eighthPower);
        }

        float laneSums[2][8];
        storeUnaligned(laneSums[0], sums[0]);
        storeUnaligned(laneSums[1], sums[1]);
        float* frame = out + 2 * static_cast<std::size_t>(i);
        for (std::uint32_t j = 1; j < present; ++j) {
            frame[2 * j] = 0.0f;
            frame[2 * j + 1] = 0.0f;
        }
        frame[0] = partialLaneSum(laneSums[0]) * OUTPUT_SCALE;
        frame[1] = partialLaneSum(laneSums[1]) * OUTPUT_SCALE;

        // After the group's output: a rise on either channel restarts both for the next group.
        const bool high[2] = {partialInputAt(block.reset, i, 0) > 0.5f, partialInputAt(block.reset, i, 1) > 0.5f};
        if ((high[0] && !state.lastReset[0]) || (high[1] && !state.lastReset[1])) {
            const std::uint32_t cleared = state.resetPartials < MAX_PARTIALS ? state.resetPartials : MAX_PARTIALS;
            for (std::uint32_t partial = 0; partial < cleared; ++partial) {
                state.phases[0][partial] = 0.0f;
                state.phases[1][partial] = 0.0f;
            }
        }
        state.lastReset[0] = high[0];
        state.lastReset[1] = high[1];
    }
}

template <class V, class Sine, std::uint32_t N>
constexpr PartialBankRow makePartialBankRow() noexcept
{
    return {{{{&partialBankBlock<V, Sine, N, false, false, 4>, &partialBankBlock<V, Sine, N, false, false, 2>,
               &partialBankBlock<V, Sine, N, false, false, 1>},
              {&partialBankBlock<V, Sine, N, false, true, 4>, &partialBankBlock<V, Sine, N, false, true, 2>,
               &partialBankBlock<V, Sine, N, false, true, 1>}},
             {{&partialBankBlock<V, Sine, N, true, false, 4>, &partialBankBlock<V, Sine, N, true, false, 2>,
               &partialBankBlock<V, Sine, N, true, false, 1>},
              {&partialBankBlock<V, Sine, N, true, true, 4>, &partialBankBlock<V, Sine, N, true, true, 2>,
               &partialBankBlock<V, Sine, N, true, true, 1>}}}};
}

} // namespace
} // namespace engine::kernels
