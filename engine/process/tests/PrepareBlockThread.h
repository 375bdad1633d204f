// engine/process/tests/PrepareBlockThread.h — an audio thread of the concurrency tests that applies the document
// thread's edit batches to a project's root node, block after block, until it goes.
#pragma once

#include "engine/process/KestrelDocumentNode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace kst::process_test {

/// The audio thread: prepareBlock of the root node over and over, each followed by afterBlock, counting the
/// blocks it finished.
class PrepareBlockThread {
public:
    explicit PrepareBlockThread(core::KestrelDocumentNode& node, std::function<void()> afterBlock = [] {})
        : mThread([this, &node, afterBlock = std::move(afterBlock)] {
              while (!mStop.load(std::memory_order_acquire)) {   // pairs with the release in the destructor
                  node.prepareBlock();
                  afterBlock();
                  mBlocks.fetch_add(1, std::memory_order_release);   // pairs with the acquire in waitForAppliedBatches
              }
          })
    {
    }
    ~PrepareBlockThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }
    PrepareBlockThread(const PrepareBlockThread&) = delete;
    PrepareBlockThread& operator=(const PrepareBlockThread&) = delete;

    /// Returns once a block that began after the call has finished: every batch published before it applied.
    void waitForAppliedBatches() const
    {
        const std::uint64_t start = mBlocks.load(std::memory_order_acquire);
        while (mBlocks.load(std::memory_order_acquire) < start + 2) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mBlocks{0};
    std::thread mThread;
};

} // namespace kst::process_test
