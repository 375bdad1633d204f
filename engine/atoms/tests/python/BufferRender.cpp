// Runs a buffer writer and reader pair for the numpy model beside this file, at 48 kHz in blocks of 32 frames.
//   size SECONDS CHANNELS FACTOR     prints the floats a writer's ring requires and the ring's length
//   read CHANNELS MODE OVERSAMPLE PER_FRAME RESTART LEFT [RIGHT]
//                                    reads interleaved floats (CHANNELS × 4 per frame with OVERSAMPLE) from standard
//                                    input, records them with the writer, and writes the reader's output as raw
//                                    native floats to standard output: MODE 0 nearest, 1 linear, 2 fir; the time
//                                    LEFT (seconds) for the whole block or, with PER_FRAME, for each frame; with
//                                    RIGHT each channel's own time; the writer starts again before block RESTART
//                                    (-1: never).
#include "engine/atoms/SharedAudioBuffer.h"
#include "engine/atoms/tests/BufferPairRig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using kst::common_atoms::SharedAudioBuffer;
using kst::common_atoms::test::BLOCK;
using kst::common_atoms::test::PairRig;

namespace {

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s size SECONDS CHANNELS FACTOR\n"
                 "       %s read CHANNELS MODE OVERSAMPLE PER_FRAME RESTART LEFT [RIGHT] < floats\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "size") == 0) {
        const std::uint64_t required =
            SharedAudioBuffer::requiredFloats(48000, std::atoi(argv[4]), std::strtod(argv[2], nullptr),
                                              std::atoi(argv[3]));
        std::printf("%llu %u\n", static_cast<unsigned long long>(required), SharedAudioBuffer::lengthFor(required));
        return 0;
    }
    if ((argc != 8 && argc != 9) || std::strcmp(argv[1], "read") != 0) {
        return usage(argv[0]);
    }
    const bool stereo = std::atoi(argv[2]) == 2;
    const bool oversample = std::atoi(argv[4]) != 0;
    const bool perFrame = std::atoi(argv[5]) != 0;
    const int restart = std::atoi(argv[6]);
    const float left = std::strtof(argv[7], nullptr);
    const bool eachChannel = argc == 9;
    const float right = eachChannel ? std::strtof(argv[8], nullptr) : 0.0f;

    PairRig rig(stereo, std::atoi(argv[3]), !eachChannel, oversample);
    std::vector<float> input;
    float value = 0.0f;
    while (std::fread(&value, sizeof(float), 1, stdin) == 1) {
        input.push_back(value);
    }
    const std::uint32_t channels = rig.mChannels;
    rig.source = [&input, channels](std::uint64_t frame, std::uint32_t c) {
        const std::uint64_t at = frame * channels + c;
        return at < input.size() ? input[at] : 0.0f;
    };
    rig.setTime(left, right, perFrame || eachChannel);
    const std::uint64_t framesPerBlock = std::uint64_t{BLOCK} * rig.mFactor;
    const std::uint64_t blocks = input.size() / channels / framesPerBlock;
    std::vector<float> output;
    for (std::uint64_t block = 0; block < blocks; ++block) {
        if (static_cast<std::int64_t>(block) == restart) {
            rig.writer().start();
        }
        const float* out = rig.block();
        if (rig.output().isConstant()) {
            output.insert(output.end(), framesPerBlock * channels, out[0]);
        } else {
            output.insert(output.end(), out, out + framesPerBlock * channels);
        }
    }
    return std::fwrite(output.data(), sizeof(float), output.size(), stdout) == output.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
}
