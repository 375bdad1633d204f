/*
 * Evaluates window shapes in double precision and stores them, with their square roots, in one
 * flat float array. computeWindowValue picks a closed form, a Kaiser ratio or a row of cosine
 * coefficients for each sample. The constructor writes its results where entryOffset points, and
 * getWindow reads through the same arithmetic, so a layout change reaches both. The array is
 * filled before get() first returns.
 */
#include "engine/dsp/WindowTable.h"

#include <cmath>
#include <cstddef>

namespace engine {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;

// One cosine window; count includes a0, and coefficients past it are not read. Rows are found by
// the window field, not by position. Those starting with 1.0 are not scaled to a peak of 1: window
// 23 reaches about 4.17 at its centre.
struct CosineSum {
    std::int32_t window;
    std::int32_t count;
    double coefficients[11];
};

// a0 − a1 cos z + a2 cos 2z − …; the signs alternate as the terms are added, not in the table.
constexpr CosineSum COSINE_SUMS[] = {
    {6, 3, {0.375, 0.5, 0.125}},
    {7, 4, {0.3125, 0.46875, 0.1875, 0.03125}},
    {8, 3, {0.40897, 0.5, 0.09103}},
    {10, 3, {0.4243801, 0.4973406, 0.0782793}},
    {11, 4, {0.338946, 0.481973, 0.161054, 0.018027}},
    {12, 4, {0.35875, 0.48829, 0.14128, 0.01168}},
    {13, 4, {0.355768, 0.487396, 0.144232, 0.012604}},
    {15, 4, {0.3635819, 0.4891775, 0.1365995, 0.0106411}},
    {17, 3, {0.26526, 0.5, 0.23474}},
    {18, 3, {0.28235, 0.52105, 0.19659}},
    {19, 3, {0.2810639, 0.5208972, 0.1980399}},
    {20, 4, {0.21706, 0.42103, 0.28294, 0.07897}},
    {21, 5, {0.1881, 0.36923, 0.28702, 0.13077, 0.02488}},
    {22, 4, {0.241906, 0.460841, 0.255381, 0.041872}},
    {23, 4, {1.0, 1.912510941, 1.079173272, 0.1832630879}},
    {24, 4, {1.0, 1.90796, 1.07349, 0.18199}},
    {25, 5, {1.0, 1.93, 1.29, 0.388, 0.028}},
    {26, 5, {0.209671, 0.407331, 0.281225, 0.092669, 0.0091036}},
    {27, 5, {1.0, 1.942604, 1.340318, 0.440811, 0.043097}},
    {28, 5, {1.0, 1.9383379, 1.3045202, 0.402827, 0.0350665}},
    {29, 6, {1.0, 1.9575375, 1.4780705, 0.6367431, 0.1228389, 0.0066288}},
    {30, 7, {1.0, 1.96760033, 1.57983607, 0.81123644, 0.22583558, 0.02773848, 0.0009036}},
    {31, 8, {1.0, 1.97441842, 1.65409888, 0.95788186, 0.3367342, 0.06364621, 0.00521942, 0.00010599}},
    {32, 9,
     {1.0, 1.97928042, 1.710288951, 1.081629853, 0.448734314, 0.112376628, 0.015122992, 0.000871252, 0.000011896}},
    {33, 10,
     {1.0, 1.98298997309, 1.75556083063, 1.19037717712, 0.56155440797, 0.17296769663, 0.03233247087,
      0.00324954578, 0.0001380104, 0.00000132725}},
    {34, 11,
     {1.0, 1.985844164102, 1.791176438506, 1.282075284005, 0.667777530266, 0.240160796576, 0.056656381764,
      0.008134974479, 0.00062454465, 0.000019808998, 0.000000132974}},
};

/// The modified Bessel function of order 0 by its power series, to the first term below 1e−22 of the sum.
double besselI0(double x) noexcept
{
    const double half = x * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; ++k) {
        const double factor = half / k;
        // Each term, (x/2)^2k / (k!)^2, comes from the one before, so no factorial is formed by
        // itself. For x = 0 the first term is 0 and the sum of 1 returns at once.
        term *= factor * factor;
        sum += term;
        if (term < 1e-22 * sum) {
            return sum;
        }
    }
}

