// engine/media/SampleMediaItem.h — the media-cache entry of one sample file (a path and the offset of its RIFF
// data): while it has holders it keeps the file open as a SampleStream. Opening happens on the thread that adds
// the first holder; a file that cannot be opened leaves the item in STATE_FAILED without a stream. Document
// thread, except update(), which the media-queue thread calls under the media lock.
#pragma once

#include "base/core/String.h"
#include "engine/media/MediaItem.h"
#include "engine/media/SampleStream.h"

#include <cstdint>

namespace engine {

class SampleMediaItem final : public MediaItem {
public:
    static constexpr std::int32_t STATE_NOT_LOADED = 0;
    static constexpr std::int32_t STATE_LOADED = 1;
    static constexpr std::int32_t STATE_FAILED = 3;

    /// The queue and the clock must outlive the item.
    SampleMediaItem(MediaQueue& queue, const MediaQueueClock& clock, const base::core::String& path,
                    std::int64_t offset);
    ~SampleMediaItem() override;

    void load() override;
    /// Hands the stream to the media queue, which drops it there.
    void unload() override;
    /// Runs the stream's block update with the given time, under its spin lock.
    void update(std::int64_t timeMs) override;

    SampleStream* getStream() const noexcept { return mStream.get(); }
    const base::core::String& getPath() const noexcept { return mPath; }
    std::int64_t getOffset() const noexcept { return mOffset; }
    std::int32_t getState() const noexcept { return mState; }

private:
    const MediaQueueClock& mClock;
    base::core::String mPath;
    std::int64_t mOffset;
    std::int32_t mState = STATE_NOT_LOADED;
    base::core::SmartPtr<SampleStream> mStream;
};

} // namespace engine
