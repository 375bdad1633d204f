// engine/media/SampleData.h — a block of planar float samples (up to 24 channels) in one 32-byte-aligned
// allocation, shared by reference count between the stream cache and its readers. Every channel has 64 zeroed
// bytes before and after its samples, so interpolation windows may run over either end. The samples are
// written by one thread before the block is shared and only read afterwards.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace engine {

class SampleData final : public base::core::RefCountable {
public:
    static constexpr std::uint32_t MAX_CHANNELS = 24;
    /// Zeroed bytes on each side of every channel's samples.
    static constexpr std::size_t MARGIN_BYTES = 64;

    /// All samples start as zero. std::bad_alloc when memory runs out; std::invalid_argument for more than
    /// MAX_CHANNELS channels or a size that cannot be addressed.
    SampleData(std::uint64_t frames, std::uint32_t channels);
    ~SampleData() override;

    /// Bytes from one channel's start to the next: frames rounded up to a multiple of 8, times 4, plus both
    /// margins.
    static std::size_t strideBytes(std::uint64_t frames);

    std::uint64_t getFrames() const noexcept { return mFrames; }
    std::uint32_t getChannels() const noexcept { return mChannels; }
    /// channel < getChannels().
    float* getChannel(std::uint32_t channel) noexcept { return mChannel[channel]; }
    const float* getChannel(std::uint32_t channel) const noexcept { return mChannel[channel]; }

private:
    std::uint64_t mFrames;
    std::uint32_t mChannels;
    float* mChannel[MAX_CHANNELS] = {};
    void* mBlock = nullptr;
};

} // namespace engine
