// The metronome's block beside a plain loop that copies the same click table samples, times the gain, into both
// channels: 1,024 stereo frames with a click every 128 frames at 44.1 kHz. Goal: within 2× of the loop.
#include "engine/transport/MetronomeProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/TransportTick.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::MetronomeProcessor;

constexpr std::uint32_t FRAMES = 1024;
constexpr std::uint32_t CLICK_SPACING = 128;

std::unique_ptr<MetronomeProcessor> newProcessor()
{
    engine::ProcessorPortLayout layout;
    layout.outportCodes = {1};
    return std::unique_ptr<MetronomeProcessor>(static_cast<MetronomeProcessor*>(
        engine::ProcessorCreatorSingleton<MetronomeProcessor>::instance().create(layout)));
}

/// A beat every CLICK_SPACING frames of the block.
std::vector<engine::TransportTick> ticks()
{
    std::vector<engine::TransportTick> made(FRAMES / CLICK_SPACING);
    for (std::size_t k = 0; k < made.size(); ++k) {
        made[k].beat = 1;
        made[k].sampleOffset = static_cast<std::int64_t>(k * CLICK_SPACING) << 32;
    }
    return made;
}

void metronomeBlock(benchmark::State& state)
{
    const engine::tests::TestEngine engine(FRAMES, 44100.0);
    const std::unique_ptr<MetronomeProcessor> processor = newProcessor();
    processor->setValues(true, false, -12.0, 0);
    const std::vector<engine::TransportTick> grid = ticks();
    engine::Context context;
    context.sampleRate = 44100.0;
    context.blockFrames = FRAMES;
    context.playing = true;
    context.ticks = grid.data();
    context.tickCount = static_cast<std::int32_t>(grid.size());
    const auto* output = static_cast<engine::AudioOutport*>(processor->getOutport(0));
    for (auto _ : state) {
        processor->processf(&context);
        benchmark::DoNotOptimize(output->getBuffer()->getSamples()[0]);
        benchmark::ClobberMemory();
    }
}

/// The yardstick: the same table samples with the same gain into both channels, a click every CLICK_SPACING
/// frames, each cut by the next.
void plainLoop(benchmark::State& state)
{
    const engine::tests::TestEngine engine(FRAMES, 44100.0);
    const std::unique_ptr<MetronomeProcessor> processor = newProcessor();
    std::uint32_t count = 0;
    const float* table = processor->getTable(MetronomeProcessor::BEAT, count);
    const float gain = processor->getLevelGain();
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            const float value = table[frame % CLICK_SPACING] * gain;
            out[2 * frame] = value;
            out[2 * frame + 1] = value;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(metronomeBlock);
BENCHMARK(plainLoop);

} // namespace
