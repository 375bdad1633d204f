// engine/dsp/internal/FilterKernels.h — the bodies of the recursive filter kernels (the ladder and the half-rate
// allpass chains), written once as templates over lane operations, as in Kernels.h, which includes this. The
// recurrences run across frames one at a time and across channels in the lanes: 8 and 4 channels in the
// unit's vectors, 1 and 2 in scalar lanes, so each channel count rounds exactly as every other. Internal
// linkage throughout.
#pragma once

#include "engine/dsp/VectorKernels.h"

#include "platform/ipp/simd/Scalar.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace engine::kernels {
namespace {

/// The lanes that hold CHANNELS channels: the unit's vectors of 8 and 4, scalar lanes below that.
template <class Floats8, class Floats4, std::uint32_t CHANNELS>
using ChannelLanes =
    std::conditional_t<CHANNELS == 8, Floats8,
                       std::conditional_t<CHANNELS == 4, Floats4, ipp::simd::scalar::Floats<CHANNELS>>>;

// x − x³ / 3456 after clamping to ±12: the ladder's soft saturation.
constexpr float LADDER_LIMIT = 12.0f;
constexpr float LADDER_SHAPE = 0.00028935185f;
// A stage stops moving once g·(x − s) falls below the smallest normal float, which flush-to-zero makes 0, so
// a silent filter would hold its last tiny values for good; below this (about −375 dB) they are let go.
constexpr float LADDER_NEGLIGIBLE = 5.42101086e-20f;   // 2^−64

template <class V, std::uint32_t CHANNELS>
void filterLadderFrames(const LadderRun& run, float* state, std::uint32_t frames) noexcept
{
    const auto at = [](const float* values, std::size_t stride, std::size_t frame) {
        return V::broadcast(values[frame * stride]);
    };
    V s1 = V::load(state);
    V s2 = V::load(state + LADDER_STATE_ROW);
    V s3 = V::load(state + 2 * LADDER_STATE_ROW);
    V s4 = V::load(state + 3 * LADDER_STATE_ROW);
    V p4 = V::load(state + 4 * LADDER_STATE_ROW);
    const V limit = V::broadcast(LADDER_LIMIT);
    const V lowest = V::broadcast(-LADDER_LIMIT);
    const V shape = V::broadcast(LADDER_SHAPE);
    // A local copy, so that the stores to the output are not taken for stores to the run's fields.
    const LadderRun local = run;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const V g = at(local.g, local.gStride, frame);
        V x = sub(mul(at(local.a, local.aStride, frame), V::load(local.input + frame * local.inputStride)),
                  mul(at(local.k, local.kStride, frame), add(s4, p4)));
        x = max(lowest, min(limit, x));
        x = sub(x, mul(mul(mul(x, x), x), shape));
        p4 = s4;
        s1 = add(s1, mul(g, sub(x, s1)));
        s2 = add(s2, mul(g, sub(s1, s2)));
        s3 = add(s3, mul(g, sub(s2, s3)));
        s4 = add(s4, mul(g, sub(s3, s4)));
        V out = mul(at(local.mix[0], local.mixStride[0], frame), x);
        out = add(out, mul(at(local.mix[1], local.mixStride[1], frame), s1));
        out = add(out, mul(at(local.mix[2], local.mixStride[2], frame), s2));
        out = add(out, mul(at(local.mix[3], local.mixStride[3], frame), s3));
        out = add(out, mul(at(local.mix[4], local.mixStride[4], frame), s4));
        store(local.output + frame * CHANNELS, out);
    }
    store(state, s1);
    store(state + LADDER_STATE_ROW, s2);
    store(state + 2 * LADDER_STATE_ROW, s3);
    store(state + 3 * LADDER_STATE_ROW, s4);
    store(state + 4 * LADDER_STATE_ROW, p4);
    for (std::size_t i = 0; i < 5 * LADDER_STATE_ROW; ++i) {
        state[i] = state[i] < LADDER_NEGLIGIBLE && state[i] > -LADDER_NEGLIGIBLE ? 0.0f : state[i];
    }
}

