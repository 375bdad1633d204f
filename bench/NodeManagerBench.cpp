// The node manager's two costs on the hot sides. Applying: batches of 1,000 records (adds, messages with an
// argument, removes) applied on the audio side, against the same node operations called directly; goal at most
// 3 times the direct calls per record. Queueing: one record queued and, with its batch, freed again, against a
// bare pool allocate and free pair; goal at most 2 times the pair, which the interleaved benchmark reports
// directly as "timesBarePool".
#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::EngineObjectNode;
using kst::core::NodeManager;

const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);

constexpr std::uint32_t CHILDREN = 0;
constexpr std::uint32_t MESSAGE = 1;
/// Adds, messages and removes: 334 + 333 + 333 records.
constexpr std::size_t ADDS = 334;
constexpr std::size_t MESSAGES = 333;
constexpr std::size_t RECORDS = ADDS + MESSAGES + (ADDS - 1);

/// A parent with one list that it does not own, reserved, and a message that reads its argument.
class BenchNode final : public EngineObjectNode {
public:
    BenchNode() { mChildren.reserve(ADDS); }
    void addChildNode(std::uint32_t, EngineObjectNode* child, std::size_t index) override
    {
        mChildren.insert(child, index);
    }
    void removeChildNode(std::uint32_t, EngineObjectNode* child, std::size_t index) override
    {
        mChildren.remove(child, index);
    }
    void handleMessage(std::uint32_t, engine::Arguments* arguments) override { mSum += arguments->getInt32(0); }

    std::int64_t mSum = 0;

private:
    kst::core::SharedNodeChildContainer<BenchNode> mChildren;
};

struct Tree {
    BenchNode parent;
    std::vector<std::unique_ptr<BenchNode>> children;
    Tree()
    {
        for (std::size_t index = 0; index < ADDS; ++index) {
            children.emplace_back(new BenchNode);
        }
    }
};

engine::Arguments* argument(std::int32_t value)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(value);
    return arguments;
}

void applyBatchesOf1000Records(benchmark::State& state)
{
    Tree tree;
    const std::unique_ptr<NodeManager> manager(new NodeManager);
    for (auto _ : state) {
        state.PauseTiming();
        manager->beginBatch();
        for (std::size_t index = 0; index < ADDS; ++index) {
            manager->queueAddChildNode(&tree.parent, CHILDREN, tree.children[index].get(), index);
        }
        for (std::size_t index = 0; index < MESSAGES; ++index) {
            manager->sendMessageToNode(&tree.parent, MESSAGE, argument(static_cast<std::int32_t>(index)));
        }
        for (std::size_t index = ADDS - 1; index > 0; --index) {
            manager->queueRemoveChildNode(&tree.parent, CHILDREN, tree.children[index].get(), index);
        }
        manager->publishBatch();
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager->applyPublishedBatchesRtSafe());
        state.PauseTiming();
        tree.parent.removeChildNode(CHILDREN, tree.children[0].get(), 0);
        manager->deliverComponentMessages();   // frees the applied batch
        state.ResumeTiming();
    }
    state.counters["nsPerRecord"] =
        benchmark::Counter(static_cast<double>(state.iterations() * RECORDS), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(applyBatchesOf1000Records);

void callTheSameNodeOperationsDirectly(benchmark::State& state)
{
    Tree tree;
    std::array<engine::Arguments*, MESSAGES> arguments{};
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t index = 0; index < MESSAGES; ++index) {
            arguments[index] = argument(static_cast<std::int32_t>(index));
        }
        state.ResumeTiming();
        for (std::size_t index = 0; index < ADDS; ++index) {
            tree.parent.addChildNode(CHILDREN, tree.children[index].get(), index);
        }
        for (engine::Arguments* message : arguments) {
            tree.parent.handleMessage(MESSAGE, message);
        }
        for (std::size_t index = ADDS - 1; index > 0; --index) {
            tree.parent.removeChildNode(CHILDREN, tree.children[index].get(), index);
        }
        state.PauseTiming();
        tree.parent.removeChildNode(CHILDREN, tree.children[0].get(), 0);
        for (engine::Arguments* message : arguments) {
            delete message;
        }
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(tree.parent.mSum);
    state.counters["nsPerRecord"] =
        benchmark::Counter(static_cast<double>(state.iterations() * RECORDS), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(callTheSameNodeOperationsDirectly);

constexpr int QUEUED = 1000;

void queueOneRecord(benchmark::State& state)
{
    BenchNode node;
    const std::unique_ptr<NodeManager> manager(new NodeManager);
    for (auto _ : state) {
        manager->beginBatch();   // frees the records of the batch before
        for (int record = 0; record < QUEUED; ++record) {
            manager->sendMessageToNode(&node, MESSAGE, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * QUEUED);
    state.counters["nsPerRecord"] = benchmark::Counter(static_cast<double>(state.iterations() * QUEUED),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(queueOneRecord);

void barePoolAllocateAndFree(benchmark::State& state)
{
    for (auto _ : state) {
        for (int record = 0; record < QUEUED; ++record) {
            void* block = base::core::poolAllocate(sizeof(NodeManager::Edit));
            benchmark::DoNotOptimize(block);
            base::core::poolFree(sizeof(NodeManager::Edit), block);
        }
    }
    state.SetItemsProcessed(state.iterations() * QUEUED);
    state.counters["nsPerRecord"] = benchmark::Counter(static_cast<double>(state.iterations() * QUEUED),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(barePoolAllocateAndFree);

/// The thread's CPU time: a run that the loaded machine preempts is not charged for the wait.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// A batch of records and as many bare pairs in each iteration, so that a loaded machine slows them alike; the
/// counter is the ratio of their CPU times.
void queueOneRecordVersusBarePool(benchmark::State& state)
{
    BenchNode node;
    const std::unique_ptr<NodeManager> manager(new NodeManager);
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        manager->beginBatch();
        for (int record = 0; record < QUEUED; ++record) {
            manager->sendMessageToNode(&node, MESSAGE, nullptr);
        }
        const double middle = threadSeconds();
        for (int record = 0; record < QUEUED; ++record) {
            void* block = base::core::poolAllocate(sizeof(NodeManager::Edit));
            benchmark::DoNotOptimize(block);
            base::core::poolFree(sizeof(NodeManager::Edit), block);
        }
        ours += middle - start;
        bare += threadSeconds() - middle;
    }
    state.counters["timesBarePool"] = ours / bare;
}
BENCHMARK(queueOneRecordVersusBarePool);

} // namespace
