// engine/sampling/tests/SignalMeasures.h — what the workers' tests measure of a rendered signal: a sine's
// frequency from the largest bin of a Hann-windowed DFT, and peak levels over windows.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace kst::core {

/// The frequency of the largest bin below rate / divisor of a Hann-windowed DFT of signal, refined by a parabola.
inline double peakHertz(const std::vector<float>& signal, double rate, std::size_t divisor = 8)
{
    const std::size_t n = signal.size();
    std::vector<double> magnitude(n / divisor);
    for (std::size_t k = 1; k < n / divisor; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
            sum += window * signal[i] * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
        }
        magnitude[k] = std::abs(sum);
    }
    const auto peak = static_cast<std::size_t>(std::max_element(magnitude.begin() + 1, magnitude.end() - 1) -
                                               magnitude.begin());
    const double a = magnitude[peak - 1];
    const double b = magnitude[peak];
    const double c = magnitude[peak + 1];
    return (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / n;
}

/// The level (peak of |x|) of a signal over windows of window frames from first on.
inline std::vector<float> peakLevels(const std::vector<float>& signal, std::size_t first, std::size_t window)
{
    std::vector<float> levels;
    for (std::size_t start = first; start + window <= signal.size(); start += window) {
        float peak = 0.0f;
        for (std::size_t i = start; i < start + window; ++i) {
            peak = std::max(peak, std::abs(signal[i]));
        }
        levels.push_back(peak);
    }
    return levels;
}

} // namespace kst::core
