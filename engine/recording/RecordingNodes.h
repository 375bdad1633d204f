// engine/recording/RecordingNodes.h — the nodes of what recordings need of the project besides their tracks. So far
// each is the place the document node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

/// The node of "engine_recorded_file_name_provider": names the files recordings write.
class EngineRecordedFileNameProviderNode final : public ComponentNode {
public:
    explicit EngineRecordedFileNameProviderNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installRecordingNodeFactories();

} // namespace kst::core
