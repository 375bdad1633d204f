// The switch's node, block by block: what its stream holds after user input, controller steps and buttons,
// automation, modulation and an event inport, read back as a consumer's discrete-parameter inport reads it.
#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/DiscreteValueProcessors.h"

#include "engine/control/tests/ValueNodeRig.h"

#include "engine/model/core/BooleanValueAtom.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::control_test {
namespace {

using core::BooleanValueAtomNode;
using Events = std::vector<std::pair<std::int32_t, bool>>;

// Time of the event that opens a block's stream with the value carried in from the block before.
// Other times count 256 to a frame, so frame 2 lies at 512.
constexpr std::int32_t HEAD = engine::CARRIED_VALUE_TIME;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

class BooleanValueAtomNodeTest : public ::testing::Test {
protected:
    /// A node under the rig's document for a new atom of the class with value.
    BooleanValueAtomNode& node(bool value, const char* className = "boolean_value_atom")
    {
        auto& atom = rig.make<core::BooleanValueAtom>(className);
        // The value goes into the atom before the node is made, because the first block is
        // expected to emit the value the atom held at construction.
        atom.setValue(value);
        auto made = std::make_unique<BooleanValueAtomNode>(atom);
        // User input needs this owner: the pools that block() applies belong to the rig's
        // document.
        made->setOwner(&rig.document);
        return rig.keep(std::move(made));
    }
    /// One block as the document node runs it: the user input applied, the node processed, the buffers back.
    Events block(BooleanValueAtomNode& node)
    {
        // Input queued by a script takes effect only here, so it must be applied before the node
        // is processed. The pools get their buffers back after processing, and the node's stream
        // is still readable then.
        rig.document.pools.boolean.apply();
        node.processPlain(&context);
        rig.document.pools.boolean.recycle();
        return events(node);
    }
    static Events events(BooleanValueAtomNode& node)
    {
        // Copies the events out, so a result stays comparable after a later block has rewritten
        // the node's buffer. The stored value is a number, and anything but 0 reads as on.
        Events held;
        const auto& buffer = *node.getEventOutport().getEvents<engine::BoolEvent>();
        for (std::uint16_t index = 0; index < buffer.getCount(); ++index) {
            held.emplace_back(buffer[index].time, buffer[index].value != 0);
        }
        return held;
    }

