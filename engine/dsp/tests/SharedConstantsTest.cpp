/*
 * Checks the shared lookup tables against their formulas and against relations between their
 * entries. The two sinc tables are tested for alignment, peak, edge and the way their last row
 * repeats the first one tap later; the pitch tables for semitone steps and exact reciprocals; the
 * Kaiser windows for symmetry and edge value. Some comparisons are bit for bit, so a change in the
 * order or precision of the arithmetic that fills those tables can fail here even when the values
 * stay close.
 */
#include "engine/dsp/SharedConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace engine {
namespace {

constexpr std::int32_t WIDTH = SharedConstants::INTERPOLATION_ROW_FLOATS;

// Reads one float of an interpolation row; neither index is checked against the table's bounds.
float coefficient(std::int32_t row, std::int32_t tap)
{
    return SharedConstants::interpolationTable()[row * WIDTH + tap];
}

TEST(SharedConstantsTest, theInterpolationTableIsAlignedAndPassesZeroDistanceThroughAtTheCutoffsGain)
{
    // 32 bytes is one vector of 8 floats, the alignment that aligned AVX loads require.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(SharedConstants::interpolationTable()) % 32, 0u);
    EXPECT_EQ(SharedConstants::interpolationCutoff, 0.85f);
    // Row 0, tap 7 is distance 0: the window's peak times the cutoff, and row 256, tap 8 is the same point.
    EXPECT_NEAR(coefficient(0, 7), 0.8499992f, 1.0e-7f);
    EXPECT_EQ(coefficient(256, 8), coefficient(0, 7));
    // Distance −8: the window's edge 0.006879 times the cutoff and sinc(−6.8).
    const double edge = 0.006879 * 0.85 * std::sin(std::acos(-1.0) * -6.8) / (std::acos(-1.0) * -6.8);
    // Tap 15 of row 0 lies at distance 7 − 15 = −8, where the product comes to about 1.61e-4.
    EXPECT_NEAR(coefficient(0, 15), edge, 1.0e-6);
}

TEST(SharedConstantsTest, everyRowOfTheInterpolationTableSumsToOne)
{
    for (std::int32_t row = 0; row < SharedConstants::INTERPOLATION_ROWS; ++row) {
        const float* taps = SharedConstants::interpolationTable() + row * WIDTH;
        // The start value 0.0 makes the sum run in double. A row's sum is its gain for a constant
        // signal, so a steady input keeps its level within the tolerance at each row.
        const double sum = std::accumulate(taps, taps + SharedConstants::INTERPOLATION_TAPS, 0.0);
        EXPECT_NEAR(sum, 1.0, 1.1e-4) << "row " << row;
    }
}

TEST(SharedConstantsTest, theOscillatorSincTablePeaksAtTapFiveAndItsLastRowIsTheFirstMovedByOneTap)
{
    constexpr std::int32_t TAPS = SharedConstants::OSCILLATOR_SINC_TAPS;
    const float* table = SharedConstants::oscillatorSincTable();
    const float* first = table;
    const float* last = table + 256 * SharedConstants::OSCILLATOR_SINC_ROW_FLOATS;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 32, 0u);
    EXPECT_EQ(std::max_element(first, first + TAPS) - first, 5);
    EXPECT_FLOAT_EQ(first[5], 0.91f);
    // The window's edge: 0.42 − 0.5 + 0.08, zero but for the rounding of the three constants.
    EXPECT_NEAR(last[0], 0.0f, 1.0e-15f);
    // Distance is 5 − tap + row/256, so row 256, tap 1 and row 0, tap 0 both lie at 5. The
    // fraction is exact in binary, which allows comparing for equality.
    for (std::int32_t tap = 1; tap < TAPS; ++tap) {
        EXPECT_EQ(last[tap], first[tap - 1]) << "tap " << tap;
    }
}

TEST(SharedConstantsTest, PitchRatiosStepBySemitonesAndTheirReciprocalsInvertThem)
{
    const float* ratios = SharedConstants::pitchRatios();
    const float* inverses = SharedConstants::inversePitchRatios();
    const struct {
        std::int32_t index;
        // Index 256 is the unit ratio and 12 indices make an octave, so 244 halves and 268
        // doubles; index 0 is 2^(−256/12).
        float ratio;
    } rows[] = {{256, 1.0f}, {244, 0.5f}, {268, 2.0f}, {232, 0.25f}, {257, 1.0594631f}, {0, 3.7846573e-07f}};
    for (const auto& row : rows) {
        EXPECT_FLOAT_EQ(ratios[row.index], row.ratio) << row.index;
    }
    for (std::int32_t i = 0; i < SharedConstants::PITCH_RATIOS; ++i) {
        EXPECT_EQ(inverses[i], 1.0f / ratios[i]) << i;
        if (i > 0) {
            EXPECT_GT(ratios[i], ratios[i - 1]) << i;
        }
    }
    EXPECT_EQ(SharedConstants::LEVEL_FLOOR, 1.0e-15);
    EXPECT_EQ(SharedConstants::SLEEP_LEVEL_FLOOR, 1.0e-8);
}

