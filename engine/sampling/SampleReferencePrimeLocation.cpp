/*
 * Keeps a prime location's block marks and stream in step with a document object's playback path
 * and block ranges. Reading binds the referrer, marks the stored ranges and attaches the stream
 * last; later changes come through the setter. Both pass rangesFault before applyBlockRanges, but
 * the setter throws on a fault where reading only logs it.
 */
#include "engine/sampling/SampleReferencePrimeLocation.h"

#include "engine/sampling/SampleReferencePrimeLocationLocation.h"

#include "engine/media/SampleMediaItem.h"

#include "orrery/core/PropertyException.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

SampleReferencePrimeLocation::SampleReferencePrimeLocation(orrery::core::ClassDefinition& classDefinition)
    : SampleReferencePrimeLocationBase(classDefinition), mLocation(new SampleReferencePrimeLocationLocation(this))
{
}

SampleReferencePrimeLocation::~SampleReferencePrimeLocation()
{
    try {
        // Detached before the referrer gives up the item that the stream came from.
        mLocation->setSampleStream(nullptr);
        mReferrer.release();
        // The queue job takes over this reference: the location outlives every job posted before it.
        SampleReferencePrimeLocationLocation* location = mLocation.get();
        // Queued jobs may still use the location after this object is gone, so its back pointer is
        // cleared first.
        location->forgetOwner();
        // Raised before mLocation lets go: with no other holder the count goes 1, 2, 1, and the
        // last one is left for the job to drop.
        location->incrementRefCount();
        mLocation = nullptr;
        SampleReferencePrimeLocationLocation::deleteOnMediaQueue(location);
    } catch (const base::core::Exception& error) {
        base::core::System::getErrorStream()->println(base::core::String("Prime location not released: ") +
                                                      error.getMessage());
    } catch (const std::exception& error) {
        base::core::System::getErrorStream()->println(base::core::String("Prime location not released: ") +
                                                      error.what());
    }
}

void SampleReferencePrimeLocation::onRead()
{
    if (getLocalPlaybackPath().isEmpty()) {
        return;
    }
    mReferrer.bind(getLocalPlaybackPath());
    if (engine::SampleMediaItem* item = mReferrer.getItem()) {
        // While no stream is attached this sets the marks without posting an update, so the stream
        // is attached with its marks already in place.
        applyStoredRanges();
        mLocation->setSampleStream(item->getStream());
    }
}

void SampleReferencePrimeLocation::setInterleavedBlockRanges(const std::vector<std::int32_t>& value)
{
    // Checked before the base stores anything: {0, 3, 8, 9} goes on, {5, 2} throws.
    const char* fault = SampleReferencePrimeLocationLocation::rangesFault(value);
    if (*fault != '\0') {
        throw orrery::core::PropertyException(
            base::core::String("Block ranges not applied to ") + toString() + ": " + fault,
            SampleReferencePrimeLocationClass::InterleavedBlockRangesAttributeDefinition::in(*getClassDefinition()));
    }
    SampleReferencePrimeLocationBase::setInterleavedBlockRanges(value);
    mLocation->applyBlockRanges(getInterleavedBlockRanges());
}

void SampleReferencePrimeLocation::applyStoredRanges()
{
    const char* fault = SampleReferencePrimeLocationLocation::rangesFault(getInterleavedBlockRanges());
    if (*fault != '\0') {
        // Logged instead of thrown, so onRead still goes on to attach the stream.
        base::core::System::getErrorStream()->println(base::core::String("Block ranges not applied to ") +
                                                      toString() + ": " + fault);
        return;
    }
    mLocation->applyBlockRanges(getInterleavedBlockRanges());
}

} // namespace kst::core
