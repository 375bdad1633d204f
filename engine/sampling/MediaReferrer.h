// engine/sampling/MediaReferrer.h — a document object's hold on the media-cache item of its playback path, so the
// file stays known to the cache while the document names it. Document thread.
#pragma once

#include "engine/media/MediaItem.h"

#include "base/core/String.h"

#include <memory>

namespace engine {
class SampleMediaItem;
}

namespace kst::core {

class MediaReferrer {
public:
    /// Holds the item of localPlaybackPath (none for an empty path); the item held before is given up when it
    /// is another one, and unloads with its last holder.
    void bind(const base::core::String& localPlaybackPath);
    /// Gives the item up.
    void release() noexcept { mHolder.reset(); }

    /// The held item; null when none.
    engine::SampleMediaItem* getItem() const noexcept;

private:
    std::unique_ptr<engine::MediaItemHolder> mHolder;
};

} // namespace kst::core