TEST(SharedConstantsTest, TheOscillatorTablesHoldTheirFormulasBitForBit)
{
    constexpr double PI = 3.14159265358979323846;
    const float* ratios = SharedConstants::pitchRatios();
    const float* inverses = SharedConstants::inversePitchRatios();
    for (std::int32_t i = 0; i < SharedConstants::PITCH_RATIOS; ++i) {
        // The float nearest 1/12 is part of the formula: dividing by 12 or working in double could
        // change the last bit.
        const float ratio = exp2f(static_cast<float>(i - 256) * 0.0833333358f);
        EXPECT_EQ(ratios[i], ratio) << i;
        EXPECT_EQ(inverses[i], 1.0f / ratio) << i;
    }

    // The step table in double precision with the cutoff 0.91 as a float, each product left to right.
    constexpr std::int32_t TAPS = SharedConstants::OSCILLATOR_SINC_TAPS;
    // This hides the file's WIDTH, which is the row width of the interpolation table, not of this
    // one.
    constexpr std::int32_t WIDTH = SharedConstants::OSCILLATOR_SINC_ROW_FLOATS;
    const double beta = 0.9100000262260437;
    const float* table = SharedConstants::oscillatorSincTable();
    std::int32_t differing = 0;
    for (std::int32_t r = 0; r < SharedConstants::OSCILLATOR_SINC_ROWS; ++r) {
        for (std::int32_t k = 0; k < TAPS; ++k) {
            const double t = 5 - k + r / 256.0;
            // Shifting by 6 puts the window's centre at distance 0: there a/12 = −0.5 and the
            // terms add to 0.42 + 0.5 + 0.08 = 1.
            const double a = t - 6;
            const double w = 0.42 - 0.5 * std::cos(2 * PI * a / 12) + 0.08 * std::cos(4 * PI * a / 12);
            // At distance 0 the quotient would be 0/0, so its limit 1 is used.
            const double s = beta * t == 0 ? 1.0 : std::sin(PI * beta * t) / (PI * beta * t);
            const auto value = static_cast<float>(beta * w * s);
            differing += table[r * WIDTH + k] != value;
            EXPECT_EQ(table[r * WIDTH + k], value) << "row " << r << ", tap " << k;
            // A delta is the step to the next row divided by 65536, so a 16-bit weight times the
            // delta moves between rows. The last row has no successor and holds zeros.
            const float delta =
                r < 256 ? (table[(r + 1) * WIDTH + k] - table[r * WIDTH + k]) * (1.0f / 65536.0f) : 0.0f;
            EXPECT_EQ(table[r * WIDTH + TAPS + k], delta) << "row " << r << ", delta " << k;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(SharedConstantsTest, theKaiserWindowsAreSymmetricWithTheirEdgesAtOneOverI0OfSix)
{
    for (const std::int32_t taps : {16, 32, 64}) {
        const double* window = SharedConstants::kaiserWindow(taps);
        const std::int32_t points = taps * SharedConstants::WINDOW_POINTS_PER_TAP;
        EXPECT_NEAR(window[0], 0.0148733371047632, 1.0e-15) << taps;
        EXPECT_EQ(window[points - 1], window[0]) << taps;
        // The point count is even, so no point falls on the centre; the two middle points share
        // the largest value, just below 1.
        EXPECT_EQ(window[points / 2 - 1], window[points / 2]) << taps;
        EXPECT_LT(window[points / 2], 1.0) << taps;
        EXPECT_GT(window[points / 2], 0.9999) << taps;
        // A repeated call must return the same pointer, so callers share one table per tap count.
        EXPECT_EQ(SharedConstants::kaiserWindow(taps), window) << "one window per size";
    }
}

TEST(SharedConstantsDeathTest, aWindowForAnotherTapCountEndsTheProcess)
{
    EXPECT_DEATH(SharedConstants::kaiserWindow(48), "Illegal state: invalid size. entrySize: 48, windowSize: 49152");
}

} // namespace
} // namespace engine
