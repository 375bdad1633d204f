#include "engine/node/ParallelComponentExecutor.h"

#include "engine/node/MemoryPool.h"

#include "engine/node/tests/TestComponentNodes.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace kst::node_test {
namespace {

class ParallelComponentExecutorTest : public ::testing::Test {
protected:
    /// Runs the leaves in one pass, pushed in the given order.
    void runPass(const std::vector<LeafNode*>& leaves)
    {
        core::ParallelComponentExecutor executor(mPool);
        for (LeafNode* leaf : leaves) {
            leaf->refreshProcessFunc();   // chosen as when it joined its parent
            EXPECT_TRUE(executor.push(leaf, &mContext));
        }
        mAddedBefore = mPool.getAddedTaskCount();
        mSignalsBefore = mPool.getWakeSignalCount();
        executor.run();
        EXPECT_EQ(executor.getTaskCount(), 0u) << "empty after the pass";
    }
    std::uint64_t added() const { return mPool.getAddedTaskCount() - mAddedBefore; }
    std::uint64_t signals() const { return mPool.getWakeSignalCount() - mSignalsBefore; }

    base::core::ThreadPool mPool{"audio", 4, base::core::Thread::NORMAL};
    const engine::Context mContext{};
    std::uint64_t mAddedBefore = 0;
    std::uint64_t mSignalsBefore = 0;
};

TEST_F(ParallelComponentExecutorTest, IndependentEntriesButTheCallersOwnAreQueuedAtOnceWithOneSignalEach)
{
    LeafNode a(0), b(1), c(2);
    const std::uint32_t blocksBefore = core::ParallelComponentExecutor::getTaskPool().getUsedCount();
    runPass({&a, &b, &c});
    EXPECT_EQ(added(), 2u);
    EXPECT_EQ(signals(), 2u);
    EXPECT_EQ(a.getThread(), std::this_thread::get_id()) << "the calling thread runs the first ready entry";
    for (const LeafNode* leaf : {&a, &b, &c}) {
        EXPECT_EQ(leaf->getRuns(), 1) << leaf->getId();
    }
    EXPECT_EQ(core::ParallelComponentExecutor::getTaskPool().getUsedCount(), blocksBefore) << "records given back";
}

TEST_F(ParallelComponentExecutorTest, ADependentRunsOnTheThreadThatFinishedItsLastDependency)
{
    // One chain is no parallel work: the calling thread runs it all, and the pool is neither fed nor woken.
    LeafNode a(0), b(1);
    b.dependOn(&a);
    runPass({&b, &a});
    EXPECT_EQ(added(), 0u);
    EXPECT_EQ(signals(), 0u);
    EXPECT_EQ(b.getRuns(), 1);
    EXPECT_EQ(a.getThread(), std::this_thread::get_id());
    EXPECT_EQ(b.getThread(), a.getThread());
    EXPECT_FALSE(b.ranEarly());

    // X and Y feed Z: Z runs once, after both, on the thread of one of them, and is never queued.
    LeafNode x(2), y(3), z(4);
    z.dependOn(&x);
    z.dependOn(&y);
    runPass({&z, &x, &y});
    EXPECT_EQ(added(), 1u) << "Y; the calling thread runs X";
    EXPECT_EQ(z.getRuns(), 1);
    EXPECT_FALSE(z.ranEarly());
    EXPECT_TRUE(z.getThread() == x.getThread() || z.getThread() == y.getThread());
}

TEST_F(ParallelComponentExecutorTest, AnEntryWaitingForOneThatWasNotPushedIsSkipped)
{
    LeafNode absent(0), waiting(1), chained(2), free(3);
    waiting.dependOn(&absent);
    chained.dependOn(&waiting);
    runPass({&waiting, &chained, &free});
    EXPECT_EQ(free.getRuns(), 1);
    EXPECT_EQ(waiting.getRuns(), 0);
    EXPECT_EQ(chained.getRuns(), 0);
}

TEST_F(ParallelComponentExecutorTest, AFullExecutorRefusesMoreEntries)
{
    std::vector<std::unique_ptr<LeafNode>> leaves;
    core::ParallelComponentExecutor executor(mPool);
    for (std::size_t i = 0; i < core::ParallelComponentExecutor::CAPACITY; ++i) {
        leaves.push_back(std::make_unique<LeafNode>(static_cast<int>(i)));
        leaves.back()->refreshProcessFunc();
        ASSERT_TRUE(executor.push(leaves.back().get(), &mContext));
    }
    LeafNode extra(-1);
    extra.refreshProcessFunc();
    EXPECT_FALSE(executor.push(&extra, &mContext));
    executor.run();
    EXPECT_EQ(extra.getRuns(), 0);
    EXPECT_TRUE(std::all_of(leaves.begin(), leaves.end(), [](const auto& leaf) { return leaf->getRuns() == 1; }));
}

/// The leaves in a random order that lists every leaf after its dependencies, as a document keeps its flat
/// lists; leaves depend on leaves with lower ids.
std::vector<LeafNode*> dependencyOrder(const std::vector<LeafNode*>& leaves, std::mt19937& random)
{
    std::vector<LeafNode*> ordered;
    std::vector<bool> listed(leaves.size());
    while (ordered.size() < leaves.size()) {
        std::vector<LeafNode*> ready;
        for (LeafNode* leaf : leaves) {
            int count = 0;
            core::ComponentNode* const* dependencies = leaf->getDependencies(count);
            const bool waits = std::any_of(dependencies, dependencies + count, [&](core::ComponentNode* dependency) {
                return !listed[static_cast<std::size_t>(static_cast<LeafNode*>(dependency)->getId())];
            });
            if (!listed[static_cast<std::size_t>(leaf->getId())] && !waits) {
                ready.push_back(leaf);
            }
        }
        LeafNode* next = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(random)];
        listed[static_cast<std::size_t>(next->getId())] = true;
        ordered.push_back(next);
    }
    return ordered;
}

