// engine/model/core/AuxiliaryDeviceGrid.h — the component that owns a device's modulators or modules
// ("auxiliary_devices") and names, in "playback_auxiliary_devices", those whose nodes its node runs, as its list
// 0, edit for edit. An inserted device gets its node, made and initialised when it has none, before its add
// record; a removal and an emptying queue their records before the model lets go. A grid without a node queues
// nothing: its node, made later, builds list 0 from the model. Owning a device makes no node.
//
// A device plays in one grid at a time (PlaybackList), so that one list 0 owns its node: a device the list holds
// already, one another grid plays, or one past the node's room is refused, and dropped from a list read whole or
// copied. A grid whose node goes first lets go of the nodes of the devices it plays that live on elsewhere (owned
// by another grid), queued before its node's delete record; such a node then has no owner until its device goes
// and deletes it, as the node of a device that stopped playing.
//
// Document thread only.
#pragma once

#include "engine/model/core/AuxiliaryDeviceGridBase.h"
#include "engine/model/core/PlaybackList.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class AuxiliaryDeviceGrid : public AuxiliaryDeviceGridBase {
public:
    static constexpr std::uint32_t PLAYBACK_LIST = 0;
    /// The room the grid's node keeps for list 0: the audio thread never grows it.
    static constexpr std::size_t MAX_PLAYBACK_AUXILIARY_DEVICES = 64;

    using AuxiliaryDeviceGridBase::AuxiliaryDeviceGridBase;
    /// The devices it plays no longer name it as their grid.
    ~AuxiliaryDeviceGrid() override;

    /// A device the list holds already, one that another grid plays, or one past the node's room, is refused with
    /// the list unchanged: list 0 owns its nodes, and one node listed twice would be deleted twice.
    void insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index,
                                            bool deleted) override;
    /// Queues the clearing of list 0 also for an empty list; the model's removal runs only for a list with items.
    void removeAllPlaybackAuxiliaryDevices() override;

    /// updateDerivedState for the devices read.
    void onRead() override;
    /// The devices it plays name it as their grid, as its inserts would have made them (after a read or a copy,
    /// which store the list whole): an entry that the insert would refuse is dropped with the insert's report as
    /// an error line.
    void updateDerivedState() override;
    /// The nodes of the devices it plays that live on after going (their owner neither goes with it nor awaits
    /// deletion) leave list 0 before its node goes, so that no node is deleted while its device lives on.
    void beforeNodeGoesWith(const EngineObject& going) override;

private:
    /// "playback_auxiliary_devices" under the rules of a grid's list 0.
    PlaybackList playbackList();
};

} // namespace kst::core
