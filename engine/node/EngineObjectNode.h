// engine/node/EngineObjectNode.h — the processing node of a document object: the graph side of an engine
// object. The document thread never touches a node once it is in the graph; it reaches the node only through the
// records it queues on the node manager, which the audio thread applies between chunks; a message arrives as
// the processable's handleMessage.
#pragma once

#include "engine/graph/EngineNode.h"

namespace kst::core {

class EngineObjectNode : public engine::EngineNode {
protected:
    EngineObjectNode() noexcept = default;
};

} // namespace kst::core
