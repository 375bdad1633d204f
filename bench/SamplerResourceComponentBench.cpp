// The sampler resource component's block with a new resource every block (its message applied between blocks, the
// value in force carried over, the new record appended) beside a plain loop that moves one 16-byte event and
// appends one into a preallocated buffer (goal: within 1.5×).
#include "engine/sampling/SamplerResourceComponent.h"
#include "engine/sampling/SamplerResourceComponentNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>

namespace {

void samplerResourceComponentBlock(benchmark::State& state)
{
    base::core::createFixedBlockPools();
    kst::common_atoms::SamplerResourceComponentNode node(nullptr);
    node.refresh();
    engine::Arguments resource;
    resource.addEngineObject(nullptr);
    auto* events = static_cast<engine::EventOutport*>(node.getOutport(0))->getEvents<engine::PointerEvent<void>>();
    for (auto _ : state) {
        node.handleMessage(kst::common_atoms::SamplerResourceComponent::RESOURCE_NODE_MESSAGE, &resource);
        node.processf(nullptr);
        benchmark::DoNotOptimize((*events)[1]);
    }
}
BENCHMARK(samplerResourceComponentBlock);

/// The block alone, with no change: what the carry-over costs.
void samplerResourceComponentSteadyBlock(benchmark::State& state)
{
    kst::common_atoms::SamplerResourceComponentNode node(nullptr);
    node.refresh();
    auto* events = static_cast<engine::EventOutport*>(node.getOutport(0))->getEvents<engine::PointerEvent<void>>();
    for (auto _ : state) {
        node.processf(nullptr);
        benchmark::DoNotOptimize((*events)[0]);
    }
}
BENCHMARK(samplerResourceComponentSteadyBlock);

struct Event {
    std::int32_t time;
    void* value;
};

void plainCarryAndAppendLoop(benchmark::State& state)
{
    Event events[64] = {{0, nullptr}};
    std::uint32_t count = 1;
    void* record = &count;
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        events[0] = events[count - 1];
        events[0].time = INT_MIN;
        events[1] = {0, record};
        count = 2;
        benchmark::DoNotOptimize(events[1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(plainCarryAndAppendLoop);

} // namespace
