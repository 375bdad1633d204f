// engine/sampling/SamplePlayerFixedPoint.h — the sample player's conversions of frame counts to 32.32 fixed point,
// which saturate (and give 0 for NaN) rather than overflow, as positions are worked out from values from outside.
#pragma once

#include <cstdint>

namespace kst::common_atoms {

inline constexpr double FIXED_POINT_ONE = 4294967296.0;

/// frames × 2^32, truncated toward zero and saturated; NaN gives 0.
inline std::int64_t toFixedPoint(double frames) noexcept
{
    const double scaled = frames * FIXED_POINT_ONE;
    if (!(scaled == scaled)) {
        return 0;
    }
    return scaled >= 9.2e18 ? INT64_MAX : scaled <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(scaled);
}

} // namespace kst::common_atoms
