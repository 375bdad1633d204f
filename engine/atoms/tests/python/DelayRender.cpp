// Runs the audio delay for the numpy model beside this file: reads interleaved stereo floats from standard input,
// runs them through the delay at 48 kHz in blocks of 256 frames with the time (seconds), mix and feedback of the
// arguments, and writes the interleaved output as raw native floats to standard output.
#include "engine/atoms/tests/AudioDelayRig.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TIME MIX FEEDBACK < stereo-floats\n", argv[0]);
        return 2;
    }
    std::vector<float> input;
    float pair[2];
    while (std::fread(pair, sizeof(float), 2, stdin) == 2) {
        input.insert(input.end(), pair, pair + 2);
    }
    kst::common_atoms::test::AudioDelayRig rig(
        {std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr), std::strtof(argv[3], nullptr)});
    const std::vector<float> output = rig.run(input, static_cast<std::uint32_t>(input.size() / 2));
    return std::fwrite(output.data(), sizeof(float), output.size(), stdout) == output.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
}
