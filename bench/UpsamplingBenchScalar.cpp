/*
 * Doubles interleaved frames with a scalar loop: input frame i fills output frames 2i and 2i + 1,
 * so output holds 2 * frames * channels floats.
 */
#include "bench/UpsamplingBenchScalar.h"

namespace bench {

void repeatFrames(const float* input, float* output, std::size_t frames, std::size_t channels)
{
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            output[2 * i * channels + c] = input[i * channels + c];
            output[(2 * i + 1) * channels + c] = input[i * channels + c];
        }
    }
}

} // namespace bench
