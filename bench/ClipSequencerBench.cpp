// The clip sequencer's block: 1,024 frames in which two looped audio clips, one on each lane, each pass a crossfade
// start and a loop end (a loop of 1,024 frames, so that every block is alike), beside the yardstick: a plain loop
// finding the same four samples by a linear scan of the song position and writing the same four records.
// Goal: the sequencer at least as fast as the yardstick.
#include "engine/sequencer/tests/ClipSequencerRig.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using kst::sequencer_test::ClipSequencerRig;
using kst::sequencer_test::ClipSetup;

constexpr std::uint32_t FRAMES = 1024;
constexpr std::int64_t INCREMENT = std::int64_t{1} << 18;
/// A loop of one block: a sixteenth of a beat.
constexpr double LOOP_BEATS = 1.0 / 16.0;

/// A playing block without ticks; positions move on by INCREMENT a frame.
struct PlayingBlock {
    PlayingBlock()
    {
        for (std::uint32_t frame = 0; frame <= FRAMES; ++frame) {
            beats[frame] = static_cast<std::int64_t>(frame) * INCREMENT;
        }
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            increments[frame] = INCREMENT;
            tempo[frame] = 120.0;
        }
        context.sampleRate = 32768.0;
        context.blockFrames = FRAMES;
        context.playing = true;
        context.beatTables[0] = reinterpret_cast<const engine::BeatTime*>(beats.data());
        context.beatTables[1] = reinterpret_cast<const engine::BeatTime*>(beats.data());
        context.beatTableFrames = FRAMES;
        context.mBeatIncrementSum = beats[FRAMES];
        context.mContinuousBeatTimePerSample = beats.data();
        context.mBeatIncrementPerSample = increments.data();
        context.tempo = tempo.data();
        context.timeSignature = &engine::TimeSignature::getDefault();
    }

    std::vector<std::int64_t> beats = std::vector<std::int64_t>(FRAMES + 1);
    std::vector<std::int64_t> increments = std::vector<std::int64_t>(FRAMES);
    std::vector<double> tempo = std::vector<double>(FRAMES);
    engine::Context context;
};

/// Two looped audio clips, b on lane 1 a quarter of the loop after a, each crossfading into its loop start.
/// False unless the block holds two crossfade passes and two loop ends.
bool prepare(ClipSequencerRig& rig, const PlayingBlock& block)
{
    ClipSetup setup;
    setup.loopLength = LOOP_BEATS;
    setup.loopFadeTime = LOOP_BEATS / 4.0;
    rig.launcherClip("a", setup);
    rig.launcherClip("b", setup);
    rig.transport.start();
    // Every block, a crossfades from frame 256 and loops at 512, b from 512 and at 768. A last block without
    // input empties the inport.
    rig.runUntil(2 * FRAMES, {{FRAMES / 2, engine::ClipEvent::LAUNCH_CLIP, "a"},
                              {3 * FRAMES / 4, engine::ClipEvent::LAUNCH_CLIP, "b"}});
    rig.sequencer->processf(&block.context);
    return rig.sequencer->getOutput().getCount() == 4;
}

void clipSequencerBlock(benchmark::State& state)
{
    ClipSequencerRig rig;
    const PlayingBlock block;
    if (!prepare(rig, block)) {
        state.SkipWithError("the block should hold two crossfade passes and two loop ends");
        return;
    }
    for (auto _ : state) {
        rig.sequencer->processf(&block.context);
        benchmark::DoNotOptimize(rig.sequencer->getOutput().getCount());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(clipSequencerBlock);

void yardstickBlock(benchmark::State& state)
{
    const PlayingBlock block;
    std::array<engine::ClipEvent, 4> records{};
    std::array<std::int64_t, 4> targets{};
    {
        ClipSequencerRig rig;
        if (!prepare(rig, block)) {
            state.SkipWithError("the block should hold two crossfade passes and two loop ends");
            return;
        }
        // The song positions of the samples the sequencer found.
        for (std::size_t index = 0; index < targets.size(); ++index) {
            records[index] = rig.sequencer->getOutput()[static_cast<std::uint32_t>(index)];
            targets[index] = block.beats[static_cast<std::size_t>(records[index].time >> 8)];
        }
    }
    for (auto _ : state) {
        for (std::size_t index = 0; index < targets.size(); ++index) {
            std::uint32_t frame = 0;
            while (frame < FRAMES && block.beats[frame] < targets[index]) {
                ++frame;
            }
            records[index].time = static_cast<std::int32_t>(frame << 8);
            records[index].beatTime = engine::BeatTime::fromRaw(block.beats[frame]);
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(yardstickBlock);

} // namespace
