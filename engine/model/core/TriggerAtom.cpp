#include "engine/model/core/TriggerAtom.h"

namespace kst::core {

void TriggerAtom::setTriggerToggle(bool value)
{
    TriggerAtomBase::setTriggerToggle(value);
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), FIRE_MESSAGE, nullptr);
    }
}

} // namespace kst::core
