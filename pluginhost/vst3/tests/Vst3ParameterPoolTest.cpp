// The queue pool behind the parameter changes: surplus blocks are freed, a warmed-up pool serves whole blocks
// of changes without the heap, and the read cursor makes reading in index order one step per queue.
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace pluginhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

/// Fills `changes` with `parameters` queues of `points` points each.
void fill(Vst3ParameterChanges& changes, int32 parameters, int32 points)
{
    for (int32 parameter = 0; parameter < parameters; ++parameter) {
        int32 index = -1;
        // Ids are three times the queue's position, so id and index differ from the second queue
        // on: index 2 holds id 6. The read-order test counts on this factor.
        IParamValueQueue* queue = changes.addParameterData(static_cast<ParamID>(parameter * 3), index);
        for (int32 point = 0; point < points; ++point) {
            int32 pointIndex = -1;
            queue->addPoint(point * 4, point / 16.0, pointIndex);
        }
    }
}

TEST(Vst3ParameterPoolTest, blocksMadeAtStartUpAreThereBeforeAnyList)
{
    EXPECT_GE(Vst3ParameterQueuePool::getExistingCount(), Vst3ParameterQueuePool::INITIAL_BLOCKS);
    EXPECT_EQ(Vst3ParameterQueuePool::getInUseCount(), 0);
}

TEST(Vst3ParameterPoolTest, clearingFreesTheBlocksBeyondTheKeepLimit)
{
    // The counters are static and outlast a test, so the pool's size at the start is kept: the
    // size expected at the end is the larger of it and the keep limit.
    const std::int64_t before = Vst3ParameterQueuePool::getExistingCount();
    std::vector<Vst3ParameterChanges*> lists;
    for (int list = 0; list < 5; ++list) {
        lists.push_back(new Vst3ParameterChanges);
        // Each id gets a queue and each queue one block, so five lists of 1000 hold 5000 blocks at
        // the same time.
        fill(*lists.back(), 1000, 1);
    }
    EXPECT_EQ(Vst3ParameterQueuePool::getInUseCount(), 5000);
    EXPECT_GE(Vst3ParameterQueuePool::getExistingCount(), 5000);
    for (Vst3ParameterChanges* list : lists) {
        list->clear();
        list->release();
    }
    EXPECT_EQ(Vst3ParameterQueuePool::getInUseCount(), 0);
    EXPECT_EQ(Vst3ParameterQueuePool::getExistingCount(), std::max(before, Vst3ParameterQueuePool::KEEP_LIMIT))
        << "the surplus over the keep limit is freed, the rest pooled";
}

TEST(Vst3ParameterPoolTest, aWarmPoolServesBlocksWithoutTheHeap)
{
    auto* changes = new Vst3ParameterChanges;
    // The first round may use the heap; it leaves the pool and the list with what 64 queues of 16
    // points need.
    fill(*changes, 64, 16);
    changes->clear();
    std::size_t allocations = 0;
    {
        engine::tests::AllocationCounter counter;
        for (int block = 0; block < 10000; ++block) {
            fill(*changes, 64, 16);
            changes->clear();
        }
        // Read before the scope ends and compared after it, so that nothing the test framework
        // allocates is counted.
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    changes->release();
}

TEST(Vst3ParameterPoolTest, readingInIndexOrderTakesOneStepPerQueue)
{
    auto* changes = new Vst3ParameterChanges;
    fill(*changes, 64, 1);
    for (int32 index = 0; index < 64; ++index) {
        ASSERT_EQ(changes->getParameterData(index)->getParameterId(), static_cast<ParamID>(index * 3));
    }
    // The first queue takes no step and the 63 after it one each; walking from the front every
    // time would take 0 + 1 + ... + 63 = 2016.
    EXPECT_EQ(changes->getWalkStepCount(), 63u);
    changes->getParameterData(63);
    EXPECT_EQ(changes->getWalkStepCount(), 63u) << "the cursor's own index takes no step";
    changes->getParameterData(10);
    EXPECT_EQ(changes->getWalkStepCount(), 73u) << "an earlier index walks from the first queue";
    changes->release();
}

} // namespace
} // namespace pluginhost
