// Fixed-block pools against the heap: allocating and freeing the same sizes, on one thread and on eight at once.
// Each iteration takes BATCH blocks and gives them back, as a batch of edit records or node messages does.
// The latency suites time single allocate+free pairs on one thread (the audio thread's view) while HAMMERS
// other threads run the batch loop on the same size class; counters p50Ns, p999Ns (the 99.9th percentile) and
// maxNs.
#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace base::core;

constexpr int BATCH = 16;

const bool POOLS_CREATED = (createFixedBlockPools(), true);

constexpr int HAMMERS = 7;

template <typename Allocate, typename Free>
void allocateAndFreeBatch(std::size_t size, Allocate allocate, Free free)
{
    std::array<void*, BATCH> blocks;
    for (void*& block : blocks) {
        block = allocate(size);
    }
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks) {
        free(size, block);
    }
}

template <typename Allocate, typename Free>
void allocateAndFree(benchmark::State& state, Allocate allocate, Free free)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        allocateAndFreeBatch(size, allocate, free);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

double percentile(std::vector<std::int64_t>& sorted, double fraction)
{
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]);
}

template <typename Allocate, typename Free>
void pairLatencyUnderLoad(benchmark::State& state, Allocate allocate, Free free)
{
    using Clock = std::chrono::steady_clock;
    const auto size = static_cast<std::size_t>(state.range(0));
    std::atomic<bool> stop{false};
    std::vector<std::thread> hammers;
    for (int i = 0; i < HAMMERS; ++i) {
        hammers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                allocateAndFreeBatch(size, allocate, free);
            }
        });
    }
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        void* block = allocate(size);
        benchmark::DoNotOptimize(block);
        free(size, block);
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    stop.store(true);
    for (std::thread& hammer : hammers) {
        hammer.join();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50Ns"] = percentile(latencies, 0.5);
    state.counters["p999Ns"] = percentile(latencies, 0.999);
    state.counters["maxNs"] = static_cast<double>(latencies.back());
}

void poolAllocateAndFree(benchmark::State& state)
{
    allocateAndFree(state, poolAllocate, poolFree);
}

void heapFree(std::size_t, void* block)
{
    std::free(block);
}

void mallocAndFree(benchmark::State& state)
{
    allocateAndFree(state, std::malloc, heapFree);
}

void poolPairLatencyUnderLoad(benchmark::State& state)
{
    pairLatencyUnderLoad(state, poolAllocate, poolFree);
}

void mallocPairLatencyUnderLoad(benchmark::State& state)
{
    pairLatencyUnderLoad(state, std::malloc, heapFree);
}

} // namespace

BENCHMARK(poolAllocateAndFree)->RangeMultiplier(4)->Range(8, 128)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(mallocAndFree)->RangeMultiplier(4)->Range(8, 128)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(poolPairLatencyUnderLoad)->Arg(64)->Iterations(1'000'000)->UseRealTime();
BENCHMARK(mallocPairLatencyUnderLoad)->Arg(64)->Iterations(1'000'000)->UseRealTime();
