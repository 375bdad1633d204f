// bench/UpsamplingBenchScalar.h — the yardstick of the upsampler: the same frame doubling as a plain loop,
// compiled at -O3.
#pragma once

#include <cstddef>

namespace bench {

/// Writes each of frames input frames of channels floats twice, one after the other.
void repeatFrames(const float* input, float* output, std::size_t frames, std::size_t channels);

} // namespace bench
