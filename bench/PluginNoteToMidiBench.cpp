// One 256-frame chunk of a plug-in device in MPE mode: 15 sounding notes, each with a pitch ramp and a pressure
// ramp renewed every chunk, so that every chunk sends each member channel's bend and pressure (30 records) into
// the plug-in's note input queue. Yardstick: a plain loop that writes the same 30 records, taken from the
// converter's own output, into the same queue. Goal: within twice the yardstick. Ratios from bench/PairedRatio.h.
#include "engine/plugin/NoteToMidiConverter.h"

#include "bench/PairedRatio.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/QueueOnlyAudioContext.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using engine::NoteEvent;
using pluginhost::PluginMidiEvent;

constexpr std::int32_t FRAMES = 256;
constexpr std::int32_t NOTES = 15;

void mpeChunk(benchmark::State& state)
{
    static std::vector<std::uint8_t> area(pluginhost::PluginAudioBlock::SIZE);
    pluginhost::setPluginAudioArea(area.data(), 1);
    const base::core::SmartPtr<pluginhost::PluginIOState> ioState =
        new pluginhost::PluginIOState({}, {}, true, false, 0);
    pluginhost::test::QueueOnlyAudioContext target(FRAMES, *ioState);
    target.bindToAudioThread(0);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48'000.0;
    engine::NoteToMidiConverter::NoteEventBuffer notes(64);
    auto converter = std::make_unique<engine::NoteToMidiConverter>();
    converter->setTargetContext(&target);
    converter->setBlockContext(&context);
    converter->setNoteSource(&notes);
    converter->setMpeMode(true);

    // Two chunks of expressions, taken in turns, built before the timing: the notes start in the first chunk.
    std::vector<std::unique_ptr<engine::NoteToMidiConverter::NoteEventBuffer>> inputs;
    for (std::int32_t turn = 0; turn < 2; ++turn) {
        inputs.push_back(std::make_unique<engine::NoteToMidiConverter::NoteEventBuffer>(64));
        const float sign = turn == 0 ? 1.0f : -1.0f;
        for (std::int32_t note = 0; note < NOTES; ++note) {
            inputs.back()->add(NoteEvent(0, NoteEvent::TUNING_EXPRESSION, 0, 48 + note, sign * (0.5f + note * 0.1f),
                                         FRAMES));
            inputs.back()->add(NoteEvent(0, NoteEvent::PRESSURE_EXPRESSION, 0, 48 + note, turn == 0 ? 0.9f : 0.1f,
                                         FRAMES));
        }
    }
    for (std::int32_t note = 0; note < NOTES; ++note) {
        notes.add(NoteEvent(0, NoteEvent::NOTE_ON, 0, 48 + note, 0.8f));
    }
    converter->convert();
    std::int32_t chunkIndex = 0;
    const auto chunk = [&] {
        converter->setNoteSource(inputs[static_cast<std::size_t>(chunkIndex++ % 2)].get());
        *target.getNoteInputCount() = 0;
        converter->convert();
    };
    for (int warmUp = 0; warmUp < 4; ++warmUp) {
        chunk();
    }
    const std::vector<PluginMidiEvent> expected(target.getNoteInputEvents(),
                                                target.getNoteInputEvents() + *target.getNoteInputCount());
    const auto reference = [&] {
        std::int32_t& count = *target.getNoteInputCount();
        count = 0;
        PluginMidiEvent* records = target.getNoteInputEvents();
        for (const PluginMidiEvent& record : expected) {
            PluginMidiEvent& out = records[count++];
            std::memset(&out, 0, sizeof(out));
            out.kind = record.kind;
            out.sampleOffset = record.sampleOffset;
            out.beatTime = record.beatTime;
            out.data[0] = record.data[0];
            out.data[1] = record.data[1];
            out.data[2] = record.data[2];
        }
        benchmark::DoNotOptimize(records);
    };
    bench::measurePaired(state, 16, chunk, reference);
    state.counters["records"] = static_cast<double>(expected.size());
}

BENCHMARK(mpeChunk)->Name("MpeChunk_15Notes_PitchAndPressureRamps")->MinTime(1.0)->UseRealTime();

} // namespace
