// platform/ipp/internal/MathUnitOf.h — the array math built from one set of lane operations (Avx2.h or
// Scalar.h, included first by the unit that builds it). Internal linkage, so the AVX2 unit's code never stands
// in for the scalar unit's.
#pragma once

#include "platform/ipp/internal/MathUnits.h"
#include "platform/ipp/simd/Arrays.h"
#include "platform/ipp/simd/CubeRoot.h"
#include "platform/ipp/simd/Exp.h"
#include "platform/ipp/simd/Log.h"
#include "platform/ipp/simd/Sin.h"
#include "platform/ipp/simd/Tan.h"

namespace ipp::internal {
namespace {

/// cosines: the unit's double cosine, which the float lanes do not serve.
template <class Floats>
constexpr MathUnit mathUnitOf(DoubleArrayFunction cosines)
{
    return {
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::cubeRoot(x); });
        },
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::exp(x); });
        },
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::log(x); });
        },
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::log10(x); });
        },
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::tan(x); });
        },
        [](const float* source, float* target, std::size_t count) noexcept {
            simd::eachLane<Floats>(source, target, count, [](Floats x) { return simd::sin(x); });
        },
        cosines,
    };
}

} // namespace
} // namespace ipp::internal