template <class Floats8, class Floats4>
void filterLadderOf(const LadderRun& run, float* state, std::uint32_t channels, std::uint32_t frames) noexcept
{
    switch (channels) {
    case 1:
        return filterLadderFrames<ChannelLanes<Floats8, Floats4, 1>, 1>(run, state, frames);
    case 2:
        return filterLadderFrames<ChannelLanes<Floats8, Floats4, 2>, 2>(run, state, frames);
    case 4:
        return filterLadderFrames<Floats4, 4>(run, state, frames);
    default:
        return filterLadderFrames<Floats8, 8>(run, state, frames);
    }
}

// Half-rate allpass chains: lanes 0 and 1 run chain A, lanes 2 and 3 chain B; each section is y1, its
// coefficients and x1, four floats each.
template <class V>
V passSections(V v, float* sections, std::uint32_t sectionCount)
{
    for (std::uint32_t j = 0; j < sectionCount; ++j) {
        float* section = sections + j * HALFRATE_SECTION_FLOATS;
        const V y1 = V::load(section);
        const V y = fmadd(V::load(section + 4), sub(v, y1), V::load(section + 8));
        store(section, y);
        store(section + 8, v);
        v = y;
    }
    return v;
}

template <class V>
V lanesOf(float a, float b, float c, float d)
{
    alignas(16) const float values[4] = {a, b, c, d};
    return V::load(values);
}

// A mono run reads its one channel where a pair reads its right channel.
template <class Floats4>
void decimateHalfrateOf(const HalfrateRun& run, float* sections, std::uint32_t sectionCount,
                        float* previous) noexcept
{
    const std::size_t right = run.pair ? 1 : 0;
    alignas(16) float lanes[4];
    float earlierLeft = previous[2];
    float earlierRight = previous[3];
    for (std::size_t i = 0; i < run.frames; ++i) {
        const float* even = run.input + 2 * i * run.inputStride;
        const float* odd = even + run.inputStride;
        const Floats4 v = lanesOf<Floats4>(even[0], even[right], earlierLeft, earlierRight);
        earlierLeft = odd[0];
        earlierRight = odd[right];
        store(lanes, passSections(v, sections, sectionCount));
        float* out = run.output + i * run.outputStride;
        out[0] = 0.5f * (lanes[0] + lanes[2]);
        if (run.pair) {
            out[1] = 0.5f * (lanes[1] + lanes[3]);
        }
    }
    previous[2] = earlierLeft;
    previous[3] = earlierRight;
}

template <class Floats4>
void interpolateHalfrateOf(const HalfrateRun& run, float* sections, std::uint32_t sectionCount) noexcept
{
    const std::size_t right = run.pair ? 1 : 0;
    alignas(16) float lanes[4];
    for (std::size_t i = 0; i < run.frames; ++i) {
        const float* in = run.input + i * run.inputStride;
        store(lanes, passSections(lanesOf<Floats4>(in[0], in[right], in[0], in[right]), sections, sectionCount));
        float* even = run.output + 2 * i * run.outputStride;
        float* odd = even + run.outputStride;
        even[0] = lanes[0];
        odd[0] = lanes[2];
        if (run.pair) {
            even[1] = lanes[1];
            odd[1] = lanes[3];
        }
    }
}

// The taps, each repeated across the CHANNELS channels of its frame, times the amplitude (rounded), added to the
// frames: 16 × CHANNELS floats in whole vectors of 8.
template <class V, int CHANNELS>
void addImpulseFrames(float* target, const float* taps, float amplitude) noexcept
{
    constexpr int TAPS_PER_VECTOR = 8 / CHANNELS;
    const V scale = V::broadcast(amplitude);
    for (int i = 0; i < 2 * CHANNELS; ++i) {
        V spread;
        if constexpr (CHANNELS == 1) {
            spread = V::load(taps + 8 * i);
        } else {
            spread = V::template loadWidened<CHANNELS>(taps + i * TAPS_PER_VECTOR);
        }
        float* frames = target + 8 * i;
        storeUnaligned(frames, add(V::loadUnaligned(frames), mul(scale, spread)));
    }
}

template <class Floats8>
void addImpulseOf(float* target, const float* taps, float amplitude, std::uint32_t channels) noexcept
{
    switch (channels) {
    case 1: return addImpulseFrames<Floats8, 1>(target, taps, amplitude);
    case 2: return addImpulseFrames<Floats8, 2>(target, taps, amplitude);
    case 4: return addImpulseFrames<Floats8, 4>(target, taps, amplitude);
    default: return addImpulseFrames<Floats8, 8>(target, taps, amplitude);
    }
}

} // namespace
} // namespace engine::kernels
