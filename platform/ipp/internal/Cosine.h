// platform/ipp/internal/Cosine.h — the double cosine of the array math, one value at a time: the argument
// reduced by multiples of π/2 (π/2 split in three doubles, each step one fused multiply-add), then the Taylor
// series of the cosine or the sine of the remainder, |r| ≤ π/4, whose truncation lies below 1e-17. Arguments
// beyond 2^26 in size, and NaN and ±∞, go to std::cos. The AVX2 unit computes its lanes with the very same
// operations, so that both units give the same bits. Internal to platform/ipp.
#pragma once

#include <cmath>

namespace ipp::internal::cosine {

inline constexpr double TWO_OVER_PI = 0.6366197723675814;
inline constexpr double PI_OVER_2_HIGH = 1.5707963267948966;
inline constexpr double PI_OVER_2_MIDDLE = 6.123233995736766e-17;
inline constexpr double PI_OVER_2_LOW = -1.4973849048591698e-33;
/// Beyond it the reduction would lose digits: std::cos takes over.
inline constexpr double REDUCED_LIMIT = 67108864.0;
/// (−1)^n / (2n)! and (−1)^n / (2n + 1)!, highest first.
inline constexpr double COS_TERMS[] = {4.779477332387385e-14,  -1.1470745597729725e-11, 2.08767569878681e-09,
                                       -2.755731922398589e-07, 2.48015873015873e-05,    -0.001388888888888889,
                                       0.041666666666666664,   -0.5,                    1.0};
inline constexpr double SIN_TERMS[] = {2.8114572543455206e-15, -7.647163731819816e-13,   1.6059043836821613e-10,
                                       -2.505210838544172e-08, 2.7557319223985893e-06,   -0.0001984126984126984,
                                       0.008333333333333333,   -0.16666666666666666,     1.0};

// Internal linkage: the AVX2 unit's copy must never stand in for another unit's (the linker may keep any one
// copy of an inline function).
static inline double cosineOf(double x) noexcept
{
    if (!(std::fabs(x) <= REDUCED_LIMIT)) {
        return std::cos(x);
    }
    const double k = std::floor(std::fma(x, TWO_OVER_PI, 0.5));
    double r = std::fma(-k, PI_OVER_2_HIGH, x);
    r = std::fma(-k, PI_OVER_2_MIDDLE, r);
    r = std::fma(-k, PI_OVER_2_LOW, r);
    const double z = r * r;
    double c = COS_TERMS[0];
    double s = SIN_TERMS[0];
    for (int i = 1; i < 9; ++i) {
        c = std::fma(c, z, COS_TERMS[i]);
        s = std::fma(s, z, SIN_TERMS[i]);
    }
    s = r * s;
    // The quadrant k mod 4: cos r, −sin r, −cos r, sin r.
    const double quadrant = std::fma(-4.0, std::floor(k * 0.25), k);
    const double value = quadrant == 0.0 || quadrant == 2.0 ? c : s;
    return quadrant == 1.0 || quadrant == 2.0 ? -value : value;
}

} // namespace ipp::internal::cosine
