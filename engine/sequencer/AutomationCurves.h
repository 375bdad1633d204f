// engine/sequencer/AutomationCurves.h — the shapes of decimal automation segments. A segment's curve c in
// [−0.9, 0.9] bends the straight line from one point's value to the next: c < 0 as x^e, c > 0 as 1 − (1 − x)^e,
// with e = ln((1 − |c|) / 2) × −1.4427. Evaluating powers per ramp is too slow for the audio thread, so the shapes
// are kept in one process-wide table of 1,024 curves × 64 fractions, computed once, and looked up with one linear
// interpolation.
//
// The table is filled once per process, by the engine's creation at login and by every decimal automation
// sequencer's construction (both on the document side, before an audio thread can read it); from then on it is
// only read, by any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace kst::core {

/// Rows: curves from −0.9 (row 0) to 0.9 (row 1023).
constexpr std::int32_t AUTOMATION_CURVE_ROWS = 1024;
/// Columns: the fractions 0, 1/63, ..., 1.
constexpr std::int32_t AUTOMATION_CURVE_COLUMNS = 64;

/// Computes the table unless it has been; a call that finds another filling it waits for it. Never on the audio
/// thread.
void fillAutomationCurveTable();

/// The table's entry; row and column must lie inside it. The table must be filled.
float automationCurveEntry(std::int32_t row, std::int32_t column) noexcept;

namespace internal {

/// Written once by fillAutomationCurveTable, read only after.
extern float gAutomationCurves[AUTOMATION_CURVE_ROWS][AUTOMATION_CURVE_COLUMNS];

/// A fraction in (0, 1) scaled to 63 cells of 2^20 steps each.
constexpr double SCALED_FRACTION = 63.0 * (1 << 20);
constexpr std::int32_t CELL_BITS = 20;
/// The bits of 1.0, and the magnitude's bits (shifted past the sign) of 0.9, the steepest curve the table holds.
constexpr std::uint64_t ONE_BITS = std::bit_cast<std::uint64_t>(1.0);
constexpr std::uint64_t STEEPEST_MAGNITUDE = std::bit_cast<std::uint64_t>(0.9) << 1;

/// The row of a finite, non-zero curve.
inline std::int64_t automationCurveRow(double curve) noexcept
{
    // Clamped before the conversion, which is undefined for a curve far outside the table.
    const double row = (curve * (5.0 / 9.0) + 0.5) * (AUTOMATION_CURVE_ROWS - 1);
    return static_cast<std::int64_t>(std::min(std::max(row, 0.0), double{AUTOMATION_CURVE_ROWS - 1}));
}

} // namespace internal

/// The table's row of a curve (curves beyond ±0.9 take the end rows); null for curve 0 and for a curve that is no
/// number, which count as a straight line. The table must be filled.
inline const float* automationCurveRowOf(double curve) noexcept
{
    // On the magnitude's bits, zero (of either sign) wraps to the largest, and the infinities and NaNs lie at or
    // above the all-ones exponent. The curves the front end draws, up to ±0.9, land on rows 0 to 1023 exactly
    // without the clamps: one comparison for them.
    const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(curve) << 1;
    if (magnitude - 1 < internal::STEEPEST_MAGNITUDE) [[likely]] {
        return internal::gAutomationCurves[static_cast<std::int64_t>((curve * (5.0 / 9.0) + 0.5) *
                                                                     (AUTOMATION_CURVE_ROWS - 1))];
    }
    if (magnitude - 1 >= (std::uint64_t{0x7ff} << 53) - 1) {
        return nullptr;
    }
    return internal::gAutomationCurves[internal::automationCurveRow(curve)];
}

/// The row of a curve (not null) at a fraction x inside (0, 1): interpolated between the two columns around x.
/// Always inlined: the audio thread's loop of ramps calls it once a ramp.
[[gnu::always_inline]] inline double shapeInsideCurveRow(const float* row, double x) noexcept
{
    // Below the last step's end for such a fraction (the largest, 1 − 2^−53, scales to the double below 63 × 2^20,
    // 2^−27 lower): the conversion is defined and the cell at most 62.
    const auto steps = static_cast<std::int64_t>(x * internal::SCALED_FRACTION);
    const std::int64_t cell = steps >> internal::CELL_BITS;
    const double step = static_cast<double>(steps & ((1 << internal::CELL_BITS) - 1)) * 0x1p-20;
    return row[cell] * (1.0 - step) + row[cell + 1] * step;
}

/// The row of a curve (not null) at the fraction x: 0 at or below 0 (and for a fraction that is no number), 1 at
/// or beyond 1.
inline double shapeOnCurveRow(const float* row, double x) noexcept
{
    // Inside (0, 1) in one comparison of the bits: 0 wraps to the largest, and the negative fractions, 1 and
    // beyond and the NaNs lie at or above 1's.
    if (std::bit_cast<std::uint64_t>(x) - 1 >= internal::ONE_BITS - 1) {
        return x > 0.0 ? 1.0 : 0.0;
    }
    return shapeInsideCurveRow(row, x);
}

/// The shape of the curve at the fraction x of a segment, for 0 < x < 1: x itself for curve 0 (and for a curve
/// that is no number, which counts as a straight line), else its row at x. The table must be filled. Inline: the
/// audio thread calls it once per ramp.
inline double shapeCurve(double curve, double x) noexcept
{
    const float* row = automationCurveRowOf(curve);
    return row == nullptr ? x : shapeOnCurveRow(row, x);
}

} // namespace kst::core
