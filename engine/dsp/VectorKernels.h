// engine/dsp/VectorKernels.h — the vector kernels that work on plain float arrays, and the choice between the
// AVX2 and FMA build of every kernel of the module and its scalar twin. The choice is made once at start-up from
// the processor's features; both builds give the same bits, so the choice changes speed only. The kernels never
// allocate or lock and may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

/// The cube roots of 8 floats (no alignment needed): a relative error below 1.5e-7, subnormal inputs included;
/// ±0 and ±∞ are kept and NaN gives NaN; odd-symmetric. Each lane is computed on its own.
void vectorCubeRoot8(const float* input, float* output) noexcept;
/// The cube roots of 4 floats, input 16-byte aligned; the same bits as vectorCubeRoot8 on the same values.
void vectorCubeRoot4(const float* input, float* output) noexcept;

/// Σ frames[k] × coefficients[k] for k below taps, eight products at a time with fused multiply-adds: taps a
/// multiple of 8, coefficients 32-byte aligned, frames unaligned.
float dotProduct(const float* frames, const float* coefficients, std::int32_t taps) noexcept;

/// What the mixer module mixes to interleaved stereo, all of it per frame and unaligned: the audio (interleaved
/// stereo, or mono feeding both channels), the volume, the pan (null at the centre, where the pan law is left
/// out) and the crossfader (null without a crossfade, else weighted by side).
struct StereoMixInputs {
    const float* audio;
    bool stereo;
    const float* volume;
    const float* pan;
    const float* fader;
    float side;
};

/// The mixer module's per-frame mix, for frames in whole groups of 8: frame by frame the audio times the volume,
/// times the pan law g(1 − pan) on the left and g(1 + pan) on the right, g(x) = 1.1805121·x − 0.180356·x², times
/// min(1, 1.5·d²) for d = 1 + side × crossfader; each product rounded in that order. Writes 2 floats per frame
/// to out and returns the frames written (frames rounded down to a multiple of 8); the caller mixes the rest.
std::uint32_t mixToStereo(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept;

/// One channel of a quadrature oscillator's block: the phasor (cos, sin) turned by (rotationCos, rotationSin)
/// before each frame, each part one fused multiply-add over the other's rounded product, and written as floats
/// times the inputs; an input's stride is 0 for a constant.
struct PhasorRun {
    const float* cosIn;
    std::size_t cosStride;
    const float* sinIn;
    std::size_t sinStride;
    float* cosOut;
    float* sinOut;
    std::size_t outStride;
};

/// Runs frames of the phasor (cos, sin), which it leaves where the last frame put it.
void rotatePhasor(const PhasorRun& run, double& cos, double& sin, double rotationCos, double rotationSin,
                  std::uint32_t frames) noexcept;

/// A biquad in transposed direct form II, in double precision, over frames of 1 or 2 channels with fixed
/// coefficients {a1, a2, b0, b1, b2}: y = b0·x + s1 in one fused multiply-add, then the states s1 and s2 (one
/// per channel) move on. The source is read with its stride (0 repeats its first frame); the target is dense.
void filterBiquad(const float* source, std::size_t stride, float* target, std::uint32_t channels,
                  std::uint32_t frames, const double* coefficients, double* state1, double* state2) noexcept;

enum class KernelPath { SCALAR, AVX2 };

/// The build in use. Realtime-safe.
KernelPath activeKernelPath() noexcept;
/// For tests and benchmarks: true forces the scalar build, false returns to the one chosen at start-up. Call
/// while no kernel runs on another thread.
void forceScalarKernels(bool force) noexcept;

} // namespace engine
