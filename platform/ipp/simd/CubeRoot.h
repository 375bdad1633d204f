// platform/ipp/simd/CubeRoot.h — the single-precision cube root of every lane of a vector, as one fixed
// sequence of lane operations (Avx2.h or Scalar.h): no branches, lookups or calls, so each lane gives what it
// would give alone and every width and unit gives the same bits. The magnitude is split into a mantissa in
// [0.5, 1) and a power of two; a quartic estimates the mantissa's root, the exponent is divided by three in
// integers with a factor for the remainder, and one Newton step finishes. Subnormal inputs are scaled by 2^23
// first and the result by 2^(−23/3). ±0 and ±∞ come back as they went in; NaN gives NaN. Odd-symmetric.
#pragma once

#include <bit>
#include <cstdint>

namespace ipp::simd {
namespace {

// The constants by their bits, evaluated by the compiler.
constexpr float SUBNORMAL_SCALE = 8388608.0f;                          // 2^23
constexpr float SUBNORMAL_ROOT = std::bit_cast<float>(0x3BA14518u);    // 2^(−23/3)
constexpr float C4 = std::bit_cast<float>(0xBE09E49Au);
constexpr float C3 = std::bit_cast<float>(0x3F0BF0FEu);
constexpr float C2 = std::bit_cast<float>(0xBF745265u);
constexpr float C1 = std::bit_cast<float>(0x3F91EB77u);
constexpr float C0 = std::bit_cast<float>(0x3ECE0609u);
constexpr float CUBE_ROOT_2 = std::bit_cast<float>(0x3FA14518u);
constexpr float CUBE_ROOT_4 = std::bit_cast<float>(0x3FCB2FF5u);
constexpr float CUBE_ROOT_HALF = std::bit_cast<float>(0x3F4B2FF5u);
constexpr float CUBE_ROOT_QUARTER = std::bit_cast<float>(0x3F214518u);
constexpr float ONE_THIRD = std::bit_cast<float>(0x3EAAAAABu);

template <class Floats>
Floats cubeRoot(Floats x)
{
    using Ints = typename Floats::Ints;
    const auto floats = [](float value) { return Floats::broadcast(value); };
    const auto ints = [](std::int32_t value) { return Ints::broadcast(value); };

    const Ints bits = bitsOf(x);
    const Ints magnitudeBits = bitAnd(bits, ints(0x7FFFFFFF));
    // Below the smallest normal number (zeros and subnormals), compared as bits so that DAZ cannot hide them.
    const Ints subnormal = greaterThan(ints(0x00800000), magnitudeBits);
    const Floats magnitude = floatsOf(magnitudeBits);
    const Floats h = select(subnormal, mul(magnitude, floats(SUBNORMAL_SCALE)), magnitude);
    const Floats finalFactor = select(subnormal, floats(SUBNORMAL_ROOT), floats(1.0f));

    const Ints hBits = bitsOf(h);
    const Ints exponent = sub(shiftRight<23>(hBits), ints(126));
    const Ints mantissaBits = bitAnd(hBits, ints(static_cast<std::int32_t>(0x807FFFFFu)));
    const Floats mantissa = floatsOf(bitOr(mantissaBits, ints(0x3F000000)));

    Floats estimate = fmadd(floats(C4), mantissa, floats(C3));
    estimate = fmadd(estimate, mantissa, floats(C2));
    estimate = fmadd(estimate, mantissa, floats(C1));
    estimate = fmadd(estimate, mantissa, floats(C0));

    // |exponent| is at most 129, where (n × 0x5556) >> 16 is n div 3.
    const Ints exponentMagnitude = abs(exponent);
    const Ints third = shiftRight<16>(mulLow(exponentMagnitude, ints(0x5556)));
    const Ints remainder = sub(exponentMagnitude, add(third, add(third, third)));
    const Ints negative = greaterThan(ints(0), exponent);
    const Floats remainderFactor =
        select(equal(remainder, ints(1)), select(negative, floats(CUBE_ROOT_HALF), floats(CUBE_ROOT_2)),
               select(equal(remainder, ints(2)), select(negative, floats(CUBE_ROOT_QUARTER), floats(CUBE_ROOT_4)),
                      floats(1.0f)));
    const Ints signedThird = select(negative, sub(ints(0), third), third);
    const Floats power = floatsOf(add(shiftLeft<23>(signedThird), ints(0x3F800000)));
    Floats root = mul(mul(remainderFactor, estimate), power);

    const Floats step = sub(root, div(h, mul(root, root)));
    root = fnmadd(step, floats(ONE_THIRD), root);
    root = floatsOf(bitOr(bitsOf(root), bitAnd(bits, ints(static_cast<std::int32_t>(0x80000000u)))));
    root = mul(root, finalFactor);

    const Ints keep = bitOr(equal(magnitudeBits, ints(0)), equal(magnitudeBits, ints(0x7F800000)));
    return select(keep, x, root);
}

} // namespace
} // namespace ipp::simd
