// engine/devices/NativeDeviceNode.h — the node of a native device: a device node with no behaviour of its own.
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/DeviceNode.h"

namespace kst::core {

class NativeDeviceNode final : public DeviceNode {
public:
    using DeviceNode::DeviceNode;
};

} // namespace kst::core
