#include "engine/devices/DeviceChainMeterNode.h"

namespace kst::core {

DeviceChainMeterNode::DeviceChainMeterNode(EngineObjectInterface* object, EngineObjectNode* vuMeterNode,
                                           EngineObjectNode* noteLedNode)
    : ComponentNode(object), mVuMeterNode(vuMeterNode), mNoteLedNode(noteLedNode)
{
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
}

DeviceChainMeterNode::~DeviceChainMeterNode()
{
    deleteHeldNode(mVuMeterNode);
    deleteHeldNode(mNoteLedNode);
}

void DeviceChainMeterNode::initialize()
{
    ComponentNode::initialize();
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        if (held != nullptr) {
            held->initialize();
        }
    }
}

} // namespace kst::core
