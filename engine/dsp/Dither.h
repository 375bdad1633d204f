// engine/dsp/Dither.h — triangular (TPDF) dither for rendered audio that is about to be written in an integer
// sample format: the sum of two uniform draws of up to half a least significant bit each. The draws come from
// one process-wide generator state that is not locked; one render uses it at a time.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace engine {

/// Adds dither for the wave sample format (0 8-bit, 1 16-bit, 2 24-bit, 3 32-bit) to count interleaved
/// samples; any other format (float) adds nothing. Allocates nothing.
void applyTpdfDither(float* samples, std::int32_t sampleFormat, uint count);

} // namespace engine
