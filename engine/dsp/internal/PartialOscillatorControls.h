// engine/dsp/internal/PartialOscillatorControls.h — the numbers that every block and every evaluation of the
// spectral wavetable oscillator's partials rests on: the block's ratio, transposition, bank factors, increment
// scale, stretch powers and offsets, and each evaluation's frequencies, rows and modulation. One order of
// operations for every kernel and every sine, so a partial lands on the same frequency, bit for bit, in every
// build; the kernel template broadcasts the block's values to its lanes once per block. Header-only, inline:
// the scalar and the AVX2 units each take their own copy.
#pragma once

#include "engine/dsp/PartialOscillatorKernels.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace engine::kernels {
namespace {

/// 1/8, 1/7 … 1/2, 1, 2 … 8, each the float nearest to the ratio.
constexpr float PARTIAL_RATIOS[15] = {
    std::bit_cast<float>(0x3E000000u), std::bit_cast<float>(0x3E124925u), std::bit_cast<float>(0x3E2AAAABu),
    std::bit_cast<float>(0x3E4CCCCDu), std::bit_cast<float>(0x3E800000u), std::bit_cast<float>(0x3EAAAAABu),
    std::bit_cast<float>(0x3F000000u), std::bit_cast<float>(0x3F800000u), std::bit_cast<float>(0x40000000u),
    std::bit_cast<float>(0x40400000u), std::bit_cast<float>(0x40800000u), std::bit_cast<float>(0x40A00000u),
    std::bit_cast<float>(0x40C00000u), std::bit_cast<float>(0x40E00000u), std::bit_cast<float>(0x41000000u)};
constexpr std::int32_t LAST_PARTIAL_RATIO = 14;
/// The right channel's offset sign: [0] with the mirror on, [1] with it off.
constexpr double OFFSET_SIGNS[2] = {-1.0, 1.0};
constexpr double MIDDLE_C = std::bit_cast<double>(0x40705A0250C29033ull);
constexpr float OCTAVES_PER_PITCH = 10.0f;
constexpr float LOWEST_OCTAVE = -12.0f;
constexpr float HIGHEST_OCTAVE = 12.0f;
constexpr float SEMITONES = 12.0f;
/// The mean's factor of an evaluation of 1 to 4 frames; one cut short by the block's end takes the frames it has.
constexpr float GROUP_MEANS[5] = {0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 0.25f};

template <class T>
constexpr T clampedTo(T value, T low, T high) noexcept
{
    return value < low ? low : value > high ? high : value;
}

/// The block's values for evaluations of stride frames (4 Normal, 2 Medium, 1 Ultra). An evaluation of stride
/// frames spans stride / 4 context periods when oversampled; without oversampling a frame is a whole period, so
/// the partials still sound at their pitch. Ratio indices outside the table are clamped to it.
inline PartialBlockValues partialBlockValues(const PartialBankBlock& block, std::uint32_t stride,
                                             bool oversampled) noexcept
{
    PartialBlockValues values;
    values.ratio = static_cast<double>(block.numerator) / static_cast<double>(block.denominator);
    values.octaveShift = block.transpose / SEMITONES;
    values.factorA = block.bankAScale * PARTIAL_RATIOS[clampedTo(block.bankARatio, 0, LAST_PARTIAL_RATIO)];
    values.factorB = block.bankBScale * PARTIAL_RATIOS[clampedTo(block.bankBRatio, 0, LAST_PARTIAL_RATIO)];
    float increment = static_cast<float>(block.samplePeriod);
    if (stride == 2) {
        increment = increment * 0.5f;
    } else if (stride == 1) {
        increment = increment * 0.25f;
    }
    values.increment = oversampled ? increment : increment * 4.0f;
    values.powers[0] = 1.0f;
    values.powers[1] = block.stretch;
    for (std::uint32_t j = 2; j < 8; ++j) {
        values.powers[j] = block.stretch * values.powers[j - 1];
    }
    values.eighthPower = block.stretch * values.powers[7];
    values.offsets[0] = static_cast<double>(block.frequencyOffset);
    values.offsets[1] = values.offsets[0] * OFFSET_SIGNS[block.offsetMirror ? 0 : 1];
    values.spread = block.bankSpread;
    return values;
}

/// The block's values in every lane; the powers lane by lane.
template <class V>
struct PartialBlockLanes {
    V powers;
    V eighthPower;
    V factorA;
    V factorB;
    V increment;
    V spread;

