/*
 * Runs both yardsticks as plain loops that keep nothing between calls: the sine answers its next
 * phase and the follower updates the caller's state in place, so a block continues where the last
 * one ended.
 */
#include "bench/SignalAtomsBenchReference.h"

#include <algorithm>
#include <cmath>

namespace bench {

std::uint32_t referenceSineBlock(float* output, std::uint32_t phase, std::uint32_t increment, std::uint32_t frames)
{
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Read as signed, the wrapping phase spans -1 to 1: 0x40000000 gives x = 0.5 and an output
        // of 4 × (0.5 - 0.25) = 1.
        const float x = static_cast<float>(static_cast<std::int32_t>(phase)) * 0x1.0p-31f;
        output[frame] = 4.0f * (x - std::abs(x) * x);
        phase += increment;
    }
    return phase;
}

void referenceFollowerBlock(const float* input, const float* attack, const float* release, float rate,
                            float* output, float* state, std::uint32_t frames)
{
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float ga = std::exp(-1.0f / (attack[frame] * rate));
        const float gr = std::exp(-1.0f / (release[frame] * rate));
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float square = input[2 * frame + c] * input[2 * frame + c];
            const float g = square > state[c] ? ga : gr;
            state[c] = g * state[c] + (1.0f - g) * square;
            output[2 * frame + c] = std::sqrt(std::max(state[c], 0.0f));
        }
    }
}

} // namespace bench
