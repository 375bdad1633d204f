// Writes the automation curve table to standard output as 1,024 × 64 native floats, row by row, for the numpy
// recomputation of its formula.
#include "engine/sequencer/AutomationCurves.h"

#include <cstdio>

int main()
{
    kst::core::fillAutomationCurveTable();
    for (std::int32_t row = 0; row < kst::core::AUTOMATION_CURVE_ROWS; ++row) {
        for (std::int32_t column = 0; column < kst::core::AUTOMATION_CURVE_COLUMNS; ++column) {
            const float entry = kst::core::automationCurveEntry(row, column);
            if (std::fwrite(&entry, sizeof entry, 1, stdout) != 1) {
                return 1;
            }
        }
    }
    return 0;
}
