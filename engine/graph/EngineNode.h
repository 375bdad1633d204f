// engine/graph/EngineNode.h — a node of the processing graph that the document drives: a processable that is
// told before each real-time chunk to bring itself up to date. The engine calls the root node's prepareBlock
// on the audio thread, between chunks, where pending document edits may change the graph.
#pragma once

#include "engine/graph/Processable.h"

namespace engine {

class EngineNode : public Processable {
public:
    /// Applies what changed since the last chunk; audio thread only, before the chunk's process function.
    virtual void prepareBlock() = 0;

protected:
    EngineNode() noexcept = default;
};

} // namespace engine
