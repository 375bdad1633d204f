#include "engine/atoms/SharedAudioBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

std::uint64_t SharedAudioBuffer::requiredFloats(std::int32_t rate, std::int32_t factor, double seconds,
                                                std::int32_t channels) noexcept
{
    const std::int64_t framesPerSecond = std::int64_t{std::max(rate, 0)} * std::max(factor, 0);
    const double length = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const double floats = static_cast<double>(framesPerSecond) * length * static_cast<double>(std::max(channels, 0));
    // Beyond the longest ring the exact count no longer matters.
    const double capped = std::min(floats, static_cast<double>(MAX_LENGTH));
    return static_cast<std::uint64_t>(capped) + MARGIN;
}

std::uint32_t SharedAudioBuffer::lengthFor(std::uint64_t required) noexcept
{
    const std::uint64_t length = std::bit_ceil(std::max<std::uint64_t>(required, MIRROR));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, MAX_LENGTH));
}

SharedAudioBuffer::SharedAudioBuffer(std::int32_t channels, std::uint32_t length)
    : mData(length + MIRROR), mChannelCount(channels), mLength(length)
{
    std::memset(mData.data(), 0, engine::AlignedArray<float>::byteSize(length + MIRROR));
}

void SharedAudioBuffer::storeRun(std::uint32_t q, const float* run) noexcept
{
    float* ring = mData.data();
    std::memcpy(ring + q, run, MIRROR * sizeof(float));
    if (q + MIRROR > mLength) {
        std::memcpy(ring, ring + mLength, MIRROR * sizeof(float));
    } else if (q < MIRROR) {
        std::memcpy(ring + mLength, ring, MIRROR * sizeof(float));
    }
}

void SharedAudioBuffer::write(const float* input, std::int32_t stride, std::uint32_t available,
                              std::uint32_t count) noexcept
{
    const std::uint32_t mask = mLength - 1;
    const std::uint32_t position = mWritePosition.load(std::memory_order_relaxed);   // written here only
    float* ring = mData.data();
    if (stride != 0 && available >= count && count <= mLength) {
        // The whole block is the input's: at most two copies, then the mirror below.
        const std::uint32_t first = std::min(count, mLength - position);
        std::memcpy(ring + position, input, first * sizeof(float));
        std::memcpy(ring, input + first, (count - first) * sizeof(float));
    } else {
        writeRuns(input, stride, available, count, position);
    }
    std::memcpy(ring + mLength, ring, MIRROR * sizeof(float));
    mWritePosition.store((position + count) & mask, std::memory_order_release);
    const std::uint32_t filled = mFilledCount.load(std::memory_order_relaxed);
    mFilledCount.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{filled} + count, mLength)),
                       std::memory_order_release);
}

void SharedAudioBuffer::writeRuns(const float* input, std::int32_t stride, std::uint32_t available,
                                  std::uint32_t count, std::uint32_t position) noexcept
{
    const std::uint32_t mask = mLength - 1;
    float run[MIRROR];
    for (std::uint32_t offset = 0; offset < count; offset += MIRROR) {
        const float* source = input;
        if (stride != 0) {
            // Floats the input does not hold (and the run's tail past count) are silence.
            const std::uint32_t held = offset < available ? std::min(available - offset, MIRROR) : 0;
            if (held != 0) {
                std::copy_n(input + offset, held, run);
            }
            std::fill(run + held, run + MIRROR, 0.0f);
            source = run;
        }
        storeRun((position + offset) & mask, source);
    }
}

void SharedAudioBuffer::restart(std::uint32_t count) noexcept
{
    mFilledCount.store(0, std::memory_order_release);
    const std::uint32_t mask = mLength - 1;
    const std::uint32_t position = mWritePosition.load(std::memory_order_relaxed);
    static constexpr float SILENCE[MIRROR] = {};
    for (std::uint32_t offset = 0; offset < count; offset += MIRROR) {
        storeRun((position - count + offset) & mask, SILENCE);
    }
}

} // namespace kst::common_atoms
