// The note-source arpeggiator: each message reaches its hook, the node takes its settings from the component
// with the engine's own start values, enabling and disabling set the proxy or the bypass, and rates of 0 or not
// finite stay defined. Then a control-script source's chain: input, latch, arpeggiator and LED in that order,
// run in that order each block, and a stage the object lacks, or one that goes, passed by.
#include "engine/notes/NoteLatchComponentNode.h"
#include "engine/notes/NoteNodes.h"
#include "engine/notes/NoteSourceArpeggiatorComponentNode.h"
#include "engine/notes/tests/NotesTestModel.h"
#include "engine/notes/tests/ScriptedTransport.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NoteLatchComponent.h"
#include "engine/model/core/NoteSourceArpeggiatorComponent.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;
using Arpeggiator = NoteSourceArpeggiatorComponentNode;
// Step lengths are checked as fractions of this: a rate counts in beats, so 0.5 gives BEAT / 2 and
// 0.125 gives BEAT / 8. The rigs below advance BEAT / 64 per frame, which makes a block of 64
// frames one beat long.
constexpr std::int64_t BEAT = Arpeggiator::ONE_BEAT;

using tests::newObject;

// The arguments live on this function's stack, so the node has them only until handleMessage
// returns. The id is passed on as it is; fill must add the argument type that the message expects.
void send(Arpeggiator& node, std::uint32_t id, const std::function<void(engine::Arguments&)>& fill)
{
    engine::Arguments arguments;
    fill(arguments);
    node.handleMessage(id, &arguments);
}

