// Flat component lists run by the parallel component executor on a 4-worker "audio" pool (and the first on a
// 2-worker one, for machines with two cores to spare), each beside the same list run serially in the same run
// (the engine's parallel switch off):
// - 64 independent components of about 10 µs each: goal, parallel at least 2.5 times faster than serial;
// - a chain of 8 dependent components of about 10 µs each: goal, parallel at most 1.15 times serial, the chain
//   staying on one worker;
// - 256 empty components: the counter nsPerTask is the pass's cost per component; goal, the parallel pass's
//   per-task cost less than 1 µs above the serial one.
// Then the task pool's allocate and release pair from 8 threads at once (items per second).
// Run on as many cores as the pool has workers, or the scaling is capped by the cores.
#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/MemoryPool.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchWork.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::ComponentNode;

using bench::iterationsPerMicrosecond;
using bench::work;

class WorkNode final : public ComponentNode {
public:
    explicit WorkNode(double microseconds)
        : mIterations(static_cast<std::int64_t>(microseconds * iterationsPerMicrosecond()))
    {
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &WorkNode::process);
    }
    ComponentNode* const* getDependencies(int& count) const override
    {
        count = mDependency != nullptr ? 1 : 0;
        return &mDependency;
    }
    void dependOn(ComponentNode* node) { mDependency = node; }

private:
    void process(const engine::Context*) { mResult = work(mIterations, mResult + 1.0); }

    const std::int64_t mIterations;
    ComponentNode* mDependency = nullptr;
    double mResult = 0.0;
};

class ListRoot final : public kst::core::ComponentNodeWithChildren {
public:
    bool processesChildrenAsList() const override { return true; }
    const kst::core::NodeChildContainerBase* getChildContainer(std::uint32_t index) const override
    {
        return index == 0 ? &mChildren : nullptr;
    }

protected:
    void doAddChildNode(std::uint32_t, kst::core::EngineObjectNode* child, std::size_t index) override
    {
        mChildren.insert(child, index);
    }
    void doRemoveChildNode(std::uint32_t, kst::core::EngineObjectNode* child, std::size_t index) override
    {
        mChildren.remove(child, index);
    }
    void doClearChildNodes(std::uint32_t) override { mChildren.clear(); }

private:
    kst::core::NodeChildContainer<kst::core::EngineObjectNode> mChildren;
};

enum Shape { INDEPENDENT, CHAIN };

/// Arguments: shape, component count, µs per component, the pool's workers (0: serial, the switch off).
void BM_FlatList(benchmark::State& state)
{
    const auto shape = static_cast<Shape>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const auto microseconds = static_cast<double>(state.range(2));
    engine::tests::TestEngine engine(128);
    const auto workers = static_cast<std::size_t>(state.range(3));
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", workers, base::core::Thread::NORMAL));
    engine.setParallelProcessing(workers != 0);
    ListRoot root;
    WorkNode* previous = nullptr;
    for (std::size_t index = 0; index < count; ++index) {
        auto* node = new WorkNode(microseconds);
        if (shape == CHAIN && previous != nullptr) {
            node->dependOn(previous);
        }
        root.addChildNode(0, node, index);
        previous = node;
    }
    root.refresh();
    const engine::Context context;
    for (auto _ : state) {
        root.processChildren(&context);
    }
    state.counters["nsPerTask"] = benchmark::Counter(
        static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlatList)
    ->ArgNames({"shape", "count", "us", "workers"})
    ->Args({INDEPENDENT, 64, 10, 0})
    ->Args({INDEPENDENT, 64, 10, 4})
    ->Args({INDEPENDENT, 64, 10, 2})
    ->Args({CHAIN, 8, 10, 0})
    ->Args({CHAIN, 8, 10, 4})
    ->Args({INDEPENDENT, 256, 0, 0})
    ->Args({INDEPENDENT, 256, 0, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

kst::core::MemoryPool pool(32, 65536);

void BM_MemoryPoolAllocateRelease(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = pool.allocate();
        benchmark::DoNotOptimize(block);
        pool.release(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryPoolAllocateRelease)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
