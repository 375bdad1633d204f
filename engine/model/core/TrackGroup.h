// engine/model/core/TrackGroup.h — a group of tracks, whose node mixes them: the tracks it owns as main and as
// effect tracks have their nodes in child lists 0 and 1 of the group's node, kept in step element for element
// while the node exists. Its "tracks" list only refers to tracks and leaves the node alone. Preview track groups
// share all of it.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/TrackGroupBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class TrackGroup : public TrackGroupBase {
public:
    /// The group node's child lists, by the group's list that fills each.
    enum ChildList : std::uint32_t {
        OWNED_MAIN_TRACKS = 0,
        OWNED_EFFECT_TRACKS = 1,
    };

    /// Message to the group's node: whether the group is active (bool).
    static constexpr std::uint32_t ACTIVE_MESSAGE = 0;

    using TrackGroupBase::TrackGroupBase;

    /// Stores a value that differs, then sends the value to the node whether it differed or not.
    void setActive(bool value) override;
    /// Passed on to the items of "tracks", in order.
    void onDocumentNodeReady() override;

    // With a group node, an insertion queues the track's node into the list's child list at the same index after
    // the model's announcement: a node made here is initialised, and a nested group's node builds and initialises
    // its subtree from the model first, as it enters the graph whole; a removal queues its node's removal, and emptying the list
    // the clearing of the child list, before the model changes, even when the list is empty already.
    void insertIntoOwnedMainTracks(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromOwnedMainTracks(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllOwnedMainTracks() override;
    void insertIntoOwnedEffectTracks(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromOwnedEffectTracks(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllOwnedEffectTracks() override;
};

} // namespace kst::core
