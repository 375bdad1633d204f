/*
 * Tells the contents' node whether the device is active, once when built and again after each
 * message, when the base class has handled it. Contents of another type, or none, are passed over.
 */
#include "engine/plugin/PluginDeviceNode.h"

#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/model/core/PluginDevice.h"

namespace kst::core {

PluginDeviceNode::PluginDeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts)
    : DeviceNode(object, parts)
{
    tellContentsActive();
}

void PluginDeviceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    DeviceNode::handleMessage(messageId, arguments);
    tellContentsActive();
}

void PluginDeviceNode::tellContentsActive() noexcept
{
    if (auto* contents = dynamic_cast<PluginDeviceContentsNode*>(getParts().contents)) {
        contents->setDeviceActive(getParts().effectiveActive);
    }
}

EngineObjectNode* newPluginDeviceNode(EngineObject& object)
{
    auto* device = dynamic_cast<PluginDevice*>(&object);
    // An object that is no plug-in device gets no node.
    return device != nullptr ? new PluginDeviceNode(&object, device->takeNodeParts()) : nullptr;
}

} // namespace kst::core
