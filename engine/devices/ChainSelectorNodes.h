// engine/devices/ChainSelectorNodes.h — the node of a chain selector (and of its instrument, effect and
// note-effect variants): list 0 holds the nodes of its chains as any list container's node does; beside them it
// keeps the selector's settings as its messages leave them, the effective index, and the node of the selector's
// indexed value atom, which it holds and deletes with itself. A requested index is clamped to the chains it holds
// (−1 without any); only an index that changes is adopted and reported back to the selector.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/ChainSelector.h"

#include <cstdint>

namespace kst::core {

class ChainSelectorNode : public MultiNestedDeviceChainContainerNode {
public:
    /// The atom's node in parts becomes this node's.
    ChainSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts);
    /// Deletes the atom's node, unless its object has queued its deletion.
    ~ChainSelectorNode() override;

    /// Null for a selector whose atom makes no node.
    EngineObjectNode* getIndexedValueAtomNode() const noexcept { return mIndexedValueAtomNode; }
    /// The settings and the effective index as the messages left them; the atom's place stays null.
    const ChainSelectorNodeParts& getSettings() const noexcept { return mSettings; }

    /// Messages 242 to 250 from the selector; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    /// The requested index clamped to the chains held; adopted and sent back as message 244 when it differs.
    void requestEffectiveIndex(std::int32_t requested);

    EngineObjectNode* const mIndexedValueAtomNode;
    ChainSelectorNodeParts mSettings;
};

class InstrumentSelectorNode final : public ChainSelectorNode {
public:
    using ChainSelectorNode::ChainSelectorNode;
};

class EffectSelectorNode final : public ChainSelectorNode {
public:
    using ChainSelectorNode::ChainSelectorNode;
};

class NoteEffectSelectorNode final : public ChainSelectorNode {
public:
    using ChainSelectorNode::ChainSelectorNode;
};

} // namespace kst::core
