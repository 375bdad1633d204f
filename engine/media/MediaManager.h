// engine/media/MediaManager.h — the media cache: one SampleMediaItem per sample file (path and offset), shared by
// every caller that asks for it, and the jobs through which other threads change the cache on the media-queue
// thread. Items are never removed; the process-wide manager lives until exit. getSampleMediaItem belongs to the
// document thread; the jobs run wherever the queue runs them.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/media/MediaItem.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/SampleReferrerRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class SampleMediaItem;
class SamplePrimeLocation;
class SampleStream;

class MediaManager : private base::core::NonCopyable {
public:
    /// The process's cache over the process's media queue; never destroyed.
    static MediaManager& getInstance();

    /// The queue and the clock must outlive the manager, and the queue must not run after it is destroyed.
    explicit MediaManager(MediaQueue& queue, const MediaQueueClock& clock = MediaQueueClock::getSystemClock());
    ~MediaManager();

    /// A holder of the item of the file (created and loaded when needed); null for an empty path.
    std::unique_ptr<MediaItemHolder> getSampleMediaItem(const base::core::String& path, std::int64_t offset);

    /// Appends an item to those the queue services.
    class AddToMediaQueItemListJob final : public MediaQueueJob {
    public:
        AddToMediaQueItemListJob(MediaQueue& queue, MediaQueueItem& item) noexcept : mQueue(queue), mItem(item) {}
        void run() override { mQueue.addItem(mItem); }

    private:
        MediaQueue& mQueue;
        MediaQueueItem& mItem;
    };

    /// A prime location starts to refer to a stream.
    class AddReferrerJob final : public MediaQueueJob {
    public:
        AddReferrerJob(SampleStream* stream, SampleReferrerRecord::Pointer record) noexcept;
        ~AddReferrerJob() override;
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
        SampleReferrerRecord::Pointer mRecord;
    };

    /// A prime location's needs changed: its record replaces the previous one.
    class UpdateReferrerJob final : public MediaQueueJob {
    public:
        UpdateReferrerJob(SampleStream* stream, SampleReferrerRecord::Pointer record) noexcept;
        ~UpdateReferrerJob() override;
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
        SampleReferrerRecord::Pointer mRecord;
    };

    /// A prime location leaves a stream. The location is only compared, never used.
    class RemoveReferrerJob final : public MediaQueueJob {
    public:
        RemoveReferrerJob(SampleStream* stream, const SamplePrimeLocation* location) noexcept;
        ~RemoveReferrerJob() override;
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
        const SamplePrimeLocation* mLocation;
    };

    /// Drops one reference to a stream, so that a last one is destroyed on the media-queue side.
    class DeleteStreamJob final : public MediaQueueJob {
    public:
        explicit DeleteStreamJob(base::core::SmartPtr<SampleStream> stream) noexcept;
        ~DeleteStreamJob() override;
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
    };

    /// Calls destroy(object): deletes an object after the jobs posted before this one.
    class DeleteAnythingJob final : public MediaQueueJob {
    public:
        DeleteAnythingJob(void* object, void (*destroy)(void*)) noexcept : mObject(object), mDestroy(destroy) {}
        void run() override { mDestroy(mObject); }

    private:
        void* mObject;
        void (*mDestroy)(void*);
    };

private:
    MediaQueue& mQueue;
    const MediaQueueClock& mClock;
    std::vector<std::unique_ptr<SampleMediaItem>> mItems;
};

} // namespace engine
