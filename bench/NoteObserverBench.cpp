// The note observer's block of 128 note events (note-ons, note-offs, timbre and pressure values over all keys)
// against a plain loop setting the same bits and floats of the same record from the same events, in the same run
// (goal: within 1.5×); and the same block when every event waits a block in the ring for the processing delay.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using engine::NoteEvent;
using kst::core::EngineSharedMemoryHelperNode;
using kst::core::NoteObserverAtomNode;

constexpr std::uint32_t FRAMES = 512;
constexpr std::int32_t EVENTS = 128;

/// The record's layout, as a plain reader or writer would declare it.
struct ObserverRecord {
    std::uint64_t sounding[2];
    std::uint64_t released[2];
    float velocity[128];
    float tuning[128];
    float timbre[128];
    float pressure[128];
};
static_assert(sizeof(ObserverRecord) == NoteObserverAtomNode::RECORD_SIZE);

struct ObserverRig {
    ObserverRig()
        : notes(engine::createEventBuffer(12, EVENTS)),
          helper(new EngineSharedMemoryHelperNode(nullptr)),
          observer(new NoteObserverAtomNode(nullptr, helper))
    {
        helper->setSlotAddress(&record);
        observer->connectInport(0, &notes);
        engine::Arguments on;
        on.addBool(true);
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
        context.blockFrames = FRAMES;
        auto& events = *notes.getEvents<NoteEvent>();
        static constexpr std::int32_t TYPES[] = {NoteEvent::NOTE_ON, NoteEvent::TIMBRE_EXPRESSION,
                                                 NoteEvent::PRESSURE_EXPRESSION, NoteEvent::NOTE_OFF};
        for (std::int32_t k = 0; k < EVENTS; ++k) {
            events.add(NoteEvent(k * 4 * 256, TYPES[k % 4], k % 16, (k * 37) % 128, 0.5f));
        }
    }

    engine::EventOutport notes;
    ObserverRecord record{};
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<NoteObserverAtomNode> observer;
    engine::Context context;
};

/// The observer's blocks, each event heard delay frames after its own.
void runBlocks(benchmark::State& state, std::int32_t delay)
{
    ObserverRig rig;
    rig.context.processingDelay = delay;
    for (auto _ : state) {
        rig.observer->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

void BM_NoteObserverBlock(benchmark::State& state)
{
    runBlocks(state, 0);
}

void BM_NoteObserverBlockDelayed(benchmark::State& state)
{
    runBlocks(state, static_cast<std::int32_t>(FRAMES));
}

/// The plain loop over one block's events, on a 64-byte boundary of its own as the node's loop is: where a loop
/// falls among the fetch windows moves its time by as much as half, whatever else the binary holds.
[[gnu::noinline, gnu::aligned(64)]] void plainBitsAndFloats(const engine::EventBuffer<NoteEvent>& events,
                                                            ObserverRecord& record)
{
    for (std::uint32_t index = 0; index < events.getCount(); ++index) {
        const NoteEvent& event = events[index];
        const auto key = static_cast<std::uint32_t>(event.key);
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        switch (event.eventType) {
        case NoteEvent::NOTE_ON:
            record.sounding[key >> 6] |= bit;
            record.released[key >> 6] &= ~bit;
            record.velocity[key] = event.value;
            record.tuning[key] = record.timbre[key] = record.pressure[key] = 0.0f;
            break;
        case NoteEvent::NOTE_OFF: record.sounding[key >> 6] &= ~bit; break;
        case NoteEvent::TIMBRE_EXPRESSION: record.timbre[key] = event.value; break;
        case NoteEvent::PRESSURE_EXPRESSION: record.pressure[key] = event.value; break;
        default: break;
        }
    }
}

void BM_PlainBitsAndFloats(benchmark::State& state)
{
    ObserverRig rig;
    const auto& events = *rig.notes.getEvents<NoteEvent>();
    for (auto _ : state) {
        plainBitsAndFloats(events, rig.record);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

BENCHMARK(BM_NoteObserverBlock);
BENCHMARK(BM_NoteObserverBlockDelayed);
BENCHMARK(BM_PlainBitsAndFloats);

} // namespace
