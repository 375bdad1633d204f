// engine/sampling/BufferingTimeStretchReader.h — a worker's own buffer of source frames: two channel rings of N
// frames that it fills from the engine's reader in blocks of 2048 frames, and the 16-tap band-limited read at a
// 32.32 source position. Source frame j (from the playback start) lives at j mod N; a frame stays readable while
// it is fewer than N frames behind the fill. Owned by value by its worker, used only by the engine's tasks.
#pragma once

#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>

namespace kst::core {

/// frames frames of a ring of RING floats from frame first on into out (0 before frame 0), in runs that end at
/// the ring's end.
template <std::int32_t RING>
void copyRingFrames(const float* ring, std::int64_t first, std::int32_t frames, float* out) noexcept;

/// The overlap-save shape of a reader's band split: filters of TAPS_ taps run in transforms of 2^ORDER_ frames; a
/// step's frame starts CENTRE frames before the first new band frame, which removes the filters' delay, and adds
/// HOP band frames to rings of RING frames.
/// The 16-tap band-limited value of a ring of RING floats at a 32.32 position (frames before 0 read as 0); the
/// frames up to 8 after the position must be in the ring.
template <std::int32_t RING>
float interpolateRing(const float* ring, std::int64_t position) noexcept;

template <std::int32_t TAPS_, std::uint8_t ORDER_>
struct BandSplitShape {
    static constexpr std::int32_t RING = 65536;
    static constexpr std::int32_t TAPS = TAPS_;
    static constexpr std::int32_t CENTRE = TAPS / 2;
    static constexpr std::uint8_t ORDER = ORDER_;
    static constexpr std::int32_t FFT_FRAMES = 1 << ORDER;
    static constexpr std::int32_t HOP = FFT_FRAMES - TAPS + 1;
};

template <std::int32_t N>
class BufferingTimeStretchReader {
    static_assert((N & (N - 1)) == 0 && N >= 4096, "the rings are indexed by mask");

public:
    static constexpr std::int32_t BLOCK = 2048;

    BufferingTimeStretchReader() = default;
    virtual ~BufferingTimeStretchReader() = default;
    BufferingTimeStretchReader(const BufferingTimeStretchReader&) = delete;
    BufferingTimeStretchReader& operator=(const BufferingTimeStretchReader&) = delete;

    /// Called after each block copied into the rings of a 65536-frame reader; nothing here.
    virtual void onBlockBuffered(std::int64_t firstFrame, std::int32_t frames)
    {
        static_cast<void>(firstFrame);
        static_cast<void>(frames);
    }

    void reset() noexcept { mBufferedFrames = 0; }
    /// Pulls blocks until mBufferedFrames >= frames;
    /// false when a pull fails (the engine's reader reported missing data).
    bool fillUntil(TimeStretchReader& source, std::int64_t frames);
    /// Source frame j of a channel (0 left, 1 right); 0 before the start.
    float frame(std::int32_t channel, std::int64_t j) const noexcept
    {
        return j < 0 ? 0.0f : mRings[channel][j & (N - 1)];
    }
    /// frames frames of a channel from source frame first on into out (0 before the start).
    void copyFrames(std::int32_t channel, std::int64_t first, std::int32_t frames, float* out) const noexcept
    {
        copyRingFrames<N>(mRings[channel], first, frames, out);
    }
    /// The band-limited value of a channel at a 32.32 source position; 0 when the frames cannot be pulled.
    float readInterpolated(TimeStretchReader& source, std::int64_t position, std::int32_t channel);
    /// A channel's ring (0 left, 1 right), N floats.
    const float* ring(std::int32_t channel) const noexcept { return mRings[channel]; }

    std::int64_t mBufferedFrames = 0;

private:
    alignas(32) float mRings[2][N] = {};
};

extern template class BufferingTimeStretchReader<16384>;
extern template class BufferingTimeStretchReader<65536>;

} // namespace kst::core
