// engine/dsp/PartialOscillatorKernels.h — the spectral wavetable oscillator's blocks: per channel a bank of N sine
// partials resynthesises a wavetable from its magnitude and phase rows at a moving position, with its own pitch,
// a stretch of the partials, two banks with frequency factors of their own and a stereo spread between them. The
// bank is evaluated once per 4, 2 or 1 output frames (the quality), whose output frame takes the sums and the
// others zeros, with the increments and output scale that keep the pitch and the level alike in all three.
//
// One template over the lane operations, the sine, N, phase interpolation, phase-modulation scaling and quality,
// built in an AVX2 and FMA unit and in a scalar unit with the same bits (fmaf where the AVX2 build fuses); the
// build is picked once at start-up by the processor's features. Realtime-safe: no allocation, lock or call but
// two exp2 per evaluation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class AudioBuffer;

/// A per-frame stereo input as the block reads it: frame f, channel c at samples[min(f or f >> shift, last) ×
/// stride + (c ? second : 0)]. A constant buffer (stride 0) gives its one frame to every frame; a one-channel
/// one feeds both channels; one with fewer frames than the block's output is read at the context frames.
struct PartialInput {
    const float* samples = nullptr;
    std::uint32_t stride = 0;
    std::uint32_t second = 0;
    std::uint32_t last = 0;
    /// 0 where the buffer holds every output frame, else 2 with module oversampling.
    std::uint32_t shift = 0;

    /// The input of buffer (null: silence) for a block of outputFrames, oversampling four times or not. A
    /// buffer of another sample size than float reads as silence.
    static PartialInput of(const AudioBuffer* buffer, std::uint32_t outputFrames, bool oversampled) noexcept;
};

/// What one block reads: the per-frame inputs, the block's values and the output.
struct PartialBankBlock {
    PartialInput position;
    PartialInput pitch;
    PartialInput modulation;
    PartialInput reset;
    std::int32_t numerator = 1;
    std::int32_t denominator = 1;
    /// Semitones.
    float transpose = 0.0f;
    bool offsetMirror = false;
    /// Hz.
    float frequencyOffset = 0.0f;
    float stretch = 1.0f;
    float bankAScale = 1.0f;
    float bankBScale = 1.0f;
    /// Indices into the ratios 1/8 … 1/2, 1, 2 … 8; clamped to 0 to 14.
    std::int32_t bankARatio = 7;
    std::int32_t bankBRatio = 7;
    float bankSpread = 0.0f;
    /// The context's sample period and frames.
    double samplePeriod = 0.0;
    std::uint32_t contextFrames = 0;
    /// Two interleaved channels; frames past its capacity are never written.
    AudioBuffer* output = nullptr;
};

/// The voice's state: its phases, the reset input's last levels, the wavetable's rows and the bank table.
struct PartialBankState {
    /// Two arrays of 512 floats, 32-byte aligned.
    float* phases[2] = {};
    bool lastReset[2] = {};
    /// Null: a silent block. Row r of either table starts r × rowStride floats in.
    const float* magnitudes = nullptr;
    const float* phaseRows = nullptr;
    std::int32_t frames = 0;
    std::uint32_t rowStride = 0;
    /// 512 floats, 1.0 for bank A.
    const float* bankTable = nullptr;
    bool moduleOversampling = false;
    /// Entries of both phase arrays a reset clears, at most 512.
    std::uint32_t resetPartials = 0;
};

/// What a block fixes for all its evaluations.
struct PartialBlockValues {
    double ratio;
    /// Octaves.
    float octaveShift;
    float factorA;
    float factorB;
    /// The phase advance, in cycles, of 1 Hz over one evaluation.
    float increment;
    /// 1, g, g², … g⁷ and g⁸, each power one product on the last.
    float powers[8];
    float eighthPower;
    /// Hz, left and right.
    double offsets[2];
    float spread;
};

