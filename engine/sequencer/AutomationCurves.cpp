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
/// A fraction in (0, 1) scaled to 63 cells of 2^20 steps each.
constexpr double SCALED_FRACTION = 63.0 * (1 << 20);
constexpr std::int32_t CELL_BITS = 20;
constexpr std::int32_t STEP_MASK = (1 << CELL_BITS) - 1;
constexpr std::int32_t LAST_STEP = 63 * (1 << CELL_BITS) - 1;

alignas(64) float gTable[AUTOMATION_CURVE_ROWS][AUTOMATION_CURVE_COLUMNS];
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
            gTable[row][column] = static_cast<float>(entryOf(curve, column / 63.0));
        }
    }
}

/// The row of a finite, non-zero curve.
std::int32_t rowOf(double curve) noexcept
{
    // Clamped before the conversion, which is undefined for a curve far outside the table.
    const double row = (curve * 5.0 / 9.0 + 0.5) * (AUTOMATION_CURVE_ROWS - 1);
    if (!(row > 0.0)) {
        return 0;
    }
    return row >= AUTOMATION_CURVE_ROWS - 1 ? AUTOMATION_CURVE_ROWS - 1 : static_cast<std::int32_t>(row);
}

} // namespace

void fillAutomationCurveTable()
{
    std::call_once(gFilled, fill);
}

float automationCurveEntry(std::int32_t row, std::int32_t column) noexcept
{
    return gTable[row][column];
}

double shapeCurve(double curve, double x) noexcept
{
    if (curve == 0.0 || !std::isfinite(curve)) {
        return x;
    }
    // Compared before the conversion, which is undefined for a fraction outside (0, 1).
    if (!(x > 0.0)) {
        return 0.0;
    }
    if (!(x < 1.0)) {
        return 1.0;
    }
    const auto scaled = static_cast<std::int32_t>(x * SCALED_FRACTION);
    if (scaled <= 0) {
        return 0.0;
    }
    if (scaled > LAST_STEP) {
        return 1.0;
    }
    const std::int32_t cell = scaled >> CELL_BITS;
    const double step = (scaled & STEP_MASK) * 0x1p-20;
    const float* row = gTable[rowOf(curve)];
    return row[cell] * (1.0 - step) + row[cell + 1] * step;
}

} // namespace kst::core
