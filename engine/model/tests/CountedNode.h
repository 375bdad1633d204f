// engine/model/tests/CountedNode.h — an idle node that counts how many of its kind were made, prepared for deletion
// and deleted, for the tests that install it as the node factory of the classes whose nodes must each be prepared
// and deleted exactly once.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "engine/node/tests/RecordingNodeManager.h"

namespace kst::model_test {

class CountedNode final : public node_test::IdleNode {
public:
    explicit CountedNode(core::EngineObjectInterface* object) : IdleNode(object) { ++made; }
    ~CountedNode() override { ++deleted; }
    void prepareForDelete() override { ++prepared; }

    /// Sets the counts to zero, at the start of a test.
    static void resetCounts()
    {
        made = 0;
        deleted = 0;
        prepared = 0;
    }

    static inline int made = 0;
    static inline int deleted = 0;
    /// Nodes whose delete record, or their holder's, prepared them on the audio side.
    static inline int prepared = 0;
};

inline core::EngineObjectNode* newCountedNode(core::EngineObject& object)
{
    return new CountedNode(&object);
}

} // namespace kst::model_test
