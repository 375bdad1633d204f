// engine/model/tests/SoxSteps.h — the click tests' measure: the left channel of a rendered run written as a
// WAVE file, and the largest step between its samples as sox's stat effect reports it.
#pragma once

#include "engine/media/tests/WaveTestSupport.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kst::model_test {

/// The left channel of frames as a 32-bit float WAVE file at 48 kHz.
inline void writeLeftChannel(const std::string& path, const std::vector<float>& interleaved)
{
    engine::tests::ByteBuilder samples;
    for (std::size_t i = 0; i < interleaved.size(); i += 2) {
        samples.value(interleaved[i]);
    }
    engine::tests::ByteBuilder file;
    file.format(3, 1, 4, 32).chunk("data", samples.get());
    engine::tests::writeBytes(path, file.riff());
}

/// What sox's stat effect reports as the largest step between samples of the file, or -1.
inline double soxMaximumDelta(const std::string& path)
{
    const std::string report = path + ".stat";
    // sox reports on stderr, which the runner silences after the last command: that is the test of the report.
    if (!engine::tests::run("sox '" + path + "' -n stat 2> '" + report + "' && test -s '" + report + "'")) {
        return -1.0;
    }
    const std::vector<std::uint8_t> bytes = engine::tests::readBytes(report);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Maximum delta:", 0) == 0) {
            return std::stod(line.substr(line.find(':') + 1));
        }
    }
    return -1.0;
}

} // namespace kst::model_test
