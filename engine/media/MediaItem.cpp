/*
 * Keeps an item's holders by address and ties load() and unload() to the list becoming non-empty
 * and empty; a holder's destructor takes it off the list.
 */
#include "engine/media/MediaItem.h"

#include <algorithm>

namespace engine {

MediaItemHolder::~MediaItemHolder()
{
    mItem.removeReference(*this);
}

void MediaItem::addReference(MediaItemHolder& holder)
{
    mHolders.push_back(&holder);
    if (mHolders.size() == 1) {
        load();
    }
}

void MediaItem::removeReference(MediaItemHolder& holder)
{
    const auto found = std::find(mHolders.begin(), mHolders.end(), &holder);
    if (found == mHolders.end()) {
        return;
    }
    mHolders.erase(found);
    if (mHolders.empty()) {
        unload();
    }
}

} // namespace engine
