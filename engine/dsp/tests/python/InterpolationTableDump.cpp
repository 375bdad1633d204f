// Writes a windowed-sinc table to standard output as raw native floats, row by row, for the numpy check beside
// this file: "interpolation" (the default) or "oscillator".
#include "engine/dsp/SharedConstants.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using engine::SharedConstants;
    const bool oscillator = argc > 1 && std::strcmp(argv[1], "oscillator") == 0;
    const std::size_t floats =
        oscillator ? std::size_t{SharedConstants::OSCILLATOR_SINC_ROWS} * SharedConstants::OSCILLATOR_SINC_ROW_FLOATS
                   : std::size_t{SharedConstants::INTERPOLATION_ROWS} * SharedConstants::INTERPOLATION_ROW_FLOATS;
    const float* table = oscillator ? SharedConstants::oscillatorSincTable() : SharedConstants::interpolationTable();
    return std::fwrite(table, sizeof(float), floats, stdout) == floats && std::fflush(stdout) == 0 ? 0 : 1;
}
