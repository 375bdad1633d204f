/*
 * Pulls source blocks into a worker's rings on demand and reads them back, either copied or
 * interpolated. Each interpolated read first fills up to the last frame its taps touch, then
 * indexes the ring by mask. A read does not check that a frame is still held, so callers must stay
 * within N frames of the fill.
 */
#include "engine/sampling/BufferingTimeStretchReader.h"

#include "engine/dsp/SincTable16.h"

#include <algorithm>
#include <cstring>

namespace kst::core {

template <std::int32_t N>
bool BufferingTimeStretchReader<N>::fillUntil(TimeStretchReader& source, std::int64_t frames)
{
    while (mBufferedFrames < frames) {
        const float* left = nullptr;
        const float* right = nullptr;
        // A failed pull leaves the count where the last whole block ended, so a later call resumes
        // from there.
        if (!source.read(BLOCK, left, right)) {
            return false;
        }
        // Blocks are whole multiples of BLOCK, so a block never wraps in a ring.
        const auto first = static_cast<std::size_t>(mBufferedFrames & (N - 1));
        std::memcpy(&mRings[0][first], left, sizeof(float) * BLOCK);
        std::memcpy(&mRings[1][first], right, sizeof(float) * BLOCK);
        if constexpr (N == 65536) {
            // Runs once the block is in the rings but before the count advances; the hook gets the
            // block's first frame.
            onBlockBuffered(mBufferedFrames, BLOCK);
        }
        mBufferedFrames += BLOCK;
    }
    return true;
}

template <std::int32_t RING>
void copyRingFrames(const float* ring, std::int64_t first, std::int32_t frames, float* out) noexcept
{
    std::int32_t n = 0;
    for (; n < frames && first + n < 0; ++n) {
        out[n] = 0.0f;
    }
    while (n < frames) {
        // In runs that end at the ring's end.
        const auto index = static_cast<std::int32_t>((first + n) & (RING - 1));
        // With RING 16384, 10 frames from frame 16380 go as a run of 4, then 6 from index 0.
        const std::int32_t run = std::min(frames - n, RING - index);
        std::memcpy(out + n, ring + index, sizeof(float) * static_cast<std::size_t>(run));
        n += run;
    }
}

template <std::int32_t RING>
float interpolateRing(const float* ring, std::int64_t position) noexcept
{
    const std::int64_t i = position >> 32;
    const auto fraction = static_cast<std::uint32_t>(position);
    const float* row = engine::SincTable16::row(fraction);
    const auto fine = static_cast<float>((fraction >> 8) & 0xFFFF);
    const std::int64_t first = i - 7;
    float sum = 0.0f;
    // The straight path needs all 16 taps in one piece: at i = 16380 in a 16384 ring the window
    // starts at 16373 and would pass the end, so each tap is masked instead.
    if (first >= 0 && (first & (RING - 1)) + 16 <= RING) {
        const float* window = ring + (first & (RING - 1));
        for (std::int32_t k = 0; k < 16; ++k) {
            sum += (row[k] + fine * row[16 + k]) * window[k];
        }
    } else {
        for (std::int32_t k = 0; k < 16; ++k) {
            const std::int64_t j = first + k;
            sum += (row[k] + fine * row[16 + k]) * (j < 0 ? 0.0f : ring[j & (RING - 1)]);
        }
    }
    return sum;
}

template <std::int32_t N>
float BufferingTimeStretchReader<N>::readInterpolated(TimeStretchReader& source, std::int64_t position,
                                                      std::int32_t channel)
{
    // The last tap reads frame i + 8, so i + 9 frames must be in.
    if (!fillUntil(source, (position >> 32) + 9)) {
        return 0.0f;
    }
    return interpolateRing<N>(mRings[channel], position);
}

template float interpolateRing<16384>(const float*, std::int64_t) noexcept;
template float interpolateRing<65536>(const float*, std::int64_t) noexcept;
template void copyRingFrames<16384>(const float*, std::int64_t, std::int32_t, float*) noexcept;
template void copyRingFrames<65536>(const float*, std::int64_t, std::int32_t, float*) noexcept;
template class BufferingTimeStretchReader<16384>;
template class BufferingTimeStretchReader<65536>;

} // namespace kst::core
