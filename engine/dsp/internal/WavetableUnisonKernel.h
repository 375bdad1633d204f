// engine/dsp/internal/WavetableUnisonKernel.h — the body of the unison kernels, written once over the lane
// operations of platform/ipp/simd (Avx2.h or Scalar.h, included first by the unit that builds it). The voice
// count is a template argument, so every per-voice loop has a fixed length and the mix a fixed chain; the reads
// are the eight-lane wavetable read. No fused multiply-add anywhere, so both builds round alike. Internal
// linkage, as in Kernels.h.
#pragma once

#include "engine/dsp/WavetableUnisonKernels.h"
#include "engine/dsp/internal/WavetableKernel.h"
#include "engine/dsp/internal/WavetableUnisonTables.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace engine::kernels {
namespace {

constexpr double UNISON_MIDDLE_C = 261.6255653;
constexpr std::uint32_t UNISON_CONTROL_PERIOD = 32;

/// An input's value at output frame i; defined in each kernel unit, so that no unit built for AVX2 shares it.
inline float unisonInputAt(const WavetableUnisonInput& input, std::uint32_t frame, std::uint32_t baseFrame,
                           std::uint32_t channel) noexcept
{
    const std::uint32_t index = (input.perFrame ? frame : baseFrame) < input.last ? (input.perFrame ? frame : baseFrame)
                                                                                 : input.last;
    return input.samples[std::size_t{index} * input.stride + (channel != 0 ? input.second : 0)];
}

/// x − floor(x), kept below 1 where rounding the difference would give 1 itself.
inline float unisonFraction(float x) noexcept
{
    const float fraction = x - std::floor(x);
    return fraction < 1.0f ? fraction : 0.0f;
}

/// Every voice's increment from the inputs at frame i (the pitch at i, the rest at b).
template <int N>
void computeUnisonIncrements(const WavetableUnisonRun& run, const WavetableUnisonVoices& voices, std::uint32_t i,
                             std::uint32_t b) noexcept
{
    const float transpose = unisonInputAt(run.transpose, i, b, 0);
    const float offset = unisonInputAt(run.offset, i, b, 0);
    float detune = unisonInputAt(run.detune, i, b, 0);
    // A NaN would stay in every increment for good; without a detune the voices play in tune.
    if (!std::isfinite(detune)) {
        detune = 0.0f;
    }
    const float shift = static_cast<float>(static_cast<double>(transpose) * (1.0 / 12.0) + run.ratioOctaves);
    const float left = 10.0f * unisonInputAt(run.pitch, i, b, 0) + shift;
    const float right = 10.0f * unisonInputAt(run.pitch, i, b, 1) + shift;
    const float offsetRight = run.mirror ? -offset : offset;
    for (int k = 0; k < N; ++k) {
        const float pan = voices.pan[k];
        const float dt = static_cast<float>(static_cast<double>(detune * voices.detuneFactor[k]) * (1.0 / 12.0));
        const float exponent = (1.0f - pan) * (left + dt) + pan * (right + dt);
        const float voiceOffset = pan * offsetRight + (1.0f - pan) * offset;
        const double frequency = static_cast<double>(run.pitchWeight) * UNISON_MIDDLE_C *
                                     std::exp2(static_cast<double>(exponent)) +
                                 static_cast<double>(voiceOffset);
        const float increment = run.step * static_cast<float>(frequency);
        if (std::isfinite(increment)) {
            voices.increment[k] = increment;
        }
    }
}

template <class V, int N, bool MODULATED>
void runUnison(const WavetableUnisonRun& run, const WavetableUnisonVoices& voices) noexcept
{
    constexpr int FIRST = N < 8 ? N : 8;
    constexpr int SECOND = N - FIRST;
    if constexpr (!MODULATED) {
        computeUnisonIncrements<N>(run, voices, 0, 0);
    }
    const std::int32_t secondCopy = run.copyStride > 0 ? std::min(8, std::max(0, run.copies - SECOND)) : 0;
    float levels[16] = {};
    float positions[16] = {};
    float thetas[16] = {};
    float samples[16] = {};
    WavetableRead first{run.samples,     run.tables,        run.cycleSize, run.levels, run.tableStride,
                        run.copyStride,  0,                 FIRST,         run.interpolateTables,
                        levels,          positions,         thetas};
    WavetableRead second = first;
    second.firstCopy = secondCopy;
    second.lanes = SECOND > 0 ? SECOND : 1;
    second.levelPosition = levels + 8;
    second.tablePosition = positions + 8;
    second.phase = thetas + 8;

    for (std::uint32_t i = 0; i < run.frames; ++i) {
        const std::uint32_t b = run.oversampled ? i >> 2 : i;
        const bool reset = unisonInputAt(run.reset, i, b, 0) > 0.5f || unisonInputAt(run.reset, i, b, 1) > 0.5f;
        if (reset) {
            for (int k = 0; k < N; ++k) {
                voices.phase[k] = 0.0f;
            }
        }
        if constexpr (MODULATED) {
            if (i % UNISON_CONTROL_PERIOD == 0 || reset) {
                computeUnisonIncrements<N>(run, voices, i, b);
            }
        }
        float modulationLeft = unisonInputAt(run.modulation, i, b, 0);
        float modulationRight = unisonInputAt(run.modulation, i, b, 1);
        modulationLeft = std::isfinite(modulationLeft) ? modulationLeft : 0.0f;
        modulationRight = std::isfinite(modulationRight) ? modulationRight : 0.0f;
        const float positionLeft = unisonInputAt(run.position, i, b, 0);
        const float positionRight = unisonInputAt(run.position, i, b, 1);
        for (int k = 0; k < N; ++k) {
            const float pan = voices.pan[k];
            const float theta =
                unisonFraction(voices.phase[k] + modulationRight * pan + modulationLeft * (1.0f - pan));
            float delta = std::fabs(theta - voices.previousPhase[k]);
            delta = delta > 0.5f ? 1.0f - delta : delta;
            voices.previousPhase[k] = theta;
            thetas[k] = theta;
            levels[k] = wavetableLevelOf(delta, run.cycleSize, run.levels);
            const float position = pan * positionRight + (1.0f - pan) * positionLeft;
            positions[k] = std::isnan(position) ? 0.0f : (position < 0.0f ? 0.0f : position > 1.0f ? 1.0f : position);
        }
        readWavetableOf<V>(first, samples);
        if constexpr (SECOND > 0) {
            readWavetableOf<V>(second, samples + 8);
        }
        float left = 0.0f;
        float right = 0.0f;
        for (int k = 0; k < N; ++k) {
            voices.phase[k] = unisonFraction(voices.phase[k] + voices.increment[k]);
            left += voices.gains[k][0] * samples[k];
            right += voices.gains[k][1] * samples[k];
        }
        float width = unisonInputAt(run.width, i, b, 0);
        // A NaN width would silence the voice for good; the plain mix is what a missing width gives.
        if (!std::isfinite(width)) {
            width = 1.0f;
        }
        const float side = (left - right) * width;
        const float sum = left + right;
        run.output[2 * i] = (sum + side) * 0.5f;
        run.output[2 * i + 1] = (sum - side) * 0.5f;
    }
}

template <class V, int... COUNTS>
constexpr WavetableUnisonKernelTable makeWavetableUnisonTableOf(std::integer_sequence<int, COUNTS...>) noexcept
{
    WavetableUnisonKernelTable table{};
    ((table.fixedPitch[COUNTS + 2] = &runUnison<V, COUNTS + 2, false>), ...);
    ((table.modulated[COUNTS + 2] = &runUnison<V, COUNTS + 2, true>), ...);
    return table;
}

template <class V>
constexpr WavetableUnisonKernelTable makeWavetableUnisonTable() noexcept
{
    return makeWavetableUnisonTableOf<V>(std::make_integer_sequence<int, 15>{});
}

} // namespace
} // namespace engine::kernels
