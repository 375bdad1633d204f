// engine/dsp/VectorKernels.h — the vector kernels that work on plain float arrays, and the choice between the
// AVX2 and FMA build of every kernel of the module and its scalar twin. The choice is made once at start-up from
// the processor's features; both builds give the same bits, so the choice changes speed only. The kernels never
// allocate or lock and may run on any number of threads at once.
#pragma once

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

enum class KernelPath { SCALAR, AVX2 };

/// The build in use. Realtime-safe.
KernelPath activeKernelPath() noexcept;
/// For tests and benchmarks: true forces the scalar build, false returns to the one chosen at start-up. Call
/// while no kernel runs on another thread.
void forceScalarKernels(bool force) noexcept;

} // namespace engine
