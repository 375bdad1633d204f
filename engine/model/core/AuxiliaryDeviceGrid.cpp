#include "engine/model/core/AuxiliaryDeviceGrid.h"

#include "orrery/core/PropertyException.h"

#include "base/core/String.h"

namespace kst::core {

void AuxiliaryDeviceGrid::insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index)
{
    if (item != nullptr && indexOfPlaybackAuxiliaryDevices(item) != getPlaybackAuxiliaryDevicesCount()) {
        auto& member = AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::in(*getClassDefinition());
        throw orrery::core::PropertyException(base::core::String("Invalid item for relationship ") +
                                                  member.getName() + " in class " +
                                                  member.getQualifiedClassName() + ":\n" + item->toString() +
                                                  " plays in this grid already.",
                                              member);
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
