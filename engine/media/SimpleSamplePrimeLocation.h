// engine/media/SimpleSamplePrimeLocation.h — a prime location that needs one contiguous frame range of its
// stream, given in file order or in reversed frames. It tells the stream only when the covered blocks or the
// active flag change. The owner's thread uses it; dispose() is how the owner gives it up.
#pragma once

#include "engine/media/SamplePrimeLocation.h"

#include <cstdint>

namespace engine {

class SimpleSamplePrimeLocation final : public SamplePrimeLocation {
public:
    /// Detached, inactive, no blocks.
    SimpleSamplePrimeLocation() = default;

    /// As the base; a null stream also resets the range (nothing is needed).
    void setSampleStream(SampleStream* stream) override;
    bool isBlockNeeded(std::int32_t index) const override;

    /// The frames [start, end] (reversed: frame r stands for frame length - 1 - r of the file, and a stream must
    /// be attached). Covers the blocks from start's up to end / 65,536 rounded up.
    void setRange(std::int64_t start, std::int64_t end, bool reverse, bool active);
    /// Leaves the stream; the media queue keeps a reference on the location until the removal has run, so it
    /// is deleted there when the owner has dropped its own. The owner must not use it afterwards.
    void dispose();

    std::int64_t getStart() const noexcept { return mStart; }
    std::int64_t getEnd() const noexcept { return mEnd; }
    std::int32_t getFirstBlock() const noexcept { return mFirstBlock; }
    std::int32_t getLastBlock() const noexcept { return mLastBlock; }

private:
    void reset() noexcept;

    bool mActive = false;
    std::int64_t mStart = 0;
    std::int64_t mEnd = 0;
    std::int32_t mFirstBlock = -1;
    std::int32_t mLastBlock = -1;
};

} // namespace engine
