// engine/model/core/PluginOutputNestedDeviceChain.h — the chain that one output bus of a plug-in feeds: it names
// the plug-in's output channels it takes ("output_indices") and their bus format. The front end's channel indices
// reach the chain's node as a pair: one channel on both sides, two as they are, none as (-1, -1), which silences
// the chain.
//
// Document thread only.
#pragma once

#include "engine/model/core/PluginOutputNestedDeviceChainBase.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class PluginOutputNestedDeviceChain : public PluginOutputNestedDeviceChainBase {
public:
    /// The node message that carries the pair of output channels.
    static constexpr std::uint32_t OUTPUT_INDICES_MESSAGE = 9;
    /// The first index of a chain that takes no channel.
    static constexpr std::int32_t NO_OUTPUT = -1;

    using PluginOutputNestedDeviceChainBase::PluginOutputNestedDeviceChainBase;

    /// Stored as the generated setter stores it; then the node gets the pair, or for more than two indices a
    /// message without values, which leaves its pair as it was.
    void setOutputIndices(const std::vector<std::int32_t>& value) override;
};

} // namespace kst::core
