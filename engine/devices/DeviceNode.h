// engine/devices/DeviceNode.h — the node of a device: it holds, and deletes with itself, the nodes of the device's
// companions as they were when it was made (on switch, output meter, output sources, modulator grid, shared-memory
// helper) and the contents' node that the device sent last, and keeps the engine members the device sends. How it
// processes belongs to the device's processing.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/model/core/Device.h"

#include "engine/node/ComponentNode.h"

#include <cstdint>

namespace kst::core {

class DeviceNode : public ComponentNode {
public:
    // Messages from the device, each with one value.
    static constexpr std::uint32_t CONTENTS_MESSAGE = Device::CONTENTS_MESSAGE;   // node pointer, null for none
    static constexpr std::uint32_t CONTENTS_DELAY_MESSAGE = 1;                     // int32, samples
    static constexpr std::uint32_t EFFECTIVE_ACTIVE_MESSAGE = 2;                   // bool
    static constexpr std::uint32_t HAS_AUDIO_OUTPUT_MESSAGE = 3;                   // bool
    static constexpr std::uint32_t HAS_NOTE_OUTPUT_MESSAGE = 4;                    // bool
    static constexpr std::uint32_t ENGINE_READY_MESSAGE = 5;                       // bool

    /// The nodes of parts become this node's, owned by it from now on.
    DeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts);
    /// Deletes every held node, unless its object has queued its deletion.
    ~DeviceNode() override;

    /// The held nodes and the values as the device's messages left them.
    const DeviceNodeParts& getParts() const noexcept { return mParts; }

    /// Messages 0 to 5; other ids go to the component node. A contents' node replaced here is not deleted: its
    /// contents object queues that when it goes.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    DeviceNodeParts mParts;
};

} // namespace kst::core
