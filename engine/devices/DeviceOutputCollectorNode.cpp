/*
 * Ties the sum node's life to the collector's node, from construction through initialisation to
 * destruction.
 */
#include "engine/devices/DeviceOutputCollectorNode.h"

namespace kst::core {

DeviceOutputCollectorNode::DeviceOutputCollectorNode(EngineObjectInterface* object, ComponentNode* sumNode)
    : AbstractAtomNode(object), mSumNode(sumNode)
{
    // Pairs with deleteHeldNode in the destructor; both are also passed null when there is no sum
    // node.
    hold(mSumNode);
}

DeviceOutputCollectorNode::~DeviceOutputCollectorNode()
{
    deleteHeldNode(mSumNode);
}

void DeviceOutputCollectorNode::initialize()
{
    AbstractAtomNode::initialize();
    if (mSumNode != nullptr) {
        mSumNode->initialize();
    }
}

} // namespace kst::core
