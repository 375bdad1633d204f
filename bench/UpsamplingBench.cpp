// The upsampling processor's process function against the same frame doubling as a plain loop at -O3, for
// mono, stereo and eight channels and output blocks of 64, 256 and 1,024 frames; the goal is the processor at
// or below the loop's time.
#include "engine/graph/Context.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/UpsamplingProcessor.h"

#include "engine/graph/tests/TestEngine.h"

#include "bench/UpsamplingBenchScalar.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using namespace engine;

// Eight channels, the widest shape measured here, take the last branch and give 3, as does every
// count other than 1, 2 and 4.
std::int32_t codeOf(std::uint32_t channels)
{
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

// The fixed seed gives both benchmarks the same samples for the same shape. The whole capacity is
// written, with the stride set to the channel count so that every channel has its own samples.
void fill(AudioBuffer& buffer)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    const auto channels = static_cast<std::size_t>(buffer.getChannelCount());
    for (std::size_t k = 0; k < static_cast<std::size_t>(buffer.getCapacity()) * channels; ++k) {
        buffer.getSamples()[k] = distribution(random);
    }
    buffer.setStride(buffer.getChannelCount());
}

void upsampler(benchmark::State& state)
{
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    // The input side runs at half the output block: for 256 output frames the engine and the
    // source have 128, while the context's blockFrames below is the full 256.
    const tests::TestEngine engine(static_cast<std::int32_t>(frames / 2));
    AudioOutport source(frames / 2, channels);
    fill(*source.getBuffer());
    std::unique_ptr<Processor> processor(ProcessorCreatorSingleton<UpsamplingProcessor>::instance().create(
        {1, {codeOf(channels)}, {codeOf(channels)}}));
    processor->connectInport(0, &source);
    // Chosen once, after the source is connected and before the loop, so that the timing covers
    // the process call and not the selection.
    const ProcessableAndProcessFunc process = processor->chooseProcessFunc(nullptr);
    Context context;
    context.blockFrames = frames;
    for (auto _ : state) {
        process(&context);
        benchmark::ClobberMemory();
    }
}

void plainLoop(benchmark::State& state)
{
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    AudioOutport source(frames / 2, channels);
    AudioOutport target(frames, channels);
    fill(*source.getBuffer());
    for (auto _ : state) {
        // The count passed is that of input frames: 64 output frames of eight channels read 32
        // frames, 256 samples, and fill 512.
        bench::repeatFrames(source.getBuffer()->getSamples(), target.getBuffer()->getSamples(), frames / 2,
                            channels);
        benchmark::ClobberMemory();
    }
}

// Channels come first and output frames second, the order in which both benchmarks read range(0)
// and range(1). Sharing the list gives each upsampler case a plain loop case of the same shape.
// Frame counts must stay even, since both halve them for the source.
void shapes(benchmark::internal::Benchmark* benchmark)
{
    for (const int channels : {1, 2, 8}) {
        for (const int frames : {64, 256, 1024}) {
            benchmark->Args({channels, frames});
        }
    }
}

BENCHMARK(upsampler)->Apply(shapes);
BENCHMARK(plainLoop)->Apply(shapes);

} // namespace
