/*
 * Builds the meter's node around the nodes of its current two atoms, each taken through its holder
 * member first.
 */
#include "engine/devices/DeviceChainMeter.h"

#include "engine/devices/DeviceChainMeterNode.h"

namespace kst::core {

EngineObjectNode* DeviceChainMeter::instantiateNode()
{
    EngineObjectNode* vuMeterNode = mNodeVuMeter.take(getVuMeter());
    EngineObjectNode* noteLedNode = mNodeNoteTriggerLed.take(getNoteTriggerLed());
    return new DeviceChainMeterNode(this, vuMeterNode, noteLedNode);
}

} // namespace kst::core
