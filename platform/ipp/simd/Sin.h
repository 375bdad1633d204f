// platform/ipp/simd/Sin.h — the single-precision sine of every lane of a vector, as one fixed sequence of lane
// operations (Avx2.h or Scalar.h), so every width and unit gives the same bits. x is reduced by the nearest
// multiple of π/2 (π/2 in three parts, so the remainder stays exact to far below 2^−21 for |x| up to 10^4 and
// beyond), and polynomials of sin and cos on [−π/4, π/4] serve the four quadrants. Everything stays in floats,
// so no lane overflows an integer. Relative error below 2^−21 for |x| up to 10^4, absolute below 2^−21 near the
// zeros; NaN for NaN and ±∞.
#pragma once

#include <cstdint>

namespace ipp::simd {
namespace {

constexpr float SIN_TWO_OVER_PI = 0.636619772367581f;
// π/2 = SIN_PI2_HIGH + SIN_PI2_MIDDLE + SIN_PI2_LOW, the first two with few enough bits that k × them is exact.
constexpr float SIN_PI2_HIGH = 1.5703125f;
constexpr float SIN_PI2_MIDDLE = 4.837512969970703125e-4f;
constexpr float SIN_PI2_LOW = 7.54978995489188216e-8f;
// sin z ≈ z + z³ × S(z²) and cos z ≈ 1 − z²/2 + z⁴ × C(z²) on |z| ≤ π/4.
constexpr float SIN_S0 = -1.9515295891e-4f;
constexpr float SIN_S1 = 8.3321608736e-3f;
constexpr float SIN_S2 = -1.6666654611e-1f;
constexpr float SIN_C0 = 2.443315711809948e-5f;
constexpr float SIN_C1 = -1.388731625493765e-3f;
constexpr float SIN_C2 = 4.166664568298827e-2f;

template <class Floats>
Floats sin(Floats x)
{
    const auto floats = [](float value) { return Floats::broadcast(value); };

    // The nearest multiple k of π/2; ±∞ gives an infinite k and so a NaN remainder.
    const Floats k = floor(fmadd(x, floats(SIN_TWO_OVER_PI), floats(0.5f)));
    Floats z = fnmadd(k, floats(SIN_PI2_HIGH), x);
    z = fnmadd(k, floats(SIN_PI2_MIDDLE), z);
    z = fnmadd(k, floats(SIN_PI2_LOW), z);
    const Floats zz = mul(z, z);
    Floats s = fmadd(floats(SIN_S0), zz, floats(SIN_S1));
    s = fmadd(s, zz, floats(SIN_S2));
    s = fmadd(mul(s, zz), z, z);
    Floats c = fmadd(floats(SIN_C0), zz, floats(SIN_C1));
    c = fmadd(c, zz, floats(SIN_C2));
    c = fmadd(mul(c, zz), zz, fnmadd(floats(0.5f), zz, floats(1.0f)));
    // Quadrants 1 and 3 take the cosine, 2 and 3 the negated value.
    const Floats quadrant = sub(k, mul(floats(4.0f), floor(mul(k, floats(0.25f)))));
    const Floats odd = sub(quadrant, mul(floats(2.0f), floor(mul(quadrant, floats(0.5f)))));
    const Floats y = select(equal(odd, floats(1.0f)), c, s);
    return select(greaterThan(quadrant, floats(1.5f)), sub(floats(0.0f), y), y);
}

} // namespace
} // namespace ipp::simd