/// Random acyclic graphs of leaves in a flat list, each leaf's value derived from its dependencies' values: the
/// parallel passes give the values of the serial pass, run each leaf once and never before a dependency.
TEST(ParallelComponentExecutorConcurrencyTest, RandomGraphsGiveTheSerialResultsWithoutAllocating)
{
    constexpr int PASSES = 1000;
    constexpr int LEAVES = 48;
    engine::tests::TestEngine engine(64);
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 4, base::core::Thread::NORMAL));
    const engine::Context context;
    std::mt19937 random(43);
    for (int pass = 0; pass < PASSES; ++pass) {
        SCOPED_TRACE(pass);
        ListNode root({});
        std::vector<LeafNode*> leaves;
        for (int id = 0; id < LEAVES; ++id) {
            leaves.push_back(new LeafNode(id));
            // Sometimes a dependency is listed twice.
            const int count = std::uniform_int_distribution<int>(0, std::min(id, 4))(random);
            for (int d = 0; d < count; ++d) {
                leaves.back()->dependOn(leaves[std::uniform_int_distribution<std::size_t>(0, id - 1)(random)]);
            }
        }
        // In three lists of consecutive runs, so that the collected order stays the dependency order.
        const std::vector<LeafNode*> ordered = dependencyOrder(leaves, random);
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            root.append(static_cast<std::uint32_t>(i * ListNode::LISTS / ordered.size()), ordered[i]);
        }
        root.refresh();

        // A serial pass, then two parallel ones: neither calls the heap, this thread's first task included.
        std::vector<std::uint64_t> serial;
        for (const int run : {0, 1, 2}) {
            for (LeafNode* leaf : leaves) {
                leaf->reset();
            }
            engine.setParallelProcessing(run != 0);
            const engine::tests::AllocationCounter allocations;
            root.processChildren(&context);
            if (run != 0) {
                EXPECT_EQ(allocations.getCount(), 0u);
            }
            for (const LeafNode* leaf : leaves) {
                ASSERT_EQ(leaf->getRuns(), 1) << leaf->getId();
                ASSERT_FALSE(leaf->ranEarly()) << leaf->getId();
                if (run == 0) {
                    serial.push_back(leaf->getValue());
                } else {
                    ASSERT_EQ(leaf->getValue(), serial[static_cast<std::size_t>(leaf->getId())]) << leaf->getId();
                }
            }
        }
    }
}

} // namespace
} // namespace kst::node_test
