// The note lane chain's block beside the bare job, in the same run: the mix of four lanes' 1,024 stereo frames
// beside a plain loop adding the four buffers (goal ≤ 1.5×), and processLanes with two audio voices crossfading on
// one pair and no events beside calling the same two lanes' block steps and the mix directly (goal ≤ 1.3×). The
// voices play audio clips without segments: the lanes' gain stage is their work, the players' rendering, the same
// on both sides, is left out.
#include "engine/sequencer/NoteLaneSequencerChain.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "bench/BenchNoise.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::AudioNoteLane;
using kst::core::NoteLaneSequencerChain;

constexpr std::uint32_t FRAMES = 1024;
constexpr std::int64_t INCREMENT = 178956; // 120 bpm at 48 kHz, 32.32 beats per sample
constexpr std::int64_t LONG_CROSSFADE = std::int64_t{1} << 50;

/// A playing transport's block at a constant tempo, its tables as the transport node fills them.
struct PlayingBlock {
    PlayingBlock()
    {
        for (std::uint32_t i = 0; i <= FRAMES; ++i) {
            beats[i] = engine::BeatTime::fromRaw(i * INCREMENT);
        }
        tempo.assign(FRAMES, 120.0);
        increments.assign(FRAMES, INCREMENT);
        context.sampleRate = 48000.0;
        context.blockFrames = FRAMES;
        context.beatTableFrames = FRAMES;
        context.beatTables[0] = context.beatTables[1] = beats;
        context.tempo = tempo.data();
        context.playing = true;
        context.mBeatIncrementPerSample = increments.data();
        context.mBeatIncrementSum = FRAMES * INCREMENT;
    }

    engine::Context context;
    engine::BeatTime beats[FRAMES + 1];
    std::vector<double> tempo;
    std::vector<std::int64_t> increments;
};

/// An audio clip's node whose content has no events.
std::unique_ptr<kst::core::ClipEventNode> audioClip()
{
    auto* content = new kst::core::AudioNoteClipContentTimelineNode(
        nullptr, nullptr, false, 0.0, 0, kst::core::PlaybackEventList::fromBytes({}, {}), nullptr, {});
    return std::make_unique<kst::core::AudioNoteClipEventNode>(nullptr, engine::BeatTime{}, engine::BeatTime{},
                                                               kst::core::ClipLaunchSettings{}, content,
                                                               kst::core::ClipFadeRecords{}, 0.0);
}

/// Stereo noise, per sample.
void fillNoise(engine::AudioOutport& port, std::uint32_t seed)
{
    const std::vector<float> values = bench::noise(2 * FRAMES, seed);
    std::copy(values.begin(), values.end(), port.getBuffer()->getSamples());
    port.getBuffer()->setStride(2);
}

void chainMix(benchmark::State& state)
{
    std::array<engine::AudioOutport, 5> ports{{{FRAMES, 2}, {FRAMES, 2}, {FRAMES, 2}, {FRAMES, 2}, {FRAMES, 2}}};
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        fillNoise(ports[lane], lane + 1);
    }
    const std::array<const engine::AudioBuffer*, 4> lanes = {ports[0].getBuffer(), ports[1].getBuffer(),
                                                             ports[2].getBuffer(), ports[3].getBuffer()};
    for (auto _ : state) {
        NoteLaneSequencerChain::mixLanes(*ports[4].getBuffer(), lanes, FRAMES);
        benchmark::DoNotOptimize(ports[4].getBuffer()->getSamples());
        benchmark::ClobberMemory();
    }
}

/// The yardstick: free to use the processor's AVX2, as the audio buffers' kernels are.
[[gnu::target("avx2,fma")]] void addFour(const float* __restrict a, const float* __restrict b,
                                         const float* __restrict c, const float* __restrict d,
                                         float* __restrict out) noexcept
{
    for (std::uint32_t i = 0; i < 2 * FRAMES; ++i) {
        out[i] = a[i] + b[i] + c[i] + d[i];
    }
}

void plainMix(benchmark::State& state)
{
    std::vector<float> lanes[4];
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        lanes[lane] = bench::noise(2 * FRAMES, lane + 1);
    }
    std::vector<float> output(2 * FRAMES);
    for (auto _ : state) {
        addFour(lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}

/// A launch on pair 0 of the clip with the crossfade, at the block's start.
engine::ClipEvent launch(kst::core::ClipEventNode& clip, std::int64_t crossfade)
{
    engine::ClipEvent event{};
    event.target = &clip;
    event.kind = engine::ClipEvent::LAUNCH_CLIP;
    event.crossfadeLength = engine::BeatTime::fromRaw(crossfade);
    event.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
    return event;
}

void chainBlock(benchmark::State& state)
{
    PlayingBlock block;
    auto first = audioClip();
    auto second = audioClip();
    auto chain = std::make_unique<NoteLaneSequencerChain>(FRAMES);
    engine::EventOutport input(std::make_unique<engine::EventBuffer<engine::ClipEvent>>(4));
    chain->connectInport(0, &input);
    auto& events = *input.getEvents<engine::ClipEvent>();
    events.add(launch(*first, 0));
    chain->processLanes(block.context);
    events.clear();
    events.add(launch(*second, LONG_CROSSFADE));
    chain->processLanes(block.context);
    events.clear();
    if (chain->getLane(0, 0).getEvents() == nullptr || chain->getLane(0, 1).getEvents() == nullptr) {
        state.SkipWithError("the two voices do not play");
        return;
    }
    for (auto _ : state) {
        chain->processLanes(block.context);
        benchmark::DoNotOptimize(static_cast<engine::AudioOutport*>(chain->getOutport(0))->getBuffer()->getSamples());
    }
}

void directLanes(benchmark::State& state)
{
    PlayingBlock block;
    auto first = audioClip();
    auto second = audioClip();
    std::array<std::unique_ptr<AudioNoteLane>, 2> lanes = {std::make_unique<AudioNoteLane>(FRAMES),
                                                          std::make_unique<AudioNoteLane>(FRAMES)};
    const kst::core::ClipEventNode* clips[2] = {first.get(), second.get()};
    for (std::uint32_t index = 0; index < 2; ++index) {
        lanes[index]->loadClip(dynamic_cast<const kst::core::NoteClipContentTimelineNode*>(clips[index]->getContentNode()),
                               false, {});
        lanes[index]->locate(block.context, 0, 0, 0, 0);
    }
    const float slope = static_cast<float>(4294967296.0 / static_cast<double>(LONG_CROSSFADE));
    lanes[0]->getCrossfade() = {1.0f, -slope};
    lanes[1]->getCrossfade() = {0.0f, slope};
    engine::AudioOutport output(FRAMES, 2);
    engine::AudioOutport silent(FRAMES, 2);
    silent.getBuffer()->setConstant(0.0f);
    for (auto _ : state) {
        for (auto& lane : lanes) {
            lane->beginBlock(block.context, {});
            lane->processRange(block.context, 0, FRAMES);
            lane->flushPending(block.context);
        }
        NoteLaneSequencerChain::mixLanes(*output.getBuffer(),
                                         {lanes[0]->getAudioOutport().getBuffer(),
                                          lanes[1]->getAudioOutport().getBuffer(), silent.getBuffer(),
                                          silent.getBuffer()},
                                         FRAMES);
        benchmark::DoNotOptimize(output.getBuffer()->getSamples());
    }
}

} // namespace

BENCHMARK(chainMix);
BENCHMARK(plainMix);
BENCHMARK(chainBlock);
BENCHMARK(directLanes);
