#include "engine/sampling/MediaReferrer.h"

#include "engine/sampling/PlaybackPath.h"

#include "engine/media/MediaManager.h"
#include "engine/media/SampleMediaItem.h"

namespace kst::core {

void MediaReferrer::bind(const base::core::String& localPlaybackPath)
{
    const PlaybackKey key = splitPlaybackPath(localPlaybackPath);
    // The new holder is taken before the old one goes, so an item named again is never unloaded in between.
    std::unique_ptr<engine::MediaItemHolder> holder =
        engine::MediaManager::getInstance().getSampleMediaItem(key.path, key.number);
    const bool same = holder && mHolder && &holder->getItem() == &mHolder->getItem();
    if (!same) {
        mHolder = std::move(holder);
    }
}

engine::SampleMediaItem* MediaReferrer::getItem() const noexcept
{
    return mHolder ? static_cast<engine::SampleMediaItem*>(&mHolder->getItem()) : nullptr;
}

} // namespace kst::core
