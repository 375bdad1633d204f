/*
 * Computes a stereo feedback delay frame by frame, reading the ring before writing to it. The ring
 * and write position carry the sound between blocks, so the caller passes the returned position to
 * the next call with the same ring.
 */
#include "bench/AudioDelayBenchReference.h"

#include "engine/dsp/SharedConstants.h"

namespace bench {

std::uint32_t referenceDelayBlock(const float* input, float* output, float* ring, std::uint32_t length,
                                  std::uint32_t fixedDelay, float mix, float feedback, std::uint32_t frames,
                                  std::uint32_t write)
{
    const float* table = engine::SharedConstants::interpolationTable();
    const std::uint32_t mask = length - 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // At least 16 frames, so that the newest of the 16 taps, at write - 2, is a frame already
        // written.
        const std::uint32_t whole = fixedDelay >> 10 < 16 ? 16 : fixedDelay >> 10;
        // For 100.5 frames fixedDelay is 102912: whole is 100, and the fraction, shifted to
        // 0x80000000 and complemented, picks row 127 with weight 65535.
        const std::uint32_t position = ~(fixedDelay << 22);
        const float* row = table + (position >> 24) * 32;
        const float weight = static_cast<float>((position >> 8) & 0xFFFF);
        const std::uint32_t start = write - 2 * whole;
        float left = 0.0f;
        float right = 0.0f;
        for (std::uint32_t j = 0; j < 16; ++j) {
            const float c = row[j] + weight * row[16 + j];
            const std::uint32_t at = (start + 2 * j) & mask;
            left += c * ring[at];
            right += c * ring[at + 1];
        }
        ring[write] = input[2 * i] + left * feedback;
        ring[write + 1] = input[2 * i + 1] + right * feedback;
        if (write < 4) {
            ring[length + write] = ring[write];
            ring[length + write + 1] = ring[write + 1];
        }
        output[2 * i] = input[2 * i] * (1.0f - mix) + left * mix;
        output[2 * i + 1] = input[2 * i + 1] * (1.0f - mix) + right * mix;
        write = (write + 2) & mask;
    }
    return write;
}

} // namespace bench
