// engine/atoms/PanelOnlyComponentDummyNode.h — the node of a component whose ports exist for the front end's
// panel alone: it shows the graph as many inports as the component had when the node was made, none of which a
// processor can use, and takes no connection. It has no processors and nothing to run.
//
// Made on the document thread; the audio thread only asks it about its ports and connects them, which does
// nothing.
#pragma once

#include "engine/node/ComponentNode.h"

#include <cstdint>

namespace kst::core {
class Component;
}

namespace kst::common_atoms {

class PanelOnlyComponentDummyNode final : public core::ComponentNode {
public:
    /// The kind of every inport: no port.
    static constexpr std::uint32_t NO_PORT_KIND = 31;

    /// Counts component's in ports now; later changes of them do not reach the node.
    explicit PanelOnlyComponentDummyNode(core::Component& component);

    std::uint32_t getNumInports() const override { return mInportCount; }
    std::uint32_t getInportKind(std::uint32_t) const override { return NO_PORT_KIND; }
    void connectInport(std::uint32_t, const engine::Outport*) override {}
    void connectVoiceInport(std::uint32_t, std::uint32_t, const engine::Outport*) override {}

private:
    const std::uint32_t mInportCount;
};

} // namespace kst::common_atoms
