// The track sequencer's block: 1,024 frames with a grid tick every 16 (64 ticks, every fourth on a beat, where the
// playing clip's timing is checked) and a follow-action countdown running through every frame, beside the
// yardstick: a plain loop making the same launch-point tests per tick and the same per-frame test and subtraction.
// Goal: the sequencer within 2× of the yardstick.
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/graph/LaunchPoint.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using kst::sequencer_test::TrackSequencerRig;

constexpr std::uint32_t FRAMES = 1024;
constexpr std::int32_t TICKS = 64;
constexpr std::int64_t INCREMENT = std::int64_t{1} << 18;

/// A playing block whose grid ticks every 16 frames; positions move on by INCREMENT a frame.
struct DenseBlock {
    DenseBlock()
    {
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            beats[frame] = static_cast<std::int64_t>(frame) * INCREMENT;
            increments[frame] = INCREMENT;
            tempo[frame] = 120.0;
        }
        for (std::int32_t index = 0; index < TICKS; ++index) {
            engine::TransportTick& tick = ticks[index];
            tick.beatTime = engine::BeatTime::fromRaw(beats[index * 16]);
            tick.measure = index / 16;
            tick.beat = static_cast<std::int16_t>(index / 4 % 4);
            tick.tick = static_cast<std::int16_t>(index % 4);
            tick.sampleOffset = static_cast<std::int64_t>(index * 16) << 32;
        }
        context.sampleRate = 32768.0;
        context.blockFrames = FRAMES;
        context.playing = true;
        context.beatTables[0] = reinterpret_cast<const engine::BeatTime*>(beats.data());
        context.mContinuousBeatTimePerSample = beats.data();
        context.mBeatIncrementPerSample = increments.data();
        context.tempo = tempo.data();
        context.ticks = ticks.data();
        context.tickCount = TICKS;
        context.timeSignature = &engine::TimeSignature::getDefault();
    }

    std::vector<std::int64_t> beats = std::vector<std::int64_t>(FRAMES + 1);
    std::vector<std::int64_t> increments = std::vector<std::int64_t>(FRAMES);
    std::vector<double> tempo = std::vector<double>(FRAMES);
    std::vector<engine::TransportTick> ticks = std::vector<engine::TransportTick>(TICKS);
    engine::Context context;
};

void trackSequencerBlock(benchmark::State& state)
{
    TrackSequencerRig rig;
    kst::sequencer_test::ClipSetup setup;
    setup.audio = false;
    setup.quantization = "off";
    setup.followActionDelay = 1.0e6;   // a countdown that runs through every block and never fires
    rig.clip("a", setup);
    rig.transport.start();
    rig.sequencer.requestLaunchClip(rig.node("a"));
    rig.run(FRAMES);
    const DenseBlock block;
    for (auto _ : state) {
        rig.sequencer.processf(&block.context);
        benchmark::DoNotOptimize(rig.sequencer.getEvents().getCount());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(trackSequencerBlock);

void yardstickBlock(benchmark::State& state)
{
    const DenseBlock block;
    std::int64_t remaining = std::int64_t{1} << 60;
    std::int64_t fired = 0;
    std::int64_t launchPoints = 0;
    for (auto _ : state) {
        std::int32_t from = 0;
        for (std::int32_t index = 0; index <= TICKS; ++index) {
            const std::int32_t to = index < TICKS ? static_cast<std::int32_t>(
                                                        (block.ticks[index].sampleOffset + 0xFFFFFFFFLL) >> 32)
                                                  : static_cast<std::int32_t>(FRAMES);
            for (std::int32_t frame = from; frame < to; ++frame) {
                fired += remaining <= 0 ? 1 : 0;
                remaining -= block.increments[frame];
            }
            from = to;
            if (index < TICKS) {
                launchPoints += engine::isLaunchPoint(block.ticks[index], engine::LaunchQuantization::BAR,
                                                      engine::LaunchQuantization::BAR)
                                    ? 1
                                    : 0;
                launchPoints += block.ticks[index].tick == 0 ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(fired);
        benchmark::DoNotOptimize(launchPoints);
        benchmark::DoNotOptimize(remaining);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(yardstickBlock);

} // namespace
