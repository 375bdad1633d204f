#include "engine/media/SamplePrimeLocation.h"

#include "engine/media/MediaManager.h"
#include "engine/media/SampleStream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace engine {

// Named, not anonymous: the file may be built in one unit with others.
namespace prime_room {

/// A job built in a slot of a location's room: deleting it after its run hands the slot back.
template <typename Job>
class SlotJob final : public MediaQueueJob {
public:
    template <typename... Args>
    explicit SlotJob(Args&&... args) noexcept : mJob(std::forward<Args>(args)...)
    {
    }
    void run() override { mJob.run(); }
    static void operator delete(void* job) noexcept;

private:
    Job mJob;
};

constexpr std::size_t JOB_BYTES = std::max({sizeof(SlotJob<MediaManager::AddReferrerJob>),
                                            sizeof(SlotJob<MediaManager::UpdateReferrerJob>),
                                            sizeof(SlotJob<MediaManager::RemoveReferrerJob>)});

/// Room for one job; the storage comes first, so a job's address is its slot's.
struct JobSlotStorage {
    alignas(std::max_align_t) unsigned char storage[JOB_BYTES];
    std::atomic<bool> inUse{false};
    SampleReferrerRecord::Home* room = nullptr;
};

template <typename Job>
void SlotJob<Job>::operator delete(void* job) noexcept
{
    reinterpret_cast<JobSlotStorage*>(job)->room->giveBack(job);
}

} // namespace prime_room

using prime_room::JobSlotStorage;
using prime_room::SlotJob;

/// The slots of one location's jobs and records. Its owner's thread takes slots; whichever thread deletes a job or
/// record gives its slot back. The location and every slot in use hold a count on it: the last one deletes it,
/// never the owner's thread while the location lives.
class SamplePrimeLocation::Room final : public SampleReferrerRecord::Home {
public:
    Room(std::uint32_t jobs, std::uint32_t records, std::int32_t maxBlocks)
        : mJobs(new JobSlotStorage[jobs]),
          mJobCount(jobs),
          mRecordStride((SampleReferrerRecord::bytesFor(maxBlocks) + alignof(std::max_align_t) - 1) /
                        alignof(std::max_align_t) * alignof(std::max_align_t)),
          mRecords(new unsigned char[mRecordStride * records]),
          mRecordInUse(new std::atomic<bool>[records]),
          mRecordCount(records),
          mMaxBlocks(maxBlocks)
    {
        for (std::uint32_t index = 0; index < jobs; ++index) {
            mJobs[index].room = this;
        }
        for (std::uint32_t index = 0; index < records; ++index) {
            mRecordInUse[index].store(false, std::memory_order_relaxed);
        }
    }

    /// A free job slot, or null.
    void* takeJob() noexcept
    {
        for (std::uint32_t index = 0; index < mJobCount; ++index) {
            if (claim(mJobs[index].inUse)) {
                return mJobs[index].storage;
            }
        }
        return nullptr;
    }
    /// Gives back a job slot that holds no job; nothing for null.
    void giveBackJob(void* slot) noexcept
    {
        if (slot != nullptr) {
            giveBack(slot);
        }
    }

    /// A record of the location for blockCount blocks, or null when none is free or it would not fit.
    SampleReferrerRecord::Pointer takeRecord(const SamplePrimeLocation* location, std::int32_t blockCount) noexcept
    {
        if (blockCount > mMaxBlocks) {
            return nullptr;
        }
        for (std::uint32_t index = 0; index < mRecordCount; ++index) {
            if (claim(mRecordInUse[index])) {
                return SampleReferrerRecord::place(mRecords.get() + index * mRecordStride, *this, location,
                                                   blockCount);
            }
        }
        return nullptr;
    }
    /// A job's slot or a record's.
    void giveBack(void* slot) noexcept override
    {
        auto* job = reinterpret_cast<JobSlotStorage*>(slot);
        if (job >= mJobs.get() && job < mJobs.get() + mJobCount) {
            job->inUse.store(false, std::memory_order_release);
        } else {
            const auto offset = static_cast<std::size_t>(static_cast<unsigned char*>(slot) - mRecords.get());
            mRecordInUse[offset / mRecordStride].store(false, std::memory_order_release);
        }
        release();
    }

