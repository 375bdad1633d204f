// engine/recording/ClipRecorderNode.h — the node of a clip recorder: the component node that every recorder of
// clips builds on. It adds nothing yet; the track recorder's node is its one subclass.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

class ClipRecorderNode : public ComponentNode {
protected:
    using ComponentNode::ComponentNode;
};

} // namespace kst::core
