// The transport node's block step at a constant tempo beside a plain loop of the same increments with their
// remainder (goal: within 3×), and the vector cosine of the groove's accent beside a std::cos loop.
#include "engine/transport/TransportNodes.h"

#include "engine/graph/Context.h"

#include "base/core/FixedBlockPool.h"

#include "platform/ipp/IppMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 1024;

void transportProcessBlock(benchmark::State& state)
{
    base::core::createFixedBlockPools();
    kst::core::TransportNode node(nullptr, 48000.0);
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    node.processBlock(&context, 0);
    node.finishBlock(&context);
    node.startPlayback();
    for (auto _ : state) {
        node.processBlock(&context, 0);
        benchmark::DoNotOptimize(node.getBeatPosition());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(transportProcessBlock);

void plainIncrementLoop(benchmark::State& state)
{
    std::vector<double> tempo(FRAMES, 120.0);
    std::vector<std::int64_t> positions(FRAMES);
    std::int64_t position = 0;
    std::int64_t remainder = 0;
    const std::int64_t rate60 = 48000 * 60;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            const std::int64_t acc = static_cast<std::int64_t>(tempo[i] * 4294967296.0) + remainder;
            remainder = acc % rate60;
            positions[i] = position;
            position += acc / rate60;
        }
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(plainIncrementLoop);

std::vector<double> phases()
{
    std::vector<double> values(FRAMES);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        values[i] = 0.001 * i + 3.0;
    }
    return values;
}

void ippCosine(benchmark::State& state)
{
    const std::vector<double> source = phases();
    std::vector<double> target(FRAMES);
    for (auto _ : state) {
        ippsCos_64f_A53(source.data(), target.data(), static_cast<int>(FRAMES));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(ippCosine);

void stdCosineLoop(benchmark::State& state)
{
    const std::vector<double> source = phases();
    std::vector<double> target(FRAMES);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            target[i] = std::cos(source[i]);
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(stdCosineLoop);

} // namespace