// c runs from 0 to 2 with the centre at 1, where the ratio is 1. Outside that range the root is
// NaN, and besselI0's stopping test would never hold.
double kaiser(double alpha, double c) noexcept
{
    const double piAlpha = PI * alpha;
    return besselI0(piAlpha * std::sqrt(1.0 - (c - 1.0) * (c - 1.0))) / besselI0(piAlpha);
}

double cosineSum(const CosineSum& sum, double z) noexcept
{
    double value = sum.coefficients[0];
    for (int k = 1; k < sum.count; ++k) {
        // At the centre, z = pi, the odd cosines are −1, so the terms all add up: window 6 gives
        // 0.375 + 0.5 + 0.125 = 1, against 0 at z = 0.
        const double coefficient = (k % 2 == 1) ? -sum.coefficients[k] : sum.coefficients[k];
        value = std::fma(coefficient, std::cos(k * z), value);
    }
    return value;
}

// Order m sits at 2^m within its window's run, so every entry starts on a whole number of its own sizes.
constexpr std::size_t ENTRIES_PER_WINDOW = std::size_t{1} << (WindowTable::MAX_ORDER + 1);

// Order 2 takes floats 4 to 7, order 3 takes 8 to 15 and order 16 takes 65,536 to 131,071, so
// orders never overlap.
constexpr std::size_t orderOffset(std::int32_t order) noexcept
{
    return std::size_t{1} << order;
}

// Plain windows fill the first 35 runs and roots the next 35: the root of window 5 at order 10
// starts at 40 × 131,072 + 1,024 = 5,243,904.
constexpr std::size_t entryOffset(bool squareRoot, std::int32_t window, std::int32_t order) noexcept
{
    return ((squareRoot ? std::size_t{WindowTable::WINDOW_VALUES} : 0) + static_cast<std::size_t>(window)) *
               ENTRIES_PER_WINDOW +
           orderOffset(order);
}

} // namespace

double computeWindowValue(std::int32_t window, std::int32_t i, std::int32_t n) noexcept
{
    // Dividing by n, not n − 1, keeps the frame periodic: the triangle (2) at n = 4 is 0, 0.5, 1,
    // 0.5.
    const double c = 2.0 * i / n;
    const double z = (static_cast<double>(i) / n) * TWO_PI;
    switch (window) {
    case 0: return 1.0;
    case 2: return c <= 1.0 ? c : 2.0 - c;
    case 3: return 1.0 - (c - 1.0) * (c - 1.0);
    case 4: {
        const double half = std::cos((z - PI) * 0.5);
        return half * half;
    }
    case 5: return 0.54 - 0.46 * std::cos(z);
    case 9: return kaiser(3.0, c);
    case 14: return kaiser(4.0, c);
    case 16: return kaiser(5.0, c);
    default: break;
    }
    for (const CosineSum& sum : COSINE_SUMS) {
        if (sum.window == window) {
            return cosineSum(sum, z);
        }
    }
    return 0.0;
}

const WindowTable& WindowTable::get()
{
    static const WindowTable table;
    return table;
}

WindowTable::WindowTable() : mValues(static_cast<std::uint32_t>(2 * WINDOW_VALUES * ENTRIES_PER_WINDOW))
{
    for (std::int32_t window = 0; window < WINDOW_VALUES; ++window) {
        for (std::int32_t order = MIN_ORDER; order <= MAX_ORDER; ++order) {
            const std::int32_t n = 1 << order;
            float* plain = mValues.data() + entryOffset(false, window, order);
            float* root = mValues.data() + entryOffset(true, window, order);
            for (std::int32_t i = 0; i < n; ++i) {
                const double value = computeWindowValue(window, i, n);
                plain[i] = static_cast<float>(value);
                // The flat-top windows dip below zero; a root of those samples would be NaN in every frame.
                root[i] = static_cast<float>(value > 0.0 ? std::sqrt(value) : 0.0);
            }
        }
    }
}

const float* WindowTable::getWindow(bool squareRoot, std::int32_t window, std::int32_t order) const noexcept
{
    // Window 1 passes this test and yields a run of zeros, not null.
    if (window < 0 || window >= WINDOW_VALUES || !coversOrder(order)) {
        return nullptr;
    }
    return mValues.data() + entryOffset(squareRoot, window, order);
}

} // namespace engine
