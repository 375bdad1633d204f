// The document thread stores "event_value" on an int event atom, every value again included, and now and then
// makes the processors of it and of the repeater, the counter and the gate detector anew, through the node
// manager, while an audio thread runs their eight voices (TSan). Every voice of the int event ends with the last
// value stored; the atoms then go with their nodes, freed once.
#include "engine/atoms/EventAtomProcessors.h"
#include "engine/atoms/EventAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

// Runs a graph edit thread against an audio thread to show that values and processor lists can
// change while voices play. The main thread builds four feeds, four atoms and their nodes, then
// stores values and sends fresh processors as messages. The audio thread takes up published
// batches, wires up lists it has not seen and runs the voices. The two threads share only atomics,
// the node manager and the atoms. The final checks wait for the join, after which the main thread
// reads the results alone.
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t ATOMS = 4;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
// Port codes: they pick the record type of an event buffer and the kinds of a processor's inports
// and outports.
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t INTS = 13;
constexpr std::int32_t BOOL_VALUES = 26;

TEST(EventAtomsConcurrencyTest, EventValuesAndRebuildsWhileEightVoicesRun)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    test::VoicesDeviceModule module(VOICES);

    engine::EventOutport ticks(engine::createEventBuffer(EVENTS, 8));
    for (std::int32_t k = 0; k < 4; ++k) {
        ticks.getBuffer()->appendRecord();
        // Times count 1/256 frame, so the four records fall on frames 0, 16, 32 and 48 of the
        // block.
        ticks.getBuffer()->setTime(static_cast<std::uint32_t>(k), k * 16 * 256);
    }
    engine::EventOutport ints(engine::createEventBuffer(INTS, 8));
    ints.getEvents<engine::IntEvent>()->add({0, 3});
    ints.getEvents<engine::IntEvent>()->add({32 * 256, 9});
    engine::AudioOutport level(BLOCK, 1);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        // Ten frames high, ten low: within 64 frames the level rises at 0, 20, 40 and 60, so the
        // gate detector has edges in each block.
        level.getBuffer()->getSamples()[frame] = frame % 20 < 10 ? 0.9f : 0.0f;
    }
    level.getBuffer()->setStride(1);
    engine::AudioOutport control(BLOCK, 1);
    control.getBuffer()->setConstant(0.0001f);

    auto events = test::newObject<IntEventAtom>("kestrel_common_atoms.int_event_atom");
    auto repeater = test::newObject<EventRepeaterAtom>("kestrel_common_atoms.event_repeater_atom");
    auto counter = test::newObject<IntCounterAtom>("kestrel_common_atoms.int_counter_atom");
    auto gate = test::newObject<GateDetectorAtom>("kestrel_common_atoms.gate_detector_atom");
    core::Atom* atoms[ATOMS] = {events.get(), repeater.get(), counter.get(), gate.get()};
    // These arrays, feeds and nodes share the index of atoms, so a new atom needs an entry at the
    // same place in each.
    const std::vector<std::int32_t> inports[ATOMS] = {
        {EVENTS}, {INTS, AUDIO, AUDIO}, {INTS, INTS}, {AUDIO, AUDIO, AUDIO, AUDIO}};
    const std::vector<std::int32_t> outports[ATOMS] = {{INTS}, {INTS}, {INTS}, {BOOL_VALUES}};
    // Shorter rows are padded with null, which is never connected because the wiring loop stops at
    // inports[a].size().
    const engine::Outport* feeds[ATOMS][4] = {
        {&ticks}, {&ints, &control, &control}, {&ints, &ints}, {&level, &control, &control, &control}};
    core::AbstractAtomNode* nodes[ATOMS] = {};
    // Reads nodes through a reference when called, so it can be written here while they are still
    // null, but must not run before they are filled.
    const auto rebuild = [&] {
        for (std::uint32_t a = 0; a < ATOMS; ++a) {
            manager->sendMessageToNode(
                nodes[a], core::AbstractAtomNode::PROCESSORS_MESSAGE,
                test::voiceProcessorsOf(*atoms[a], inports[a], outports[a], VOICES, [&](engine::Processor& made) {
                    // One callback serves all four atoms and the cast picks out the int event's
                    // voices. They take the atom's present value, since a voice made after a store
                    // would otherwise miss it.
                    if (auto* values = dynamic_cast<IntEventProcessor*>(&made)) {
                        values->setEventValue(events->getEventValue());
                    }
                }));
        }
    };
    test::makeNodesInOneBatch(*manager, atoms, nodes, module, rebuild);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    // Needs no atomic: the audio thread alone writes it and the main thread reads it after join.
    std::size_t allocations = 0;
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        const core::ProcessorList* connected[ATOMS] = {};
        while (!stop.load(std::memory_order_acquire)) {
            // Done before the allocation counter is made, so applying a batch is not counted,
            // while wiring and running the voices is.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const engine::tests::AllocationCounter counter;
            for (std::uint32_t a = 0; a < ATOMS; ++a) {
                const core::ProcessorList& processors = nodes[a]->getProcessors();
                // A rebuilt list is known by its new address; its processors have no feeds yet and
                // must be connected before they run.
                if (&processors != connected[a]) {
                    for (engine::Processor* processor : processors) {
                        for (std::uint32_t k = 0; k < inports[a].size(); ++k) {
                            processor->connectInport(k, feeds[a][k]);
                        }
                        processor->refreshProcessFunc();
                    }
                    connected[a] = &processors;
                    rebuilds.fetch_add(1, std::memory_order_relaxed);
                }
                for (engine::Processor* processor : processors) {
                    processor->runIfChosen(&context);
                }
            }
            allocations += counter.getCount();
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        // Values run from -25 to 24: edit 60 stores 60 % 50 - 25 = -15. Even edits store the same
        // value twice.
        events->setEventValue(edit % 50 - 25);
        if (edit % 2 == 0) {
            events->setEventValue(edit % 50 - 25);
        }
        // Comes after the store, so the new voices start from this edit's value.
        if (edit % 30 == 0) {
            rebuild();
        }
    });
    stop.store(true, std::memory_order_release);
    audio.join();

    // The first wiring of the four lists counts too: with ten rebuilds of four that makes 44,
    // above the limit of 4 * 300 / 30 = 40.
    EXPECT_GT(rebuilds.load(), static_cast<int>(ATOMS * EDITS / 30));
    EXPECT_EQ(allocations, 0u);
    for (engine::Processor* processor : nodes[0]->getProcessors()) {
        // The value of edit 300: 300 % 50 - 25 = -25.
        EXPECT_EQ(dynamic_cast<IntEventProcessor&>(*processor).getEventValue(), EDITS % 50 - 25);
    }
    rig.release(events, repeater, counter, gate);
}

} // namespace
} // namespace kst::common_atoms
