// platform/ipp/internal/MathUnits.h — the two builds of the array math: the AVX2 unit and its scalar twin,
// which give the same bits, and the one table of the two that the calls use, chosen once on the processor's
// features.
#pragma once

#include <cstddef>

namespace ipp::internal {

using ArrayFunction = void (*)(const float* source, float* target, std::size_t count) noexcept;
using DoubleArrayFunction = void (*)(const double* source, double* target, std::size_t count) noexcept;

struct MathUnit {
    ArrayFunction cubeRoots;
    ArrayFunction exps;
    ArrayFunction logs;
    ArrayFunction log10s;
    ArrayFunction tangents;
    ArrayFunction sines;
    DoubleArrayFunction cosines;
};

extern const MathUnit AVX2_MATH;
extern const MathUnit SCALAR_MATH;

/// The unit in use: the AVX2 one where the processor has AVX2 and FMA and the system saves their registers.
const MathUnit& mathUnit() noexcept;

} // namespace ipp::internal
