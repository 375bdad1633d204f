/*
 * Mirrors each edit of the model's action list in the node's child list by queueing a matching
 * change.
 */
#include "engine/midi_mappings/HardwareActionMappings.h"

#include "engine/model/core/NodeChildList.h"

namespace kst::core {

void HardwareActionMappings::insertIntoActionMappings(orrery::core::ModelObject* item, std::size_t index)
{
    HardwareActionMappingsBase::insertIntoActionMappings(item, index);
    nodeChildList::queueAdd(*this, item, index);
}

void HardwareActionMappings::removeFromActionMappings(orrery::core::ModelObject* item, std::size_t index,
                                                      bool deleted)
{
    // The model's remove is handed over as a callback. It captures the parameters by reference, so
    // it must run before this call returns.
    nodeChildList::removeThenQueue(*this, item, index, [&] {
        HardwareActionMappingsBase::removeFromActionMappings(item, index, deleted);
    });
}

void HardwareActionMappings::removeAllActionMappings()
{
    nodeChildList::queueClear(*this);
    HardwareActionMappingsBase::removeAllActionMappings();
}

} // namespace kst::core
