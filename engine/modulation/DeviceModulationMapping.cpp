#include "engine/modulation/DeviceModulationMapping.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/node/NodeManager.h"

#include <algorithm>

namespace kst::core {

namespace {

std::int32_t delaySent(std::int32_t frames)
{
    return std::max(frames, 0);
}

} // namespace

void DeviceModulationMapping::setAmount(double value)
{
    DeviceModulationMappingBase::setAmount(value);
    sendToNodeIfAny(*this, DeviceModulationMappingNode::AMOUNT_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addDouble(getAmount()); });
}

void DeviceModulationMapping::setTransferFunction(const orrery::core::EnumValue* value)
{
    DeviceModulationMappingBase::setTransferFunction(value);
    sendToNodeIfAny(*this, DeviceModulationMappingNode::TRANSFER_FUNCTION_MESSAGE, [this](engine::Arguments& arguments) {
        arguments.addInt32(integerOf(getTransferFunction()));
    });
}

void DeviceModulationMapping::setModulationEnabled(bool value)
{
    DeviceModulationMappingBase::setModulationEnabled(value);
    sendToNodeIfAny(*this, DeviceModulationMappingNode::ENABLED_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addBool(getModulationEnabled()); });
}

void DeviceModulationMapping::setRelativeDelay(std::int32_t value)
{
    DeviceModulationMappingBase::setRelativeDelay(value);
    // The node's delay lines are built here: the audio thread only swaps them in.
    if (auto* node = static_cast<DeviceModulationMappingNode*>(getNode())) {
        EngineObject::sendMessageToNode(node, DeviceModulationMappingNode::RELATIVE_DELAY_MESSAGE,
                                        node->makeRelativeDelayMessage(delaySent(getRelativeDelay())).release());
    }
}

void DeviceModulationMapping::setIsPolyphonic(bool value)
{
    DeviceModulationMappingBase::setIsPolyphonic(value);
    sendToNodeIfAny(*this, DeviceModulationMappingNode::POLYPHONIC_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addBool(getIsPolyphonic()); });
}

EngineObjectNode* DeviceModulationMapping::instantiateNode()
{
    DeviceModulationMappingNode::Settings settings;
    settings.amount = static_cast<float>(getAmount());
    settings.transferFunction = integerOf(getTransferFunction());
    settings.enabled = getModulationEnabled();
    settings.polyphonic = getIsPolyphonic();
    settings.relativeDelay = delaySent(getRelativeDelay());
    return new DeviceModulationMappingNode(this, settings);
}

bool DeviceModulationMapping::prepareForDeletion()
{
    EngineObjectNode* node = getNode();
    if (node != nullptr && NodeManager::isDeletingReleasedNodes()) {
        // The holder whose deletion released the mapping went with a released node, but another holder's records
        // that let go of this node may still wait in batches the audio thread has yet to apply.
        if (NodeManager* running = NodeManager::areNodeEditsEnabled() ? NodeManager::running() : nullptr) {
            postNodeDeletion(*running);
            return false;
        }
    }
    const bool now = DeviceModulationMappingBase::prepareForDeletion();
    if (now) {
        // No graph runs the node, and no holder's list deletes it.
        delete node;
    }
    return now;
}

} // namespace kst::core
