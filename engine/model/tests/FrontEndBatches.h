// engine/model/tests/FrontEndBatches.h — the engine's node manager as the front end's edits fill it, one batch per
// document tick, and an audio thread that applies the published batches: the two sides of the concurrency tests
// that send the front end's edits over real TCP against the audio thread.
#pragma once

#include "engine/node/NodeManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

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
        mOpen = false;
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
    void open()
    {
        if (!mOpen) {
            beginBatch();
            mOpen = true;
        }
    }
    bool mOpen = false;
};

/// Applies the published batches, pass after pass, until it goes.
class AudioThread {
public:
    explicit AudioThread(core::NodeManager& manager)
        : mThread([this, &manager] {
              while (!mStop.load(std::memory_order_acquire)) {   // pairs with the release in the destructor
                  manager.applyPublishedBatchesRtSafe();
                  mPasses.fetch_add(1, std::memory_order_release);   // pairs with the acquire in waitForApplied
              }
          })
    {
    }
    ~AudioThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    /// Returns once a pass that began after the call has ended: every batch published before it is applied.
    void waitForApplied() const
    {
        const std::uint64_t start = mPasses.load(std::memory_order_acquire);
        while (mPasses.load(std::memory_order_acquire) < start + 2) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mPasses{0};
    std::thread mThread;
};

} // namespace kst::model_test
