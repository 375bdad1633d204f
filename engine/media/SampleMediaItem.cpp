/*
 * Opens a sample file as a stream on load and gives the stream up on unload, both under the
 * queue's lock. The stream is told its owner when it is made, and that link is cut before the item
 * lets go of it. Block updates are passed on while a stream is there.
 */
#include "engine/media/SampleMediaItem.h"

#include "base/core/Exception.h"
#include "engine/media/MediaManager.h"

#include <mutex>

namespace engine {

SampleMediaItem::SampleMediaItem(MediaQueue& queue, const MediaQueueClock& clock, const base::core::String& path,
                                 std::int64_t offset)
    : MediaItem(queue), mClock(clock), mPath(path), mOffset(offset)
{
}

SampleMediaItem::~SampleMediaItem()
{
    // The stream is counted and may outlive the item, so it must not keep pointing to it.
    if (mStream) {
        mStream->clearOwner();
    }
}

// The document thread loads and unloads while the queue's thread may service the item: both under the media lock.
void SampleMediaItem::load()
{
    const std::lock_guard<base::core::RecursiveMutex> lock(getQueue().getLock());
    try {
        mStream = new SampleStream(getQueue(), mClock, this, mPath, mOffset);
    } catch (const base::core::IOException&) {
        // mStream is assigned only after the constructor succeeds; exceptions of other types pass
        // to the caller.
        mState = STATE_FAILED;
        return;
    }
    mState = STATE_LOADED;
    mStream->pollWhileRecording();
}

void SampleMediaItem::unload()
{
    const std::lock_guard<base::core::RecursiveMutex> lock(getQueue().getLock());
    if (mStream) {
        mStream->clearOwner();
        // The job must take the stream before the reset, which would leave it a null pointer.
        postJob(std::make_unique<MediaManager::DeleteStreamJob>(mStream));
        mStream.reset();
    }
    mState = STATE_NOT_LOADED;
}

void SampleMediaItem::update(std::int64_t timeMs)
{
    if (mStream) {
        const std::lock_guard<SpinLock> lock(mStream->getSpinLock());
        mStream->updateBlocks(timeMs);
    }
}

} // namespace engine
