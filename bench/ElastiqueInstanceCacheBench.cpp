// A time-stretch worker's use of the instance cache: take an instance of its flavour and give it back, against the
// same pair of calls on a bare lock-free queue of pointers; goal at most 2 times the bare pair, the pool adding
// only its pending-miss check.
#include "engine/node/ElastiqueInstanceCache.h"

#include "base/core/ConcurrentQueue.h"

#include <benchmark/benchmark.h>

namespace {

class StereoInstance final : public kst::core::ElastiqueInstance {
public:
    StereoInstance() noexcept : kst::core::ElastiqueInstance(nullptr, 2, kst::core::ElastiqueFlavour::PRO) {}
};

class StereoFactory final : public kst::core::ElastiqueInstanceFactory {
public:
    kst::core::ElastiqueInstance* createInstance(kst::core::ElastiqueFlavour flavour, int) override
    {
        return new kst::core::ElastiqueInstance(nullptr, 2, flavour);
    }
};

void poolTakeAndReturn(benchmark::State& state)
{
    StereoFactory factory;
    kst::core::ElastiqueInstanceCache cache(factory);
    kst::core::ElastiqueInstanceCache::InstancePool& pool = cache.getPool(kst::core::ElastiqueFlavour::PRO);
    pool.resize(kst::core::ElastiqueInstanceCache::pairsForTrackCount(8));
    for (auto _ : state) {
        kst::core::ElastiqueInstance* instance = pool.takeInstance(2);
        benchmark::DoNotOptimize(instance);
        pool.returnInstance(instance);
    }
}
BENCHMARK(poolTakeAndReturn);

void bareQueueDequeueAndEnqueue(benchmark::State& state)
{
    moodycamel::ConcurrentQueue<kst::core::ElastiqueInstance*> queue(kst::core::ElastiqueInstanceCache::QUEUE_CAPACITY);
    StereoInstance instances[24];
    for (StereoInstance& instance : instances) {
        queue.try_enqueue(&instance);
    }
    for (auto _ : state) {
        kst::core::ElastiqueInstance* instance = nullptr;
        queue.try_dequeue(instance);
        benchmark::DoNotOptimize(instance);
        queue.try_enqueue(instance);
    }
    kst::core::ElastiqueInstance* left = nullptr;
    while (queue.try_dequeue(left)) {
    }
}
BENCHMARK(bareQueueDequeueAndEnqueue);

} // namespace
