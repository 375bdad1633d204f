// The document thread makes the note atoms' processors anew, through the node manager, as port edits from the
// front end do, while an audio thread runs their eight voices on a stream of notes (TSan). Every note a voice
// sends out ends in its block, the generator's and the trigger's too, and the audio thread allocates nothing; the
// atoms then go with their nodes, freed once.
#include "engine/atoms/NoteAtomProcessors.h"
#include "engine/atoms/NoteAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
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

// Runs six atoms of eight voices each on one fixed set of inputs while their processors are
// replaced. The test thread fills the input outports once, builds the nodes, then sends new
// processor lists through the manager. The audio loop applies published batches, reconnects an
// atom whose list has changed, runs its voices and tallies what they send. Atomics carry the stop
// flag and progress between the threads; the plain totals are read only after the join.
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t ATOMS = 6;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 200;
// Port kind codes: they describe each atom's ports to voiceProcessorsOf, choose the input in feed,
// and give createEventBuffer its record type.
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t NOTES = 12;
constexpr std::int32_t INTS = 13;
constexpr std::int32_t BOOL_VALUES = 26;

/// Note-ons less note-offs in a voice's output; 0 when every note it sent ends.
std::int32_t unendedNotes(engine::Processor& processor)
{
    const auto* out = dynamic_cast<engine::EventOutport*>(processor.getOutport(0));
    // Checked before getEvents, so that records of another size are not read as NoteEvent; such an
    // output counts as 0.
    if (out == nullptr || out->getBuffer()->getElementSize() != sizeof(engine::NoteEvent)) {
        return 0;
    }
    std::int32_t open = 0;
    const auto& notes = *out->getEvents<engine::NoteEvent>();
    for (std::uint32_t k = 0; k < notes.getCount(); ++k) {
        open += notes[k].eventType == engine::NoteEvent::NOTE_ON ? 1 : notes[k].eventType == engine::NoteEvent::NOTE_OFF ? -1 : 0;
    }
    return open;
}

