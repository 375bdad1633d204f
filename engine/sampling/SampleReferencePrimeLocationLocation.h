// engine/sampling/SampleReferencePrimeLocationLocation.h — the media cache's view of a sample reference's prime
// location: one bit per block of the stream (block k is bit 7 − k mod 8 of byte k / 8), set from the front end's
// block ranges. Changes reach the stream as update jobs on the media queue, which reads copies of the bits; the
// queue deletes the location (DeleteAnythingJob) after every job that still names it. Document thread.
#pragma once

#include "engine/media/SamplePrimeLocation.h"
#include "engine/media/SampleStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {

class SampleReferencePrimeLocation;

class SampleReferencePrimeLocationLocation final : public engine::SamplePrimeLocation {
public:
    /// Blocks from 0 to this one can be marked: 2^40 frames.
    static constexpr std::int32_t MAX_BLOCK = (1 << 24) - 1;

    /// owner is not owned and may be null.
    explicit SampleReferencePrimeLocationLocation(SampleReferencePrimeLocation* owner) noexcept : mOwner(owner) {}

    bool isBlockNeeded(std::int32_t index) const override;

    /// Why ranges cannot be applied (empty when they can): not pairs of 0 <= first <= last, or a block beyond
    /// MAX_BLOCK.
    static const char* rangesFault(const std::vector<std::int32_t>& ranges) noexcept;

    /// Marks exactly the blocks of the pairs (first, last) in ranges, which rangesFault must have passed; the
    /// bits grow to the largest last block. When a mark changed and a stream is attached, posts the stream an
    /// update with a flag per block and answers true.
    bool applyBlockRanges(const std::vector<std::int32_t>& ranges);

    std::int32_t getBitCount() const noexcept { return mBitCount; }
    /// The bytes of the bits; null before any range.
    const std::uint8_t* getBlockBits() const noexcept { return mBlockBits.get(); }
    /// The document object; null once it is gone.
    SampleReferencePrimeLocation* getOwner() const noexcept { return mOwner; }
    void forgetOwner() noexcept { mOwner = nullptr; }

    /// Posts a DeleteAnythingJob that releases location's last reference on the media queue, after the jobs
    /// posted before it; the caller must hold that reference and drop it without releasing.
    static void deleteOnMediaQueue(SampleReferencePrimeLocationLocation* location);

private:
    /// Sets bits [first, last] to needed, inside the bit count; true when one changed.
    bool mark(std::int64_t first, std::int64_t last, bool needed) noexcept;

    SampleReferencePrimeLocation* mOwner;
    std::unique_ptr<std::uint8_t[]> mBlockBits;
    std::int32_t mBitCount = 0;
};

} // namespace kst::core
