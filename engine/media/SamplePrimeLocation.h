// engine/media/SamplePrimeLocation.h — a player's statement of which blocks of a sample stream it is about to
// read, so that the media cache loads them ahead and keeps them while they are in use. A location is attached to
// at most one stream and gives it one referrer record. Every change reaches the stream as a job on the media
// queue, so the caller takes no lock while the queue runs; when it does not run, the jobs and the block update
// run at once on the caller's thread. A location is used by its owner's thread.
//
// An audio thread's location reserves room first: its jobs and records then come from slots made with it, which
// the media queue hands back, and a change with no slot left (or a stream of more blocks than a record holds) is
// refused and counted, so that the owner's thread never allocates.
#pragma once

#include "base/core/Object.h"
#include "engine/media/SampleReferrerRecord.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {

class SampleStream;

class SamplePrimeLocation : public base::core::Object {
public:
    ~SamplePrimeLocation() override;

    /// Leaves the current stream (when there is one) and attaches to the new one (when not null) with a record of
    /// what it needs now. Nothing when the stream is the current one.
    virtual void setSampleStream(SampleStream* stream);
    /// Whether this location needs block index of its stream.
    virtual bool isBlockNeeded(std::int32_t index) const = 0;

    SampleStream* getSampleStream() const noexcept { return mStream.get(); }

    /// Makes room for jobs media-queue jobs (at least 2) and records records of at most maxBlocks blocks; from
    /// then on every change takes its job and record from there. Once, before the location is attached, off the
    /// audio thread. Such a location must be given up by dispose() (or detached and left until the queue ran the
    /// removal), as its slots die with it. Throws std::bad_alloc.
    void reserveRoom(std::uint32_t jobs, std::uint32_t records, std::int32_t maxBlocks);
    /// The changes refused for want of room: an attachment (the location stays detached) or an update (the
    /// stream keeps the previous record). Any thread.
    std::uint64_t getRefusalCount() const noexcept { return mRefusals.load(std::memory_order_relaxed); }

protected:
    SamplePrimeLocation() = default;

    /// The record of what this location needs of the current stream, as that stream is now; null when the room
    /// has no record left for it.
    SampleReferrerRecord::Pointer buildRecord() const;
    /// Posts the record to the current stream as an update.
    void postUpdate();
    /// Posts the removal of this location's record and lets go of the stream.
    void detach();
    /// Has the stream's blocks brought up to date now when no media-queue thread will do it.
    static void notify(SampleStream& stream);

private:
    class Room;
    struct RoomRelease {
        void operator()(Room* room) const noexcept;
    };

    void refuse() noexcept { mRefusals.fetch_add(1, std::memory_order_relaxed); }

    base::core::SmartPtr<SampleStream> mStream;
    /// Shared with the slots in use, which the media queue may hand back after the location has gone.
    std::unique_ptr<Room, RoomRelease> mRoom;
    /// With room: the slot kept, while attached, for the removal's job.
    void* mRemovalSlot = nullptr;
    std::atomic<std::uint64_t> mRefusals{0};
};

} // namespace engine
