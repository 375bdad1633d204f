/*
 * Turns each toggle set by the front end into a fire message for the atom's node, and names the
 * shared creator that supplies its processors.
 */
#include "engine/model/core/TriggerAtom.h"

#include "engine/model/core/TriggerProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::core {

void TriggerAtom::setTriggerToggle(bool value)
{
    TriggerAtomBase::setTriggerToggle(value);
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), FIRE_MESSAGE, nullptr);
    }
}

const engine::ProcessorCreatorSingletonBase* TriggerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<TriggerProcessor>::instance();
}

} // namespace kst::core
