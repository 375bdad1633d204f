/*
 * Keeps the slot's node in step with the stored chain: a new node is built around the chain's
 * current node, and each later store sends the replacement by message.
 */
#include "engine/devices/NestedDeviceChainSlot.h"

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void NestedDeviceChainSlot::setNestedDeviceChain(orrery::core::ModelObject* value)
{
    NestedDeviceChainSlotBase::setNestedDeviceChain(value);
    // Sent after the base store, because the message reads the chain back through the getter.
    sendToNodeIfAny(*this, NestedDeviceChainSlotNode::CHAIN_MESSAGE, [this](engine::Arguments& arguments) {
        arguments.addEngineObject(EngineObject::initializedNodeOf(getNestedDeviceChain()));
    });
}

EngineObjectNode* NestedDeviceChainSlot::instantiateNode()
{
    EngineObjectNode* chainNode = EngineObject::initializedNodeOf(getNestedDeviceChain());
    if (chainNode != nullptr && chainNode->getOwnerNode() != nullptr) {
        chainNode = nullptr;
    }
    return new NestedDeviceChainSlotNode(this, chainNode);
}

} // namespace kst::core
