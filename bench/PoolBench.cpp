// Fixed-block pools against the heap: allocating and freeing the same sizes, on one thread and on eight at once.
// Each iteration takes BATCH blocks and gives them back, as a batch of edit records or node messages does.
#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

namespace {

using namespace base::core;

constexpr int BATCH = 16;

const bool POOLS_CREATED = (createFixedBlockPools(), true);

template <typename Allocate, typename Free>
void allocateAndFree(benchmark::State& state, Allocate allocate, Free free)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::array<void*, BATCH> blocks;
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = allocate(size);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (void* block : blocks) {
            free(size, block);
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void poolAllocateAndFree(benchmark::State& state)
{
    allocateAndFree(state, poolAllocate, poolFree);
}

void mallocAndFree(benchmark::State& state)
{
    allocateAndFree(state, std::malloc, [](std::size_t, void* block) { std::free(block); });
}

} // namespace

BENCHMARK(poolAllocateAndFree)->RangeMultiplier(4)->Range(8, 128)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(mallocAndFree)->RangeMultiplier(4)->Range(8, 128)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
