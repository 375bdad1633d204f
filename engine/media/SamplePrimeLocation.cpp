#include "engine/media/SamplePrimeLocation.h"

#include "engine/media/MediaManager.h"
#include "engine/media/SampleStream.h"

namespace engine {

SamplePrimeLocation::~SamplePrimeLocation() = default;

void SamplePrimeLocation::setSampleStream(SampleStream* stream)
{
    if (stream == mStream.get()) {
        return;
    }
    if (mStream) {
        detach();
    }
    mStream = stream;
    if (stream != nullptr) {
        stream->getQueue().postJob(std::make_unique<MediaManager::AddReferrerJob>(stream, buildRecord()));
        notify(*stream);
    }
}

SampleReferrerRecord::Pointer SamplePrimeLocation::buildRecord() const
{
    const std::int32_t count = mStream->getBlockCount();
    SampleReferrerRecord::Pointer record = SampleReferrerRecord::create(this, count);
    for (std::int32_t index = 0; index < count; ++index) {
        record->setNeeded(index, isBlockNeeded(index));
    }
    return record;
}

void SamplePrimeLocation::postUpdate()
{
    mStream->getQueue().postJob(std::make_unique<MediaManager::UpdateReferrerJob>(mStream.get(), buildRecord()));
    notify(*mStream);
}

void SamplePrimeLocation::detach()
{
    const base::core::SmartPtr<SampleStream> stream = std::move(mStream);
    stream->getQueue().postJob(std::make_unique<MediaManager::RemoveReferrerJob>(stream.get(), this));
    notify(*stream);
}

void SamplePrimeLocation::notify(SampleStream& stream)
{
    stream.markDirty();
    if (!stream.getQueue().isRunning()) {
        stream.updateReferences();
    }
}

} // namespace engine
