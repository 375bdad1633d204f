// engine/model/tests/IdleNodeFactory.h — the node factory that gives every engine object a node doing nothing, for
// tests that watch the model and its records rather than what nodes process.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "engine/node/tests/RecordingNodeManager.h"

namespace kst::model_test {

/// A node that does nothing, for the node factory of every engine object.
inline core::EngineObjectNode* newIdleNode(core::EngineObject& object)
{
    return new node_test::IdleNode(&object);
}

} // namespace kst::model_test
