// The sum atom's processor per block beside a plain loop that adds the same buffers: four stereo per-sample
// inputs at 256 frames. Goal: within 1.2× of the loop.
#include "bench/MixingProcessorsBenchReference.h"
#include "bench/OutputSuite.h"

#include "engine/devices/SumProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using engine::bench::noiseOutport;

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t INPUTS = 4;
constexpr std::int32_t STEREO_AUDIO = 1;

// Both benchmarks build their inputs here from the same arguments, 1 to 4, so that they add alike
// buffers.
std::vector<std::unique_ptr<engine::AudioOutport>> inputs()
{
    std::vector<std::unique_ptr<engine::AudioOutport>> made;
    for (std::uint32_t i = 0; i < INPUTS; ++i) {
        made.push_back(noiseOutport(i + 1));
    }
    return made;
}

void sumProcessor(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    // Declared before the processor and so destroyed after it, because the processor is connected
    // to these outports by plain pointers.
    const auto sources = inputs();
    engine::ProcessorPortLayout layout;
    layout.inportCodes.assign(INPUTS, STEREO_AUDIO);
    layout.outportCodes = {STEREO_AUDIO};
    const std::unique_ptr<engine::Processor> sum(
        engine::ProcessorCreatorSingleton<kst::core::SumProcessor>::instance().create(layout));
    for (std::uint32_t i = 0; i < INPUTS; ++i) {
        sum->connectInport(i, sources[i].get());
    }
    // Comes after all the inputs are connected and before the function is fetched, as the one
    // fetched below is used for every iteration.
    sum->refreshProcessFunc();
    const engine::ProcessableAndProcessFunc process = sum->getProcessFunc();
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    // The buffer is looked up once, outside the timed loop, so that only the processing is
    // measured.
    const auto* output = static_cast<engine::AudioOutport*>(sum->getOutport(0))->getBuffer();
    for (auto _ : state) {
        process(&context);
        benchmark::DoNotOptimize(output->getSamples()[0]);
    }
}

/// The yardstick: the sums of the same buffers in the mixing benchmarks' plain loops, compiled at -O3 with AVX2.
void plainLoop(benchmark::State& state)
{
    const auto sources = inputs();
    // Room for both channels, 2 × 256 = 512 samples. It needs no clearing between iterations,
    // because the first add writes the sum of two inputs over the old contents.
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        bench::reference::add(sources[0]->getBuffer()->getSamples(), sources[1]->getBuffer()->getSamples(),
                              out.data(), FRAMES);
        // The remaining inputs are added onto out in place, so four inputs take three adds.
        // Starting at 2 relies on there being at least two sources.
        for (std::size_t s = 2; s < sources.size(); ++s) {
            bench::reference::add(out.data(), sources[s]->getBuffer()->getSamples(), out.data(), FRAMES);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(sumProcessor);
BENCHMARK(plainLoop);

} // namespace
