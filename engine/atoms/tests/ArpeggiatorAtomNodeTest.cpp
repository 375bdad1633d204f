// The arpeggiator atom's node over a scripted transport, its settings on value inports as a device would feed
// them: port codes, the rate, the 16-step pattern with skips, transposition and its switch, octaves and the
// octave modes, gate amounts with and without overlap, step velocities, values outside their ranges, and inports
// whose buffers hold no record.
#include "engine/atoms/ArpeggiatorAtom.h"
#include "engine/atoms/ArpeggiatorAtomNode.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/notes/tests/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
using Node = ArpeggiatorAtomNode;

constexpr std::uint32_t FRAMES = 64;

// The rig owns the outports and the node gets raw pointers to them, so a test drives the node by
// changing buffers it has already connected. A usual test sets values, queues keys with key(),
// runs blocks() and then reads out and steps.
struct Rig {
    Node node;
    engine::EventOutport notes{std::make_unique<engine::EventBuffer<NoteEvent>>(64)};
    // Both arrays are indexed by inport number and stay null until signal() or value() first
    // connects that inport. Which array an inport uses must match its code: constant audio here,
    // int or bool records in values.
    std::unique_ptr<engine::AudioOutport> signals[Node::INPORTS];
    std::unique_ptr<engine::EventOutport> values[Node::INPORTS];
    /// One step a block unless a test sets another rate.
    engine::tests::ScriptedTransport transport{FRAMES, engine::tests::ScriptedTransport::BEAT / FRAMES};
    // Notes of every block since the rig was made, in the order the node gave them; blocks()
    // appends and does not clear.
    std::vector<NoteEvent> out;
    // One entry a block, so steps[n] is the step reported by block n.
    std::vector<std::int32_t> steps;

    Rig()
    {
        node.connectInport(0, &notes);
        signal(Node::RATE, 1.0f);
        signal(Node::VELOCITY_AMOUNT, 1.0f);
        signal(Node::GATE_AMOUNT, 1.0f);
        // Full velocity and a gate of half a step, so at the default rate a note lasts 32 of the
        // 64 frames and has ended before the next step begins.
        for (std::uint32_t step = 0; step < 16; ++step) {
            signal(Node::STEP_VELOCITY + step, 1.0f);
            signal(Node::STEP_GATE + step, 0.5f);
        }
        value(Node::STEP_COUNT, 16);
        value(Node::MODE, 1);
    }

    // Connects the inport on the first call and afterwards rewrites the same buffer, so a test can
    // call it again to replace one of the constructor's defaults without reconnecting. The value
    // holds for the whole of every later block.
    void signal(std::uint32_t inport, float v)
    {
        if (!signals[inport]) {
            signals[inport] = std::make_unique<engine::AudioOutport>(FRAMES, 1);
            node.connectInport(inport, signals[inport].get());
        }
        signals[inport]->getBuffer()->setConstant(v);
    }

    /// The newest record of a discrete inport; an int or a bool by the inport's code.
    void value(std::uint32_t inport, std::int32_t v)
    {
        if (!values[inport]) {
            // The buffer's record type comes from the node's own answer for the inport, so tests
            // need not say whether a setting is an int or a bool.
            values[inport] = std::make_unique<engine::EventOutport>(engine::createEventBuffer(
                static_cast<std::int32_t>(node.getInportKind(inport)), 4));
            node.connectInport(inport, values[inport].get());
        }
        engine::EventBufferBase& events = *values[inport]->getBuffer();
        // Clearing first leaves exactly one record. As blocks() does not touch these buffers, the
        // node meets that record again in each block until a test replaces or clears it.
        events.clear();
        // The storage appendRecord() returns is untyped, so the cast must agree with the code the
        // buffer was created from: 26 holds BoolEvent, and the other discrete inports used here
        // hold IntEvent. Any nonzero v becomes 1.
        if (node.getInportKind(inport) == 26) {
            engine::BoolEvent event{0, static_cast<std::uint8_t>(v != 0)};
            *static_cast<engine::BoolEvent*>(events.appendRecord()) = event;
        } else {
            *static_cast<engine::IntEvent*>(events.appendRecord()) = engine::IntEvent{0, v};
        }
    }

    // Queues a note event at the start of the next block. It is delivered once, because blocks()
    // empties the note buffer after processing; a NOTE_ON with no NOTE_OFF after it leaves the key
    // held.
    void key(std::int32_t kind, std::int32_t key, float velocity = 0.8f)
    {
        notes.getEvents<NoteEvent>()->add(NoteEvent(0, kind, 0, key, velocity));
    }

