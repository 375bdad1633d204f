// engine/plugin/PluginMultioutDeviceChainContainerNode.h — the node of a plug-in's output chains: after the
// plug-in has processed a block, the plug-in device contents node hands it the plug-in's output channels and its
// main output; each chain whose channels the plug-in has is fed its stereo pair (clamped to ±4, constant silence
// below the activity threshold), run, and summed into the main output. It owns no inputs of its own: its chains
// take what it writes into their input buffers.
//
// Document thread while built; audio thread once in the graph, where it allocates nothing.
#pragma once

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include <cstdint>

namespace engine {
class AudioBuffer;
struct Context;
} // namespace engine

namespace kst::core {

class PluginOutputNestedDeviceChainNode;

class PluginMultioutDeviceChainContainerNode final : public MultiNestedDeviceChainContainerNode {
public:
    /// A feed whose peak exceeds this is clamped to it.
    static constexpr float MAX_FEED = 4.0F;

    explicit PluginMultioutDeviceChainContainerNode(EngineObjectInterface* object);
    ~PluginMultioutDeviceChainContainerNode() override;

    /// None without chains.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The block after the plug-in's: mainOutput becomes constant silence, then the sum of the chains fed from
    /// the count channels of outputs (each of at least the block's frames). Audio thread.
    void processOutputs(const engine::Context* context, const float* const* outputs, std::int32_t count,
                        engine::AudioBuffer& mainOutput);
    /// Whether no chain gave sound in the last processOutputs.
    bool areAllOutputsSilent() const noexcept { return mAllOutputsSilent; }

protected:
    /// The chains take their input from this node's feed, not from its inports.
    bool forwardsInportToChains(std::uint32_t inport) const override;

private:
    /// Writes the chain's stereo feed into its input; whether it carries signal.
    static bool feed(PluginOutputNestedDeviceChainNode& chain, const float* const* outputs, std::uint32_t frames);
    /// The empty block of the process function: the contents node runs processOutputs itself.
    void process(const engine::Context* context);

    bool mAllOutputsSilent = true;
};

/// The node factory of "plugin_multiout_device_chain_container".
EngineObjectNode* newPluginMultioutDeviceChainContainerNode(EngineObject& object);

} // namespace kst::core
