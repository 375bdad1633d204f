/*
 * Allocates audio buffers as one aligned block of header, samples and slack, and copies their
 * samples to and from plain float arrays. A new buffer starts constant, with stride 0, and filling
 * it from an array makes it per-sample. The copies out multiply the frame index by the stride, so
 * one loop serves both states: with stride 0 each frame reads the first one again. Frame counts
 * are not checked against the capacity here, so callers must keep within it.
 */
#include "engine/dsp/AudioBuffer.h"

#include "engine/dsp/internal/KernelTable.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace engine {

namespace {

constexpr std::size_t VECTOR_BYTES = 32;
constexpr std::size_t SLACK_BYTES = 3 * VECTOR_BYTES;
// Keeps the rounding and the header arithmetic below clear of 64-bit overflow.
constexpr std::uint64_t MAX_SAMPLE_BYTES = std::numeric_limits<std::size_t>::max() / 2;

// The counts are compared first, so the loop reads no map entry past the buffer's channels. For
// two channels on both sides {0, 1} is the identity, while {1, 0} swaps them and needs the mapped
// copy.
bool isIdentityMap(const std::int32_t* channelMap, std::uint32_t bufferChannels, std::uint32_t arrayChannels)
{
    if (bufferChannels != arrayChannels) {
        return false;
    }
    for (std::uint32_t channel = 0; channel < arrayChannels; ++channel) {
        if (channelMap[channel] != static_cast<std::int32_t>(channel)) {
            return false;
        }
    }
    return true;
}

bool namesArrayChannel(std::int32_t entry, std::uint32_t arrayChannels)
{
    return entry >= 0 && static_cast<std::uint32_t>(entry) < arrayChannels;
}

// NaN passes through, as in the vector kernels.
float clipped(float value)
{
    return value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
}

// CLIP is a template parameter so that the choice is made outside the sample loop. With target
// already advanced to array channel 3 of 4, the frames land at array positions 3, 7, 11 and so on.
template <bool CLIP>
void writeChannel(const float* samples, std::size_t stride, float* target, std::size_t targetChannels,
                  std::uint32_t frames)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float value = samples[stride * frame];
        target[frame * targetChannels] = CLIP ? clipped(value) : value;
    }
}

} // namespace

std::size_t AudioBuffer::allocationSize(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize)
{
    // The product of two 32-bit counts always fits 64 bits, so only the multiplication by
    // sampleSize can overflow.
    std::uint64_t sampleBytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{frames} * channels, std::uint64_t{sampleSize}, &sampleBytes) ||
        sampleBytes > MAX_SAMPLE_BYTES) {
        throw std::bad_alloc();
    }
    // Three stereo frames of floats take 24 bytes, which round up to one vector: 32 header + 32
    // sample + 96 slack bytes make 160.
    const std::uint64_t vectors = (sampleBytes + VECTOR_BYTES - 1) / VECTOR_BYTES;
    return sizeof(AudioBuffer) + vectors * VECTOR_BYTES + SLACK_BYTES;
}

AudioBuffer* AudioBuffer::allocate(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize)
{
    constexpr auto MAX_HEADER_VALUE = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (frames > MAX_HEADER_VALUE || channels > MAX_HEADER_VALUE) {
        throw std::bad_alloc();
    }
    void* block = nullptr;
    if (posix_memalign(&block, alignof(AudioBuffer), allocationSize(frames, channels, sampleSize)) != 0 ||
        block == nullptr) {
        throw std::bad_alloc();
    }
    auto* buffer = new (block) AudioBuffer(static_cast<std::int32_t>(channels), static_cast<std::int32_t>(frames),
                                           sampleSize);
    // Only the first vector is cleared, which is enough while the stride is 0; the samples beyond
    // it stay uninitialised until a writer stores them. The slack makes this vector exist even for
    // 0 frames.
    std::memset(buffer->getSamples(), 0, VECTOR_BYTES);
    return buffer;
}

void AudioBuffer::fromChannelArray(const float* source, std::uint32_t frames, std::uint32_t sourceChannels,
                                   const std::int32_t* channelMap) noexcept
{
    const auto channels = static_cast<std::uint32_t>(mChannelCount);
    float* samples = getSamples();
    if (isIdentityMap(channelMap, channels, sourceChannels)) {
        std::copy_n(source, std::size_t{frames} * channels, samples);
    } else {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            const std::int32_t entry = channelMap[channel];
            if (namesArrayChannel(entry, sourceChannels)) {
                for (std::size_t frame = 0; frame < frames; ++frame) {
                    samples[frame * channels + channel] = source[frame * sourceChannels + entry];
                }
            } else {
                for (std::size_t frame = 0; frame < frames; ++frame) {
                    samples[frame * channels + channel] = 0.0f;
                }
            }
        }
    }
    // Set on both paths, since the buffer may have been constant before and would otherwise still
    // be read as its first frame only.
    mStride = mChannelCount;
}

void AudioBuffer::toChannelArray(float* target, std::uint32_t frames, std::uint32_t targetChannels,
                                 const std::int32_t* channelMap, bool clip) const noexcept
{
    const auto channels = static_cast<std::uint32_t>(mChannelCount);
    const float* samples = getSamples();
    if (isIdentityMap(channelMap, channels, targetChannels)) {
        // A constant buffer holds valid samples only in its first 8 floats, so the kernel must be
        // told not to read on.
        kernels::table().writeInterleaved(samples, target, std::size_t{frames} * channels, isConstant(), clip);
        return;
    }
    const auto stride = static_cast<std::size_t>(mStride);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const std::int32_t entry = channelMap[channel];
        if (namesArrayChannel(entry, targetChannels)) {
            clip ? writeChannel<true>(samples + channel, stride, target + entry, targetChannels, frames)
                 : writeChannel<false>(samples + channel, stride, target + entry, targetChannels, frames);
        }
    }
}

void AudioBuffer::toChannelArraysStereo(float* const targets[2], std::uint32_t count) const noexcept
{
    if (mChannelCount != 1 && mChannelCount != 2) {
        return;
    }
    const float* samples = getSamples();
    const auto stride = static_cast<std::size_t>(mStride);
    for (std::int32_t channel = 0; channel < mChannelCount; ++channel) {
        writeChannel<false>(samples + channel, stride, targets[channel], 1, count);
    }
}

void AudioBuffer::toChannelArrayMono(float* target, std::uint32_t count) const
{
    const float* samples = getSamples();
    const auto stride = static_cast<std::size_t>(mStride);
    if (mChannelCount == 1) {
        writeChannel<false>(samples, stride, target, 1, count);
    } else if (mChannelCount == 2) {
        // Left 0.5 and right 0.25 give 0.375.
        for (std::size_t frame = 0; frame < count; ++frame) {
            target[frame] = (samples[stride * frame] + samples[stride * frame + 1]) * 0.5f;
        }
    } else {
        BASE_ASSERT(false, "Not implemented");
    }
}

} // namespace engine
