/*
 * Computes lookup tables once and hands out pointers to them. Both windowed-sinc tables come from
 * one builder fed with a shape, and the pitch ratios and their reciprocals share one array. Each
 * table lives in a function-local static, so the first call builds it and later calls only return
 * its address. An array of pointers at namespace scope makes those first calls for the sinc tables
 * and the ratios during static initialisation, while the Kaiser windows are built by the first
 * request for one.
 */
#include "engine/dsp/SharedConstants.h"

#include "engine/dsp/AlignedArray.h"
#include "engine/dsp/internal/WindowedSinc.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <array>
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

// Sums the power series of the modified Bessel function I0, getting each term from the last by a
// factor of (half / k)². For x = 2 the terms 1, 1, 0.25, 0.028 and so on reach about 2.28. It
// stops once a term is too small to change a double sum.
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
        // Maps the first point to −1 and the last to 1, hence the division by points − 1. At both
        // ends the root is 0 and the window is 1 / I0(6), about 0.015; the clamp keeps a negative
        // value out of the root.
        const double x = 2.0 * static_cast<double>(m) / static_cast<double>(points - 1) - 1.0;
        window[m] = besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - x * x))) * scale;
    }
    return window;
}

/// A table of 257 rows of Blackman-windowed sinc coefficients, taps wide, each row followed by its differences
/// to the next one.
struct WindowedSincShape {
    std::int32_t taps;
    /// As a fraction of the Nyquist frequency; also the coefficients' gain.
    double cutoff;
    /// The window a0 − a1 cos(2πy / taps) + a2 cos(4πy / taps) around the centre y = 0.
    double a0;
    double a1;
    double a2;
};

constexpr std::int32_t SINC_ROWS = 257;
constexpr WindowedSincShape INTERPOLATION_SHAPE{SharedConstants::INTERPOLATION_TAPS,
                                                SharedConstants::interpolationCutoff, 0.42659, 0.49656, 0.076849};
constexpr WindowedSincShape OSCILLATOR_SHAPE{SharedConstants::OSCILLATOR_SINC_TAPS,
                                             SharedConstants::oscillatorSincCutoff, 0.42, 0.5, 0.08};

void buildWindowedSincTable(const WindowedSincShape& shape, float* table) noexcept
{
    const std::int32_t width = 2 * shape.taps;
    const double centre = shape.taps / 2;
    // The difference half of the last row is written by neither loop below, so this clearing is
    // what makes it zero.
    std::memset(table, 0, sizeof(float) * SINC_ROWS * static_cast<std::size_t>(width));
    for (std::int32_t row = 0; row < SINC_ROWS; ++row) {
        float* coefficients = table + row * width;
        for (std::int32_t tap = 0; tap < shape.taps; ++tap) {
            const double x = (centre - 1.0 - tap) + row * (1.0 / 256.0);
            // Moving by half the width flips the sign of the a1 cosine, so the window peaks where
            // x is 0, together with the sinc. With 12 taps, row 0 and tap 5, x is 0 and y is −6,
            // which gives 0.42 + 0.5 + 0.08 = 1.
            const double y = x - centre;
            const double window = shape.a0 - shape.a1 * std::cos(y * TWO_PI / shape.taps) +
                                  shape.a2 * std::cos(y * FOUR_PI / shape.taps);
            coefficients[tap] = static_cast<float>((window * shape.cutoff) * internal::sinc(shape.cutoff * x));
        }
    }
    // A second pass, because each difference needs the next row's finished coefficients; it stops
    // one row early as the last has no successor. A step of 0.5 is stored as 0.5 / 65536, so a
    // sub-position of 32768 adds 0.25.
    for (std::int32_t row = 0; row + 1 < SINC_ROWS; ++row) {
        float* coefficients = table + row * width;
        for (std::int32_t tap = 0; tap < shape.taps; ++tap) {
            coefficients[shape.taps + tap] = (coefficients[width + tap] - coefficients[tap]) * DIFFERENCE_SCALE;
        }
    }
}

const float* buildShared(AlignedArray<float>& storage, const WindowedSincShape& shape)
{
    buildWindowedSincTable(shape, storage.data());
    return storage.data();
}

/// 512 pitch ratios, then their 512 reciprocals.
std::array<float, 2 * SharedConstants::PITCH_RATIOS> buildPitchRatios() noexcept
{
    std::array<float, 2 * SharedConstants::PITCH_RATIOS> ratios{};
    constexpr float SEMITONE = 1.0f / 12.0f;
    for (std::int32_t i = 0; i < SharedConstants::PITCH_RATIOS; ++i) {
        // Entry 268 is twelve semitones above entry 256 and holds 2; its reciprocal 0.5 sits 512
        // places on, at 780.
        const float ratio = std::exp2(static_cast<float>(i - 256) * SEMITONE);
        ratios[static_cast<std::size_t>(i)] = ratio;
        ratios[static_cast<std::size_t>(SharedConstants::PITCH_RATIOS + i)] = 1.0f / ratio;
    }
    return ratios;
}

const std::array<float, 2 * SharedConstants::PITCH_RATIOS>& pitchRatioTables() noexcept
{
    static const std::array<float, 2 * SharedConstants::PITCH_RATIOS> ratios = buildPitchRatios();
    return ratios;
}

// Built here, during static initialisation, so that no reader on the audio thread is the first.
const float* const BUILT_AT_START_UP[] = {SharedConstants::interpolationTable(), SharedConstants::oscillatorSincTable(),
                                          SharedConstants::pitchRatios()};

} // namespace

void SharedConstants::buildInterpolationTable(float* table) noexcept
{
    buildWindowedSincTable(INTERPOLATION_SHAPE, table);
}

const float* SharedConstants::interpolationTable() noexcept
{
    // A failed allocation during start-up ends the process, as the table cannot be done without.
    static AlignedArray<float> storage(INTERPOLATION_ROWS * INTERPOLATION_ROW_FLOATS);
    // The storage is declared first because this initialiser fills it. Static initialisation runs
    // once even when several threads call at the same time, so no caller gets a half-built table.
    static const float* const table = buildShared(storage, INTERPOLATION_SHAPE);
    return table;
}

const float* SharedConstants::oscillatorSincTable() noexcept
{
    static AlignedArray<float> storage(OSCILLATOR_SINC_ROWS * OSCILLATOR_SINC_ROW_FLOATS);
    static const float* const table = buildShared(storage, OSCILLATOR_SHAPE);
    return table;
}

const float* SharedConstants::pitchRatios() noexcept
{
    return pitchRatioTables().data();
}

const float* SharedConstants::inversePitchRatios() noexcept
{
    return pitchRatioTables().data() + PITCH_RATIOS;
}

const double* SharedConstants::kaiserWindow(std::int32_t taps)
{
    // The first call builds all three windows, whichever count it asks for; later calls only
    // select one.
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
        // The product is taken in 64 bits so that a huge bad count is still reported correctly:
        // 4000000 × 1024 would overflow an int32.
        const std::string sizes = "invalid size. entrySize: " + std::to_string(taps) + ", windowSize: " +
                                  std::to_string(std::int64_t{taps} * WINDOW_POINTS_PER_TAP);
        base::core::reportAbort(base::core::String("Illegal state: ") + sizes.c_str(), __FILE__, __LINE__);
    }
}

} // namespace engine
