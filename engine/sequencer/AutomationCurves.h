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

/// The shape of the curve at the fraction x of a segment, for 0 < x < 1: x itself for curve 0 (and for a curve
/// that is no number, which counts as a straight line), else the table's row of the curve (curves beyond ±0.9 take
/// the end rows) interpolated between the two columns around x. The table must be filled.
double shapeCurve(double curve, double x) noexcept;

} // namespace kst::core
