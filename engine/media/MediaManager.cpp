/*
 * Finds or creates the cached item for a path and offset on the caller's side, and hands changes
 * to the queue as jobs. A new item is announced to the queue by a job, then gets its first holder,
 * which loads it. The referrer jobs keep their stream referenced until they are destroyed and
 * change its referrers under its spin lock.
 */
#include "engine/media/MediaManager.h"

#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"

#include <algorithm>
#include <mutex>

namespace engine {

MediaManager& MediaManager::getInstance()
{
    // Never destroyed: the media-queue thread may service the items until the process ends.
    static MediaManager* const instance = new MediaManager(MediaQueue::getInstance());
    return *instance;
}

MediaManager::MediaManager(MediaQueue& queue, const MediaQueueClock& clock) : mQueue(queue), mClock(clock) {}

// Defined here because destroying mItems needs the complete SampleMediaItem, which the header only
// declares.
MediaManager::~MediaManager() = default;

std::unique_ptr<MediaItemHolder> MediaManager::getSampleMediaItem(const base::core::String& path,
                                                                  std::int64_t offset)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    // Both parts must match, so one path at offsets 0 and 4096 gives two items.
    const auto found = std::find_if(mItems.begin(), mItems.end(), [&](const std::unique_ptr<SampleMediaItem>& item) {
        return item->getOffset() == offset && item->getPath() == path;
    });
    SampleMediaItem* item = found != mItems.end() ? found->get() : nullptr;
    if (item == nullptr) {
        item = mItems.emplace_back(std::make_unique<SampleMediaItem>(mQueue, mClock, path, offset)).get();
        // Posted before the first reference is added, so it precedes any job that load() posts
        // from this thread.
        mQueue.postJob(std::make_unique<AddToMediaQueItemListJob>(mQueue, *item));
    }
    // If load() throws, destroying this holder takes it off the item's list again.
    auto holder = std::make_unique<MediaItemHolder>(*item);
    item->addReference(*holder);
    return holder;
}

MediaManager::AddReferrerJob::AddReferrerJob(SampleStream* stream, SampleReferrerRecord::Pointer record) noexcept
    : mStream(stream), mRecord(std::move(record))
{
}

MediaManager::AddReferrerJob::~AddReferrerJob() = default;

void MediaManager::AddReferrerJob::run()
{
    // The media lock is already held when the queue runs a job; the stream's spin lock is taken
    // inside it.
    const std::lock_guard<SpinLock> lock(mStream->getSpinLock());
    // The record is moved out, so a job can run only once.
    mStream->addReferrer(std::move(mRecord));
}

MediaManager::UpdateReferrerJob::UpdateReferrerJob(SampleStream* stream,
                                                   SampleReferrerRecord::Pointer record) noexcept
    : mStream(stream), mRecord(std::move(record))
{
}

MediaManager::UpdateReferrerJob::~UpdateReferrerJob() = default;

void MediaManager::UpdateReferrerJob::run()
{
    const std::lock_guard<SpinLock> lock(mStream->getSpinLock());
    mStream->replaceReferrer(std::move(mRecord));
}

MediaManager::RemoveReferrerJob::RemoveReferrerJob(SampleStream* stream,
                                                   const SamplePrimeLocation* location) noexcept
    : mStream(stream), mLocation(location)
{
}

MediaManager::RemoveReferrerJob::~RemoveReferrerJob() = default;

void MediaManager::RemoveReferrerJob::run()
{
    const std::lock_guard<SpinLock> lock(mStream->getSpinLock());
    mStream->removeReferrer(mLocation);
}

MediaManager::DeleteStreamJob::DeleteStreamJob(base::core::SmartPtr<SampleStream> stream) noexcept
    : mStream(std::move(stream))
{
}

MediaManager::DeleteStreamJob::~DeleteStreamJob() = default;

void MediaManager::DeleteStreamJob::run()
{
    mStream.reset();
}

} // namespace engine