TEST(NoteAtomsConcurrencyTest, RebuildsWhileEightVoicesPlayNotes)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    test::VoicesDeviceModule module(VOICES);

    // Each block: three notes that start and end in it, with a pitch expression and a pressure.
    engine::EventOutport notes(engine::createEventBuffer(NOTES, 16));
    auto& stream = *notes.getEvents<engine::NoteEvent>();
    // Times run 256 to a frame: the second note, key 63, starts at 256 and ends at 41 * 256 =
    // 10496, inside the block's 64 * 256 = 16384. The twelve events fit the buffer's 16.
    for (std::int32_t k = 0; k < 3; ++k) {
        const std::int32_t key = 60 + 3 * k;
        stream.add(engine::NoteEvent(k * 256, engine::NoteEvent::NOTE_ON, 0, key, 0.7f));
        stream.add(engine::NoteEvent(k * 256 + 8, engine::NoteEvent::TUNING_EXPRESSION, 0, key, 0.2f));
        stream.add(engine::NoteEvent(k * 256 + 9, engine::NoteEvent::PRESSURE_EXPRESSION, 0, key, 0.5f));
        stream.add(engine::NoteEvent((40 + k) * 256, engine::NoteEvent::NOTE_OFF, 0, key, 0.5f));
    }
    engine::EventOutport gate(engine::createEventBuffer(BOOL_VALUES, 8));
    // On at frame 0 and off at frame 32, so the gate also closes within the block. The loop
    // replays these same buffers every block.
    gate.getEvents<engine::BoolEvent>()->add({0, 1});
    gate.getEvents<engine::BoolEvent>()->add({32 * 256, 0});
    engine::EventOutport ints(engine::createEventBuffer(INTS, 8));
    ints.getEvents<engine::IntEvent>()->add({0, 2});
    engine::AudioOutport control(BLOCK, 1);
    control.getBuffer()->setConstant(2.3f);

    auto generator = test::newObject<NoteGeneratorAtom>("kestrel_common_atoms.note_generator_atom");
    auto range = test::newObject<NoteRangeFilterAtom>("kestrel_common_atoms.note_range_filter_atom");
    auto trigger = test::newObject<NoteTriggerAtom>("kestrel_common_atoms.note_trigger_atom");
    auto diatonic = test::newObject<DiatonicNoteTransposeAtom>("kestrel_common_atoms.diatonic_note_transpose_atom");
    auto pitch = test::newObject<NotePitchAtom>("kestrel_common_atoms.note_pitch_atom");
    auto classes = test::newObject<PitchClassMappingAtom>("kestrel_common_atoms.pitch_class_mapping_atom");
    // One index runs through atoms, inports, outports, nodes and connected, so a new atom needs
    // its entry at the same place in each, and ATOMS raised.
    core::Atom* atoms[ATOMS] = {generator.get(), range.get(), trigger.get(), diatonic.get(), pitch.get(), classes.get()};
    std::vector<std::int32_t> classInports = {NOTES, INTS, INTS};
    // Twelve further integer inports follow the first three, fifteen in all.
    classInports.insert(classInports.end(), 12, INTS);
    const std::vector<std::int32_t> inports[ATOMS] = {
        {BOOL_VALUES, INTS, AUDIO},
        {NOTES, INTS, INTS, INTS, INTS},
        {NOTES},
        {NOTES, INTS, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, INTS, INTS},
        {NOTES, AUDIO},
        classInports};
    const std::vector<std::int32_t> outports[ATOMS] = {{NOTES}, {NOTES}, {EVENTS}, {NOTES}, {NOTES}, {NOTES}};
    const auto feed = [&](std::int32_t code) -> const engine::Outport* {
        if (code == AUDIO) {
            return &control;
        }
        if (code == NOTES) {
            return &notes;
        }
        return code == BOOL_VALUES ? static_cast<const engine::Outport*>(&gate) : &ints;
    };
    core::AbstractAtomNode* nodes[ATOMS] = {};
    // Sends each node a fresh list of eight processors. It captures nodes by reference, so it sees
    // the entries as they stand when it is called, not the nulls they start with.
    const auto rebuild = [&] {
        for (std::uint32_t a = 0; a < ATOMS; ++a) {
            manager->sendMessageToNode(nodes[a], core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                       test::voiceProcessorsOf(*atoms[a], inports[a], outports[a], VOICES,
                                                               [](engine::Processor&) {}));
        }
    };
    test::makeNodesInOneBatch(*manager, atoms, nodes, module, rebuild);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    // These three need no atomics: the audio thread alone writes them until join, which orders its
    // writes before the checks.
    std::size_t allocations = 0;
    std::int64_t unended = 0;
    std::int64_t sent = 0;
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        // Null at first, so the first pass connects every atom's voices.
        const core::ProcessorList* connected[ATOMS] = {};
        while (!stop.load(std::memory_order_acquire)) {
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Starts after the batches are applied, so the count covers connecting, running and
            // tallying in this block.
            const engine::tests::AllocationCounter counter;
            for (std::uint32_t a = 0; a < ATOMS; ++a) {
                const core::ProcessorList& processors = nodes[a]->getProcessors();
                // Another list address means processors made anew, which have no inputs yet. They
                // must be connected before they run.
                if (&processors != connected[a]) {
                    for (engine::Processor* processor : processors) {
                        for (std::uint32_t k = 0; k < inports[a].size(); ++k) {
                            processor->connectInport(k, feed(inports[a][k]));
                        }
                        // Comes after the connections, since the choice of process function can
                        // depend on which inports are connected.
                        processor->refreshProcessFunc();
                    }
                    connected[a] = &processors;
                    rebuilds.fetch_add(1, std::memory_order_relaxed);
                }
                for (engine::Processor* processor : processors) {
                    processor->runIfChosen(&context);
                    unended += unendedNotes(*processor);
                    const auto* out = dynamic_cast<engine::EventOutport*>(processor->getOutport(0));
                    // Counts records of any type, so the trigger's events add to it too.
                    sent += out != nullptr ? out->getBuffer()->getCount() : 0;
                }
            }
            allocations += counter.getCount();
        }
    });

    rig.storeEdits(EDITS, applied, [&](int) { rebuild(); });
    stop.store(true, std::memory_order_release);
    // The loop must have ended before the totals are read and the atoms released, as it uses the
    // nodes until then.
    audio.join();

    // Each atom adds one per new list seen, so 200 edits could give about 1200. Half, 600, leaves
    // room for lists replaced before the audio thread reads them, as one call can apply several
    // batches.
    EXPECT_GT(rebuilds.load(), static_cast<int>(ATOMS * EDITS / 2));
    // Without this, voices that sent nothing would also give 0 unended notes and pass.
    EXPECT_GT(sent, 0);
    EXPECT_EQ(unended, 0);
    EXPECT_EQ(allocations, 0u);
    rig.release(generator, range, trigger, diatonic, pitch, classes);
}

} // namespace
} // namespace kst::common_atoms
