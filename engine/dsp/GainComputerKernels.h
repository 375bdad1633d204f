// engine/dsp/GainComputerKernels.h — the dynamics gain computer's static curve for one block: a gain in decibels
// from a level in decibels with two thresholds, two slopes and two soft knees, written as the exponent whose
// natural exponential is the linear gain factor. Sixteen loops, one for each combination of constant knees and
// sides whose slope is a constant 0; each reads its inputs in vectors of 8 at their own strides, so a constant
// input costs one load.
//
// Chosen once at start-up from the processor's features: an AVX2 and FMA build and a scalar twin, with the same
// bits (the fused forms are the same fused operations in both). Realtime-safe: no allocation, lock or call.
#pragma once

#include <cstdint>

namespace engine {

/// ln 10 / 20: decibels times this are the natural exponent of the linear factor.
inline constexpr float DECIBELS_TO_EXPONENT = 0.11512925f;

/// One block of the gain computer. For every vector of 8 frames (the last one may reach past frames into the
/// buffers' spare floats) the loop writes (S_lo × K(T_lo − x, W_lo) − S_hi × K(x − T_hi, W_hi)) ×
/// DECIBELS_TO_EXPONENT, with the soft knee K(d, w) = 0 for d ≤ −w, (d + w)² / (4 w) between, d from w on, and
/// the hard knee max(d, 0) for w ≤ 0. A side whose slope is a constant 0 is not computed at all; with both, the
/// output is 0 (a factor of exactly 1).
struct GainComputerRun {
    struct Input {
        const float* samples = nullptr;
        /// Floats per frame; 0 for a constant.
        std::uint32_t stride = 0;
    };
    Input level;
    Input lowThreshold;
    Input lowSlope;
    Input lowKnee;
    Input highThreshold;
    Input highSlope;
    Input highKnee;
    /// One float per frame, whole vectors.
    float* output = nullptr;
    std::uint32_t frames = 0;
    /// {minimum, maximum} of the levels of the block's frames folded into the two floats; null: not kept. A
    /// level that is not a number is left out.
    float* range = nullptr;
};

using GainComputerLoop = void (*)(const GainComputerRun& run) noexcept;

struct GainComputerKernelTable {
    /// By gainComputerKernelSlot.
    GainComputerLoop loops[16];
};

/// The slot of the loop for the four facts of a block's inputs.
constexpr std::uint32_t gainComputerKernelSlot(bool lowKneeConstant, bool highKneeConstant, bool lowSlopeZero,
                                               bool highSlopeZero) noexcept
{
    return (lowKneeConstant ? 1u : 0u) | (highKneeConstant ? 2u : 0u) | (lowSlopeZero ? 4u : 0u) |
           (highSlopeZero ? 8u : 0u);
}

/// The table of the running processor: AVX2 where it has AVX2 and FMA, else the scalar build.
const GainComputerKernelTable& gainComputerKernels() noexcept;
/// The scalar build, for tests that compare the two.
const GainComputerKernelTable& scalarGainComputerKernels() noexcept;

} // namespace engine
