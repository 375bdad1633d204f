// One note on dispatched through a note input, a late mapping and the post toward the front end, taken off the
// incoming queue again, against the bare cost inside it: a heap record enqueued on the same kind of queue and
// dequeued. Goal: dispatch within 2× of the bare queue, which the interleaved benchmark reports directly as
// "timesBareQueue".
#include "base/core/BoundedPointerQueue.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

/// An input with a note input that passes the note on, a late mapping that looks at it, and the incoming queue.
class DispatchRig {
public:
    DispatchRig() : mInput(mApi.createInput("Keys", 0))
    {
        auto noteInput = std::make_unique<engine::NoteInput>(0);
        noteInput->setFilters({{0xF0, 0x90}});
        noteInput->setConsumesEvents(false);
        mInput->getNoteInputs().push_back(std::move(noteInput));
        mInput->addMapping(mMapping, false);
    }
    ~DispatchRig() { mInput->removeMapping(mMapping, false); }

    /// One note on dispatched and taken off the incoming queue again; false when nothing was posted.
    bool step()
    {
        engine::MidiProvider::handleMidiMessage(*mInput, NOTE_ON, ++mTime);
        const bool posted = engine::MidiProvider::takeIncomingMidiEvent(mEvent);
        mEvent.reset();
        return posted;
    }

private:
    engine::MidiSystem::DummyMidiApi mApi;
    std::unique_ptr<engine::MidiSystem::MidiInput> mInput;
    PassingMapping mMapping;
    std::unique_ptr<engine::IncomingMidiEvent> mEvent;
    std::int64_t mTime = 0;
};

/// A heap record of the same kind through the same kind of queue; false when nothing was queued.
class BareRig {
public:
    bool step()
    {
        benchmark::DoNotOptimize(mQueue.tryPush(new engine::IncomingMidiEvent(
            engine::IncomingMidiEvent::SHORT_MESSAGE, 0, NOTE_ON, 0, nullptr, ++mTime)));
        void* taken = nullptr;
        if (!mQueue.tryPop(taken)) {
            return false;
        }
        delete static_cast<engine::IncomingMidiEvent*>(taken);
        return true;
    }

private:
    base::core::BoundedPointerQueue mQueue{static_cast<std::uint32_t>(engine::MidiProvider::INCOMING_QUEUE_RECORDS)};
    std::int64_t mTime = 0;
};

void dispatch(benchmark::State& state)
{
    DispatchRig rig;
    for (auto _ : state) {
        if (!rig.step()) {
            state.SkipWithError("nothing posted");
            break;
        }
    }
}

void bareQueue(benchmark::State& state)
{
    BareRig rig;
    for (auto _ : state) {
        if (!rig.step()) {
            state.SkipWithError("nothing queued");
            break;
        }
    }
}

/// Runs of both in each iteration, so that a loaded machine slows them alike; the counter is the time ratio.
void dispatchVersusBareQueue(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int RUN = 1000;
    DispatchRig dispatchRig;
    BareRig bareRig;
    Clock::duration ours{};
    Clock::duration bare{};
    for (auto _ : state) {
        bool stepped = true;
        const Clock::time_point start = Clock::now();
        for (int step = 0; step < RUN; ++step) {
            stepped = dispatchRig.step() && stepped;
        }
        const Clock::time_point middle = Clock::now();
        for (int step = 0; step < RUN; ++step) {
            stepped = bareRig.step() && stepped;
        }
        ours += middle - start;
        bare += Clock::now() - middle;
        if (!stepped) {
            state.SkipWithError("nothing posted or queued");
            break;
        }
    }
    state.counters["timesBareQueue"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(bare).count();
}

} // namespace

BENCHMARK(dispatch);
BENCHMARK(bareQueue);
BENCHMARK(dispatchVersusBareQueue);
