#include "engine/sequencer/AutomationCurves.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kst::core {

namespace {

/// The exponent's factor, a rounded −1/ln 2 that the front end's curves are drawn with.
constexpr double EXPONENT_FACTOR = -1.4427;
/// The steepest curve the table holds, at either end.
constexpr double STEEPEST_CURVE = 0.9;
std::once_flag gFilled;

double entryOf(double curve, double x)
{
    if (curve < 0.0) {
        return std::pow(x, std::log((curve + 1.0) * 0.5) * EXPONENT_FACTOR);
    }
    if (curve > 0.0) {
        return 1.0 - std::pow(1.0 - x, std::log((1.0 - curve) * 0.5) * EXPONENT_FACTOR);
    }
    return std::clamp(x, 0.0, 1.0);
}

void fill()
{
    for (std::int32_t row = 0; row < AUTOMATION_CURVE_ROWS; ++row) {
        const double curve = (row * 2.0 / (AUTOMATION_CURVE_ROWS - 1) - 1.0) * STEEPEST_CURVE;
        for (std::int32_t column = 0; column < AUTOMATION_CURVE_COLUMNS; ++column) {
            internal::gAutomationCurves[row][column] = static_cast<float>(entryOf(curve, column / 63.0));
        }
    }
}

} // namespace

namespace internal {

alignas(64) float gAutomationCurves[AUTOMATION_CURVE_ROWS][AUTOMATION_CURVE_COLUMNS];

} // namespace internal

void fillAutomationCurveTable()
{
    std::call_once(gFilled, fill);
}

float automationCurveEntry(std::int32_t row, std::int32_t column) noexcept
{
    return internal::gAutomationCurves[row][column];
}

} // namespace kst::core
