/*
 * Answers any note with the one sample of a record and manages that sample's hold, a single
 * reference count that the exchange moves and the release drops.
 */
#include "engine/sampling/SamplerResourceData.h"

#include "engine/sampling/SampleItemReference.h"

#include <utility>

namespace kst::core {

SingleSampleResourceData::~SingleSampleResourceData()
{
    releaseMediaItemReference();
}

void SingleSampleResourceData::selectSamples(std::int32_t, std::int32_t, std::int32_t, bool,
                                             const PlayFunction& play)
{
    play(this, 1.0f, 0.0, 0.0, 0.0, 0);
}

SampleItemReference* SingleSampleResourceData::exchangeMediaItemReference(SampleItemReference* reference) noexcept
{
    return std::exchange(mMediaItemReference, reference);
}

void SingleSampleResourceData::releaseMediaItemReference() noexcept
{
    // Emptied before the count is dropped, so a second release, such as the destructor's after the
    // node's, finds null and does nothing.
    if (SampleItemReference* reference = std::exchange(mMediaItemReference, nullptr)) {
        reference->decrementRefCount();
    }
}

} // namespace kst::core
