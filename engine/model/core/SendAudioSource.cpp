/*
 * Mirrors the list of muting track mixers in the node's child list. Each edit of the model's list
 * is paired with one of the child list at the same index.
 */
#include "engine/model/core/SendAudioSource.h"

namespace kst::core {

void SendAudioSource::insertIntoTrackMixersToMuteFrom(orrery::core::ModelObject* item, std::size_t index)
{
    SendAudioSourceBase::insertIntoTrackMixersToMuteFrom(item, index);
    addChildNode(MIXERS_CHILD_LIST, item, index);
}

void SendAudioSource::removeFromTrackMixersToMuteFrom(orrery::core::ModelObject* item, std::size_t index,
                                                      bool deleted)
{
    // The mixer is looked up while the model still holds it; an index past the end passes null
    // instead of reading beyond the list.
    removeChildNode(MIXERS_CHILD_LIST, index < getTrackMixersToMuteFromCount() ? getTrackMixersToMuteFromItem(index)
                                                                                : nullptr,
                    index);
    SendAudioSourceBase::removeFromTrackMixersToMuteFrom(item, index, deleted);
}

void SendAudioSource::removeAllTrackMixersToMuteFrom()
{
    clearChildNodes(MIXERS_CHILD_LIST);
    SendAudioSourceBase::removeAllTrackMixersToMuteFrom();
}

} // namespace kst::core
