// engine/model/tests/FrontEndBatches.h — the engine's node manager as the front end's edits fill it, one batch per
// document tick: the document side of the concurrency tests that send the front end's edits over real TCP against
// an audio thread (BatchApplyingThread.h).
#pragma once

#include "engine/node/NodeManager.h"

#include <cstddef>
#include <cstdint>

namespace kst::model_test {

/// The engine's node manager, whose batch opens with the first record queued in it, as an action of the
/// engine's document opens one; the test publishes it between the records the front end sends.
class FrontEndBatches final : public core::NodeManager {
public:
    void queueAddChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                           std::size_t index) override
    {
        open();
        NodeManager::queueAddChildNode(parent, childList, child, index);
    }
    void queueRemoveChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                              std::size_t index) override
    {
        open();
        NodeManager::queueRemoveChildNode(parent, childList, child, index);
    }
    void queueClearChildNodes(core::EngineObjectNode* parent, std::uint32_t childList) override
    {
        open();
        NodeManager::queueClearChildNodes(parent, childList);
    }
    void sendMessageToNode(core::EngineObjectNode* node, std::uint32_t messageId,
                           engine::Arguments* arguments) override
    {
        open();
        NodeManager::sendMessageToNode(node, messageId, arguments);
    }
    void queueDeleteNode(core::EngineObjectInterface* object, core::EngineObjectNode* node) override
    {
        open();
        NodeManager::queueDeleteNode(object, node);
    }

    /// The document thread's: publishes the open batch, an empty one when none is open.
    void publish()
    {
        open();
        publishBatch();
    }

    /// Once the audio thread and the document are gone: publishes, applies and delivers on this thread, round
    /// after round, so that the nodes the document's objects released are deleted, and answers those still
    /// pending.
    std::size_t settle()
    {
        for (int round = 0; round < 4; ++round) {
            publish();
            applyPublishedBatchesRtSafe();
            deliverComponentMessages();
        }
        return getPendingDeletionCount();
    }

private:
    // Also a batch the document opened itself goes on taking records until it is published.
    void open()
    {
        if (!hasOpenBatch()) {
            beginBatch();
        }
    }
};

} // namespace kst::model_test
