// The audio thread's side of the sample writer: staging a stereo block and handing full stages to the writer
// thread, against the yardstick of two plain copies of the same samples (into a stage, then into a block). The
// writer thread takes every task and gives its blocks back, but writes no file: its disk is not the audio
// thread's cost. "underrun" is 1 when a flush found the pool empty, which would measure the cheaper silent path.
#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/recording/SampleBackgroundWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

/// Opens, writes and closes nothing.
class DiscardingWriter final : public kst::core::SampleBackgroundWriter {
public:
    // Its tasks must run with these hooks, not the base's.
    ~DiscardingWriter() override { drain(); }

    void drain()
    {
        base::core::Semaphore done;
        postBarrier(done);
        done.wait();
    }

protected:
    void openFile(engine::WaveSampleFile&, const base::core::String&) override {}
    void writeData(const float*, const float*, std::uint32_t) override {}
    void closeFile(engine::WaveSampleFile&) override {}
};

/// Argument 1: flushBuffer after every block, as an owner that ends a file does; 0: the writer's own flush each
/// 4096 frames, as in steady recording. The loop runs far faster than real time, so it waits, untimed, for the
/// writer thread every 256 flushes: the writer keeps up with the audio thread's real pace, here it need not,
/// and on a single core it gets the processor only then.
void BM_WriteAndFlush(benchmark::State& state)
{
    const auto input = noiseBlock();
    const bool flushEveryBlock = state.range(0) != 0;
    const std::int64_t blocksPerDrain = 256 * (flushEveryBlock ? 1 : kst::core::WriterThread::BLOCK_FRAMES / FRAMES);
    std::int64_t blocks = 0;
    DiscardingWriter writer;
    writer.setFormat(CHANNELS, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 48000);
    writer.postOpenPath("unused.wav");
    engine::MediaQueueStatistics& statistics = engine::MediaQueue::getInstance().getStatistics();
    // The media queue thread, which lowers the countdown, does not run here.
    static std::int64_t periodMs = std::int64_t{1} << 40; // past any start the clock gave it
    while (statistics.getWriteOverrunCountdown() > 0) {
        statistics.update(periodMs += 1000);
    }
    for (auto _ : state) {
        writer.write(*input, 0, FRAMES);
        if (flushEveryBlock) {
            writer.flushBuffer();
        }
        benchmark::ClobberMemory();
        if (++blocks == blocksPerDrain) {
            blocks = 0;
            state.PauseTiming();
            writer.drain();
            state.ResumeTiming();
        }
    }
    writer.flushBuffer();
    writer.postClose();
    state.counters["underrun"] = statistics.getWriteOverrunCountdown() > 0 ? 1 : 0;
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
