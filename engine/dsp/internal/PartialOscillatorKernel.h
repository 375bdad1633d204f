// engine/dsp/internal/PartialOscillatorKernel.h — the body of the spectral wavetable oscillator's blocks
// (PartialOscillatorKernels.h) over the 8-lane operations of Avx2.h or Scalar.h (included first by the unit that
// builds a row of them), and the row of the twelve members of one partial count and sine. The lanes are eight
// consecutive partials; each lane keeps its own share of the channel sums, added once per evaluation in a fixed
// order. Roundings: every product and sum rounds on its own except the fused forms written as fmadd, which the
// scalar build rounds once too. Internal linkage, so the AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/PartialOscillatorKernels.h"
#include "engine/dsp/internal/PartialOscillatorControls.h"

#include <bit>

#include <cstdint>

namespace engine::kernels {

extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_16;
extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_32;
extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_64;
extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_128;
extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_256;
extern const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_512;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_16;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_32;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_64;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_128;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_256;
extern const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_512;
extern const PartialSines AVX2_HIGH_QUALITY_SINES;
extern const PartialSines SCALAR_HIGH_QUALITY_SINES;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_16;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_32;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_64;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_128;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_256;
extern const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_512;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_16;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_32;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_64;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_128;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_256;
extern const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_512;

namespace {

constexpr float PARTIAL_LANES[8] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
constexpr std::uint32_t MAX_PARTIALS = 512;
/// The largest float below 1: a weight above it is at least 1 (bank A), and NaN is not (bank B).
constexpr float BELOW_ONE = std::bit_cast<float>(0x3F7FFFFFu);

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

/// The high-quality sine: y = x − 0.25, n its nearest integer (halves away from zero: r = ⌈|y|⌉, one less where
/// |y| < r − 0.5, y's sign), t = 0.5 − |2 (y − n)|, a triangle with sin(π t) = sin(2π x), and the odd polynomial
/// t (c0 + c1 t² + c2 t⁴ + c3 t⁶) in Horner form, three fused steps. Within 1.46e−5 of sin 2πx on [0, 1], at
/// most 1.0000144 at its peaks; no table, call, division or branch.
struct HighQualitySine {
    template <class V>
    static V of(V x) noexcept
    {
        using I = typename V::Ints;
        const I magnitude = I::broadcast(0x7FFFFFFF);
        const I sign = I::broadcast(static_cast<std::int32_t>(0x80000000u));
        const V half = V::broadcast(std::bit_cast<float>(0x3F000000u));
        const V y = add(x, V::broadcast(std::bit_cast<float>(0xBE800000u)));
        const V size = floatsOf(bitAnd(bitsOf(y), magnitude));
        const V up = ceil(size);
        const V lower = greaterThan(sub(up, half), size);
        const V rounded = select(lower, sub(up, V::broadcast(1.0f)), up);
        const V n = floatsOf(bitOr(bitsOf(rounded), bitAnd(bitsOf(y), sign)));
        const V d = sub(y, n);
        const V t = sub(half, floatsOf(bitAnd(bitsOf(add(d, d)), magnitude)));
        const V u = mul(t, t);
        V p = fmadd(V::broadcast(std::bit_cast<float>(0xBF0C63C1u)), u,
                    V::broadcast(std::bit_cast<float>(0x4022829Cu)));
        p = fmadd(p, u, V::broadcast(std::bit_cast<float>(0xC0A55650u)));
        p = fmadd(p, u, V::broadcast(std::bit_cast<float>(0x40490FDBu)));
        return mul(t, p);
    }
};

/// ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7)).
[[maybe_unused]] inline float partialLaneSum(const float* s) noexcept
{
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

/// The frequency multipliers of a group: 1 for partials 0 and 1, else the stretch's power times the factor of
/// the partial's bank.
template <class V>
V partialMultipliers(V h, V bank, V powers, const PartialBlockLanes<V>& lanes) noexcept
{
    const V factor = select(greaterThan(bank, V::broadcast(BELOW_ONE)), lanes.factorA, lanes.factorB);
    return select(greaterThan(h, V::broadcast(1.0f)), mul(powers, factor), V::broadcast(1.0f));
}

template <class V, class Sine, std::uint32_t N, bool PHASE_INTERPOLATION, bool PM_SCALING, std::uint32_t STRIDE>
void partialBankBlock(const PartialBankBlock& block, PartialBankState& state) noexcept
{
    static_assert(N % 8 == 0 && N <= MAX_PARTIALS, "eight partials a pass, at most 512");
    constexpr std::uint32_t GROUPS = N / 8;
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

    const PartialBlockValues values = partialBlockValues(block, STRIDE, state.moduleOversampling);
    const PartialBlockLanes<V> lanes = PartialBlockLanes<V>::of(values);
    constexpr float OUTPUT_SCALE = STRIDE == 4 ? 1.0f : STRIDE == 2 ? 0.5f : 0.25f;
    const V zero = V::broadcast(0.0f);
    const V one = V::broadcast(1.0f);
    const V two = V::broadcast(2.0f);
    const V half = V::broadcast(0.5f);
    const V eight = V::broadcast(8.0f);
    const V firstLanes = V::loadUnaligned(PARTIAL_LANES);

    // Sixteen partials are two groups whose multipliers the block fixes: the bank table does not change within it.
    V fixedMultipliers[GROUPS == 2 ? 2 : 1];
    if constexpr (GROUPS == 2) {
        fixedMultipliers[0] =
            partialMultipliers(firstLanes, V::loadUnaligned(state.bankTable), lanes.powers, lanes);
        fixedMultipliers[1] = partialMultipliers(add(firstLanes, eight), V::loadUnaligned(state.bankTable + 8),
                                                 mul(lanes.powers, lanes.eighthPower), lanes);
    }

    for (std::uint32_t i = 0; i < frames; i += STRIDE) {
        const std::uint32_t present = frames - i < STRIDE ? frames - i : STRIDE;
        const PartialChannel channels[2] = {
            partialChannelOf<PHASE_INTERPOLATION>(block, state, values, i, present, 0),
            partialChannelOf<PHASE_INTERPOLATION>(block, state, values, i, present, 1)};

        const V weight[2] = {V::broadcast(channels[0].weight), V::broadcast(channels[1].weight)};
        const V rest[2] = {V::broadcast(1.0f - channels[0].weight), V::broadcast(1.0f - channels[1].weight)};
        const V modulation[2] = {V::broadcast(channels[0].modulation), V::broadcast(channels[1].modulation)};
        const V frequency[2] = {V::broadcast(channels[0].frequency), V::broadcast(channels[1].frequency)};
        V sums[2] = {zero, zero};
        V h = firstLanes;
        V powers = lanes.powers;
#pragma GCC unroll 2
        for (std::uint32_t group = 0; group < GROUPS; ++group) {
            const std::uint32_t first = 8 * group;
            const V bank = V::loadUnaligned(state.bankTable + first);
            V multipliers;
            if constexpr (GROUPS == 2) {
                multipliers = fixedMultipliers[group];
            } else {
                multipliers = partialMultipliers(h, bank, powers, lanes);
            }
            V magnitude[2];
            for (std::uint32_t c = 0; c < 2; ++c) {
                magnitude[c] = fmadd(rest[c], V::loadUnaligned(channels[c].magnitudes0 + first),
                                     mul(weight[c], V::loadUnaligned(channels[c].magnitudes1 + first)));
            }
            const V inA = mul(bank, magnitude[0]);
            const V inB = mul(sub(one, bank), magnitude[1]);
            const V mid = add(inA, inB);
            const V side = mul(sub(inA, inB), lanes.spread);
            const V amplitude[2] = {add(mid, side), sub(mid, side)};
            for (std::uint32_t c = 0; c < 2; ++c) {
                V increment = mul(lanes.increment, mul(mul(h, frequency[c]), multipliers));
                increment = min(two, max(increment, zero));
                const V gated = select(greaterThan(half, increment), amplitude[c], zero);
                V theta;
                if constexpr (PHASE_INTERPOLATION) {
                    const V stored = fmadd(rest[c], V::loadUnaligned(channels[c].phases0 + first),
                                           mul(weight[c], V::loadUnaligned(channels[c].phases1 + first)));
                    theta = PM_SCALING ? fmadd(h, modulation[c], stored) : add(stored, modulation[c]);
                } else {
                    theta = PM_SCALING ? mul(h, modulation[c]) : modulation[c];
                }
                float* phases = state.phases[c] + first;
                const V running = V::loadUnaligned(phases);
                const V argument = add(running, theta);
                const V sine = Sine::of(sub(argument, floor(argument)));
                sums[c] = fmadd(gated, sine, sums[c]);
                const V advanced = add(increment, running);
                storeUnaligned(phases, sub(advanced, floor(advanced)));
            }
            h = add(h, eight);
            powers = mul(powers, lanes.eighthPower);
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

        // After the evaluation's output: a rise on either channel restarts both for the next one.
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
