// The state-variable filter passing a stereo block of 256 frames through ("bypass"), as the engine runs it through
// its chosen process function, beside a plain memcpy of the same 2 KiB in the same run: the goal is within 1.5×
// of the copy. "ns/frame" is the time per frame of the block.
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using Filter = kst::common_atoms::SvfFilterAtomProcessor;

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t CHANNELS = 2;

void countPerFrame(benchmark::State& state)
{
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void svfBypassStereoBlock(benchmark::State& state)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    const std::unique_ptr<Filter> filter(static_cast<Filter*>(
        engine::ProcessorCreatorSingleton<Filter>::instance().create({0, {1, 25, 0, 0, 0, 26}, {1}})));
    engine::AudioOutport input(FRAMES, CHANNELS);
    float* samples = input.getBuffer()->getSamples();
    for (std::uint32_t k = 0; k < FRAMES * CHANNELS; ++k) {
        samples[k] = static_cast<float>(k % 97) * 0.01f - 0.5f;
    }
    input.getBuffer()->setStride(CHANNELS);
    engine::DiscreteParameterOutport filterType(std::make_unique<engine::EventBuffer<engine::IntEvent>>(4));
    filterType.getEvents<engine::IntEvent>()->add({engine::CARRIED_VALUE_TIME, Filter::BYPASS});
    filter->connectInport(Filter::INPUT_INPORT, &input);
    filter->connectInport(Filter::FILTER_TYPE_INPORT, &filterType);
    filter->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;
    const engine::ProcessableAndProcessFunc process = filter->getProcessFunc();
    for (auto _ : state) {
        process(&context);
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(svfBypassStereoBlock);

void memcpyStereoBlock(benchmark::State& state)
{
    // Buffers as the engine's are: on the heap, 32-byte aligned, out of the compiler's sight.
    engine::AudioOutport source(FRAMES, CHANNELS);
    engine::AudioOutport target(FRAMES, CHANNELS);
    float* from = source.getBuffer()->getSamples();
    float* to = target.getBuffer()->getSamples();
    for (std::uint32_t k = 0; k < FRAMES * CHANNELS; ++k) {
        from[k] = static_cast<float>(k % 97) * 0.01f - 0.5f;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        benchmark::DoNotOptimize(to);
        std::memcpy(to, from, sizeof(float) * FRAMES * CHANNELS);
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(memcpyStereoBlock);

} // namespace
