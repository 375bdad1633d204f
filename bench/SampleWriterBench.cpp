// The audio thread's side of the sample writer: staging a stereo block and handing full stages to the writer
// thread, against the yardstick of two plain copies of the same samples (into a stage, then into a block).
#include "base/core/FixedBlockPool.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/recording/SampleBackgroundWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t CHANNELS = 2;
// The writer's tasks come from these, as in the engine.
const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);

struct BufferFree {
    void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
};

std::unique_ptr<engine::AudioBuffer, BufferFree> noiseBlock()
{
    std::unique_ptr<engine::AudioBuffer, BufferFree> buffer(engine::AudioBuffer::allocate(FRAMES, CHANNELS));
    buffer->setStride(CHANNELS);
    for (std::uint32_t sample = 0; sample < FRAMES * CHANNELS; ++sample) {
        buffer->getSamples()[sample] = static_cast<float>(sample % 97) / 97.0f - 0.5f;
    }
    return buffer;
}

class BenchWriter final : public kst::core::SampleBackgroundWriter {};

/// Argument 1: flushBuffer after every block, as an owner that ends a file does; 0: the writer's own flush each
/// 4096 frames, as in steady recording.
void BM_WriteAndFlush(benchmark::State& state)
{
    const auto input = noiseBlock();
    const bool flushEveryBlock = state.range(0) != 0;
    BenchWriter writer;
    writer.setFormat(CHANNELS, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 48000);
    writer.postOpenPath("/dev/null");
    for (auto _ : state) {
        writer.write(*input, 0, FRAMES);
        if (flushEveryBlock) {
            writer.flushBuffer();
        }
        benchmark::ClobberMemory();
    }
    writer.flushBuffer();
    writer.postClose();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FRAMES);
}
BENCHMARK(BM_WriteAndFlush)->Arg(0)->Arg(1);

void BM_TwoPlainCopies(benchmark::State& state)
{
    const auto input = noiseBlock();
    std::vector<float> stage(FRAMES * CHANNELS);
    std::vector<float> block(FRAMES * CHANNELS);
    for (auto _ : state) {
        std::memcpy(stage.data(), input->getSamples(), stage.size() * sizeof(float));
        benchmark::DoNotOptimize(stage.data());
        std::memcpy(block.data(), stage.data(), block.size() * sizeof(float));
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FRAMES);
}
BENCHMARK(BM_TwoPlainCopies);

} // namespace
