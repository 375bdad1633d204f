// bench/AudioDelayBenchReference.h — the yardstick of the audio delay: a plain scalar loop doing, per frame, the
// same 16-tap read from the shared interpolation table, ring write and mix as the delay's kernel.
#pragma once

#include <cstdint>

namespace bench {

/// One block over an interleaved stereo ring of length floats (a power of two, plus four mirrored), constant
/// time in frames × 1024 as fixed point, mix and feedback; answers the write position after the block.
std::uint32_t referenceDelayBlock(const float* input, float* output, float* ring, std::uint32_t length,
                                  std::uint32_t fixedDelay, float mix, float feedback, std::uint32_t frames,
                                  std::uint32_t write);

} // namespace bench
