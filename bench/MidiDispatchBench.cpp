// One note on dispatched through a note input, a late mapping and the post toward the front end, taken off the
// incoming queue again, against the bare cost inside it: a heap record enqueued on the same kind of queue and
// dequeued. Goal: dispatch within 2× of the bare queue.
#include "base/core/BoundedPointerQueue.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr std::int32_t NOTE_ON = 0x643C90;

/// Looks at the message as a direct mapping's matcher would, and leaves it to the front end.
class PassingMapping final : public engine::MidiEventProcessor {
public:
    bool processMidiEvent(const engine::midi::MidiEvent& event, bool, std::int64_t) override
    {
        benchmark::DoNotOptimize(event.message);
        return false;
    }
    bool shouldApplyEvenIfUsedAsNoteInput() const override { return true; }
};

void dispatch(benchmark::State& state)
{
    engine::MidiSystem::DummyMidiApi api;
    const auto input = api.createInput("Keys", 0);
    auto noteInput = std::make_unique<engine::NoteInput>(0);
    noteInput->setFilters({{0xF0, 0x90}});
    noteInput->setConsumesEvents(false);
    input->getNoteInputs().push_back(std::move(noteInput));
    PassingMapping mapping;
    input->addMapping(mapping, false);
    std::unique_ptr<engine::IncomingMidiEvent> event;
    std::int64_t time = 0;
    for (auto _ : state) {
        engine::MidiProvider::handleMidiMessage(*input, NOTE_ON, ++time);
        if (!engine::MidiProvider::takeIncomingMidiEvent(event)) {
            state.SkipWithError("nothing posted");
            break;
        }
        event.reset();
    }
    input->removeMapping(mapping, false);
}

void bareQueue(benchmark::State& state)
{
    base::core::BoundedPointerQueue queue(static_cast<std::uint32_t>(engine::MidiProvider::INCOMING_QUEUE_RECORDS));
    std::int64_t time = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.tryPush(new engine::IncomingMidiEvent(
            engine::IncomingMidiEvent::SHORT_MESSAGE, 0, NOTE_ON, 0, nullptr, ++time)));
        void* taken = nullptr;
        if (!queue.tryPop(taken)) {
            state.SkipWithError("nothing queued");
            break;
        }
        delete static_cast<engine::IncomingMidiEvent*>(taken);
    }
}

} // namespace

BENCHMARK(dispatch);
BENCHMARK(bareQueue);
