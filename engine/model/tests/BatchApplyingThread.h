// engine/model/tests/BatchApplyingThread.h — an audio thread for the concurrency tests of the document models: it
// applies a node manager's published batches pass after pass, then runs the test's per-pass reading of the nodes,
// until it goes; the document thread waits for a pass that began after its last publication.
#pragma once

#include "engine/node/NodeManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace kst::model_test {

class BatchApplyingThread {
public:
    /// afterPass runs on the thread after each pass, as a node's process function would read the node.
    explicit BatchApplyingThread(core::NodeManager& manager, std::function<void()> afterPass = {})
        : mAfterPass(std::move(afterPass)),
          mThread([this, &manager] {
              while (!mStop.load(std::memory_order_acquire)) {   // pairs with the release in the destructor
                  manager.applyPublishedBatchesRtSafe();
                  if (mAfterPass) {
                      mAfterPass();
                  }
                  // Pairs with the acquire and the fence in waitForApplied.
                  mPasses.fetch_add(1, std::memory_order_seq_cst);
              }
          })
    {
    }
    ~BatchApplyingThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }
    BatchApplyingThread(const BatchApplyingThread&) = delete;
    BatchApplyingThread& operator=(const BatchApplyingThread&) = delete;

    /// Returns once a pass that began after the call has ended: every batch published before it is applied.
    void waitForApplied() const
    {
        // The publication's store must not pass this load, or two passes may end before the batch is seen; the
        // thread's increment is a read-modify-write, a full barrier on its side.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::uint64_t start = mPasses.load(std::memory_order_acquire);
        while (mPasses.load(std::memory_order_acquire) < start + 2) {
            std::this_thread::yield();
        }
    }

private:
    const std::function<void()> mAfterPass;
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mPasses{0};
    std::thread mThread;
};

/// After the audio thread has gone: applies what the manager holds and hands back what it releases, round after
/// round as blocks would, and answers the deletions still pending (none once every node came back).
inline std::size_t settleDeletions(core::NodeManager& manager)
{
    for (int round = 0; round < 4; ++round) {
        manager.applyPublishedBatchesRtSafe();
        manager.deliverComponentMessages();
    }
    return manager.getPendingDeletionCount();
}

} // namespace kst::model_test