    // Runs the node block by block, advancing the transport before each one, and collects what it
    // puts out.
    void blocks(int count)
    {
        for (int block = 0; block < count; ++block) {
            transport.advance();
            node.processAtom(&transport.context);
            // Must come after processAtom(), which reads the keys, and before the next block,
            // which would otherwise receive the same key presses again.
            notes.getBuffer()->clear();
            for (std::uint32_t index = 0; index < node.getNotes().getCount(); ++index) {
                out.push_back(node.getNotes()[index]);
            }
            // A failed assertion returns from blocks() alone; the calling test goes on with fewer
            // entries in steps.
            ASSERT_EQ(node.getSteps().getCount(), 1u);
            steps.push_back(node.getSteps()[0].value);
        }
    }

    // The keys of the notes started so far, in playing order; the note-offs are left out.
    std::vector<std::int32_t> onKeys() const
    {
        std::vector<std::int32_t> keys;
        for (const NoteEvent& event : out) {
            if (event.eventType == NoteEvent::NOTE_ON) {
                keys.push_back(event.key);
            }
        }
        return keys;
    }
};

TEST(ArpeggiatorAtomNodeTest, PortsAnswerTheirCodes)
{
    Node node;
    // Pairs of inport and expected code. The other tests show 12 used for note records, 25 for
    // ints and 26 for bools. The pairs sit mostly where the code changes: 40 answers 0 and 41
    // answers 25, 79 answers 26, and from 80 on the answer is 30, however large the index.
    const std::pair<std::uint32_t, std::uint32_t> kinds[] = {
        {0, 12}, {1, 26}, {2, 26}, {3, 0},  {4, 25},  {5, 25},  {6, 25},  {7, 0},  {8, 0},  {9, 0},
        {24, 0}, {25, 0}, {40, 0}, {41, 25}, {56, 25}, {57, 26}, {60, 0}, {62, 26}, {63, 25}, {64, 26},
        {79, 26}, {80, 30}, {4000, 30}};
    for (const auto& [inport, kind] : kinds) {
        EXPECT_EQ(node.getInportKind(inport), kind) << inport;
    }
    // Outport 0 carries notes and 1 the steps. Higher indexes, here 5 and 7, answer as outport 0
    // does.
    EXPECT_EQ(node.getOutportKind(0), 12u);
    EXPECT_EQ(node.getOutportKind(1), 13u);
    EXPECT_EQ(node.getOutportKind(7), 12u);
    EXPECT_NE(node.getOutport(0), node.getOutport(1));
    EXPECT_EQ(node.getOutport(5), node.getOutport(0));
    // The step outport holds {0, 0} before the first block; the proxy reaches the engine's notes.
    ASSERT_EQ(node.getSteps().getCount(), 1u);
    EXPECT_EQ(node.getSteps()[0].value, 0);
    EXPECT_EQ(node.getOutport(0)->findBuffer(), &node.getNotes());
}

TEST(ArpeggiatorAtomNodeTest, RateIsLimitedAndNotANumberCountsAsFour)
{
    // The step length is one beat divided by the rate. 0 and -3 are raised to 0.001, giving 1000
    // beats, and 1000 is lowered to 100, giving 0.01. Infinity is not lowered to 100 but counts as
    // 4 like a NaN, giving 0.25.
    const std::pair<float, double> cases[] = {
        {4.0f, 0.25}, {0.0f, 1000.0}, {-3.0f, 1000.0}, {1000.0f, 0.01}, {std::nanf(""), 0.25}, {INFINITY, 0.25}};
    for (const auto& [rate, beats] : cases) {
        Rig rig;
        rig.signal(Node::RATE, rate);
        rig.blocks(1);
        EXPECT_DOUBLE_EQ(rig.node.getStepLengthBeats(), beats) << rate;
    }
}

TEST(ArpeggiatorAtomNodeTest, SkippedStepsArePassedOver)
{
    Rig rig;
    rig.value(Node::STEP_COUNT, 4);
    // With step 2 skipped, step 1 is followed by 3 in the very next block; a skipped step takes up
    // no time.
    rig.value(Node::STEP_SKIP + 2, 1);
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.blocks(6);
    EXPECT_EQ(rig.steps, (std::vector<std::int32_t>{0, 1, 3, 0, 1, 3}));

    // Every step skipped: the step stays where it was, from before the first at the last.
    Rig all;
    all.value(Node::STEP_COUNT, 3);
    for (std::uint32_t step = 0; step < 3; ++step) {
        all.value(Node::STEP_SKIP + step, 1);
    }
    all.key(NoteEvent::NOTE_ON, 60);
    all.blocks(3);
    EXPECT_EQ(all.steps, (std::vector<std::int32_t>{2, 2, 2}));
}

