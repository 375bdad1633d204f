// engine/atoms/FusedMultiplyAdd.h — the envelopes round each multiply-add once, as the fused instruction does.
// Each of their loops is one body built twice: with that instruction for the processors that have it, and
// without, where the C library's fmaf gives the same bits more slowly. A processor object picks its build when it
// is made, off the audio thread.
#pragma once

namespace kst::common_atoms {

/// Whether this machine runs the builds with the fused instruction: AVX2 with FMA, their state saved by the
/// system. Thread-safe.
bool hasFusedMultiplyAdd() noexcept;

/// a × b + c, rounded once.
[[gnu::always_inline]] inline float fusedMultiplyAdd(float a, float b, float c) noexcept
{
    return __builtin_fmaf(a, b, c);
}

} // namespace kst::common_atoms