// A row pairs a message with a value and a getter that shows its effect. Every value has to differ
// from the one the node starts with, or the check before the send fails.
TEST(NoteSourceArpeggiatorComponentNodeTest, EachMessageReachesItsHook)
{
    Arpeggiator node(nullptr, {});
    struct Row {
        std::uint32_t id;
        std::function<void(engine::Arguments&)> fill;
        std::function<bool()> reached;
    };
    // The getters capture the one node by reference, so the rows run on a node that already holds
    // the settings of the rows before. A hook that changed a later row's setting as well would
    // fail that row's first check.
    const std::vector<Row> rows{
        {Arpeggiator::ENABLED_MESSAGE, [](auto& a) { a.addBool(true); }, [&] { return node.isEnabled(); }},
        {Arpeggiator::RATE_MESSAGE, [](auto& a) { a.addDouble(0.5); },
         [&] { return node.getStepLength() == BEAT / 2; }},
        {Arpeggiator::SHUFFLE_MESSAGE, [](auto& a) { a.addBool(false); }, [&] { return !node.isShuffleEnabled(); }},
        {Arpeggiator::GATE_MESSAGE, [](auto& a) { a.addDouble(0.75); },
         [&] { return node.getGateLength() == 0.75; }},
        {Arpeggiator::MODE_MESSAGE, [](auto& a) { a.addInt32(2); },
         [&] { return node.getPendingModeOrMode() == 2; }},
        {Arpeggiator::PRESSURE_TO_VELOCITY_MESSAGE, [](auto& a) { a.addBool(false); },
         [&] { return !node.usesPressureAsVelocity(); }},
        {Arpeggiator::OCTAVES_MESSAGE, [](auto& a) { a.addInt32(3); }, [&] { return node.getExtraOctaves() == 3; }},
        {Arpeggiator::FREE_RUNNING_MESSAGE, [](auto& a) { a.addBool(true); }, [&] { return node.isFreeRunning(); }},
        {Arpeggiator::OVERLAPPING_NOTES_MESSAGE, [](auto& a) { a.addBool(false); },
         [&] { return !node.areOverlappingNotesEnabled(); }},
        {Arpeggiator::HUMANIZE_MESSAGE, [](auto& a) { a.addDouble(0.25); },
         [&] { return node.getHumanize() == 0.25; }},
        {Arpeggiator::TERMINATE_IMMEDIATELY_MESSAGE, [](auto& a) { a.addBool(true); },
         [&] { return node.terminatesNotesImmediately(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id);
        // Without this check a row whose value equals the start value would pass even if its
        // message reached no hook.
        EXPECT_FALSE(row.reached());
        send(node, row.id, row.fill);
        EXPECT_TRUE(row.reached());
    }
    // The mode the engine plays stays until the next block; going back before it cancels the change.
    EXPECT_EQ(node.getMode(), Arpeggiator::MODE_FLOW);
    // No block has run since the mode row sent 2, so that change is still pending here and the
    // getter falls back to the playing mode once it is withdrawn.
    send(node, Arpeggiator::MODE_MESSAGE, [](auto& a) { a.addInt32(Arpeggiator::MODE_FLOW); });
    EXPECT_EQ(node.getPendingModeOrMode(), Arpeggiator::MODE_FLOW);
}

TEST(NoteSourceArpeggiatorComponentNodeTest, TheNodeTakesTheComponentsSettingsAndTheEnginesOwnStartValues)
{
    // The node the object makes goes to the manager with the object, which deletes it.
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    // Declared before the component, so that reverse destruction lets the component go while the
    // manager is still alive and current.
    const NodeManager::CurrentScope scope(&manager);
    auto component = newObject<NoteSourceArpeggiatorComponent>("kestrel_core.note_source_arpeggiator_component");
    // The values set for pressure, free running and humanize are the opposite of, or different
    // from, what is expected of the node further down. That is how the test shows they are not
    // taken over; the other settings are expected on the node as set here.
    component->setEnabled(true);
    component->setShuffle(false);
    component->setRate(0.125);
    component->setGateLength(0.25);
    component->setEnableOverlappingNotes(false);
    component->setTerminateNoteImmediately(true);
    component->setOctaves(2);
    component->setUsePressureToVelocity(false);
    component->setIsFreeRunning(true);
    component->setHumanize(0.5);
    auto* node = dynamic_cast<Arpeggiator*>(EngineObject::nodeOf(component.get()));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->isEnabled());
    EXPECT_FALSE(node->isShuffleEnabled());
    EXPECT_EQ(node->getStepLength(), BEAT / 8);
    EXPECT_EQ(node->getGateLength(), 0.25);
    EXPECT_FALSE(node->areOverlappingNotesEnabled());
    EXPECT_TRUE(node->terminatesNotesImmediately());
    EXPECT_EQ(node->getExtraOctaves(), 2);
    EXPECT_EQ(node->getPattern().capacity(), static_cast<std::size_t>(32 * 11));
    // These start at the engine's values, whatever the component holds.
    EXPECT_TRUE(node->usesPressureAsVelocity());
    EXPECT_FALSE(node->isFreeRunning());
    EXPECT_EQ(node->getHumanize(), 0.0);
    EXPECT_EQ(node->getPendingModeOrMode(), Arpeggiator::MODE_FLOW);
    // Enabled, the node's outport resolves to its own note buffer and not to what it reads.
    EXPECT_EQ(node->getNoteOutput()->findBuffer(), &node->getNotes());
}

// One arpeggiator fed from an outport whose buffer the test fills by hand, with a transport that
// moves on one block at a time. No model object or manager takes part: the node is built straight
// from its settings.
struct ArpeggiatorRig {
    // The body runs after all members are built, so the input exists by the time the node is given
    // its address, although it is declared after the node.
    ArpeggiatorRig() { node.connectInport(0, &input); }

    void block(std::vector<NoteEvent> events = {})
    {
        // Nothing else empties the input between blocks; without this the last block's key presses
        // would arrive again.
        input.getBuffer()->clear();
        for (const NoteEvent& event : events) {
            input.getEvents<NoteEvent>()->add(event);
        }
        // The node reads its position from the transport's context, so the context has to move on
        // before processf.
        transport.advance();
        node.processf(&transport.context);
    }
    // Resolved anew at each call, so a switch between proxy and bypass shows at once. The untyped
    // pointer allows comparison with either buffer by address alone.
    const void* outputBuffer() { return node.getNoteOutput()->findBuffer(); }

    Arpeggiator node{nullptr, {true, false, 0.25, 0.5, true, false, 0}};
    engine::EventOutport input{std::make_unique<engine::EventBuffer<NoteEvent>>(64)};
    engine::tests::ScriptedTransport transport{64, BEAT / 64};
};

// Switching to the bypass while a key is held would cut off the path on which the arpeggiator ends
// its notes. So the own buffer stays the output until the keys are let go, and only then does the
// input show through.
TEST(NoteSourceArpeggiatorComponentNodeTest, DisablingWithKeysHeldBypassesAfterTheReleaseAndWithoutKeysAtOnce)
{
    ArpeggiatorRig rig;
    rig.block({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.8f)});
    ASSERT_EQ(rig.node.getHeldCount(), 1);
    send(rig.node, Arpeggiator::ENABLED_MESSAGE, [](auto& a) { a.addBool(false); });
    EXPECT_TRUE(rig.node.isBypassPending());
    EXPECT_EQ(rig.outputBuffer(), &rig.node.getNotes());
    // This block works off the held key 60. The new key 72 at frame 1 (256 time units) is not
    // taken up, which is why the held count drops to 0 and not to 1.
    rig.block({NoteEvent(256, NoteEvent::NOTE_ON, 0, 72, 0.8f)});
    EXPECT_EQ(rig.node.getHeldCount(), 0);
    // One more block is needed before the bypass takes over from the pending state.
    rig.block();
    EXPECT_FALSE(rig.node.isBypassPending());
    EXPECT_EQ(rig.outputBuffer(), rig.input.getBuffer());

    ArpeggiatorRig idle;
    // With nothing held there is nothing to release: the message alone switches the output, with
    // no block run in between, and enabling switches it back in the same way.
    send(idle.node, Arpeggiator::ENABLED_MESSAGE, [](auto& a) { a.addBool(false); });
    EXPECT_FALSE(idle.node.isBypassPending());
    EXPECT_EQ(idle.outputBuffer(), idle.input.getBuffer());
    send(idle.node, Arpeggiator::ENABLED_MESSAGE, [](auto& a) { a.addBool(true); });
    EXPECT_EQ(idle.outputBuffer(), &idle.node.getNotes());
}

