// engine/model/core/AuxiliaryDeviceGrid.h — the component that owns a device's modulators or modules
// ("auxiliary_devices") and names, in "playback_auxiliary_devices", those whose nodes its node runs, as its list
// 0, edit for edit. An inserted device gets its node, made and initialised when it has none, before its add
// record; a removal and an emptying queue their records before the model lets go. A grid without a node queues
// nothing: its node, made later, builds list 0 from the model. Owning a device makes no node.
//
// Document thread only.
#pragma once

#include "engine/model/core/AuxiliaryDeviceGridBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class AuxiliaryDeviceGrid : public AuxiliaryDeviceGridBase {
public:
    static constexpr std::uint32_t PLAYBACK_LIST = 0;
    /// The room the grid's node keeps for list 0: the audio thread never grows it.
    static constexpr std::size_t MAX_PLAYBACK_AUXILIARY_DEVICES = 64;

    using AuxiliaryDeviceGridBase::AuxiliaryDeviceGridBase;

    /// A device the list holds already is refused, the list unchanged: list 0 owns its nodes, and one node
    /// listed twice would be deleted twice. So is one past the node's room.
    void insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index,
                                            bool deleted) override;
    /// Queues the clearing of list 0 also for an empty list; the model's removal runs only for a list with items.
    void removeAllPlaybackAuxiliaryDevices() override;
};

} // namespace kst::core
