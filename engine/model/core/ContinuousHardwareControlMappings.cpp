/*
 * Keeps the node's child list in step with the parameter mappings by pairing each change of the
 * model's list with a nodeChildList helper.
 */
#include "engine/model/core/ContinuousHardwareControlMappings.h"

#include "engine/model/core/NodeChildList.h"

namespace kst::core {

void ContinuousHardwareControlMappings::insertIntoParameterMappings(orrery::core::ModelObject* item,
                                                                    std::size_t index)
{
    ContinuousHardwareControlMappingsBase::insertIntoParameterMappings(item, index);
    nodeChildList::queueAdd(*this, item, index);
}

void ContinuousHardwareControlMappings::removeFromParameterMappings(orrery::core::ModelObject* item,
                                                                    std::size_t index, bool deleted)
{
    // The base's removal goes in as a callback, so the helper places it among its own steps;
    // calling the base here as well would remove twice.
    nodeChildList::removeThenQueue(*this, item, index, [&] {
        ContinuousHardwareControlMappingsBase::removeFromParameterMappings(item, index, deleted);
    });
}

void ContinuousHardwareControlMappings::removeAllParameterMappings()
{
    nodeChildList::queueClear(*this);
    ContinuousHardwareControlMappingsBase::removeAllParameterMappings();
}

} // namespace kst::core
