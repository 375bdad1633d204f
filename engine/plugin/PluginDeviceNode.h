// engine/plugin/PluginDeviceNode.h — the node of a plug-in device: a device node that, whenever the device's
// active flag or its contents reach it, tells the plug-in contents' node whether the device is switched on, which
// starts and stops the plug-in's processing there.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/devices/DeviceNode.h"

namespace kst::core {

class PluginDeviceNode final : public DeviceNode {
public:
    PluginDeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts);

    /// The device node's messages, then the active flag to the contents' node, also when nothing changed.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    void tellContentsActive() noexcept;
};

/// The node factory of "plugin_device" and its leaves.
EngineObjectNode* newPluginDeviceNode(EngineObject& object);

} // namespace kst::core
