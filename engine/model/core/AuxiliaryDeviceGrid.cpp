#include "engine/model/core/AuxiliaryDeviceGrid.h"

#include "engine/model/core/ListItemRefusal.h"

namespace kst::core {

void AuxiliaryDeviceGrid::insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index)
{
    if (item != nullptr && indexOfPlaybackAuxiliaryDevices(item) != getPlaybackAuxiliaryDevicesCount()) {
        refuseListItem(AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::in(*getClassDefinition()),
                       *item, "plays in this grid already.");
    }
    AuxiliaryDeviceGridBase::insertIntoPlaybackAuxiliaryDevices(item, index);
    addChildNode(PLAYBACK_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void AuxiliaryDeviceGrid::removeFromPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index,
                                                             bool deleted)
{
    removeChildNode(PLAYBACK_LIST, item, index);
    AuxiliaryDeviceGridBase::removeFromPlaybackAuxiliaryDevices(item, index, deleted);
}

void AuxiliaryDeviceGrid::removeAllPlaybackAuxiliaryDevices()
{
    clearChildNodes(PLAYBACK_LIST);
    if (getPlaybackAuxiliaryDevicesCount() != 0) {
        AuxiliaryDeviceGridBase::removeAllPlaybackAuxiliaryDevices();
    }
}

} // namespace kst::core
