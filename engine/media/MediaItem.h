// engine/media/MediaItem.h — an entry of the media cache, counted by its holders: the first holder makes the item
// load, the last one to go makes it unload. A holder is the caller's handle on the item; destroying it gives the
// reference back. Items and holders belong to the document thread; the media-queue thread only calls update().
#pragma once

#include "base/core/Object.h"
#include "engine/media/MediaQueue.h"

#include <memory>
#include <vector>

namespace engine {

class MediaItem;

/// One caller's reference on an item. The item must outlive its holders.
class MediaItemHolder : private base::core::NonCopyable {
public:
    explicit MediaItemHolder(MediaItem& item) noexcept : mItem(item) {}
    /// Removes this holder from its item.
    ~MediaItemHolder();

    MediaItem& getItem() const noexcept { return mItem; }

private:
    MediaItem& mItem;
};

class MediaItem : public MediaQueueItem, private base::core::NonCopyable {
public:
    /// The queue must outlive the item.
    explicit MediaItem(MediaQueue& queue) noexcept : mQueue(queue) {}
    virtual ~MediaItem() = default;

    /// Appends the holder; the first one loads the item.
    void addReference(MediaItemHolder& holder);
    /// Removes the holder when it is one of this item's (else nothing); the last one unloads the item.
    void removeReference(MediaItemHolder& holder);
    std::size_t getHolderCount() const noexcept { return mHolders.size(); }

    virtual void load() = 0;
    virtual void unload() = 0;

    void postJob(std::unique_ptr<MediaQueueJob> job) { mQueue.postJob(std::move(job)); }
    MediaQueue& getQueue() const noexcept { return mQueue; }

private:
    MediaQueue& mQueue;
    std::vector<MediaItemHolder*> mHolders;
};

} // namespace engine
