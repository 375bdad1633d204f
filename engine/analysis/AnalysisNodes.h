// engine/analysis/AnalysisNodes.h — the nodes of the project-wide analysis the front end reads from shared memory. So
// far each is the place the document node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

/// The node of "engine_shared_memory_helper": holds the shared-memory block of the engine status.
class EngineSharedMemoryHelperNode final : public ComponentNode {
public:
    explicit EngineSharedMemoryHelperNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "cyclic_buffer_analysis_component": the ring of block loads the front end shows.
class CyclicBufferAnalysisComponentNode final : public ComponentNode {
public:
    explicit CyclicBufferAnalysisComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installAnalysisNodeFactories();

} // namespace kst::core
