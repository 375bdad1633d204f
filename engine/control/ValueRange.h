// engine/control/ValueRange.h — a value's place in its range, in both directions, for ranges that come from the
// front end: a range whose bounds are not finite or whose maximum lies below its minimum is taken as the single
// value of its minimum (0 when that is not finite either), and normalizes to 0, so that no clamp ever sees its
// bounds the wrong way round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kst::core {

inline bool isUsableRange(double minimum, double maximum) noexcept
{
    return std::isfinite(minimum) && std::isfinite(maximum) && minimum <= maximum;
}

/// value in 0..1 over the range, clamped; 0 for an empty or unusable range or a value that is no number.
inline double normalizeInRange(double value, double minimum, double maximum) noexcept
{
    if (!isUsableRange(minimum, maximum) || minimum == maximum || std::isnan(value)) {
        return 0.0;
    }
    return std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
}

/// The value at normalized (finite) within the range, clamped to it.
inline double valueInRange(double normalized, double minimum, double maximum) noexcept
{
    if (!isUsableRange(minimum, maximum)) {
        return std::isfinite(minimum) ? minimum : 0.0;
    }
    return std::clamp(std::fma(normalized, maximum - minimum, minimum), minimum, maximum);
}

/// The whole step at normalized (finite) of the steps minimum..maximum, each taking an equal share of 0..1.
inline std::int32_t stepInRange(double normalized, std::int32_t minimum, std::int32_t maximum) noexcept
{
    if (maximum < minimum) {
        return minimum;
    }
    const double steps = static_cast<double>(maximum) - minimum + 1.0;
    const double step = std::floor(normalized * steps);
    if (!(step > 0.0)) {
        return minimum;
    }
    return static_cast<std::int32_t>(std::min(static_cast<double>(minimum) + step, static_cast<double>(maximum)));
}

} // namespace kst::core
