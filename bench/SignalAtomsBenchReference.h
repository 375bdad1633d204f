// bench/SignalAtomsBenchReference.h — the yardsticks of the sine and the envelope follower: plain scalar loops
// doing the same work per frame, compiled as the engine is.
#pragma once

#include <cstdint>

namespace bench {

/// frames samples of the parabola of a 32-bit phase advanced by increment per frame; answers the phase after.
std::uint32_t referenceSineBlock(float* output, std::uint32_t phase, std::uint32_t increment, std::uint32_t frames);

/// frames stereo frames of the follower with per-frame attack and release times: std::exp per frame for each
/// coefficient and the same recursion; state holds the two mean squares.
void referenceFollowerBlock(const float* input, const float* attack, const float* release, float rate,
                            float* output, float* state, std::uint32_t frames);

} // namespace bench
