#include "engine/sampling/BufferingTimeStretchReader.h"

#include "engine/dsp/SincTable16.h"

#include <cstring>

namespace kst::core {

template <std::int32_t N>
bool BufferingTimeStretchReader<N>::fillUntil(TimeStretchReader& source, std::int64_t frames)
{
    while (mBufferedFrames < frames) {
        const float* left = nullptr;
        const float* right = nullptr;
        if (!source.read(BLOCK, left, right)) {
            return false;
        }
        // Blocks are whole multiples of BLOCK, so a block never wraps in a ring.
        const auto first = static_cast<std::size_t>(mBufferedFrames & (N - 1));
        std::memcpy(&mRings[0][first], left, sizeof(float) * BLOCK);
        std::memcpy(&mRings[1][first], right, sizeof(float) * BLOCK);
        if constexpr (N == 65536) {
            onBlockBuffered(mBufferedFrames, BLOCK);
        }
        mBufferedFrames += BLOCK;
    }
    return true;
}

template <std::int32_t N>
float BufferingTimeStretchReader<N>::readInterpolated(TimeStretchReader& source, std::int64_t position,
                                                      std::int32_t channel)
{
    const std::int64_t i = position >> 32;
    if (!fillUntil(source, i + 9)) {
        return 0.0f;
    }
    const auto fraction = static_cast<std::uint32_t>(position);
    const float* row = engine::SincTable16::row(fraction);
    const auto fine = static_cast<float>((fraction >> 8) & 0xFFFF);
    const std::int64_t first = i - 7;
    const float* ring = mRings[channel];
    float sum = 0.0f;
    if (first >= 0 && (first & (N - 1)) + 16 <= N) {
        const float* window = ring + (first & (N - 1));
        for (std::int32_t k = 0; k < 16; ++k) {
            sum += (row[k] + fine * row[16 + k]) * window[k];
        }
    } else {
        for (std::int32_t k = 0; k < 16; ++k) {
            sum += (row[k] + fine * row[16 + k]) * frame(channel, first + k);
        }
    }
    return sum;
}

template class BufferingTimeStretchReader<16384>;
template class BufferingTimeStretchReader<65536>;

} // namespace kst::core