    int chainDeletions = 0;   // outlives the rig, whose nodes delete the chains they still play
    ValueNodeRig rig;
    // Four frames give the positions 0, 256, 512 and 768 that the expected events use.
    engine::Context context = [] {
        engine::Context made;
        made.blockFrames = 4;
        return made;
    }();
};

TEST_F(BooleanValueAtomNodeTest, ItsOneOutportIsThereWhateverPortsTheDocumentLists)
{
    // Here the document lists none: a relink still finds the node's outport and reads its kind.
    const BooleanValueAtomNode& tested = node(true);
    EXPECT_EQ(tested.getNumOutports(), 1u);
    EXPECT_EQ(tested.getOutportKind(0), static_cast<std::uint32_t>(engine::BOOL_EVENT_PORT_CODE));
    // Asking for a port past the last one yields the generic kind rather than a failure.
    EXPECT_EQ(tested.getOutportKind(1), core::ComponentNode::GENERIC_SIGNAL_KIND);
}

TEST_F(BooleanValueAtomNodeTest, EachBlockScriptLeavesTheEventsOfItsChanges)
{
    using Script = std::function<void(BooleanValueAtomNode&, core::EngineObjectNode&)>;
    struct Row {
        const char* name;
        bool value;
        Script script;
        Events expected;   // of the block after a first one
    };
    // An event is expected only where the value really switches, so a row that leaves the value as
    // it was lists just the head. The two rows around 0.5 pin the threshold: 0.5 itself is on and
    // 0.4999 is off.
    const Row rows[] = {
        {"no change: only the carried head", true, [](auto&, auto&) {}, {{HEAD, true}}},
        {"two toggles at one position: one event, the inverse", false,
         [](auto& n, auto& m) {
             n.handleHardwareAction(BooleanValueAtomNode::TOGGLE, 512, &m);
             // The second toggle does not undo the first: both fall at 512 and the result is the
             // inverse of the value before them, one event that switches on.
             n.handleHardwareAction(BooleanValueAtomNode::TOGGLE, 512, &m);
         },
         {{HEAD, false}, {512, true}}},
        {"a toggle from on", true, [](auto& n, auto& m) { n.handleHardwareAction(0, 256, &m); },
         {{HEAD, true}, {256, false}}},
        {"on, then off, at two positions", false,
         [](auto& n, auto& m) {
             n.handleHardwareAction(BooleanValueAtomNode::SWITCH_ON, 0, &m);
             // A different position keeps both events, on at 0 and off at 768, and the value after
             // the block is the later one.
             n.handleHardwareAction(BooleanValueAtomNode::SWITCH_OFF, 768, &m);
         },
         {{HEAD, false}, {0, true}, {768, false}}},
        {"an unknown action does nothing", false, [](auto& n, auto& m) { n.handleHardwareAction(7, 0, &m); },
         {{HEAD, false}}},
        {"user input of exactly 0.5 is on", false, [](auto& n, auto& m) { n.setValueFromUserInput(&m, 256, 0.5); },
         {{HEAD, false}, {256, true}}},
        {"user input just below 0.5 is off", true,
         [](auto& n, auto& m) { n.setValueFromUserInput(&m, 256, 0.4999); }, {{HEAD, true}, {256, false}}},
        {"a step down from on is off", true, [](auto& n, auto& m) { n.adjustByStepsFromUserInput(-1, &m, 512); },
         {{HEAD, true}, {512, false}}},
        {"a step down from off adds nothing", false,
         [](auto& n, auto& m) { n.adjustByStepsFromUserInput(-1, &m, 512); }, {{HEAD, false}}},
        {"a step up from off is on", false, [](auto& n, auto& m) { n.adjustByStepsFromUserInput(1, &m, 0); },
         {{HEAD, false}, {0, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BooleanValueAtomNode& switchNode = node(row.value);
        // The first block repeats the value at 0 besides the head. Running it here keeps that
        // extra event out of the block the script is checked on.
        EXPECT_EQ(block(switchNode), (Events{{HEAD, row.value}, {0, row.value}})) << "a new node emits its value";
        row.script(switchNode, rig.track);   // any node under the document stands for the mappings'
        EXPECT_EQ(block(switchNode), row.expected);
        // The last expected event gives the value the node must end on; when nothing changed, that
        // is the head itself.
        EXPECT_EQ(switchNode.getCurrentValue(), row.expected.back().second);
    }
}

TEST_F(BooleanValueAtomNodeTest, AutomationLandsAtItsFramesUnlessTheManualOverrideHoldsTheValue)
{
    engine::EventBuffer<engine::AutomationEvent<bool>> automation(8);
    // Times inside a frame move back to its start: 300 lies in frame 1 and comes out at 256, and
    // 1000 lies in frame 3 and comes out at 768.
    automation.add({300, true, true});
    automation.add({1000, false, true});
    for (const bool overridden : {false, true}) {
        SCOPED_TRACE(overridden ? "overridden" : "automated");
        BooleanValueAtomNode& switchNode = node(false);
        // The chain is handed over as a bare pointer and the node deletes it, adding to
        // chainDeletions.
        switchNode.attachAutomationOutput(new CountingChain(chainDeletions));
        block(switchNode);
        // The flag is set after the first block, so both passes start from the same settled node
        // and differ only in the override.
        switchNode.setFlag(core::ValueAtomNode::MANUAL_OVERRIDE, overridden);
        switchNode.setBlockAutomationEvents(&automation);
        const Events expected = overridden ? Events{{HEAD, false}} : Events{{HEAD, false}, {256, true}, {768, false}};
        EXPECT_EQ(block(switchNode), expected);
        // The node lets go of the events after the block, even when the override made it ignore
        // them, so they have to be set again for each block.
        EXPECT_EQ(switchNode.getBlockAutomationEvents(), nullptr);
    }
}

TEST_F(BooleanValueAtomNodeTest, ModulationSwitchesFrameByFrameAtTheThresholdOfTheSwitchKind)
{
    struct Row {
        const char* name;
        const char* className;
        bool value;
        std::vector<float> modulation;   // one value: a constant block
        Events expected;
    };
    // Push and pull are measured from the node's own value. A plain switch that is off turns on at
    // 0.5, and one that is on stays on at -0.4 and turns off at -0.5. For the device switch
    // 0.00005 is too little and 0.0002 is enough, in either direction. The switch falls back to
    // its own value once the modulation drops under the threshold, as at 768 in the first row.
    const Row rows[] = {
        {"half way for a plain switch", "boolean_value_atom", false, {0.0f, 0.3f, 0.5f, 0.2f},
         {{HEAD, false}, {512, true}, {768, false}}},
        {"the faintest push for a device's on switch", "device_enabled_value_atom", false,
         {0.0f, 0.00005f, 0.0002f, 0.0f}, {{HEAD, false}, {512, true}, {768, false}}},
        {"a pull below minus half turns a plain switch off; no number counts as 0", "boolean_value_atom", true,
         {0.0f, -0.4f, -0.5f, NOT_A_NUMBER}, {{HEAD, true}, {512, false}, {768, true}}},
        {"a device's on switch goes off at the faintest pull", "device_enabled_value_atom", true,
         {-0.00005f, -0.0002f, 0.0f, 0.0f}, {{HEAD, true}, {256, false}, {512, true}}},
        {"a constant block decides once, at 0", "boolean_value_atom", false, {0.6f}, {{HEAD, false}, {0, true}}},
        {"a constant block under the threshold adds nothing", "boolean_value_atom", false, {0.49f},
         {{HEAD, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BooleanValueAtomNode& switchNode = node(row.value, row.className);
        // Uses up the first block's extra event at 0, so what follows holds only the head and the
        // switches made by modulation.
        block(switchNode);
        // A row with one value passes a pointer to a single float, so the constant flag must be
        // true for it: the node may then read only the first element.
        switchNode.processModulatedBlock(context, row.modulation.data(), row.modulation.size() == 1);
        EXPECT_EQ(events(switchNode), row.expected);
        EXPECT_EQ(switchNode.getCurrentValue(), row.value) << "modulation leaves the value alone";

        // A consumer reads, at every frame, the value the script switched to there.
        engine::DiscreteParameterInport consumer;
        consumer.connect(&switchNode.getEventOutport());
        const auto& stream = *consumer.getEvents<engine::BoolEvent>();
        for (std::int32_t frame = 0; frame < 4; ++frame) {
            bool expected = row.value;
            for (const auto& [time, value] : row.expected) {
                // The latest event at or before the frame wins. In the first row frames 0 and 1
                // read off, frame 2 reads on from 512, and frame 3 reads off from 768.
                expected = time <= frame * 256 ? value : expected;
            }
            EXPECT_EQ(stream[static_cast<std::uint32_t>(consumer.findEventIndex(frame * 256))].value != 0, expected)
                << "frame " << frame;
        }
    }
}

TEST_F(BooleanValueAtomNodeTest, AChangeEveryFrameOfTheLargestBlockIsEmittedWithoutAHeapCall)
{
    BooleanValueAtomNode& switchNode = node(false);
    block(switchNode);
    std::vector<float> modulation(1024);
    for (std::size_t frame = 0; frame < modulation.size(); ++frame) {
        // Starting from off, even frames push the switch on and odd frames let it fall back, so
        // every one of the 1024 frames is a change.
        modulation[frame] = frame % 2 == 0 ? 1.0f : 0.0f;
    }
    context.blockFrames = 1024;
    // Counting starts after the modulation vector and the node exist, so only the processing call
    // is measured.
    const engine::tests::AllocationCounter allocations;
    switchNode.processModulatedBlock(context, modulation.data(), false);
    EXPECT_EQ(allocations.getCount(), 0u);
    const auto& buffer = *switchNode.getEventOutport().getEvents<engine::BoolEvent>();
    // One carried head plus 1024 changes makes 1025 events, and none may be dropped. The last, at
    // index 1024, belongs to frame 1023, an odd frame, and is therefore off.
    ASSERT_EQ(buffer.getCount(), 1025);
    EXPECT_EQ(buffer.getDroppedCount(), 0u);
    EXPECT_EQ(buffer[1024].time, 1023 * 256);
    EXPECT_EQ(buffer[1024].value, 0);
}

TEST_F(BooleanValueAtomNodeTest, TheEventInportSetsTheValueAndTellsTheAtom)
{
    auto& atom = rig.make<core::BooleanValueAtom>("boolean_value_atom");
    BooleanValueAtomNode& switchNode = rig.keep(std::make_unique<BooleanValueAtomNode>(atom));
    block(switchNode);
    engine::DiscreteParameterOutport source(std::make_unique<engine::EventBuffer<engine::BoolEvent>>(4));
    // Connected after the first block, so the switch to on that follows can come only from the
    // inport.
    switchNode.connectInport(0, &source);
    source.getEvents<engine::BoolEvent>()->add({engine::CARRIED_VALUE_TIME, 0});
    source.getEvents<engine::BoolEvent>()->add({512, 1});
    // The inport's event lies at 512, yet the node switches at 0: it takes the value the stream
    // ends on and applies it to the whole block.
    EXPECT_EQ(block(switchNode), (Events{{HEAD, false}, {0, true}}));
    // The atom learns of the change by a message, so its value can be checked only after the rig
    // has delivered it.
    rig.deliver();
    EXPECT_TRUE(atom.getValue());

    // The same value again changes nothing; a disconnected inport lets the node park once nothing changes.
    EXPECT_EQ(block(switchNode), (Events{{HEAD, true}}));
    // This also removes the node's link to source, a local that ends with this test while the rig
    // keeps the node.
    switchNode.connectInport(0, nullptr);
    block(switchNode);
    EXPECT_TRUE(switchNode.isIdle());
}

} // namespace
} // namespace kst::control_test

namespace kst::control_test {
namespace {

TEST_F(BooleanValueAtomNodeTest, AVoiceSharesTheNodesStreamUntilItsOwnModulationSwitchesIt)
{
    // Must run before the atom is asked for its creator, which the test requires to be there.
    core::installDiscreteValueProcessorCreators();
    auto& atom = rig.make<core::BooleanValueAtom>("boolean_value_atom");
    const engine::ProcessorCreatorSingletonBase* creator = atom.getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    EXPECT_STREQ(creator->getTypeName(), "N3kst4core25BooleanValueAtomProcessorE");
    EXPECT_EQ(rig.make<core::BooleanValueAtom>("device_enabled_value_atom").getProcessorCreator(), nullptr)
        << "the special switches run no voices";

    BooleanValueAtomNode& switchNode = node(false);
    const std::unique_ptr<engine::Processor> made(creator->create({}, {2, 1}));
    // A cast to a reference throws if the creator made another type, so the test stops before
    // using a wrong voice.
    auto& voice = dynamic_cast<core::BooleanValueAtomProcessor&>(*made);
    switchNode.attachProcessor(&voice);
    EXPECT_EQ(voice.getVoiceIndex(), 1);
    // The node runs before its voice, so the stream that the voice shares is already filled for
    // this block.
    block(switchNode);
    voice.process(&context);
    EXPECT_EQ(voice.getTarget(), &switchNode.getEventOutport()) << "no polyphonic mapping: the node's stream";

    const float modulation[] = {0.0f, 0.6f, 0.6f, 0.0f};
    voice.processVoiceBlock(context, modulation, false);
    // Modulation of its own moves the voice from the node's outport to its own, leaving the node's
    // stream to others.
    EXPECT_EQ(voice.getTarget(), &voice.getOwnOutport());
    const auto& own = *voice.getOwnOutport().getEvents<engine::BoolEvent>();
    Events held;
    for (std::uint16_t index = 0; index < own.getCount(); ++index) {
        held.emplace_back(own[index].time, own[index].value != 0);
    }
    // The voice's own stream opens with an event at 0 rather than a carried head. The value 0.6 in
    // frames 1 and 2 gives a single switch at 256, and the return to 0 in frame 3 gives one at
    // 768.
    EXPECT_EQ(held, (Events{{0, false}, {256, true}, {768, false}}));
}

} // namespace
} // namespace kst::control_test
