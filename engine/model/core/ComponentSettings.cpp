#include "engine/model/core/ComponentSettings.h"

#include "engine/model/core/Component.h"

#include "engine/node/ComponentSettingsNode.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void ComponentSettings::setIsEffectivelyPolyphonic(bool value)
{
    ComponentSettingsBase::setIsEffectivelyPolyphonic(value);
    if (auto* component = dynamic_cast<Component*>(getOwner())) {
        component->onPolyphonyChanged(value);
        component->sendVoiceCountToNode();
    }
    if (getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addBool(value);
        sendMessageToNode(getNode(), ComponentSettingsNode::POLYPHONY_MESSAGE, arguments);
    }
}

EngineObjectNode* ComponentSettings::instantiateNode()
{
    return new ComponentSettingsNode(this, getIsEffectivelyPolyphonic());
}

} // namespace kst::core
