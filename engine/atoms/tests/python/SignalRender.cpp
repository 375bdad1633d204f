// Runs a signal atom's processor for the numpy model beside this file, at 48 kHz in blocks of 256 frames:
//   sine HIGH_QUALITY CONSTANT   frequencies (one float per frame) in; a constant frequency takes the first
//   follower CHANNELS            per frame CHANNELS audio floats, the attack and the release time in
//   slew CHANNELS                per frame CHANNELS signal floats and the rate in
// reading raw native floats from standard input and writing the output's interleaved floats to standard output.
#include "engine/atoms/SignalAtomProcessors.h"
#include "engine/atoms/tests/SignalAtomsRig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using kst::common_atoms::test::SignalRig;

template <class P>
std::vector<float> runColumns(SignalRig<P>& rig, const std::vector<float>& data, std::vector<std::uint32_t> widths)
{
    std::uint32_t stride = 0;
    for (const std::uint32_t width : widths) {
        stride += width;
    }
    const auto frames = static_cast<std::uint32_t>(data.size() / stride);
    std::uint32_t offset = 0;
    for (std::uint32_t k = 0; k < widths.size(); ++k) {
        rig.setSignal(k, [&data, stride, offset, frames](std::uint32_t frame, std::uint32_t c) {
            return frame < frames ? data[std::size_t{frame} * stride + offset + c] : 0.0f;
        });
        offset += widths[k];
    }
    std::vector<float> out = rig.run(frames);
    out.resize(std::size_t{frames} * widths[0]);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s sine HIGH_QUALITY CONSTANT | follower CHANNELS | slew CHANNELS\n", argv[0]);
        return 2;
    }
    std::vector<float> data;
    float value;
    while (std::fread(&value, sizeof(float), 1, stdin) == 1) {
        data.push_back(value);
    }
    std::vector<float> out;
    if (std::strcmp(argv[1], "sine") == 0 && argc == 4) {
        SignalRig<kst::common_atoms::SineOscillatorProcessor> rig({1}, 1);
        rig.processor().setHighQuality(std::atoi(argv[2]) != 0);
        rig.processor().refreshProcessFunc();
        if (std::atoi(argv[3]) != 0) {
            rig.setConstant(0, data.empty() ? 0.0f : data[0]);
            out = rig.run(static_cast<std::uint32_t>(data.size()));
            out.resize(data.size());
        } else {
            out = runColumns(rig, data, {1});
        }
    } else if (std::strcmp(argv[1], "follower") == 0) {
        const auto channels = static_cast<std::uint32_t>(std::atoi(argv[2]));
        SignalRig<kst::common_atoms::EnvelopeFollowerProcessor> rig({channels, 1, 1}, channels);
        out = runColumns(rig, data, {channels, 1, 1});
    } else if (std::strcmp(argv[1], "slew") == 0) {
        const auto channels = static_cast<std::uint32_t>(std::atoi(argv[2]));
        SignalRig<kst::common_atoms::SlewRateProcessor> rig({channels, 1}, channels);
        out = runColumns(rig, data, {channels, 1});
    } else {
        std::fprintf(stderr, "unknown processor %s\n", argv[1]);
        return 2;
    }
    return std::fwrite(out.data(), sizeof(float), out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0
                                                                                                                : 1;
}
