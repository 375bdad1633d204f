// Writes the interpolation table to standard output as raw native floats, row by row, for the numpy check
// beside this file.
#include "engine/dsp/SharedConstants.h"

#include <cstdio>

int main()
{
    const std::size_t floats =
        std::size_t{engine::SharedConstants::INTERPOLATION_ROWS} * engine::SharedConstants::INTERPOLATION_ROW_FLOATS;
    const float* table = engine::SharedConstants::interpolationTable();
    return std::fwrite(table, sizeof(float), floats, stdout) == floats && std::fflush(stdout) == 0 ? 0 : 1;
}