TEST(ArpeggiatorAtomNodeTest, StepTranspositionIsLimitedAndSwitchable)
{
    for (const bool enabled : {true, false}) {
        Rig rig;
        rig.value(Node::STEP_COUNT, 4);
        rig.value(Node::STEP_TRANSPOSE + 0, 200);    // taken as +127: 60 + 127 folds to 127
        rig.value(Node::STEP_TRANSPOSE + 1, 12);
        rig.value(Node::STEP_TRANSPOSE + 2, -127);   // below 0: pitch class 5 in the lowest octave
        rig.value(Node::STEP_TRANSPOSE_ENABLED, enabled);
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.blocks(5);
        // Step 0 gives 60 + 127 = 187, and five octaves down is 127. Step 2 gives 60 - 127 = -67,
        // which is pitch class 5. Step 3 has no connected inport and leaves 60 as it is; the fifth
        // note is step 0 again. Switched off, the same settings change nothing.
        EXPECT_EQ(rig.onKeys(), enabled ? (std::vector<std::int32_t>{127, 72, 5, 60, 127})
                                        : (std::vector<std::int32_t>{60, 60, 60, 60, 60}));
    }
}

TEST(ArpeggiatorAtomNodeTest, OctavesAndOctaveModes)
{
    struct Case {
        const char* name;
        std::int32_t octaves;
        std::int32_t octaveMode;
        std::vector<std::int32_t> keys;
    };
    const Case cases[] = {
        {"octaves 3: two extra", 3, 1, {60, 64, 72, 76, 84, 88, 60}},
        {"octave mode 2: an octave a cycle, down for up", 3, 2, {84, 88, 72, 76, 60, 64, 84}},
        {"octaves 0 count as 1", 0, 1, {60, 64, 60, 64, 60, 64, 60}},
        {"octaves -5 count as 1", -5, 1, {60, 64, 60, 64, 60, 64, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.value(Node::OCTAVES, c.octaves);
        rig.value(Node::OCTAVE_MODE, c.octaveMode);
        // The higher key is pressed first, so the expected 60 before 64 shows that the mode the
        // rig sets orders by pitch and not by time of pressing.
        rig.key(NoteEvent::NOTE_ON, 64);
        rig.key(NoteEvent::NOTE_ON, 60);
        // Two keys over three octaves make a cycle of six notes; the seventh shows where the next
        // cycle starts.
        rig.blocks(7);
        EXPECT_EQ(rig.onKeys(), c.keys);
    }
}

TEST(ArpeggiatorAtomNodeTest, GateAmountOverlapsOnlyWithOverlappingNotes)
{
    for (const bool overlapping : {false, true}) {
        SCOPED_TRACE(overlapping);
        Rig rig;
        rig.signal(Node::RATE, 4.0f);   // steps of 16 frames
        // A step gate of 1 times an amount of 2 asks for two steps, 32 frames. Without overlapping
        // notes the length is cut to one step, 16 frames.
        rig.signal(Node::GATE_AMOUNT, 2.0f);
        for (std::uint32_t step = 0; step < 16; ++step) {
            rig.signal(Node::STEP_GATE + step, 1.0f);
        }
        rig.value(Node::OVERLAPPING_NOTES, overlapping);
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.key(NoteEvent::NOTE_ON, 64);
        rig.blocks(1);
        // The first note, 60 at frame 0, ends after two steps or one.
        std::int32_t end = -1;
        // The search stops at the first end of 60, because the same key is played again at frame
        // 32. If there is none, end stays -1 and the check fails.
        for (const NoteEvent& event : rig.out) {
            if (event.eventType == NoteEvent::NOTE_OFF && event.key == 60) {
                // Event times count 1/256 of a frame, so the shift gives the whole frame: 8192
                // becomes 32.
                end = event.time >> 8;
                break;
            }
        }
        EXPECT_EQ(end, overlapping ? 32 : 16);
    }
}

TEST(ArpeggiatorAtomNodeTest, StepVelocityScalesTheKeys)
{
    Rig rig;
    rig.signal(Node::STEP_VELOCITY + 0, 0.5f);
    rig.signal(Node::STEP_VELOCITY + 1, 7.0f);   // taken as 1
    rig.signal(Node::VELOCITY_AMOUNT, 0.5f);
    rig.key(NoteEvent::NOTE_ON, 60, 0.8f);
    rig.blocks(2);
    std::vector<float> velocities;
    for (const NoteEvent& event : rig.out) {
        if (event.eventType == NoteEvent::NOTE_ON) {
            velocities.push_back(event.value);
        }
    }
    ASSERT_EQ(velocities.size(), 2u);
    // Key velocity, step velocity and amount are multiplied: 0.8 * 0.5 * 0.5 = 0.2 for the first
    // step, and 0.8 * 1 * 0.5 = 0.4 for the second, whose 7 is limited to 1.
    EXPECT_FLOAT_EQ(velocities[0], 0.2f);
    EXPECT_FLOAT_EQ(velocities[1], 0.4f);
}

TEST(ArpeggiatorAtomNodeTest, ModesAreClampedAndEmptyInportsKeepTheirValues)
{
    Rig rig;
    // 99 is brought down to 16, the highest mode. No key is pressed in this test, so the settings
    // are read even when there is nothing to play.
    rig.value(Node::MODE, 99);
    rig.blocks(1);
    EXPECT_EQ(rig.node.getMode(), 16);
    rig.value(Node::MODE, 2);
    rig.blocks(1);
    EXPECT_EQ(rig.node.getMode(), 2);
    // No record at all: the last value stays.
    rig.values[Node::MODE]->getBuffer()->clear();
    rig.blocks(1);
    EXPECT_EQ(rig.node.getMode(), 2);
}

TEST(ArpeggiatorAtomNodeTest, TheAlignmentDelayMessageTakesAnInt32)
{
    // No rig is needed, as messages are handled without processing a block. The constructor's
    // second argument is the starting delay.
    Node node(nullptr, 128);
    EXPECT_EQ(node.getAlignmentDelay(), 128);
    engine::Arguments arguments;
    arguments.addInt32(INT32_MAX);
    node.handleMessage(Node::ALIGNMENT_DELAY_MESSAGE, &arguments);
    EXPECT_EQ(node.getAlignmentDelay(), INT32_MAX);
    // A message without arguments must leave the stored delay alone, not reset it or read through
    // the null pointer.
    node.handleMessage(Node::ALIGNMENT_DELAY_MESSAGE, nullptr);
    EXPECT_EQ(node.getAlignmentDelay(), INT32_MAX);
}

TEST(ArpeggiatorAtomNodeTest, ReleaseRequestResetsTheStep)
{
    Rig rig;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.blocks(3);
    EXPECT_EQ(rig.steps.back(), 2);
    // The key pressed before the first block is still held here. The release forgets it, so the
    // next block finds no held key and reports -1 instead of step 3.
    rig.node.handleMessage(Node::RELEASE_NOTES_MESSAGE, nullptr);
    rig.blocks(1);
    EXPECT_EQ(rig.steps.back(), -1);
    EXPECT_EQ(rig.node.getHeldCount(), 0);
}

TEST(ArpeggiatorAtomNodeTest, TheRecordMakesAnEnabledNodeAndSendsEveryDelayItStores)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto atom = test::newObject<ArpeggiatorAtom>("kestrel_common_atoms.arpeggiator_atom");
    ASSERT_NE(atom.get(), nullptr);
    // Stored before any node exists, so the value can reach the node only when it is made, not as
    // a message.
    atom->setTransportTimeAlignmentDelay(96);
    // instantiateNode() hands over a node that the test owns and deletes, unlike the one
    // createNode() makes further down, whose messages the recording manager notes.
    const std::unique_ptr<Node> node(dynamic_cast<Node*>(atom->instantiateNode()));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getAlignmentDelay(), 96);
    EXPECT_EQ(node->getOutport(0)->findBuffer(), &node->getNotes());

    auto* made = atom->createNode<core::EngineObjectNode>();
    atom->setTransportTimeAlignmentDelay(64);
    // The same value again on purpose: an unchanged delay must still be sent, hence two messages
    // with 64.
    atom->setTransportTimeAlignmentDelay(64);
    std::size_t messages = 0;
    for (const node_test::RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == made &&
            record.messageId == Node::ALIGNMENT_DELAY_MESSAGE) {
            ASSERT_NE(record.arguments, nullptr);
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            EXPECT_EQ(record.arguments->getInt32(0), 64);
            ++messages;
        }
    }
    EXPECT_EQ(messages, 2u);
}

} // namespace
} // namespace kst::common_atoms
