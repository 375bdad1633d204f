// engine/sampling/SampleReferencePrimeLocation.h — the blocks of one audio file that the media cache keeps
// loaded for a sample reference. Once read it holds the file's media item and points its prime location at the
// item's stream; the front end's block ranges say which blocks. The block set is sized from the front end's
// numbers, so a list that is not a sequence of ordered, non-negative pairs, or that reaches past the largest
// block, is refused before it is stored. Document thread.
#pragma once

#include "engine/model/core/SampleReferencePrimeLocationBase.h"

#include "engine/sampling/MediaReferrer.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class SampleReferencePrimeLocationLocation;

class SampleReferencePrimeLocation : public SampleReferencePrimeLocationBase {
public:
    explicit SampleReferencePrimeLocation(orrery::core::ClassDefinition& classDefinition);
    /// Detaches the location from its stream, gives the item up and has the media queue delete the location
    /// after every job that still names it. Lets nothing escape.
    ~SampleReferencePrimeLocation() override;

    /// Binds to the item of "local_playback_path" (nothing for an empty one), applies the stored ranges and
    /// points the location at the item's stream.
    void onRead() override;

    /// Refuses a malformed list (a property exception naming the fault; the stored list and the marks stay),
    /// otherwise stores it when it differs and applies it.
    void setInterleavedBlockRanges(const std::vector<std::int32_t>& value) override;

    SampleReferencePrimeLocationLocation& getLocation() const noexcept { return *mLocation; }
    const MediaReferrer& getReferrer() const noexcept { return mReferrer; }

private:
    /// Applies the stored ranges; a list that cannot be applied (read from a document) is logged and leaves the
    /// marks as they were.
    void applyStoredRanges();

    base::core::SmartPtr<SampleReferencePrimeLocationLocation> mLocation;
    MediaReferrer mReferrer;
};

} // namespace kst::core