/// What one evaluation fixes for one channel: the fundamental (Hz), the phase modulation (cycles), the rows the
/// position falls between and the upper one's weight.
struct PartialStep {
    float frequency;
    float modulation;
    std::int32_t lower;
    std::int32_t upper;
    float weight;
};

/// The numbers the kernels derive, for checks against a model of them: the block's for evaluations of stride
/// frames (4, 2 or 1), and channel's of the evaluation of count (1 to 4) frames from first over a table of
/// frames ≥ 1 rows.
PartialBlockValues partialBlockValuesOf(const PartialBankBlock& block, std::uint32_t stride, bool oversampled) noexcept;
PartialStep partialStepValuesOf(const PartialBankBlock& block, const PartialBlockValues& values, std::int32_t frames,
                                std::uint32_t first, std::uint32_t count, std::uint32_t channel) noexcept;

using PartialBankKernel = void (*)(const PartialBankBlock& block, PartialBankState& state) noexcept;

/// The twelve members of one partial count and sine, by [phase interpolation][PM scaling][quality: Normal,
/// Medium, Ultra].
struct PartialBankRow {
    PartialBankKernel members[2][2][3];
};

inline constexpr std::uint32_t PARTIAL_COUNT_SLOTS = 6;

/// The members of every partial count, by count slot: 16, 32, 64, 128, 256, 512 partials.
struct PartialBankTable {
    const PartialBankRow* counts[PARTIAL_COUNT_SLOTS];

    const PartialBankRow& of(std::uint32_t slot) const noexcept { return *counts[slot]; }
};

/// The slot of N partials (16 to 512, a power of two).
constexpr std::uint32_t partialCountSlot(std::uint32_t partials) noexcept
{
    std::uint32_t slot = 0;
    while (slot + 1 < PARTIAL_COUNT_SLOTS && (16u << slot) < partials) {
        ++slot;
    }
    return slot;
}

/// The high-quality-sine members of the build in use (AVX2 and FMA where the processor has them and no test has
/// forced the scalar kernels, forceScalarKernels), and of the scalar build. Realtime-safe.
const PartialBankTable& highQualityPartialBanks() noexcept;
const PartialBankTable& scalarHighQualityPartialBanks() noexcept;

/// The parabolic-sine members of the build in use (as highQualityPartialBanks), and of the scalar build.
const PartialBankTable& parabolicPartialBanks() noexcept;
const PartialBankTable& scalarParabolicPartialBanks() noexcept;

/// The parabolic-sine members for N partials (16 to 512, a power of two) of the build in use, and of the scalar
/// build.
template <std::uint32_t N>
const PartialBankRow& parabolicPartialBanks() noexcept
{
    static_assert(N >= 16 && N <= 512 && (N & (N - 1)) == 0, "16 to 512 partials, a power of two");
    return parabolicPartialBanks().of(partialCountSlot(N));
}
template <std::uint32_t N>
const PartialBankRow& scalarParabolicPartialBanks() noexcept
{
    return scalarParabolicPartialBanks().of(partialCountSlot(N));
}

/// The parabolic sine of one phase: with v = x − 0.25 and r the nearest integer to v (halves away from zero),
/// t = 0.5 − |2 (v − r)| and 4 t (1 − |t|).
float parabolicSine(float x) noexcept;

/// The high-quality sine of one phase in [0, 1]: within 1.46e−5 of sin 2πx, its peaks ±1.0000144.
float highQualitySine(float x) noexcept;

using PartialSines = void (*)(const float* phases, float* sines, std::size_t count) noexcept;
/// The high-quality sines of count phases, by the build this processor runs (eight a step with AVX2) and by the
/// scalar build, one at a time; the same bits.
void highQualitySines(const float* phases, float* sines, std::size_t count) noexcept;
void scalarHighQualitySines(const float* phases, float* sines, std::size_t count) noexcept;

/// The slot of a quality ordinal: 1 Medium, 2 Ultra, any other Normal.
constexpr std::uint32_t partialQualitySlot(std::int32_t quality) noexcept
{
    return quality == 1 ? 1 : quality == 2 ? 2 : 0;
}

} // namespace engine
