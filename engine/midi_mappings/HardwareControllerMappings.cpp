/*
 * Keeps the node's list of manually mapped controls in step with the model by pairing each
 * base-class edit with a queued one.
 */
#include "engine/midi_mappings/HardwareControllerMappings.h"

#include "engine/model/core/NodeChildList.h"

namespace kst::core {

void HardwareControllerMappings::insertIntoManuallyMappedHardwareControls(orrery::core::ModelObject* item,
                                                                          std::size_t index)
{
    HardwareControllerMappingsBase::insertIntoManuallyMappedHardwareControls(item, index);
    nodeChildList::queueAdd(*this, item, index);
}

void HardwareControllerMappings::removeFromManuallyMappedHardwareControls(orrery::core::ModelObject* item,
                                                                          std::size_t index, bool deleted)
{
    // The node's removal is queued while the item is still in the model's list, the reverse of the
    // order used for an insert.
    nodeChildList::queueRemove(*this, item, index);
    HardwareControllerMappingsBase::removeFromManuallyMappedHardwareControls(item, index, deleted);
}

void HardwareControllerMappings::removeAllManuallyMappedHardwareControls()
{
    // Here too the queued change comes before the model's own.
    nodeChildList::queueClear(*this);
    HardwareControllerMappingsBase::removeAllManuallyMappedHardwareControls();
}

} // namespace kst::core
