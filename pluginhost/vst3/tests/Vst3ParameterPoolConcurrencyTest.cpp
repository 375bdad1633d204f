// Four audio threads fill and clear their own change lists from the shared queue pool; every block taken is
// given back, and the pool's counters balance.
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pluginhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(Vst3ParameterPoolConcurrencyTest, fourThreadsShareThePoolAndTheCountersBalance)
{
    constexpr int THREADS = 4;
    constexpr int BLOCKS = 100000;
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([thread, &wrongValues] {
            auto* changes = new Vst3ParameterChanges;
            for (int block = 0; block < BLOCKS; ++block) {
                // A few queues each block, more now and then, so that threads also take blocks from the heap.
                const int32 parameters = block % 1000 == 0 ? 300 : 1 + (block + thread) % 8;
                for (int32 parameter = 0; parameter < parameters; ++parameter) {
                    int32 index = -1;
                    IParamValueQueue* queue = changes->addParameterData(static_cast<ParamID>(parameter), index);
                    int32 pointIndex = -1;
                    queue->addPoint(block % 64, thread + block / double(BLOCKS), pointIndex);
                }
                // The points read back are this thread's own: no block is in two lists at once.
                for (int32 index = 0; index < changes->getParameterCount(); ++index) {
                    int32 offset = -1;
                    ParamValue value = -1;
                    changes->getParameterData(index)->getPoint(0, offset, value);
                    if (offset != block % 64 || value != thread + block / double(BLOCKS)) {
                        wrongValues.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                changes->clear();
            }
            changes->release();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongValues.load(), 0);
    EXPECT_EQ(Vst3ParameterQueuePool::getInUseCount(), 0);
    EXPECT_GE(Vst3ParameterQueuePool::getExistingCount(), Vst3ParameterQueuePool::INITIAL_BLOCKS);
    EXPECT_LE(Vst3ParameterQueuePool::getExistingCount(), Vst3ParameterQueuePool::KEEP_LIMIT + THREADS * 300);
}

} // namespace
} // namespace pluginhost