    void release() noexcept
    {
        if (mCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

private:
    /// Takes the slot for a count on the room. The acquire sees what the slot's last user wrote before handing it
    /// back.
    bool claim(std::atomic<bool>& inUse) noexcept
    {
        if (inUse.load(std::memory_order_relaxed) || inUse.exchange(true, std::memory_order_acquire)) {
            return false;
        }
        mCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    const std::unique_ptr<JobSlotStorage[]> mJobs;
    const std::uint32_t mJobCount;
    const std::size_t mRecordStride;
    const std::unique_ptr<unsigned char[]> mRecords;
    const std::unique_ptr<std::atomic<bool>[]> mRecordInUse;
    const std::uint32_t mRecordCount;
    const std::int32_t mMaxBlocks;
    /// The location's count and one per slot in use.
    std::atomic<std::uint32_t> mCount{1};
};

void SamplePrimeLocation::RoomRelease::operator()(Room* room) const noexcept
{
    room->release();
}

SamplePrimeLocation::~SamplePrimeLocation() = default;

void SamplePrimeLocation::reserveRoom(std::uint32_t jobs, std::uint32_t records, std::int32_t maxBlocks)
{
    mRoom.reset(new Room(std::max<std::uint32_t>(jobs, 2), records, std::max<std::int32_t>(maxBlocks, 0)));
}

void SamplePrimeLocation::setSampleStream(SampleStream* stream)
{
    if (stream == mStream.get()) {
        return;
    }
    if (mStream) {
        detach();
    }
    mStream = stream;
    if (stream == nullptr) {
        return;
    }
    if (!mRoom) {
        stream->getQueue().postJob(std::make_unique<MediaManager::AddReferrerJob>(stream, buildRecord()));
        notify(*stream);
        return;
    }
    // An attachment takes the slot of its removal too, so that leaving the stream is never refused.
    void* add = mRoom->takeJob();
    void* removal = add != nullptr ? mRoom->takeJob() : nullptr;
    SampleReferrerRecord::Pointer record = removal != nullptr ? buildRecord() : nullptr;
    if (record == nullptr) {
        mRoom->giveBackJob(add);
        mRoom->giveBackJob(removal);
        mStream = nullptr;
        refuse();
        return;
    }
    mRemovalSlot = removal;
    stream->getQueue().postJob(std::unique_ptr<MediaQueueJob>(
        ::new (add) SlotJob<MediaManager::AddReferrerJob>(stream, std::move(record))));
    notify(*stream);
}

SampleReferrerRecord::Pointer SamplePrimeLocation::buildRecord() const
{
    const std::int32_t count = mStream->getBlockCount();
    SampleReferrerRecord::Pointer record =
        mRoom ? mRoom->takeRecord(this, count) : SampleReferrerRecord::create(this, count);
    if (record == nullptr) {
        return record;
    }
    for (std::int32_t index = 0; index < count; ++index) {
        record->setNeeded(index, isBlockNeeded(index));
    }
    return record;
}

void SamplePrimeLocation::postUpdate()
{
    if (!mRoom) {
        mStream->getQueue().postJob(std::make_unique<MediaManager::UpdateReferrerJob>(mStream.get(), buildRecord()));
        notify(*mStream);
        return;
    }
    void* slot = mRoom->takeJob();
    SampleReferrerRecord::Pointer record = slot != nullptr ? buildRecord() : nullptr;
    if (record == nullptr) {
        mRoom->giveBackJob(slot);
        refuse();
        return;
    }
    mStream->getQueue().postJob(std::unique_ptr<MediaQueueJob>(
        ::new (slot) SlotJob<MediaManager::UpdateReferrerJob>(mStream.get(), std::move(record))));
    notify(*mStream);
}

void SamplePrimeLocation::detach()
{
    const base::core::SmartPtr<SampleStream> stream = std::move(mStream);
    if (mRemovalSlot != nullptr) {
        stream->getQueue().postJob(std::unique_ptr<MediaQueueJob>(
            ::new (std::exchange(mRemovalSlot, nullptr)) SlotJob<MediaManager::RemoveReferrerJob>(stream.get(), this)));
    } else {
        stream->getQueue().postJob(std::make_unique<MediaManager::RemoveReferrerJob>(stream.get(), this));
    }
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
