/*
 * Checks the lookup tables of ProcessorTables by known points and by the shape of their rows and
 * columns, not against a stored copy. The suite builds the tables once before its first test, and
 * the tests then read them through the getters, the curves with one row per point and one column
 * per curve. The last test builds again and expects the same addresses.
 */
#include "engine/node/ProcessorTables.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::core {
namespace {

using Tables = ProcessorTables;

float curveAt(std::size_t point, std::size_t curve)
{
    return Tables::getCurveTable()[point * Tables::CURVE_COUNT + curve];
}

class ProcessorTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tables::build(); }
};

TEST_F(ProcessorTablesTest, OuterCurvesAreFlatAndTheMiddleColumnFollowsTheCurveIndex)
{
    for (std::size_t point = 0; point < Tables::CURVE_POINTS; ++point) {
        ASSERT_EQ(curveAt(point, 0), 0.0f) << point;
        ASSERT_EQ(curveAt(point, Tables::CURVE_COUNT - 1), 1.0f) << point;
    }
    // No point lies exactly at x = 0; the two beside it are within 0.1 % of the range of it, where every curve
    // passes through its own k.
    for (std::size_t curve = 0; curve < Tables::CURVE_COUNT; ++curve) {
        const float k = static_cast<float>(curve) / 63.0f;
        EXPECT_NEAR(curveAt(511, curve), k, 2.0e-3f) << curve;
        EXPECT_NEAR(curveAt(512, curve), k, 2.0e-3f) << curve;
    }
}

TEST_F(ProcessorTablesTest, CurvesRiseWithTheirIndexAndAlongTheirPoints)
{
    for (std::size_t curve = 1; curve + 1 < Tables::CURVE_COUNT; ++curve) {
        // Strict at the first point, where neighbouring curves must differ; along the points a
        // curve may stay level, so the check below allows equality.
        EXPECT_LT(curveAt(0, curve), curveAt(0, curve + 1)) << curve;
        for (std::size_t point = 1; point < Tables::CURVE_POINTS; ++point) {
            ASSERT_LE(curveAt(point - 1, curve), curveAt(point, curve)) << curve << " " << point;
        }
    }
}

TEST_F(ProcessorTablesTest, FadesRiseOverFourEntriesPerRowThenHold)
{
    const float* fades = Tables::getFadeTable();
    // Aligned 256-bit loads need the table to start on a 32-byte boundary.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(fades) % 32, 0u);
    // Entry j is 0.5 - 0.5 * cos(pi * (j + 1) / 5): for j = 0 that is 0.5 - 0.5 * 0.809017 =
    // 0.0954915.
    const float firstRow[] = {0.0954915f, 0.3454915f, 0.6545085f, 0.9045085f};
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(fades[j], firstRow[j], 1.0e-6f) << j;
    }
    struct Row {
        std::size_t row;
        std::size_t length;
    };
    // Row r rises over 4 * (r + 1) entries: 4, 8 and, in the last row, 2044. The entry before that
    // length is still below 1, and those from it on are exactly 1.
    for (const Row row : {Row{0, 4}, Row{1, 8}, Row{Tables::FADE_COUNT - 1, 2044}}) {
        const float* fade = fades + row.row * Tables::FADE_LENGTH;
        EXPECT_LT(fade[row.length - 1], 1.0f) << row.row;
        for (std::size_t j = row.length; j < Tables::FADE_LENGTH; ++j) {
            ASSERT_EQ(fade[j], 1.0f) << row.row << " " << j;
        }
    }
}

TEST_F(ProcessorTablesTest, ASecondBuildKeepsTheTables)
{
    const float* curves = Tables::getCurveTable();
    const float* fades = Tables::getFadeTable();
    Tables::build();
    EXPECT_EQ(Tables::getCurveTable(), curves);
    EXPECT_EQ(Tables::getFadeTable(), fades);
}

} // namespace
} // namespace kst::core
