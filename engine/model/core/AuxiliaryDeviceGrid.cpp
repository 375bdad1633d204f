#include "engine/model/core/AuxiliaryDeviceGrid.h"

#include "engine/model/core/ListItemRefusal.h"

namespace kst::core {

void AuxiliaryDeviceGrid::insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index)
{
    if (item != nullptr) {
        auto& member = AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::in(*getClassDefinition());
        if (indexOfPlaybackAuxiliaryDevices(item) != getPlaybackAuxiliaryDevicesCount()) {
            refuseListItem(member, *item, "plays in this grid already.");
        }
        if (getPlaybackAuxiliaryDevicesCount() >= MAX_PLAYBACK_AUXILIARY_DEVICES) {
            refuseListItem(member, *item, "does not fit: the grid plays the most devices it can.");
        }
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
