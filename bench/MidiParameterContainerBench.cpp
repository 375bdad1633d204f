// The MIDI parameter container's block step with 64 parameter events made in the block, in no order, and 64
// notes passing through, beside std::stable_sort and a copy of the same events: the parameter events sorted, then
// merged with the notes into one stream sorted again. Goal: within 2× of the yardstick.
#include "engine/track/MidiParameterContainerNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using engine::NoteEvent;
using NoteBuffer = engine::EventBuffer<NoteEvent>;

constexpr std::uint32_t FRAMES = 64;
constexpr int EVENTS = 64;

/// Parameter events at random samples of the block, in the order made.
std::vector<NoteEvent> parameterEvents()
{
    std::mt19937 random(7);
    std::vector<NoteEvent> events;
    for (int index = 0; index < EVENTS; ++index) {
        const auto sample = static_cast<std::int32_t>(random() % FRAMES);
        events.emplace_back(sample << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, 0xB0 | (index << 8));
    }
    return events;
}

/// Notes one per sample, in time order.
std::vector<NoteEvent> passingNotes()
{
    std::vector<NoteEvent> notes;
    for (int index = 0; index < EVENTS; ++index) {
        notes.emplace_back(index << 8, index % 2 == 0 ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF, 0, 60, 1.0f);
    }
    return notes;
}

void containerBlockStep(benchmark::State& state)
{
    const std::vector<NoteEvent> made = parameterEvents();
    engine::EventOutport input(std::make_unique<NoteBuffer>(EVENTS));
    for (const NoteEvent& note : passingNotes()) {
        input.getEvents<NoteEvent>()->add(note);
    }
    kst::core::MidiParameterContainerNode container(nullptr);
    container.connectInport(0, &input);
    engine::Context context;
    context.blockFrames = FRAMES;
    NoteBuffer& collector = *container.getCollector().getEvents<NoteEvent>();
    for (auto _ : state) {
        container.collectParameterEvents(context);
        for (const NoteEvent& event : made) {
            collector.add(event);
        }
        container.passEvents(context);
        benchmark::DoNotOptimize(container.getOutput()[0].time);
    }
}

/// The yardstick: the parameter events copied and stably sorted, then with the notes copied into one stream that
/// is stably sorted again.
void stableSortAndCopy(benchmark::State& state)
{
    const std::vector<NoteEvent> made = parameterEvents();
    const std::vector<NoteEvent> notes = passingNotes();
    std::vector<NoteEvent> collected;
    std::vector<NoteEvent> output;
    collected.reserve(EVENTS);
    output.reserve(2 * EVENTS);
    const auto earlier = [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; };
    for (auto _ : state) {
        collected.assign(made.begin(), made.end());
        std::stable_sort(collected.begin(), collected.end(), earlier);
        output.assign(notes.begin(), notes.end());
        output.insert(output.end(), collected.begin(), collected.end());
        std::stable_sort(output.begin(), output.end(), earlier);
        benchmark::DoNotOptimize(output[0].time);
    }
}

BENCHMARK(containerBlockStep);
BENCHMARK(stableSortAndCopy);

} // namespace
