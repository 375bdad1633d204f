/*
 * Mirrors a track group into its engine node: the active flag goes over as a message, and edits of
 * the two lists of owned tracks become edits of the node's child lists. One macro writes the same
 * three overrides for both lists, so a change to it affects main and effect tracks alike. An
 * insertion changes the model first and the node second; a removal works the other way round,
 * because the departing item is looked up in the list while it is still there.
 */
#include "engine/model/core/TrackGroup.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void TrackGroup::setActive(bool value)
{
    TrackGroupBase::setActive(value);
    auto* arguments = new engine::Arguments;
    arguments->addBool(value);
    // Without a node the record is freed.
    sendMessageToNode(getNode(), ACTIVE_MESSAGE, arguments);
}

void TrackGroup::onDocumentNodeReady()
{
    for (std::size_t index = 0; index < getTracksCount(); ++index) {
        // The cast passes over an entry that is neither a track nor a group. A nested group runs
        // this same loop on its own list, so the call descends through the levels below.
        if (auto* item = dynamic_cast<TrackOrTrackGroup*>(getTracksItem(index))) {
            item->onDocumentNodeReady();
        }
    }
}

// Each list's three edits; the element removed is the one at the index, which the protocol has checked.
#define TRACK_GROUP_CHILD_LIST(List, CHILD_LIST)                                                                  \
    void TrackGroup::insertInto##List(orrery::core::ModelObject* item, std::size_t index)                       \
    {                                                                                                             \
        TrackGroupBase::insertInto##List(item, index);                                                            \
        addChildNode(CHILD_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW_AND_BUILD);                           \
    }                                                                                                             \
    void TrackGroup::removeFrom##List(orrery::core::ModelObject* item, std::size_t index, bool deleted)         \
    {                                                                                                             \
        removeChildNode(CHILD_LIST, index < get##List##Count() ? get##List##Item(index) : nullptr, index);        \
        TrackGroupBase::removeFrom##List(item, index, deleted);                                                   \
    }                                                                                                             \
    void TrackGroup::removeAll##List()                                                                            \
    {                                                                                                             \
        clearChildNodes(CHILD_LIST);                                                                              \
        TrackGroupBase::removeAll##List();                                                                        \
    }

// The first argument is pasted into the method and getter names, the second picks the node's child
// list. In a removal the count is checked before the item is read: with two tracks, index 2 hands
// removeChildNode a null item.
TRACK_GROUP_CHILD_LIST(OwnedMainTracks, OWNED_MAIN_TRACKS)
TRACK_GROUP_CHILD_LIST(OwnedEffectTracks, OWNED_EFFECT_TRACKS)

#undef TRACK_GROUP_CHILD_LIST

} // namespace kst::core
