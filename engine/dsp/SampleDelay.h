// engine/dsp/SampleDelay.h — the delay line of the fixed-delay processor: a power-of-two ring of interleaved
// frames with its write position, the delay time and the length of the constant run that the processor keeps
// so that a constant input need not be written again. The line is replaced as a whole when the delay changes.
// Used by the thread that processes its owner.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include <cstdint>
#include <sys/types.h>

namespace engine {

class SampleDelay {
public:
    /// channels 1, 2, 4 or 8; length a power of two: other values are a caller's fault and assert. The samples
    /// start as zero. std::bad_alloc when memory runs out.
    SampleDelay(std::int32_t channels, std::uint32_t length);

    SampleDelay(const SampleDelay&) = delete;
    SampleDelay& operator=(const SampleDelay&) = delete;

    /// A time above the length is a programming error (assertion "time <= _len"); when that assertion is
    /// ignored the time is stored anyway.
    void setDelayTime(uint time);
    /// Writes the frame count times from the write position on, wrapping, at most length times; the write
    /// position then advances by the whole count.
    void writeConstant(const float* frame, uint count);

    std::int32_t getChannels() const noexcept { return mChannels; }
    std::uint32_t getLength() const noexcept { return mLength; }
    float* getSamples() noexcept { return mSamples.data(); }
    const float* getSamples() const noexcept { return mSamples.data(); }
    std::uint32_t getDelayTime() const noexcept { return mDelayTime; }
    std::uint32_t getWritePosition() const noexcept { return mWritePosition; }
    /// position < length.
    void setWritePosition(std::uint32_t position) noexcept { mWritePosition = position; }
    std::int32_t getConstantRun() const noexcept { return mConstantRun; }
    void setConstantRun(std::int32_t run) noexcept { mConstantRun = run; }

private:
    template <std::int32_t CHANNELS>
    void writeConstantFrames(const float* frame, uint count) noexcept;

    std::int32_t mChannels;
    std::uint32_t mLength;
    AlignedArray<float> mSamples;
    std::int32_t mConstantRun = 0;
    std::uint32_t mDelayTime = 0;
    std::uint32_t mWritePosition = 0;
};

} // namespace engine
