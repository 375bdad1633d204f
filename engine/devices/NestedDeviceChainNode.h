// engine/devices/NestedDeviceChainNode.h — the node of a nested device chain: it builds the node of its chain's
// device chain inside itself (that chain's node from then on, deleted with this node and never on its own), holds,
// and deletes with itself, the nodes its mixer and input summation point had when it was made, and keeps every
// setting the nested chain sends (messages 0 to 8).
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/DeviceChainNode.h"

#include "engine/model/core/NestedDeviceChain.h"

#include "engine/node/ComponentNode.h"

#include <cstdint>

namespace kst::core {

class NestedDeviceChainNode final : public ComponentNode {
public:
    /// The held nodes of parts become this node's; the device chain's node is built here for deviceChain from
    /// chainParts, whose held nodes become that node's.
    NestedDeviceChainNode(EngineObjectInterface* object, const NestedDeviceChainNodeParts& parts,
                          EngineObjectInterface* deviceChain, const DeviceChainNodeParts& chainParts);
    /// Deletes the held nodes, unless their objects have queued their deletion; the device chain's node goes
    /// with this one.
    ~NestedDeviceChainNode() override;

    DeviceChainNode& getDeviceChainNode() noexcept { return mDeviceChainNode; }
    /// Null for a chain without a mixer, or one whose mixer makes no node.
    EngineObjectNode* getMixerNode() const noexcept { return mMixerNode; }
    EngineObjectNode* getInputSummationPointNode() const noexcept { return mInputSummationPointNode; }
    /// The settings as the messages left them.
    const NestedDeviceChainNodeParts& getSettings() const noexcept { return mSettings; }

    /// Messages 0 to 8 from the nested chain; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Takes the chain's settings node, then initialises the device chain's node.
    void initialize() override;

private:
    DeviceChainNode mDeviceChainNode;
    EngineObjectNode* const mMixerNode;
    EngineObjectNode* const mInputSummationPointNode;
    // The held nodes' places in parts stay null: they are the members above.
    NestedDeviceChainNodeParts mSettings;
};

} // namespace kst::core