    static PartialBlockLanes of(const PartialBlockValues& values) noexcept
    {
        return {V::loadUnaligned(values.powers), V::broadcast(values.eighthPower), V::broadcast(values.factorA),
                V::broadcast(values.factorB),    V::broadcast(values.increment),   V::broadcast(values.spread)};
    }
};

[[maybe_unused]] inline float partialInputAt(const PartialInput& input, std::uint32_t frame,
                                             std::uint32_t channel) noexcept
{
    const std::uint32_t index = (frame >> input.shift) < input.last ? (frame >> input.shift) : input.last;
    return input.samples[static_cast<std::size_t>(index) * input.stride + (channel != 0 ? input.second : 0)];
}

/// The mean of channel's samples of frames first to first + count − 1 (1 to 4), summed in frame order.
[[maybe_unused]] inline float partialGroupMean(const PartialInput& input, std::uint32_t first, std::uint32_t count,
                                               std::uint32_t channel) noexcept
{
    float sum = partialInputAt(input, first, channel);
    for (std::uint32_t frame = 1; frame < count; ++frame) {
        sum = sum + partialInputAt(input, first + frame, channel);
    }
    return sum * GROUP_MEANS[count];
}

/// Ten octaves per unit, within ±12; NaN gives −12.
inline float partialOctaves(float meanPitch) noexcept
{
    float octaves = meanPitch * OCTAVES_PER_PITCH;
    octaves = octaves > LOWEST_OCTAVE ? octaves : LOWEST_OCTAVE;
    return octaves < HIGHEST_OCTAVE ? octaves : HIGHEST_OCTAVE;
}

/// ratio × 261.6255653 × 2^(octaves + shift) + offset, in double, rounded once at the end.
inline float partialFrequency(float octaves, const PartialBlockValues& values, std::uint32_t channel) noexcept
{
    const double base = std::exp2(static_cast<double>(octaves + values.octaveShift)) * MIDDLE_C;
    return static_cast<float>(std::fma(values.ratio, base, values.offsets[channel]));
}

/// Within [0, 1]; NaN gives 0.
inline float partialPosition(float meanPosition) noexcept
{
    const float position = meanPosition > 0.0f ? meanPosition : 0.0f;
    return position >= 1.0f ? 1.0f : position;
}

/// The two rows a position falls between and the weight of the upper one.
struct PartialRows {
    std::int32_t lower;
    std::int32_t upper;
    float weight;
};

/// For a position in [0, 1] over frames ≥ 1 rows.
inline PartialRows partialRowsOf(float position, std::int32_t frames) noexcept
{
    const std::int32_t last = frames - 1;
    const float x = position * static_cast<float>(last);
    const auto row = static_cast<std::int32_t>(std::floor(x));
    return {clampedTo(row, 0, last), clampedTo(row + 1, 0, last), x - static_cast<float>(row)};
}

/// Channel's numbers of the evaluation of count frames from first, over frames rows.
inline PartialStep partialStepOf(const PartialBankBlock& block, const PartialBlockValues& values,
                                 std::int32_t frames, std::uint32_t first, std::uint32_t count,
                                 std::uint32_t channel) noexcept
{
    PartialStep step;
    step.frequency = partialFrequency(partialOctaves(partialGroupMean(block.pitch, first, count, channel)), values,
                                      channel);
    step.modulation = partialGroupMean(block.modulation, first, count, channel);
    const PartialRows rows =
        partialRowsOf(partialPosition(partialGroupMean(block.position, first, count, channel)), frames);
    step.lower = rows.lower;
    step.upper = rows.upper;
    step.weight = rows.weight;
    return step;
}

/// What one evaluation of one channel reads: its frequency, its rows and weight, its modulation.
struct PartialChannel {
    float frequency;
    float weight;
    float modulation;
    const float* magnitudes0;
    const float* magnitudes1;
    const float* phases0;
    const float* phases1;
};

/// Channel's values of the evaluation of count frames from first: the left frequency's exp2 before the right's
/// when called for channels 0 then 1. Phase rows only with phase interpolation.
template <bool PHASE_INTERPOLATION>
PartialChannel partialChannelOf(const PartialBankBlock& block, const PartialBankState& state,
                                const PartialBlockValues& values, std::uint32_t first, std::uint32_t count,
                                std::uint32_t channel) noexcept
{
    const PartialStep step = partialStepOf(block, values, state.frames, first, count, channel);
    const std::size_t row0 = static_cast<std::size_t>(step.lower) * state.rowStride;
    const std::size_t row1 = static_cast<std::size_t>(step.upper) * state.rowStride;
    PartialChannel result;
    result.frequency = step.frequency;
    result.weight = step.weight;
    result.modulation = step.modulation;
    result.magnitudes0 = state.magnitudes + row0;
    result.magnitudes1 = state.magnitudes + row1;
    result.phases0 = PHASE_INTERPOLATION ? state.phaseRows + row0 : nullptr;
    result.phases1 = PHASE_INTERPOLATION ? state.phaseRows + row1 : nullptr;
    return result;
}

} // namespace
} // namespace engine::kernels
