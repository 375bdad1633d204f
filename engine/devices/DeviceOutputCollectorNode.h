// engine/devices/DeviceOutputCollectorNode.h — the node of a device output collector: an atom node without
// processors that holds, and deletes with itself, the node of the collector's sum atom, which the device reads
// the collected output from. Document thread while the node is built; audio thread once it is in the graph.
#pragma once

#include "engine/node/AtomNode.h"

namespace kst::core {

class DeviceOutputCollectorNode : public AbstractAtomNode {
public:
    /// sumNode (or null) becomes the node's, owned by it from now on.
    DeviceOutputCollectorNode(EngineObjectInterface* object, ComponentNode* sumNode);
    /// Deletes the sum atom's node, unless its object has queued its deletion.
    ~DeviceOutputCollectorNode() override;

    /// Null for a collector made without a sum atom.
    ComponentNode* getSumNode() const noexcept { return mSumNode; }

    /// Takes the collector's settings node, then initialises the sum atom's node.
    void initialize() override;

private:
    ComponentNode* const mSumNode;
};

} // namespace kst::core