// Converting a double that is not finite or too large to a 64-bit integer is undefined in C++, and
// a step of 0 would never move a step loop forward. The test covers both ends, then runs blocks to
// show that playing still comes to an end.
TEST(NoteSourceArpeggiatorComponentNodeTest, RatesOfZeroOrNotFiniteStayDefined)
{
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1.0e300}) {
        SCOPED_TRACE(rate);
        ArpeggiatorRig rig;
        send(rig.node, Arpeggiator::RATE_MESSAGE, [rate](auto& a) { a.addDouble(rate); });
        const std::int64_t step = rig.node.getStepLength();
        // The value 1.0e300 is finite yet far beyond a 64-bit step, so it is held to this bound
        // only and not to the check below.
        EXPECT_GE(step, 0);
        if (!std::isfinite(rate)) {
            // The step is the one that a rate of 0.25 gives.
            EXPECT_EQ(step, BEAT / 4);
        }
        rig.block({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.8f)});
        rig.block();
        // The engine's shortest step plays one note every 0.64 frames: a note in each frame at least.
        if (rate == 0.0) {
            // At 0.64 frames a note, 64 frames have room for about 100 notes, so a count above 64
            // leaves a margin for where the steps fall.
            EXPECT_GT(rig.node.getNotes().getCount(), 64u);
        }
    }
}

// ---- the control-script source's chain ----------------------------------------------------------------------

