// engine/dsp/internal/WindowedSinc.h — the normalised sinc that the interpolation and resampling tables share.
#pragma once

#include <cmath>
#include <numbers>

namespace engine::internal {

/// sin(πx) / (πx), 1 at 0; πx is computed once and both the sine and the division use it.
inline double sinc(double x) noexcept
{
    if (x == 0.0) {
        return 1.0;
    }
    const double angle = std::numbers::pi * x;
    return std::sin(angle) / angle;
}

} // namespace engine::internal
