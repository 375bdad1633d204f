#include "engine/dsp/WindowedSincTable.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace engine {

namespace {

constexpr double KAISER_BETA = 6.0;

double besselI0(double x) noexcept
{
    const double half = x / 2.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > sum * 1.0e-17; ++k) {
        term *= (half / k) * (half / k);
        sum += term;
    }
    return sum;
}

/// The symmetric Kaiser window of taps × 1024 points.
std::vector<double> kaiserWindow(std::int32_t taps)
{
    const std::size_t points = static_cast<std::size_t>(taps) * WindowedSincTable::PHASES;
    const double scale = 1.0 / besselI0(KAISER_BETA);
    std::vector<double> window(points);
    for (std::size_t m = 0; m < points; ++m) {
        const double x = 2.0 * static_cast<double>(m) / static_cast<double>(points - 1) - 1.0;
        window[m] = besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - x * x))) * scale;
    }
    return window;
}

double sinc(double x) noexcept
{
    if (x == 0.0) {
        return 1.0;
    }
    const double angle = std::numbers::pi * x;
    return std::sin(angle) / angle;
}

} // namespace

const WindowedSincTable& WindowedSincTable::get()
{
    static const WindowedSincTable table;
    return table;
}

double WindowedSincTable::cutoff(std::int32_t filter) noexcept
{
    // Filter 16 × octave + step: the playback steps from 2^octave × (16 + step) / 16 on.
    if (filter == 0) {
        return 1.0;
    }
    if (filter >= 64) {
        return 0.0625;
    }
    const std::int32_t octave = filter / 16;
    return 16.0 / ((filter % 16 + 16) * (1 << octave));
}

WindowedSincTable::WindowedSincTable() : mCoefficients(FILTERS * PHASES * MAX_TAPS)
{
    std::memset(mCoefficients.data(), 0, AlignedArray<float>::byteSize(mCoefficients.size()));
    const std::vector<double> windows[] = {kaiserWindow(16), kaiserWindow(32), kaiserWindow(64)};
    for (std::int32_t filter = 0; filter < FILTERS; ++filter) {
        const std::int32_t taps = tapCount(filter);
        fillFilter(filter, windows[taps == 16 ? 0 : taps == 32 ? 1 : 2].data());
    }
}

void WindowedSincTable::fillFilter(std::int32_t filter, const double* window)
{
    const std::int32_t taps = tapCount(filter);
    const double c = cutoff(filter);
    for (std::int32_t phase = 0; phase < PHASES; ++phase) {
        auto* row = const_cast<float*>(getTaps(filter, phase));
        const double fraction = phase / static_cast<double>(PHASES);
        for (std::int32_t k = 0; k < taps; ++k) {
            const double distance = fraction + (taps / 2 - 1 - k);
            const double gain = c * window[static_cast<std::size_t>(taps - 1 - k) * PHASES + phase];
            row[k] = static_cast<float>(gain * sinc(c * distance));
        }
    }
}

} // namespace engine
