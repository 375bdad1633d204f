// engine/dsp/FastExp2.h — float approximations of 2^y and log2(x) for per-frame pitch and band choices, built on
// the exponent field directly so that they cost a few multiplies and no library call. Inline, realtime-safe.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace engine {

/// 2^y: y split into the nearest integer k (ties to even) and u in [−0.5, 0.5]; a degree-6 polynomial of u
/// times 2^k formed in the exponent. Relative error below 2e-7; exact at integers; y ≤ −127 gives 0, y ≥ 127
/// +∞, NaN gives NaN.
inline float exp2approx(float y) noexcept
{
    if (!(y > -127.0f)) {
        return std::isnan(y) ? y : 0.0f;
    }
    if (y >= 127.0f) {
        return std::numeric_limits<float>::infinity();
    }
    const float k = std::nearbyint(y);
    const float u = y - k;
    const float p =
        0.6931472f * u +
        u * u * (0.24022652f + u * (0.055502813f + u * (0.009617837f + u * (0.0013433127f + 0.00015524315f * u))));
    const auto exponent = static_cast<std::uint32_t>(static_cast<std::int32_t>(k) + 127) << 23;
    return std::bit_cast<float>(exponent) * (1.0f + p);
}

/// log2(x) as the unbiased exponent e plus (significand − 1): exact at powers of two, linear in between (error
/// below 0.09). x = 0 and subnormals give −127; negative x and NaN are not meant to come here and give what
/// their bits give.
inline float log2approx(float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127;
    const float significand = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    if (exponent == -127) {
        return -127.0f;
    }
    return static_cast<float>(exponent) + (significand - 1.0f);
}

} // namespace engine
