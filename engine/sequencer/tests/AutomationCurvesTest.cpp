// The curve table's telling entries and the lookup of a curve's shape: a straight line stays exact, curves beyond
// the steepest take the end rows, a fraction on a column gives the column's entry, curves that are no number
// count as straight, and fractions at or beyond the ends (or none) give the ends.
#include "engine/sequencer/AutomationCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kst::core {
namespace {

class AutomationCurvesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fillAutomationCurveTable(); }
};

TEST_F(AutomationCurvesTest, TellingRowsHoldTheFormulasValues)
{
    const struct {
        std::int32_t row;
        float entries[5];
    } rows[] = {
        {0, {0.0f, 0.002676f, 0.053521f, 0.308732f, 1.0f}},
        {511, {0.0f, 0.253525f, 0.507499f, 0.761641f, 1.0f}},
        {1023, {0.0f, 0.71812f, 0.953341f, 0.997975f, 1.0f}},
    };
    const std::int32_t columns[] = {0, 16, 32, 48, 63};
    for (const auto& row : rows) {
        for (int index = 0; index < 5; ++index) {
            EXPECT_NEAR(automationCurveEntry(row.row, columns[index]), row.entries[index], 5e-6)
                << "row " << row.row << ", column " << columns[index];
        }
    }
}

TEST_F(AutomationCurvesTest, AStraightLineIsExactAndCurvesThatAreNoNumberAreStraight)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const double curve : {0.0, -0.0, nan, infinity, -infinity}) {
        for (const double x : {1e-9, 0.1, 0.123456789, 0.5, 62.5 / 63, 0.999999999}) {
            EXPECT_EQ(shapeCurve(curve, x), x) << "curve " << curve << ", x " << x;
        }
    }
}

TEST_F(AutomationCurvesTest, CurvesBeyondTheSteepestTakeTheEndRowsAndColumnsGiveTheirEntries)
{
    const struct {
        double curve;
        std::int32_t row;
    } curves[] = {
        {0.9, 1023}, {0.95, 1023}, {1.0, 1023}, {1e300, 1023}, {-0.9, 0}, {-1.0, 0}, {-1e300, 0},
        {-0.0005, 511}, {0.5, 795},
    };
    for (const auto& shape : curves) {
        SCOPED_TRACE(shape.curve);
        for (std::int32_t column = 1; column < 63; ++column) {
            // On the column or a 2^-20 cell step before it: the entry within the table's float precision.
            EXPECT_NEAR(shapeCurve(shape.curve, column / 63.0), automationCurveEntry(shape.row, column), 2e-6)
                << "column " << column;
        }
        const double middle = shapeCurve(shape.curve, 20.5 / 63);
        EXPECT_NEAR(middle, (automationCurveEntry(shape.row, 20) + automationCurveEntry(shape.row, 21)) / 2.0, 1e-7);
        EXPECT_EQ(shapeCurve(shape.curve, 63.0 / 63), 1.0);
        EXPECT_EQ(shapeCurve(shape.curve, 0x1p-40), 0.0) << "below the first step";
    }
}

TEST_F(AutomationCurvesTest, FractionsAtOrBeyondTheEndsGiveTheEndsExactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        double shape;
    } fractions[] = {
        {0.0, 0.0}, {-0.0, 0.0}, {-1e-300, 0.0}, {-2.0, 0.0}, {-infinity, 0.0}, {nan, 0.0}, {-nan, 0.0},
        {1.0, 1.0}, {std::nextafter(1.0, 2.0), 1.0}, {1e300, 1.0}, {infinity, 1.0},
    };
    for (const std::int32_t row : {0, 511, 1023}) {
        SCOPED_TRACE(row);
        for (const auto& fraction : fractions) {
            const double shape = shapeOnCurveRow(&internal::gAutomationCurves[row][0], fraction.x);
            // Bit for bit: a fraction at 0 gives +0, never −0.
            EXPECT_FALSE(std::signbit(shape)) << "x " << fraction.x;
            EXPECT_EQ(shape, fraction.shape) << "x " << fraction.x;
        }
    }
}

} // namespace
} // namespace kst::core
