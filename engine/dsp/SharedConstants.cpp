#include "engine/dsp/SharedConstants.h"

#include "engine/dsp/AlignedArray.h"
#include "engine/dsp/internal/WindowedSinc.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace engine {

namespace {

constexpr double KAISER_BETA = 6.0;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double FOUR_PI = 4.0 * std::numbers::pi;
// The coefficient differences are stored in units of 1/65536 of a row step.
constexpr float DIFFERENCE_SCALE = 1.0f / 65536.0f;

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

std::vector<double> buildKaiserWindow(std::int32_t taps)
{
    const std::size_t points = static_cast<std::size_t>(taps) * SharedConstants::WINDOW_POINTS_PER_TAP;
    const double scale = 1.0 / besselI0(KAISER_BETA);
    std::vector<double> window(points);
    for (std::size_t m = 0; m < points; ++m) {
        const double x = 2.0 * static_cast<double>(m) / static_cast<double>(points - 1) - 1.0;
        window[m] = besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - x * x))) * scale;
    }
    return window;
}

const float* fillInterpolationTable(AlignedArray<float>& table)
{
    SharedConstants::buildInterpolationTable(table.data());
    return table.data();
}

// Built here, during static initialisation, so that no reader on the audio thread is the first.
const float* const BUILT_AT_START_UP = SharedConstants::interpolationTable();

} // namespace

void SharedConstants::buildInterpolationTable(float* table) noexcept
{
    constexpr std::int32_t ROWS = INTERPOLATION_ROWS;
    constexpr std::int32_t WIDTH = INTERPOLATION_ROW_FLOATS;
    constexpr std::int32_t TAPS = INTERPOLATION_TAPS;
    std::memset(table, 0, sizeof(float) * ROWS * WIDTH);
    const double cutoff = interpolationCutoff;
    for (std::int32_t row = 0; row < ROWS; ++row) {
        float* coefficients = table + row * WIDTH;
        for (std::int32_t tap = 0; tap < TAPS; ++tap) {
            const double x = (7.0 - tap) + row * (1.0 / 256.0);
            const double y = x - 8.0;
            // The 16-point exact Blackman window, centred at x = 0.
            const double window =
                0.42659 - 0.49656 * std::cos(y * TWO_PI * 0.0625) + 0.076849 * std::cos(y * FOUR_PI * 0.0625);
            coefficients[tap] = static_cast<float>((window * cutoff) * internal::sinc(cutoff * x));
        }
    }
    for (std::int32_t row = 0; row + 1 < ROWS; ++row) {
        float* coefficients = table + row * WIDTH;
        for (std::int32_t tap = 0; tap < TAPS; ++tap) {
            coefficients[TAPS + tap] = (coefficients[WIDTH + tap] - coefficients[tap]) * DIFFERENCE_SCALE;
        }
    }
}

const float* SharedConstants::interpolationTable() noexcept
{
    // A failed allocation during start-up ends the process, as the table cannot be done without.
    static AlignedArray<float> storage(INTERPOLATION_ROWS * INTERPOLATION_ROW_FLOATS);
    static const float* const table = fillInterpolationTable(storage);
    return table;
}

const double* SharedConstants::kaiserWindow(std::int32_t taps)
{
    static const std::vector<double> windows[] = {buildKaiserWindow(16), buildKaiserWindow(32),
                                                  buildKaiserWindow(64)};
    switch (taps) {
    case 16:
        return windows[0].data();
    case 32:
        return windows[1].data();
    case 64:
        return windows[2].data();
    default:
        const std::string sizes = "invalid size. entrySize: " + std::to_string(taps) + ", windowSize: " +
                                  std::to_string(std::int64_t{taps} * WINDOW_POINTS_PER_TAP);
        base::core::reportAbort(base::core::String("Illegal state: ") + sizes.c_str(), __FILE__, __LINE__);
    }
}

} // namespace engine
