// platform/ipp/simd/Tan.h — the single-precision tangent of every lane of a vector, as one fixed sequence of lane
// operations (Avx2.h or Scalar.h), so every width and unit gives the same bits. |x| is reduced by the nearest even
// multiple of π/4 (π/4 in three parts, exact enough for the filters' arguments below π/2 and far beyond), an odd
// polynomial of degree 13 gives tan on [−π/4, π/4], and the quadrants beyond take −1/tan. Everything stays in
// floats, so no lane overflows an integer. Relative error below 2^−21 for |x| up to a few thousand; NaN for NaN
// and ±∞; +0 for ±0.
#pragma once

#include <cstdint>

namespace ipp::simd {
namespace {

constexpr float TAN_FOUR_OVER_PI = 1.27323954473516f;
// π/4 = TAN_PI4_HIGH + TAN_PI4_MIDDLE + TAN_PI4_LOW, the first two with few enough bits that y × them is exact.
constexpr float TAN_PI4_HIGH = 0.78515625f;
constexpr float TAN_PI4_MIDDLE = 2.4187564849853515625e-4f;
constexpr float TAN_PI4_LOW = 3.77489497744594108e-8f;
// tan z ≈ z + z³ × P(z²) on |z| ≤ π/4.
constexpr float TAN_P0 = 9.38540185543e-3f;
constexpr float TAN_P1 = 3.11992232697e-3f;
constexpr float TAN_P2 = 2.44301354525e-2f;
constexpr float TAN_P3 = 5.34112807005e-2f;
constexpr float TAN_P4 = 1.33387994085e-1f;
constexpr float TAN_P5 = 3.33331568548e-1f;

template <class Floats>
Floats tan(Floats x)
{
    using Ints = typename Floats::Ints;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const auto ints = [](std::int32_t value) { return Ints::broadcast(value); };

    const Floats magnitude = floatsOf(bitAnd(bitsOf(x), ints(0x7FFFFFFF)));
    // The multiple of π/4 taken off, rounded up to even: j = 2 lands in the quadrant where tan is −1/tan.
    Floats j = floor(mul(magnitude, floats(TAN_FOUR_OVER_PI)));
    j = add(j, sub(j, mul(floats(2.0f), floor(mul(j, floats(0.5f))))));
    Floats z = fnmadd(j, floats(TAN_PI4_HIGH), magnitude);
    z = fnmadd(j, floats(TAN_PI4_MIDDLE), z);
    z = fnmadd(j, floats(TAN_PI4_LOW), z);
    const Floats zz = mul(z, z);
    Floats p = fmadd(floats(TAN_P0), zz, floats(TAN_P1));
    p = fmadd(p, zz, floats(TAN_P2));
    p = fmadd(p, zz, floats(TAN_P3));
    p = fmadd(p, zz, floats(TAN_P4));
    p = fmadd(p, zz, floats(TAN_P5));
    Floats y = fmadd(mul(p, zz), z, z);
    const Floats quadrant = sub(j, mul(floats(4.0f), floor(mul(j, floats(0.25f)))));
    y = select(equal(quadrant, floats(2.0f)), div(floats(-1.0f), y), y);
    return select(greaterThan(floats(0.0f), x), sub(floats(0.0f), y), y);
}

} // namespace
} // namespace ipp::simd