struct ChainRig {
    // Builds a source with the wanted stages and sets them all before its node is fetched. The
    // latch is switched on but the arpeggiator keeps its default, disabled, so a test that needs
    // it playing has to send the message itself.
    explicit ChainRig(bool latch = true, bool arpeggiator = true)
    {
        source = newObject<ControlScriptNoteSource>("kestrel_core.control_script_note_source");
        led = newObject<orrery::core::ModelObject>("kestrel_core.note_led_atom");
        source->setNoteLed(led.get());
        if (latch) {
            latchObject = newObject<NoteLatchComponent>("kestrel_core.note_latch_component");
            latchObject->setEnabled(true);
            source->setNoteLatch(latchObject.get());
        }
        if (arpeggiator) {
            arpeggiatorObject =
                newObject<NoteSourceArpeggiatorComponent>("kestrel_core.note_source_arpeggiator_component");
            source->setArpeggiator(arpeggiatorObject.get());
        }
        // The cast gives null if the object has no node or one of another class, so each test
        // asserts the pointer before using it.
        node = dynamic_cast<ControlScriptNoteSourceNode*>(EngineObject::nodeOf(source.get()));
    }

    // The nodes the objects make go to the manager with their objects, which deletes them; so it outlives them.
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const NodeManager::CurrentScope scope{&manager};
    base::core::SmartPtr<ControlScriptNoteSource> source;
    base::core::SmartPtr<orrery::core::ModelObject> led;
    base::core::SmartPtr<NoteLatchComponent> latchObject;
    base::core::SmartPtr<NoteSourceArpeggiatorComponent> arpeggiatorObject;
    ControlScriptNoteSourceNode* node = nullptr;
};

TEST(ControlScriptNoteSourceChainTest, InputLatchArpeggiatorAndLedChainInThatOrder)
{
    ChainRig rig;
    ASSERT_NE(rig.node, nullptr);
    NoteLatchComponentNode* latch = rig.node->getLatch();
    Arpeggiator* arpeggiator = rig.node->getArpeggiator();
    ASSERT_NE(latch, nullptr);
    ASSERT_NE(arpeggiator, nullptr);
    ASSERT_NE(rig.node->getLed(), nullptr);
    // The LED reads the notes but does not stand in their way: the source's outport is that of the
    // last stage that makes notes.
    EXPECT_EQ(rig.node->getNoteOutport(), arpeggiator->getNoteOutput());
    // Disabled, the arpeggiator hands on the latch's notes, the latch (enabled) its own.
    EXPECT_EQ(arpeggiator->getNoteOutput()->findBuffer(), &latch->getNotes());
    // The source's output is found through the same chain, so it ends at the latch's buffer too.
    EXPECT_EQ(&rig.node->getOutput(), &latch->getNotes());
    EXPECT_FALSE(latch->getProcessFunc().isNull());
    EXPECT_FALSE(arpeggiator->getProcessFunc().isNull());

    // A chord pressed and released in one block: the latch holds it before the arpeggiator runs, which so holds
    // three keys and plays its first step.
    send(*arpeggiator, Arpeggiator::ENABLED_MESSAGE, [](auto& a) { a.addBool(true); });
    // The id comes from the object's defaults, so the test first makes sure that it has a slot to
    // write to.
    const std::int32_t id = rig.node->getInputId();
    ASSERT_TRUE(engine::NoteInputRing::hasSlot(id)) << id;
    engine::Context context;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    // At 48 kHz these 64 frames last about 1.33 ms, and a message plays one callback after its
    // stamp. Presses stamped 2 ms back are therefore overdue and land at frame 0; releases stamped
    // 1 ms back (48 frames) land at frame 64 - 48 = 16, inside the same block.
    context.blockFrames = 64;
    context.callbackFrames = 64;
    context.blockTimeNs = 1'000'000'000;
    context.mBeatIncrementAtTempo = BEAT / 64;
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(id);
    // The slot is process-wide: what another test left there is skipped.
    for (engine::NoteInputEvent left{}; slot.tryRead(left);) {
    }
    for (const std::int32_t key : {60, 64, 67}) {
        // A record packs a MIDI message with the status in the low byte, then the key, then the
        // velocity: key 60 gives 0x643C90.
        slot.write({context.blockTimeNs - 2'000'000, 0x90 | key << 8 | 100 << 16});
    }
    for (const std::int32_t key : {60, 64, 67}) {
        slot.write({context.blockTimeNs - 1'000'000, 0x80 | key << 8});
    }
    // Only the source's node is run here. The latch and the arpeggiator are run by it, so the
    // counts below also prove that it calls them, and in the right order.
    rig.node->processf(&context);
    // All three keys are up again by the end of the block, so a count of 3 can come only from the
    // latch.
    EXPECT_EQ(latch->getLatchedCount(), 3);
    EXPECT_EQ(arpeggiator->getHeldCount(), 3);
    // Enabling moved the end of the chain from the latch's buffer to the arpeggiator's.
    EXPECT_EQ(&rig.node->getOutput(), &arpeggiator->getNotes());
    ASSERT_GE(arpeggiator->getNotes().getCount(), 1u);
    EXPECT_EQ(arpeggiator->getNotes()[0].key, 60);
}

