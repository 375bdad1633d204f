/*
 * Supplies the defaults of component nodes: all voices share one set of ports, there are no
 * dependencies, and port calls assert unless a subclass overrides them. Voice count and settings
 * node are pulled from the document component by refresh() and initialize(), and later changes
 * arrive through handleMessage().
 */
#include "engine/node/ComponentNode.h"

#include "engine/node/ComponentInterface.h"
#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"

namespace kst::core {

ComponentNode::~ComponentNode()
{
    deleteHeldNode(mSettingsNode);
}

void ComponentNode::updateVoiceCount()
{
    // The cast gives null for a missing object or one that is not a component, and the node then
    // runs one voice. A count of 0 or below also becomes 1.
    auto* component = dynamic_cast<ComponentInterface*>(getObject());
    const std::int32_t count = component != nullptr ? component->computeVoiceCount() : 1;
    setVoiceCount(count > 0 ? static_cast<std::uint32_t>(count) : 1);
}

engine::Outport* ComponentNode::getVoiceOutport(std::uint32_t outportIndex, std::uint32_t)
{
    return getOutport(outportIndex);
}

void ComponentNode::connectVoiceInport(std::uint32_t, std::uint32_t, const engine::Outport*)
{
    BASE_ASSERT(false, "Not implemented: This component has no ports!");
}

ComponentNode* const* ComponentNode::getDependencies(int& count) const
{
    // A zero count goes with the null array, so a caller looping over it does nothing.
    count = 0;
    return nullptr;
}

ComponentNode* ComponentNode::getOwnerComponentNode() const
{
    return dynamic_cast<ComponentNode*>(getOwner());
}

engine::Outport* ComponentNode::getOutport(std::uint32_t)
{
    BASE_ASSERT(false, "Not implemented: This component has no overridden outport!");
    return nullptr;
}

void ComponentNode::connectInport(std::uint32_t, const engine::Outport*)
{
    BASE_ASSERT(false, "Not implemented: This component has no ports!");
}

void ComponentNode::refresh()
{
    updateVoiceCount();
}

void ComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case VOICE_COUNT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            const std::int32_t count = arguments->getInt32(0);
            BASE_ASSERT(count >= 0, "A negative voice count");
            // Tested apart from the assertion, because the cast would turn -1 into 4294967295
            // voices. Unlike in updateVoiceCount(), 0 passes unchanged.
            if (count >= 0) {
                setVoiceCount(static_cast<std::uint32_t>(count));
            }
        }
        break;
    case SETTINGS_NODE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            // The previous node is not deleted here, on the audio thread: the settings object it belongs to
            // queues its deletion when it goes, and a settings object that stays keeps its node.
            letGoOfHeldNode(mSettingsNode);
            // The cast is unchecked: the sender must pass an EngineObjectNode.
            mSettingsNode = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            holdNode(mSettingsNode);
        }
        break;
    default:
        break;
    }
}

void ComponentNode::initialize()
{
    auto* component = dynamic_cast<ComponentInterface*>(getObject());
    EngineObjectNode* settingsNode = component != nullptr ? component->makeSettingsNode() : nullptr;
    // A component without settings leaves mSettingsNode as it was.
    if (settingsNode != nullptr) {
        mSettingsNode = settingsNode;
        holdNode(mSettingsNode);
    }
}

} // namespace kst::core
