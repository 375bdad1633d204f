/*
 * Reads the component's inport count once, narrowed to 32 bits, when the node is constructed.
 */
#include "engine/atoms/PanelOnlyComponentDummyNode.h"

#include "engine/model/core/Component.h"

namespace kst::common_atoms {

PanelOnlyComponentDummyNode::PanelOnlyComponentDummyNode(core::Component& component)
    : ComponentNode(&component), mInportCount(static_cast<std::uint32_t>(component.getInPortsCount()))
{
}

} // namespace kst::common_atoms
