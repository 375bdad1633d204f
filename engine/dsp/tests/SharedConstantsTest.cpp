#include "engine/dsp/SharedConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace engine {
namespace {

constexpr std::int32_t WIDTH = SharedConstants::INTERPOLATION_ROW_FLOATS;

float coefficient(std::int32_t row, std::int32_t tap)
{
    return SharedConstants::interpolationTable()[row * WIDTH + tap];
}

TEST(SharedConstantsTest, theInterpolationTableIsAlignedAndPassesZeroDistanceThroughAtTheCutoffsGain)
{
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(SharedConstants::interpolationTable()) % 32, 0u);
    EXPECT_EQ(SharedConstants::interpolationCutoff, 0.85f);
    // Row 0, tap 7 is distance 0: the window's peak times the cutoff, and row 256, tap 8 is the same point.
    EXPECT_NEAR(coefficient(0, 7), 0.8499992f, 1.0e-7f);
    EXPECT_EQ(coefficient(256, 8), coefficient(0, 7));
    // Distance −8: the window's edge 0.006879 times the cutoff and sinc(−6.8).
    const double edge = 0.006879 * 0.85 * std::sin(std::acos(-1.0) * -6.8) / (std::acos(-1.0) * -6.8);
    EXPECT_NEAR(coefficient(0, 15), edge, 1.0e-6);
}

TEST(SharedConstantsTest, everyRowOfTheInterpolationTableSumsToOne)
{
    for (std::int32_t row = 0; row < SharedConstants::INTERPOLATION_ROWS; ++row) {
        const float* taps = SharedConstants::interpolationTable() + row * WIDTH;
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

TEST(SharedConstantsTest, theKaiserWindowsAreSymmetricWithTheirEdgesAtOneOverI0OfSix)
{
    for (const std::int32_t taps : {16, 32, 64}) {
        const double* window = SharedConstants::kaiserWindow(taps);
        const std::int32_t points = taps * SharedConstants::WINDOW_POINTS_PER_TAP;
        EXPECT_NEAR(window[0], 0.0148733371047632, 1.0e-15) << taps;
        EXPECT_EQ(window[points - 1], window[0]) << taps;
        EXPECT_EQ(window[points / 2 - 1], window[points / 2]) << taps;
        EXPECT_LT(window[points / 2], 1.0) << taps;
        EXPECT_GT(window[points / 2], 0.9999) << taps;
        EXPECT_EQ(SharedConstants::kaiserWindow(taps), window) << "one window per size";
    }
}

TEST(SharedConstantsDeathTest, aWindowForAnotherTapCountEndsTheProcess)
{
    EXPECT_DEATH(SharedConstants::kaiserWindow(48), "Illegal state: invalid size. entrySize: 48, windowSize: 49152");
}

} // namespace
} // namespace engine
