/*
 * Takes the sum atom's node, then builds the collector's node around it.
 */
#include "engine/devices/DeviceOutputCollectorAtom.h"

#include "engine/devices/DeviceOutputCollectorNode.h"

namespace kst::core {

EngineObjectNode* DeviceOutputCollectorAtom::instantiateNode()
{
    // A node that is no ComponentNode becomes null here, as if absent.
    auto* sumNode = dynamic_cast<ComponentNode*>(mNodeSumAtom.take(getSumAtom()));
    return new DeviceOutputCollectorNode(this, sumNode);
}

} // namespace kst::core
