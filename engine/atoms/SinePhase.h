// engine/atoms/SinePhase.h — the 32-bit phase of the sine atoms (one cycle = 2^32, read as a signed integer for
// the shape) and the parabolic sines they read it through. Converting a phase step or offset keeps the low 32
// bits of its integer in 64-bit arithmetic, so whole cycles drop out and a step at or beyond half the rate, or a
// modulation of several cycles, wraps as the phase itself does instead of overflowing an int32. Realtime-safe;
// no library call except for magnitudes of 2^63 and beyond, where only fmod gives the low bits.
#pragma once

#include <cmath>
#include <cstdint>

#include <emmintrin.h>

namespace kst::common_atoms {

namespace sine_phase_detail {

constexpr double INT64_LIMIT = 9223372036854775808.0;

/// The low 32 bits of an integer-valued magnitude at or beyond 2^63 (fmod is exact); 0 when it is not finite.
inline std::uint32_t lowBitsOfHuge(double whole) noexcept
{
    if (!std::isfinite(whole)) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(whole, 4294967296.0)));
}

} // namespace sine_phase_detail

/// The low 32 bits of x truncated towards 0; 0 for a value that is not a number or infinite.
inline std::uint32_t phaseOfTruncated(double x) noexcept
{
    if (std::fabs(x) < sine_phase_detail::INT64_LIMIT) {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
    }
    return sine_phase_detail::lowBitsOfHuge(x);
}

/// The low 32 bits of x rounded to the nearest integer, ties to even; 0 for a value that is not a number or
/// infinite.
inline std::uint32_t phaseOfRounded(double x) noexcept
{
    if (std::fabs(x) < sine_phase_detail::INT64_LIMIT) {
        return static_cast<std::uint32_t>(_mm_cvtsd_si64(_mm_set_sd(x)));
    }
    return sine_phase_detail::lowBitsOfHuge(x);
}

/// 4 (x − |x|·x) for x the phase as a signed fraction of half a cycle: sin(π x) within about 5.6 %.
[[gnu::always_inline]] inline float basicSine(std::uint32_t phase) noexcept
{
    const float x = static_cast<float>(static_cast<std::int32_t>(phase)) * 0x1p-31f;
    return 4.0f * (x - std::fabs(x) * x);
}

/// The basic sine s refined by 0.225 (|s|·s − s): within about 0.1 %.
[[gnu::always_inline]] inline float refinedSine(std::uint32_t phase) noexcept
{
    const float s = basicSine(phase);
    return s + 0.225f * (std::fabs(s) * s - s);
}

} // namespace kst::common_atoms
