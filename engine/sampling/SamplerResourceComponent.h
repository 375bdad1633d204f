// engine/sampling/SamplerResourceComponent.h — the record of "sampler_resource_component", the component of a
// sampler device that holds the resource the device plays. Every store of "playback_resource" from the front end,
// an unchanged one too, sends the component's node the resource's node (made on first use), which publishes that
// resource's record to the device's players in the next block.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/SamplerResourceComponentBase.h"

#include <cstdint>

namespace kst::core {
class SamplerResourceNode;
}

namespace kst::common_atoms {

class SamplerResourceComponent : public SamplerResourceComponentBase {
public:
    /// One engine object: the playback resource's SamplerResourceNode, or null for none or a resource whose node is
    /// of another kind.
    static constexpr std::uint32_t RESOURCE_NODE_MESSAGE = 0;

    using SamplerResourceComponentBase::SamplerResourceComponentBase;

    /// Replaces a resource that differs; then, changed or not, sends the resource's node.
    void setPlaybackResource(orrery::core::ModelObject* value) override;

    /// The node of the playback resource, made on first use; null for none or a node of another kind.
    core::SamplerResourceNode* getPlaybackResourceNode() const;
};

} // namespace kst::common_atoms
