#include "engine/devices/DeviceOutputCollectorAtom.h"

#include "engine/devices/DeviceOutputCollectorNode.h"

namespace kst::core {

EngineObjectNode* DeviceOutputCollectorAtom::instantiateNode()
{
    mNodeSumAtom = getSumAtom();
    auto* sumNode = dynamic_cast<ComponentNode*>(nodeOf(mNodeSumAtom.get()));
    return new DeviceOutputCollectorNode(this, sumNode);
}

} // namespace kst::core
