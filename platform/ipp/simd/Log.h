// platform/ipp/simd/Log.h — the single-precision natural and common logarithms of every lane of a vector, as one
// fixed sequence of lane operations (Avx2.h or Scalar.h), so every width and unit gives the same bits. The
// argument is split as 2^e × m with m in [√½, √2), so that m − 1 is exact and small; a degree-8 polynomial
// gives ln(1 + f) − f + f²/2 to about one rounding, and e × ln 2 is added in two parts. Subnormal arguments are
// scaled by 2^23 first. Relative error below 2^−22; +∞ for +∞, −∞ for ±0, NaN for NaN and for negative arguments.
#pragma once

#include <cstdint>

namespace ipp::simd {
namespace {

constexpr float LOG_SQRT_HALF = 0.707106781186547524f;
constexpr float LOG_LN2_HIGH = 0.693359375f;
constexpr float LOG_LN2_LOW = -2.12194440e-4f;
constexpr float LOG_SUBNORMAL_SCALE = 8388608.0f; // 2^23
// log10(e), and log10(2) in two parts, the high one with few enough bits that e × it is exact.
constexpr float LOG10_E = 0.434294481903251828f;
constexpr float LOG10_2_HIGH = 0.30102539f;
constexpr float LOG10_2_LOW = 4.6050390e-6f;
// ln(1 + f) ≈ f − f²/2 + f³ × P(f) on f in [√½ − 1, √2 − 1].
constexpr float LOG_P0 = 7.0376836292e-2f;
constexpr float LOG_P1 = -1.1514610310e-1f;
constexpr float LOG_P2 = 1.1676998740e-1f;
constexpr float LOG_P3 = -1.2420140846e-1f;
constexpr float LOG_P4 = 1.4249322787e-1f;
constexpr float LOG_P5 = -1.6668057665e-1f;
constexpr float LOG_P6 = 2.0000714765e-1f;
constexpr float LOG_P7 = -2.4999993993e-1f;
constexpr float LOG_P8 = 3.3333331174e-1f;

/// The lanes' arguments as e and f = m − 1, and what the special arguments give instead, with the mask of the
/// lanes that take it.
template <class Floats>
struct LogParts {
    Floats exponent;
    Floats fraction;
    Floats special;
    typename Floats::Ints isSpecial;
};

template <class Floats>
LogParts<Floats> logParts(Floats x)
{
    using Ints = typename Floats::Ints;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const auto ints = [](std::int32_t value) { return Ints::broadcast(value); };

    const Ints bits = bitsOf(x);
    // Compared as bits, so that DAZ cannot hide subnormals.
    const Ints subnormal = greaterThan(ints(0x00800000), bits);
    const Floats h = select(subnormal, mul(x, floats(LOG_SUBNORMAL_SCALE)), x);
    const Ints hBits = bitsOf(h);
    Ints exponent = sub(shiftRight<23>(hBits), select(subnormal, ints(126 + 23), ints(126)));
    Floats m = floatsOf(bitOr(bitAnd(hBits, ints(0x007FFFFF)), ints(0x3F000000)));
    // m in [0.5, 1): below √½ it is doubled, so that m − 1 stays small either way.
    const Floats low = greaterThan(floats(LOG_SQRT_HALF), m);
    exponent = sub(exponent, bitAnd(bitsOf(low), ints(1)));
    m = add(m, floatsOf(bitAnd(bitsOf(low), bitsOf(m))));

    // Negative arguments (−0 aside) give NaN, ±0 −∞, and +∞ and NaN themselves.
    const Ints negative = greaterThan(ints(0), bits);
    const Ints zero = equal(bitAnd(bits, ints(0x7FFFFFFF)), ints(0));
    const Ints notFinite = greaterThan(bits, ints(0x7F7FFFFF));
    Floats special = select(negative, floats(__builtin_nanf("")), x);
    special = select(zero, floats(-__builtin_inff()), special);
    return {convert(exponent), sub(m, floats(1.0f)), special, bitOr(bitOr(negative, zero), notFinite)};
}

/// ln(1 + f) − f, the part of the logarithm beyond its first term.
template <class Floats>
Floats logTail(Floats f)
{
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const Floats f2 = mul(f, f);
    Floats p = fmadd(floats(LOG_P0), f, floats(LOG_P1));
    p = fmadd(p, f, floats(LOG_P2));
    p = fmadd(p, f, floats(LOG_P3));
    p = fmadd(p, f, floats(LOG_P4));
    p = fmadd(p, f, floats(LOG_P5));
    p = fmadd(p, f, floats(LOG_P6));
    p = fmadd(p, f, floats(LOG_P7));
    p = fmadd(p, f, floats(LOG_P8));
    return fnmadd(f2, floats(0.5f), mul(mul(p, f), f2));
}

template <class Floats>
Floats log(Floats x)
{
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const LogParts<Floats> parts = logParts(x);
    Floats y = fmadd(parts.exponent, floats(LOG_LN2_LOW), logTail(parts.fraction));
    y = add(parts.fraction, y);
    y = fmadd(parts.exponent, floats(LOG_LN2_HIGH), y);
    return select(parts.isSpecial, parts.special, y);
}

template <class Floats>
Floats log10(Floats x)
{
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const LogParts<Floats> parts = logParts(x);
    // The small terms first, the exact f × log10(e) and e × log10(2) last, each rounded once.
    Floats y = mul(parts.exponent, floats(LOG10_2_LOW));
    y = fmadd(logTail(parts.fraction), floats(LOG10_E), y);
    y = fmadd(parts.fraction, floats(LOG10_E), y);
    y = fmadd(parts.exponent, floats(LOG10_2_HIGH), y);
    return select(parts.isSpecial, parts.special, y);
}

} // namespace
} // namespace ipp::simd
