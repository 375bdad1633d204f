// platform/ipp/simd/Exp.h — the single-precision natural exponential of every lane of a vector, as one fixed
// sequence of lane operations (Avx2.h or Scalar.h), so every width and unit gives the same bits. The argument
// is split as n·ln 2 + r with n whole and |r| ≤ ln 2 / 2 (ln 2 in two parts, so the split is exact enough), a
// degree-7 polynomial gives e^r to about one rounding, and 2^n is applied in two halves, so a result below the
// smallest normal float rounds gradually rather than wrapping. Relative error below 2^−22 wherever the result is
// a normal float; +∞ above about 88.72, 0 far below −87.34, NaN for NaN.
#pragma once

#include <cstdint>

namespace ipp::simd {
namespace {

constexpr float EXP_LOG2E = 1.44269504088896341f;
// 1.5 × 2^23: added to a float below 2^22 in magnitude, it leaves that float rounded to an integer in the low
// bits of the sum.
constexpr float EXP_ROUNDING = 12582912.0f;
// ln 2 = EXP_LN2_HIGH + EXP_LN2_LOW, the high part with few enough bits that n × EXP_LN2_HIGH is exact.
constexpr float EXP_LN2_HIGH = 0.693359375f;
constexpr float EXP_LN2_LOW = -2.12194440e-4f;
// Past these the result is +∞ or 0 anyway; clamping keeps n within what the two halves of 2^n can hold.
constexpr float EXP_HIGHEST = 89.0f;
constexpr float EXP_LOWEST = -104.0f;
// e^r ≈ 1 + r + r² × P(r) on |r| ≤ ln 2 / 2.
constexpr float EXP_P0 = 1.9875691500e-4f;
constexpr float EXP_P1 = 1.3981999507e-3f;
constexpr float EXP_P2 = 8.3334519073e-3f;
constexpr float EXP_P3 = 4.1665795894e-2f;
constexpr float EXP_P4 = 1.6666665459e-1f;
constexpr float EXP_P5 = 5.0000001201e-1f;

template <class Floats>
Floats exp(Floats x)
{
    using Ints = typename Floats::Ints;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const auto ints = [](std::int32_t value) { return Ints::broadcast(value); };

    // min and max return their second operand when one is NaN, so NaN comes through.
    x = max(floats(EXP_LOWEST), min(floats(EXP_HIGHEST), x));
    const Floats shifted = fmadd(x, floats(EXP_LOG2E), floats(EXP_ROUNDING));
    const Floats n = sub(shifted, floats(EXP_ROUNDING));
    const Ints whole = sub(bitsOf(shifted), bitsOf(floats(EXP_ROUNDING)));

    Floats r = fnmadd(n, floats(EXP_LN2_HIGH), x);
    r = fnmadd(n, floats(EXP_LN2_LOW), r);
    Floats p = fmadd(floats(EXP_P0), r, floats(EXP_P1));
    p = fmadd(p, r, floats(EXP_P2));
    p = fmadd(p, r, floats(EXP_P3));
    p = fmadd(p, r, floats(EXP_P4));
    p = fmadd(p, r, floats(EXP_P5));
    Floats y = fmadd(p, mul(r, r), r);
    y = add(y, floats(1.0f));

    // n lies in [−150, 129]; floor(n / 2) and the rest are each a normal power of two. The shift is logical,
    // so n is made positive first.
    const Ints firstHalf = sub(shiftRight<1>(add(whole, ints(256))), ints(128));
    const Ints secondHalf = sub(whole, firstHalf);
    const Floats firstScale = floatsOf(shiftLeft<23>(add(firstHalf, ints(127))));
    const Floats secondScale = floatsOf(shiftLeft<23>(add(secondHalf, ints(127))));
    return mul(mul(y, firstScale), secondScale);
}

} // namespace
} // namespace ipp::simd
