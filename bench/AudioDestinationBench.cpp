// The summing of an audio destination per block beside a plain loop that adds the same buffers: eight stereo
// per-sample sources, and one constant with one per-sample source, at 256 frames. Goal: within 1.2× of the loop.
#include "bench/OutputSuite.h"

#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using engine::bench::noiseOutport;

constexpr std::uint32_t FRAMES = 256;

/// Source outports: count per-sample noise, the first one constant when asked.
std::vector<std::unique_ptr<engine::AudioOutport>> outports(std::size_t count, bool firstConstant)
{
    std::vector<std::unique_ptr<engine::AudioOutport>> made;
    for (std::size_t i = 0; i < count; ++i) {
        made.push_back(noiseOutport(static_cast<std::uint32_t>(i + 1)));
    }
    if (firstConstant) {
        made[0]->getBuffer()->setConstant(0.25f);
    }
    return made;
}

void sumDestination(benchmark::State& state)
{
    const auto sources = outports(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    kst::core::AudioDestinationNode destination(nullptr, 2);
    std::vector<std::unique_ptr<kst::core::SelectableAudioSourceNode>> nodes;
    for (const auto& outport : sources) {
        nodes.push_back(std::make_unique<kst::core::SelectableAudioSourceNode>(nullptr, 2, 0));
        nodes.back()->setAudioOutport(outport.get());
        destination.insertSource(destination.getSourceCount(), nodes.back().get());
    }
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    for (auto _ : state) {
        destination.processf(&context);
        benchmark::DoNotOptimize(destination.getOutputBuffer()->getSamples()[0]);
    }
}

/// The yardstick: the first buffer copied, the others added, sample by sample (a constant read as one frame).
void plainLoop(benchmark::State& state)
{
    const auto sources = outports(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        for (std::size_t s = 0; s < sources.size(); ++s) {
            const engine::AudioBuffer& buffer = *sources[s]->getBuffer();
            const float* in = buffer.getSamples();
            const std::size_t stride = buffer.isConstant() ? 0 : 2;
            for (std::size_t f = 0; f < FRAMES; ++f) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const float value = in[f * stride + c];
                    out[2 * f + c] = s == 0 ? value : out[2 * f + c] + value;
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(sumDestination)->ArgNames({"sources", "constant"})->Args({8, 0})->Args({2, 1});
BENCHMARK(plainLoop)->ArgNames({"sources", "constant"})->Args({8, 0})->Args({2, 1});

} // namespace
