// engine/media/SamplePrimeLocation.h — a player's statement of which blocks of a sample stream it is about to
// read, so that the media cache loads them ahead and keeps them while they are in use. A location is attached to
// at most one stream and gives it one referrer record. Every change reaches the stream as a job on the media
// queue, so the caller takes no lock while the queue runs; when it does not run, the jobs and the block update
// run at once on the caller's thread. A location is used by its owner's thread.
#pragma once

#include "base/core/Object.h"
#include "engine/media/SampleReferrerRecord.h"

#include <cstdint>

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

protected:
    SamplePrimeLocation() = default;

    /// The record of what this location needs of the current stream, as that stream is now.
    SampleReferrerRecord::Pointer buildRecord() const;
    /// Posts the record to the current stream as an update.
    void postUpdate();
    /// Posts the removal of this location's record and lets go of the stream.
    void detach();
    /// Has the stream's blocks brought up to date now when no media-queue thread will do it.
    static void notify(SampleStream& stream);

private:
    base::core::SmartPtr<SampleStream> mStream;
};

} // namespace engine
