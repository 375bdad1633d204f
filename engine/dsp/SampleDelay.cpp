/*
 * Allocates and clears a ring of interleaved frames, checks the delay time against its length, and
 * fills it with runs of one repeated frame. The constructor insists on a power-of-two length
 * because the write path wraps with a mask. Setting the delay time leaves the write position
 * alone.
 */
#include "engine/dsp/SampleDelay.h"

#include "base/core/Assert.h"
#include "base/core/String.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace engine {

namespace {

std::uint32_t checkedSampleCount(std::int32_t channels, std::uint32_t length)
{
    BASE_ASSERT(channels == 1 || channels == 2 || channels == 4 || channels == 8,
                "SampleDelay channel count must be 1, 2, 4 or 8");
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8. The upper
    // bound keeps the product for eight channels within 32 bits.
    BASE_ASSERT(length != 0 && (length & (length - 1)) == 0 && length <= UINT32_MAX / 8,
                "SampleDelay length must be a power of two");
    return static_cast<std::uint32_t>(channels) * length;
}

} // namespace

SampleDelay::SampleDelay(std::int32_t channels, std::uint32_t length)
    : mChannels(channels), mLength(length), mSamples(checkedSampleCount(channels, length))
{
    std::memset(mSamples.data(), 0, AlignedArray<float>::byteSize(mSamples.size()));
}

void SampleDelay::setDelayTime(uint time)
{
    // The assertion's text names the length as the delay line's callers know it.
    const std::uint32_t _len = mLength;
    BASE_ASSERT(time <= _len, base::core::String((" (" + std::to_string(time) + " <= " + std::to_string(_len) + ")").c_str()));
    mDelayTime = time;
}

void SampleDelay::writeConstant(const float* frame, uint count)
{
    switch (mChannels) {
    case 1:
        return writeConstantFrames<1>(frame, count);
    case 2:
        return writeConstantFrames<2>(frame, count);
    case 4:
        return writeConstantFrames<4>(frame, count);
    default:
        return writeConstantFrames<8>(frame, count);
    }
}

template <std::int32_t CHANNELS>
void SampleDelay::writeConstantFrames(const float* frame, uint count) noexcept
{
    const std::uint32_t mask = mLength - 1;
    float* samples = mSamples.data();
    std::uint32_t position = mWritePosition;
    for (std::uint32_t i = std::min<std::uint32_t>(count, mLength); i > 0; --i) {
        std::copy_n(frame, CHANNELS, samples + std::size_t{position} * CHANNELS);
        position = (position + 1) & mask;
    }
    // Advances from the start position, not the loop's: with length 8, position 6 and count 11 the
    // loop writes 8 frames and ends at 6, but the position becomes 17 & 7 = 1.
    mWritePosition = static_cast<std::uint32_t>((std::uint64_t{mWritePosition} + count) & mask);
}

} // namespace engine
