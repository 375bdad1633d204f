/*
 * Lays out the channels in one zeroed block, each between its two margins. The constructor checks
 * channel count, stride and total size before it allocates. The channel pointers lead into that
 * block and own nothing; the destructor frees it whole.
 */
#include "engine/media/SampleData.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

constexpr std::size_t ALIGNMENT = 32;

} // namespace

std::size_t SampleData::strideBytes(std::uint64_t frames)
{
    // Beyond this the rounding and the byte count would wrap.
    if (frames > (SIZE_MAX - 2 * MARGIN_BYTES) / 4 - 8) {
        throw std::invalid_argument("SampleData frame count too large");
    }
    // 10 frames round up to 16, giving 64 + 128 = 192 bytes. Whole groups of 8 floats keep the
    // stride a multiple of 32, so every channel's samples start aligned.
    return static_cast<std::size_t>((frames + 7) / 8 * 8) * 4 + 2 * MARGIN_BYTES;
}

SampleData::SampleData(std::uint64_t frames, std::uint32_t channels) : mFrames(frames), mChannels(channels)
{
    if (channels > MAX_CHANNELS) {
        throw std::invalid_argument("SampleData holds at most 24 channels");
    }
    const std::size_t stride = strideBytes(frames);
    // Without channels mBlock stays null, which free() accepts.
    if (channels == 0) {
        return;
    }
    if (stride > SIZE_MAX / channels) {
        throw std::invalid_argument("SampleData frame count too large");
    }
    const std::size_t size = stride * channels;
    if (posix_memalign(&mBlock, ALIGNMENT, size) != 0 || mBlock == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(mBlock, 0, size);
    auto* bytes = static_cast<std::uint8_t*>(mBlock);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        mChannel[channel] = reinterpret_cast<float*>(bytes + channel * stride + MARGIN_BYTES);
    }
}

SampleData::~SampleData()
{
    std::free(mBlock);
}

} // namespace engine
