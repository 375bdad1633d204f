// The note lane's two hot paths beside plain loops doing the bare job, in the same run: the gain stage with a fade,
// a crossfade and a gain ramp over 1,024 stereo frames (through the gain delay) beside a loop multiplying both
// channels by a precomputed factor array (goal ≤ 3×), and a range of 1,024 frames crossing 64 note events (each
// found by its sample, then sent) beside a loop appending the same 64 events at precomputed samples (goal ≤ 2×).
#include "engine/sequencer/AudioNoteLane.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/graph/Context.h"
#include "engine/graph/NoteEvent.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kst::core::AudioNoteLane;
using kst::core::PlaybackEvent;

constexpr std::uint32_t FRAMES = 1024;
constexpr std::int64_t INCREMENT = 178956;   // 120 bpm at 48 kHz, 32.32 beats per sample

/// A playing transport's block at a constant tempo, its tables filled as the transport node fills them.
class Block {
public:
    Block()
    {
        for (std::uint32_t i = 0; i <= FRAMES; ++i) {
            mBeats[i] = engine::BeatTime::fromRaw(i * INCREMENT);
        }
        mTempo.assign(FRAMES, 120.0);
        mIncrements.assign(FRAMES, INCREMENT);
        context.sampleRate = 48000.0;
        context.blockFrames = FRAMES;
        context.beatTableFrames = FRAMES;
        context.beatTables[0] = context.beatTables[1] = mBeats;
        context.tempo = mTempo.data();
        context.playing = true;
        context.mBeatIncrementPerSample = mIncrements.data();
        context.mBeatIncrementSum = FRAMES * INCREMENT;
    }

    engine::Context context;

private:
    engine::BeatTime mBeats[FRAMES + 1];
    std::vector<double> mTempo;
    std::vector<std::int64_t> mIncrements;
};

std::unique_ptr<kst::core::InstrumentNoteClipContentTimelineNode> contentOf(const std::vector<PlaybackEvent>& events)
{
    std::vector<std::uint8_t> bytes(events.size() * PlaybackEvent::SIZE);
    if (!events.empty()) {
        std::memcpy(bytes.data(), events.data(), bytes.size());
    }
    return std::make_unique<kst::core::InstrumentNoteClipContentTimelineNode>(
        nullptr, nullptr, false, 0.0, 0, kst::core::PlaybackEventList::fromBytes(bytes, {}), nullptr);
}

void gainStage(benchmark::State& state)
{
    const Block block;
    auto content = contentOf({});
    AudioNoteLane lane(FRAMES);
    std::unique_ptr<engine::SampleDelay> line = AudioNoteLane::makeGainDelay(100);
    lane.setDelay(100, line);
    // An audio clip whose players are silent: the range is the buffer's clearing and the gain stage.
    lane.loadClip(content.get(), false, {});
    lane.locate(block.context, 0, 0, 0, 0);
    for (auto _ : state) {
        lane.getGain() = {0.8f, -1.0f};
        lane.getFade() = {0.0f, 20.0f};
        lane.getCrossfade() = {0.3f, 10.0f};
        lane.processRange(block.context, 0, FRAMES);
        benchmark::DoNotOptimize(lane.getAudioOutport().getBuffer()->getSamples());
    }
}

void gainYardstick(benchmark::State& state)
{
    std::vector<float> factors(FRAMES);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        factors[i] = 0.5f + static_cast<float>(i) / FRAMES;
    }
    // From a source into the output, not in place: frames multiplied again on every pass would sink into
    // subnormals (or grow to infinity), and the loop would time those.
    const std::vector<float> source(2 * FRAMES, 0.25f);
    std::vector<float> frames(2 * FRAMES);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            frames[2 * i] = source[2 * i] * factors[i];
            frames[2 * i + 1] = source[2 * i + 1] * factors[i];
        }
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
}

constexpr std::uint32_t EVENTS = 64;
/// The note clip's length in blocks: the lane plays on through it and is relocated to its start once per pass,
/// so that the relocation, which the yardstick has no part of, stays out of the time per block.
constexpr std::uint32_t BLOCKS = 64;

/// Block after block the same 64 alternate note-ons and note-offs at the same samples of the block.
std::vector<PlaybackEvent> crossingEvents(std::uint32_t blocks)
{
    std::vector<PlaybackEvent> events;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        for (std::uint32_t index = 0; index < EVENTS; ++index) {
            PlaybackEvent event{};
            event.time = static_cast<std::int64_t>(block * FRAMES + index * (FRAMES / EVENTS) + 3) * INCREMENT;
            event.kind = index % 2 == 0 ? 1 : 2;
            event.key = static_cast<std::uint8_t>(index / 2);
            event.value = 0.5f;
            events.push_back(event);
        }
    }
    return events;
}

void noteRange(benchmark::State& state)
{
    const Block block;
    auto content = contentOf(crossingEvents(BLOCKS));
    AudioNoteLane lane(FRAMES);
    lane.loadClip(content.get(), true, {});
    std::uint32_t played = BLOCKS;
    for (auto _ : state) {
        if (played == BLOCKS) {
            lane.beginBlock(block.context, {});
            lane.locate(block.context, 0, 0, 0, 0);
            played = 0;
        }
        lane.beginBlock(block.context, {});
        lane.processRange(block.context, 0, FRAMES);
        ++played;
        benchmark::DoNotOptimize(lane.getNoteOutport().getBuffer()->getCount());
    }
    state.counters["events"] = lane.getNoteOutport().getBuffer()->getCount();
}

void noteYardstick(benchmark::State& state)
{
    const std::vector<PlaybackEvent> events = crossingEvents(1);
    std::vector<std::int32_t> samples;
    for (const PlaybackEvent& event : events) {
        samples.push_back(static_cast<std::int32_t>((event.time + INCREMENT - 1) / INCREMENT));
    }
    engine::EventBuffer<engine::NoteEvent> buffer(AudioNoteLane::NOTE_CAPACITY);
    for (auto _ : state) {
        buffer.clear();
        for (std::uint32_t index = 0; index < EVENTS; ++index) {
            const PlaybackEvent& event = events[index];
            buffer.add(engine::NoteEvent(samples[index] << 8, event.kind - 1, event.channel, event.key, event.value));
        }
        benchmark::DoNotOptimize(buffer.getCount());
    }
}

BENCHMARK(gainStage);
BENCHMARK(gainYardstick);
BENCHMARK(noteRange);
BENCHMARK(noteYardstick);

} // namespace
