// Writes what the complex worker's reader makes, as native floats on standard output, for the numpy and scipy
// checks beside this file. Arguments: "taps" (the quadrature filter's 513 taps), or "sine" and a frequency in
// hertz: a 48 kHz sine of 0.5 read at 4096 positions a 3.37 frames apart from frame 8000 on, as pairs of the
// interpolated left channel and its quadrature, after the source's first 40000 frames.
#include "engine/sampling/ComplexTimeStretchWorker.h"
#include "engine/sampling/tests/StretchSourceReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

void write(const std::vector<float>& values)
{
    std::fwrite(values.data(), sizeof(float), values.size(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    using kst::core::ComplexTimeStretchReader;
    if (argc >= 2 && std::strcmp(argv[1], "taps") == 0) {
        std::vector<float> taps;
        for (std::int32_t i = 0; i < ComplexTimeStretchReader::TAPS; ++i) {
            taps.push_back(ComplexTimeStretchReader::tap(i));
        }
        write(taps);
        return 0;
    }
    if (argc < 3 || std::strcmp(argv[1], "sine") != 0) {
        return 2;
    }
    const double hertz = std::atof(argv[2]);
    std::vector<float> source(40000);
    for (std::size_t j = 0; j < source.size(); ++j) {
        source[j] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(j) / 48000.0));
    }
    kst::core::testing::StretchSourceReader reader(source);
    static ComplexTimeStretchReader buffer;
    std::vector<float> out;
    const auto step = static_cast<std::int64_t>(3.37 * 4294967296.0);
    for (std::int64_t n = 0; n < 4096; ++n) {
        const std::int64_t position = (std::int64_t{8000} << 32) + n * step;
        out.push_back(buffer.readInterpolated(reader, position, 0));
        out.push_back(buffer.readQuadrature(reader, position));
    }
    write(out);
    return 0;
}
