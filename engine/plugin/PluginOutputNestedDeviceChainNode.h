// engine/plugin/PluginOutputNestedDeviceChainNode.h — the node of a chain that one output bus of a plug-in feeds: a
// nested chain that also knows which two of the plug-in's output channels its container writes into its input.
// A first channel of -1 disables the chain: its input falls silent and its devices and input meter drop what they
// hold, so that nothing of the last feed sounds on.
//
// Document thread while built; audio thread once in the graph, where it allocates nothing.
#pragma once

#include "engine/devices/NestedDeviceChainNode.h"

#include <cstdint>

namespace kst::core {

class PluginOutputNestedDeviceChainNode final : public NestedDeviceChainNode {
public:
    /// What the chain's first index is while it takes no channel.
    static constexpr std::int32_t NO_OUTPUT = -1;

    PluginOutputNestedDeviceChainNode(EngineObjectInterface* object, const NestedDeviceChainNodeParts& parts,
                                      EngineObjectInterface* deviceChain, const DeviceChainNodeParts& chainParts,
                                      std::int32_t firstOutput, std::int32_t secondOutput);

    std::int32_t getFirstOutput() const noexcept { return mFirstOutput; }
    std::int32_t getSecondOutput() const noexcept { return mSecondOutput; }

    /// Message 9 stores both channels (a record without two int32 values leaves them), silencing the chain for
    /// NO_OUTPUT; every message then goes to the nested chain's handling.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    void silence() noexcept;

    std::int32_t mFirstOutput;
    std::int32_t mSecondOutput;
};

/// The node factory of "plugin_output_nested_device_chain": the chain's node built around its device chain's, with
/// the channels of its "output_indices" (none or more than two: disabled).
EngineObjectNode* newPluginOutputNestedDeviceChainNode(EngineObject& object);

} // namespace kst::core
