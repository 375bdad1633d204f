// engine/sampling/SamplerResourceComponentNode.h — the node of "sampler_resource_component": one outport of pointer
// events that carries the record of the component's playback resource (SamplerResourceData, or null for none) to
// the device's players. Each block starts with the record in force, carried over; a block after the resource was
// set, also to the same one, adds the resource's record at offset 0.
//
// Document thread while built (refresh); audio thread once in the graph. The resource's node is never deleted here:
// it goes with its object, which may outlive this node, and which cannot go while this component publishes it.
#pragma once

#include "engine/node/ComponentNode.h"

#include <cstdint>
#include <memory>

namespace engine {
struct Context;
class DiscreteParameterOutport;
}

namespace kst::core {
class SamplerResourceNode;
}

namespace kst::common_atoms {

class SamplerResourceComponentNode final : public core::ComponentNode {
public:
    /// The port type code of the outport: PointerEvent<void> values.
    static constexpr std::uint32_t POINTER_EVENTS_KIND = 28;
    /// Events the outport holds without growing: a block carries at most two.
    static constexpr std::uint16_t EVENT_CAPACITY = 64;

    /// No outport until refresh.
    explicit SamplerResourceComponentNode(core::EngineObjectInterface* object) noexcept;
    ~SamplerResourceComponentNode() override;

    /// The one outport for any index; null before refresh.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// The voice count, a new outport holding {0, null}, the node of the component's playback resource, and a
    /// record to publish in the first block. Document thread. Throws std::bad_alloc.
    void refresh() override;
    /// SamplerResourceComponent::RESOURCE_NODE_MESSAGE takes the new resource node, to be published in the next block; the voice count and
    /// settings node as for every component. Others are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// One block: the value in force carried over, then the resource's record at offset 0 when it was set.
    /// Realtime-safe: no heap call, no lock.
    void processf(const engine::Context* context) noexcept;

    /// Null without a playback resource.
    core::SamplerResourceNode* getResourceNode() const noexcept { return mResourceNode; }

private:
    core::SamplerResourceNode* mResourceNode = nullptr;
    std::unique_ptr<engine::DiscreteParameterOutport> mOutport;
    bool mResourceChanged = false;
};

} // namespace kst::common_atoms
