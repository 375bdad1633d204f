// engine/atoms/FusedMultiplyAdd.h — the envelopes round each multiply-add once, as the fused instruction does.
// Each of their loops is one body built twice: with that instruction for the processors that have it, and
// without, where the C library's fmaf gives the same bits more slowly. A processor object picks its build when it
// is made, off the audio thread, as the vector kernels chose theirs.
#pragma once

#include "engine/dsp/VectorKernels.h"

namespace kst::common_atoms {

/// Whether the builds with the fused instruction run: the engine's own choice of its vector kernels (AVX2 with FMA,
/// their state saved by the system), which tests can force to the portable build. Realtime-safe.
inline bool hasFusedMultiplyAdd() noexcept
{
    return engine::activeKernelPath() == engine::KernelPath::AVX2;
}

/// a × b + c, rounded once.
[[gnu::always_inline]] inline float fusedMultiplyAdd(float a, float b, float c) noexcept
{
    return __builtin_fmaf(a, b, c);
}

} // namespace kst::common_atoms
