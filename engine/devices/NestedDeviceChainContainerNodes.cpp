#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void MultiNestedDeviceChainContainerNode::refresh()
{
    OwnedListZeroNode::refresh();
    const auto* container = getObject() != nullptr
                                ? dynamic_cast<const MultiNestedDeviceChainContainer*>(&getObject()->getModelObject())
                                : nullptr;
    if (container == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < container->getNestedDeviceChainsCount(); ++index) {
        adoptIntoListZero(EngineObject::initializedNodeOf(container->getNestedDeviceChainsItem(index)));
    }
}

NestedDeviceChainSlotNode::NestedDeviceChainSlotNode(EngineObjectInterface* object, EngineObjectNode* chainNode)
    : NestedDeviceChainContainerNode(object), mChainNode(chainNode)
{
    if (mChainNode != nullptr) {
        mChainNode->setOwner(this);
    }
}

NestedDeviceChainSlotNode::~NestedDeviceChainSlotNode()
{
    deleteHeldNode(mChainNode);
}

void NestedDeviceChainSlotNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CHAIN_MESSAGE) {
        NestedDeviceChainContainerNode::handleMessage(messageId, arguments);
        return;
    }
    auto* chainNode = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
    if (chainNode == mChainNode) {
        return;
    }
    if (mChainNode != nullptr) {
        mChainNode->setOwner(nullptr);
    }
    mChainNode = chainNode;
    if (mChainNode != nullptr) {
        mChainNode->setOwner(this);
    }
}

} // namespace kst::core
