// engine/devices/NestedDeviceChainContainerNodes.h — the nodes of the containers of nested device chains: a list
// container's node keeps list 0, the nodes of its chains in the model's order (built from the model when the node
// is refreshed, edited after that by the container's records); the parallel container's node (also the parallel
// effect container's) and the note-effect layer's are such nodes. A slot's node holds one chain's node, which
// message 0 replaces with the node it carries, or with none; the node it lets go is not deleted here, as it
// belongs to its own chain's lifecycle, and the one it holds goes with it.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/OwnedListZeroNode.h"

#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/node/ComponentNodeWithChildren.h"

#include <cstdint>

namespace kst::core {

class NestedDeviceChainContainerNode : public ComponentNodeWithChildren {
protected:
    using ComponentNodeWithChildren::ComponentNodeWithChildren;
};

class MultiNestedDeviceChainContainerNode
    : public OwnedListZeroNode<NestedDeviceChainContainerNode,
                               MultiNestedDeviceChainContainer::MAX_NESTED_DEVICE_CHAINS> {
public:
    explicit MultiNestedDeviceChainContainerNode(EngineObjectInterface* object) : OwnedListZeroNode(object) {}

    /// The voice count, then list 0: the nodes of the container's chains, made and initialised where missing, in
    /// order.
    void refresh() override;
};

class ParallelNestedDeviceChainContainerNode final : public MultiNestedDeviceChainContainerNode {
public:
    using MultiNestedDeviceChainContainerNode::MultiNestedDeviceChainContainerNode;
};

class NoteEffectLayerNode final : public MultiNestedDeviceChainContainerNode {
public:
    using MultiNestedDeviceChainContainerNode::MultiNestedDeviceChainContainerNode;
};

class NestedDeviceChainSlotNode final : public NestedDeviceChainContainerNode {
public:
    /// One node pointer: the slot's new chain's node, made and initialised, or null for an emptied slot.
    static constexpr std::uint32_t CHAIN_MESSAGE = 0;

    /// chainNode (null for an empty slot) becomes this node's, owned by it from now on.
    NestedDeviceChainSlotNode(EngineObjectInterface* object, EngineObjectNode* chainNode);
    /// Deletes the chain's node, unless its object has queued its deletion.
    ~NestedDeviceChainSlotNode() override;

    EngineObjectNode* getChainNode() const noexcept { return mChainNode; }

    /// Message 0; the rest as a component node's. Nothing is initialised or deleted here: the chain's node
    /// arrives initialised.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    EngineObjectNode* mChainNode;
};

} // namespace kst::core
