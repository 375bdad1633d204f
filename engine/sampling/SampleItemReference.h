// engine/sampling/SampleItemReference.h — one hold on a sample's media-cache item, counted, so that a node message
// can carry it: whoever holds the last reference gives the item back, also a message dropped undelivered.
// Document thread: node messages are freed there, after the audio thread is done with their batch.
#pragma once

#include "engine/media/MediaItem.h"

#include "base/core/Object.h"

#include <memory>

namespace base::core {
class String;
}

namespace engine {
class SampleMediaItem;
}

namespace kst::core {

class SampleItemReference final : public base::core::Object {
public:
    /// holder: the hold on the item; never null.
    explicit SampleItemReference(std::unique_ptr<engine::MediaItemHolder> holder) noexcept
        : mHolder(std::move(holder))
    {
    }

    /// A hold on the item of the file and number that a "local_playback_path" names (splitPlaybackPath); null
    /// for an empty path, or a file the cache cannot name.
    static base::core::SmartPtr<SampleItemReference> open(const base::core::String& localPlaybackPath);

    engine::SampleMediaItem& getItem() const noexcept;

private:
    const std::unique_ptr<engine::MediaItemHolder> mHolder;
};

} // namespace kst::core