// Each rig leaves out different stages, and the outport has to be that of the last stage present.
// Every rig has a scope of its own, so its objects and manager are gone before the next one
// starts.
TEST(ControlScriptNoteSourceChainTest, AMissingStageIsPassedBy)
{
    {
        ChainRig rig(false, true);
        ASSERT_NE(rig.node, nullptr);
        EXPECT_EQ(rig.node->getLatch(), nullptr);
        ASSERT_NE(rig.node->getArpeggiator(), nullptr);
        EXPECT_EQ(rig.node->getNoteOutport(), rig.node->getArpeggiator()->getNoteOutput());
        // The arpeggiator, disabled, reads the note buffer itself.
        EXPECT_EQ(rig.node->getArpeggiator()->getNoteOutput()->findBuffer(), &rig.node->getNotes());
    }
    {
        ChainRig rig(true, false);
        ASSERT_NE(rig.node, nullptr);
        EXPECT_EQ(rig.node->getArpeggiator(), nullptr);
        EXPECT_EQ(rig.node->getNoteOutport(), rig.node->getLatch()->getNoteOutput());
    }
    {
        ChainRig rig(false, false);
        ASSERT_NE(rig.node, nullptr);
        // With neither stage, what the source read from its input is its output.
        EXPECT_EQ(&rig.node->getOutput(), &rig.node->getNotes());
    }
}

// The source's node keeps a pointer to the LED's node, which is deleted here while the source
// lives on. The test plays the tick by hand to show that the pointer is dropped and the other
// stages stay linked.
TEST(ControlScriptNoteSourceChainTest, AnLedThatGoesByItsOwnRecordIsNoLongerRead)
{
    ChainRig rig;
    ASSERT_NE(rig.node, nullptr);
    NoteLedAtomNode* led = rig.node->getLed();
    ASSERT_NE(led, nullptr);
    // The LED's object goes without the source's node hearing of it first: its node's deletion is queued, and
    // the tick after the audio thread's release deletes the object, then the node.
    rig.source->setNoteLed(nullptr);
    // The rig holds a reference besides the source's, so the object goes only once both are given
    // up.
    rig.led = nullptr;
    ASSERT_EQ(rig.manager.deleted.size(), 1u);
    // The pair is copied, not bound by reference, because the next line empties the list that
    // holds it.
    const auto [object, node] = rig.manager.deleted.front();
    // Taken off the list, the pair is the test's to delete; left on it, the manager would delete
    // both again.
    rig.manager.deleted.clear();
    ASSERT_EQ(node, led);
    object->deleteAfterNodeRelease();
    delete node;
    // Asked after the node's memory is freed: a pointer left in place would still compare unequal
    // to null here.
    EXPECT_EQ(rig.node->getLed(), nullptr);
    EXPECT_NE(rig.node->getLatch(), nullptr) << "the stages stay chained";
    EXPECT_EQ(rig.node->getNoteOutport(), rig.node->getArpeggiator()->getNoteOutput());
}

} // namespace
} // namespace kst::core
