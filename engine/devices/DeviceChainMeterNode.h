// engine/devices/DeviceChainMeterNode.h — the node of a device chain meter: it holds, and deletes with itself,
// the nodes of the meter's VU meter and note-trigger LED, the nodes of those atoms, and runs them when its owner
// runs it (the VU meter, then the LED), after the owner has connected what they measure. Stopping it stops both,
// which clears what the front end reads. Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

class DeviceChainMeterNode final : public ComponentNode {
public:
    /// The two nodes (each may be null) become this node's, owned by it from now on.
    DeviceChainMeterNode(EngineObjectInterface* object, EngineObjectNode* vuMeterNode,
                         EngineObjectNode* noteLedNode);
    /// Deletes both held nodes, unless their objects have queued their deletion.
    ~DeviceChainMeterNode() override;

    EngineObjectNode* getVuMeterNode() const noexcept { return mVuMeterNode; }
    EngineObjectNode* getNoteLedNode() const noexcept { return mNoteLedNode; }

    /// What the meter measures from now on (each may be null: nothing), then the choices renewed.
    void measure(const engine::Outport* audio, const engine::Outport* notes);
    /// Takes the meter's settings node, then initialises both held nodes.
    void initialize() override;
    /// Starts both held nodes.
    void start() override;
    /// Stops both held nodes (they clear their levels and their shared memory).
    void stop() override;
    /// process while either held node has a process function, else none: an idle meter lets its owner sleep.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

private:
    void process(const engine::Context* context);

    EngineObjectNode* const mVuMeterNode;
    EngineObjectNode* const mNoteLedNode;
};

} // namespace kst::core
