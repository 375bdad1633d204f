// engine/dsp/internal/KernelTable.h — the entry points of every vector kernel of the module, in one table per
// build: the AVX2 and FMA unit and its scalar twin, which give the same bits. The table in use is chosen once,
// from the processor's features, before any kernel runs; a test can force the scalar one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace engine {

class AudioBuffer;
struct StereoMixInputs;
struct PhasorRun;
struct LadderRun;
struct HalfrateRun;
struct WavetableRead;
struct EnvelopeRun;
struct EnvelopeState;
struct VoicePitchRun;
struct VoicePitchState;
struct DelayLineRun;

namespace kernels {

using InPlace = void (*)(AudioBuffer& buffer, std::uint32_t count) noexcept;
using InPlaceWith = void (*)(AudioBuffer& buffer, float value, std::uint32_t count) noexcept;
using InPlaceWithTwo = void (*)(AudioBuffer& buffer, float first, float second, std::uint32_t count) noexcept;
/// power is 2, 3 or 4.
using InPlacePower = void (*)(AudioBuffer& buffer, std::uint32_t power, std::uint32_t count) noexcept;
using FromSource = void (*)(AudioBuffer& result, const AudioBuffer& source, std::uint32_t count) noexcept;
using FromSourceWith = void (*)(AudioBuffer& result, const AudioBuffer& source, float value,
                                std::uint32_t count) noexcept;
using FromSourcePower = void (*)(AudioBuffer& result, const AudioBuffer& source, std::uint32_t power,
                                 std::uint32_t count) noexcept;
using FromTwo = void (*)(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                         std::uint32_t count) noexcept;

/// The modulation kernels, named for the entry points of ModulationKernels.h.
struct ModulationKernelTable {
    void (*modulate)(AudioBuffer& target, std::int32_t type, const AudioBuffer& source, std::uint32_t count,
                     float amount) noexcept;
    void (*modulateTwoSources)(AudioBuffer& target, std::int32_t type, const AudioBuffer& first,
                               const AudioBuffer& second, std::uint32_t count, float amount) noexcept;
    void (*modulateFirst)(AudioBuffer& output, std::int32_t type, const AudioBuffer& first, const AudioBuffer& base,
                          std::uint32_t count, float amount) noexcept;
    void (*modulateFirstTwoSources)(AudioBuffer& output, std::int32_t type, const AudioBuffer& first,
                                    const AudioBuffer& base, const AudioBuffer& second, std::uint32_t count,
                                    float amount) noexcept;
};

extern const ModulationKernelTable AVX2_MODULATION_KERNELS;
extern const ModulationKernelTable SCALAR_MODULATION_KERNELS;

using WavetableReader = void (*)(const WavetableRead& read, float* output) noexcept;

/// The interpolated ring reads, named for the entry points of VectorKernels.h, each build in a unit of its own.
struct RingKernelTable {
    void (*readRingTaps)(const float* ring, std::uint32_t mask, std::uint32_t start, std::uint32_t position,
                         float* wet) noexcept;
    std::uint32_t (*runDelayLine)(const DelayLineRun& run, std::uint32_t writePosition) noexcept;
};

extern const RingKernelTable AVX2_RING_KERNELS;
extern const RingKernelTable SCALAR_RING_KERNELS;

/// The wavetable read of each build, each in a unit of its own.
void readWavetableAvx2(const WavetableRead& read, float* output) noexcept;
void readWavetableScalar(const WavetableRead& read, float* output) noexcept;

struct KernelTable {
    InPlaceWith multiply;
    InPlaceWith add;
    InPlaceWith max;
    InPlaceWith min;
    InPlaceWithTwo clamp;
    InPlaceWithTwo multiplyAdd;
    InPlace reciprocal;
    InPlace reciprocalSqrt;
    InPlacePower powerOf;
    InPlace amplitudeToDecibels;

    FromSourceWith addValueTo;
    FromSourceWith multiplyValueTo;
    FromSourceWith subtractTo;
    FromSourceWith subtractFromTo;
    FromSource reciprocalTo;
    FromSource maxWithTenthTo;
    FromSourcePower powerOfTo;

    FromSource addBuffer;
    FromSource multiplyBuffer;
    FromSource minBuffer;

    FromTwo addTo;
    FromTwo multiplyTo;
    FromTwo addTwiceTo;
    FromTwo addProduct;

    void (*cubeRootMultiplyAddTo)(AudioBuffer& target, const AudioBuffer& input, const AudioBuffer& base,
                                  const AudioBuffer& scale, float amount, std::uint32_t count) noexcept;
    void (*crossfadeFrom)(AudioBuffer& target, const AudioBuffer& other, const AudioBuffer& position,
                          std::uint32_t count) noexcept;

    /// Writes exactly n values of a buffer's sample area (its first 8 floats repeated when constant) to an
    /// unaligned array, clipped to [−1, 1] when clip is set.
    void (*writeInterleaved)(const float* samples, float* target, std::size_t n, bool constant, bool clip) noexcept;
    /// The sum of taps products, 8 at a time; coefficients 32-byte aligned, taps a multiple of 8.
    float (*dotProduct)(const float* frames, const float* coefficients, std::int32_t taps) noexcept;
    std::uint32_t (*mixToStereo)(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept;
    void (*rotatePhasor)(const PhasorRun& run, double& cos, double& sin, double rotationCos, double rotationSin,
                         std::uint32_t frames) noexcept;
    void (*filterBiquad)(const float* source, std::size_t stride, float* target, std::uint32_t channels,
                         std::uint32_t frames, const double* coefficients, double* state1, double* state2) noexcept;
    void (*cubeRoot8)(const float* input, float* output) noexcept;
    void (*cubeRoot4)(const float* input, float* output) noexcept;
    void (*filterLadder)(const LadderRun& run, float* state, std::uint32_t channels, std::uint32_t frames) noexcept;
    void (*decimateHalfrate)(const HalfrateRun& run, float* sections, std::uint32_t sectionCount,
                             float* previous) noexcept;
    void (*interpolateHalfrate)(const HalfrateRun& run, float* sections, std::uint32_t sectionCount) noexcept;
    void (*addImpulse)(float* target, const float* taps, float amplitude, std::uint32_t channels) noexcept;
    WavetableReader readWavetable;
    void (*duplicateToStereo)(const float* in, float* out, std::uint32_t frames) noexcept;
    void (*splitStereo)(const float* in, float* left, float* right, std::uint32_t frames) noexcept;
    void (*interleaveStereo)(const float* left, const float* right, float* out, std::uint32_t frames) noexcept;
    void (*averageNeighbours)(const float* in, float* out, std::uint32_t count) noexcept;
    void (*averageStereoFramePairs)(const float* in, float* out, std::uint32_t pairs) noexcept;
    void (*runEnvelopeSteps)(const EnvelopeRun& run, EnvelopeState& state) noexcept;
    void (*renderVoicePitch)(const VoicePitchRun& run, VoicePitchState& state) noexcept;
    /// The modulation kernels of the same build, in units of their own.
    const ModulationKernelTable* modulation;
    /// The interpolated ring reads of the same build.
    const RingKernelTable* ring;
};

extern const KernelTable AVX2_KERNELS;
extern const KernelTable SCALAR_KERNELS;

/// Set once at start-up (or by a test while no kernel runs); starts as the scalar table, which runs anywhere.
extern std::atomic<const KernelTable*> activeTable;

/// The table in use. Realtime-safe; thread-safe. Relaxed: the tables are constant-initialised.
inline const KernelTable& table() noexcept
{
    return *activeTable.load(std::memory_order_relaxed);
}

} // namespace kernels
} // namespace engine
