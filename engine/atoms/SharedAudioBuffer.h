// engine/atoms/SharedAudioBuffer.h — one voice's ring of a buffer writer atom, which the writer's processor
// records into and buffer readers elsewhere in the device read back delayed: interleaved floats (one or two
// channels) in a power-of-two ring, followed by a copy of its first eight floats, so the writer stores runs of
// eight and readers load four floats at any position without splitting them. The writer publishes its write
// position and the floats written since its start after each block's samples (release); readers take both once
// per block (acquire) and read only floats old enough that the writer is not writing them.
//
// Made and sized on the document thread only; shared by counted references (the writer atom's list, readers'
// processors). Audio or "audio" pool threads: one writer, any number of readers, without locks.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::common_atoms {

class SharedAudioBuffer final : public base::core::RefCountable {
public:
    /// Floats after the ring that repeat its first ones; the writer's run length.
    static constexpr std::uint32_t MIRROR = 8;
    /// Floats added to what the longest delay needs.
    static constexpr std::uint32_t MARGIN = 32;
    /// The longest ring in floats, so that every index fits an int32 whatever rate and length ask.
    static constexpr std::uint32_t MAX_LENGTH = std::uint32_t{1} << 30;

    /// trunc(factor × rate × seconds × channels) + MARGIN, factor × rate an integer and the rest in double
    /// precision; a length not finite or below 0 counts as 0.
    static std::uint64_t requiredFloats(std::int32_t rate, std::int32_t factor, double seconds,
                                        std::int32_t channels) noexcept;
    /// The smallest power of two at least required, at most MAX_LENGTH (and at least MIRROR).
    static std::uint32_t lengthFor(std::uint64_t required) noexcept;

    /// A silent ring of length floats (a power of two, at least MIRROR) for channels (1 or 2) interleaved
    /// channels. Throws std::bad_alloc.
    SharedAudioBuffer(std::int32_t channels, std::uint32_t length);

    std::int32_t getChannelCount() const noexcept { return mChannelCount; }
    std::uint32_t getLength() const noexcept { return mLength; }
    /// getLength() + MIRROR floats.
    const float* getData() const noexcept { return mData.data(); }

    // Reader side, once per block.

    /// Where the writer writes next, in floats; the floats before it are complete.
    std::uint32_t loadWritePosition() const noexcept { return mWritePosition.load(std::memory_order_acquire); }
    /// Floats written since the writer last started, at most getLength().
    std::uint32_t loadFilledCount() const noexcept { return mFilledCount.load(std::memory_order_acquire); }

    // Writer side.

    /// Records count floats from input: input holds available floats per block, read at stride 0 (a constant:
    /// its first eight floats make every run of eight) or contiguously; the floats beyond those it holds are
    /// recorded as zeros. Then publishes the write position and the filled count.
    void write(const float* input, std::int32_t stride, std::uint32_t available, std::uint32_t count) noexcept;
    /// The writer starts again: nothing counts as filled, and the count floats before the write position are
    /// silenced (runs of eight).
    void restart(std::uint32_t count) noexcept;

private:
    /// write's runs of eight from position: a constant, or an input holding fewer floats than count.
    void writeRuns(const float* input, std::int32_t stride, std::uint32_t available, std::uint32_t count,
                   std::uint32_t position) noexcept;
    /// Stores eight floats at q, keeping the copy after the ring.
    void storeRun(std::uint32_t q, const float* run) noexcept;

    engine::AlignedArray<float> mData;
    const std::int32_t mChannelCount;
    const std::uint32_t mLength;
    // Written by the writer only; each store pairs with the acquire loads of the readers above.
    std::atomic<std::uint32_t> mWritePosition{0};
    std::atomic<std::uint32_t> mFilledCount{0};
};

/// The rings of one writer that a reader's processors read, one per voice index: what the reader hands its
/// processors, counted, so that a ring outlives its writer while a processor still reads it. Made on the document
/// thread; read-only once shared.
class SharedAudioBufferSet final : public base::core::RefCountable {
public:
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> rings;

    /// Null for a voice it holds no ring of.
    SharedAudioBuffer* ringOf(std::int32_t voice) const noexcept
    {
        return voice >= 0 && static_cast<std::size_t>(voice) < rings.size() ? rings[voice].get() : nullptr;
    }
};

} // namespace kst::common_atoms
