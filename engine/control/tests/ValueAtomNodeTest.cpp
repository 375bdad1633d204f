// The typed layer of the value nodes, driven through a test node per value kind: the messages between the atom and
// the node, the manual override, the user's input through the document node's pools, hostile values and ranges,
// the modulation mappings, parking and waking, and the automation chain's hand-over.
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationRecords.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"

#include "orrery/core/GeneratedAccessors.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kst::control_test {
namespace {

using core::ValueAtomNode;
using Recorded = RecordingTrackNode::Event;

// Stands in the node's last automation value once an override has been set or handed back, in
// place of the value reported before. The tests compare it with EXPECT_EQ, so it has to be a value
// that equals itself.
constexpr float MARKER = TestDecimalNode::MARKER;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Gives each test a new rig, with its own document node, recording track and pools, because
// googletest builds the fixture anew per test. Tests play both threads in turn: messages and
// setters act on the node at once, rig.deliver() carries the node's posts to the atom, and the
// pools' apply() and recycle() stand for the steps of a block that use up input and take the
// buffers back. An expectation on the atom therefore needs a deliver() before it.
class ValueAtomNodeTest : public ::testing::Test {
protected:
    core::ValueAtom& decimalAtom() { return rig.make("decimal_value_atom"); }

    /// A decimal node over 0..10 under the rig's document, linked to its track.
    std::unique_ptr<TestDecimalNode> decimalNode(core::ValueAtom& atom)
    {
        // The range 0..10 makes normalised values easy to read: the track records a value of 2.5
        // as 0.25, and user input of 0.4 sets 4.
        auto node = std::make_unique<TestDecimalNode>(atom, 0.0, 10.0);
        // User input borrows its buffer from the pools of the document node, so the owner has to
        // be set before a test calls setValueFromUserInput.
        node->setOwner(&rig.document);
        send(*node, ValueAtomNode::TRACK_NODE_MESSAGE, nodeArguments(&rig.track));
        return node;
    }
    /// A value atom of the class with a shared-memory helper.
    core::ValueAtom& publishedAtom(const char* className = "decimal_value_atom")
    {
        // The helper is linked before a caller makes a node from the atom; the tests then expect
        // the node to have a shared-memory helper from its construction on.
        core::ValueAtom& atom = rig.make(className);
        auto& helper = rig.make<orrery::core::ModelObject>("engine_shared_memory_helper");
        orrery::core::replaceValue<core::ValueAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(atom,
                                                                                                        &helper);
        return atom;
    }
    static void send(engine::Processable& node, std::uint32_t id, std::unique_ptr<engine::Arguments> arguments)
    {
        // The record is destroyed as this helper finishes, so a handler can keep copies of the
        // arguments but no pointer into them.
        node.handleMessage(id, arguments.get());
    }
    // For messages without a payload, such as 16, 17 and the restoring of automation control; the
    // handler gets a null pointer.
    static void send(engine::Processable& node, std::uint32_t id) { node.handleMessage(id, nullptr); }

    ValueNodeRig rig;
};

TEST_F(ValueAtomNodeTest, EachMessageFromTheAtomChangesWhatItsIdSays)
{
    // One message and its effect: act sends it to a newly made node, and check looks at the node
    // and at what the track recorded after that.
    struct Row {
        const char* name;
        std::function<void(TestDecimalNode&)> act;
        std::function<void(TestDecimalNode&, RecordingTrackNode&)> check;
    };
    // Declared outside the loop because the chain of the row for message 18 counts its deletion
    // here when that row's node goes.
    int deletions = 0;
    const Row rows[] = {
        {"2 from the document",
         [](TestDecimalNode& node) {
             auto arguments = std::make_unique<engine::Arguments>();
             arguments->addDouble(2.5);
             // The second argument tells a preset's value from the document's. With false the
             // track records the change, with true the next row expects an empty record.
             arguments->addBool(false);
             send(node, core::ValueAtom::VALUE_MESSAGE, std::move(arguments));
         },
         [](TestDecimalNode& node, RecordingTrackNode& track) {
             EXPECT_EQ(node.getCurrentValue(), 2.5f);
             EXPECT_EQ(node.getOutputValue(), 2.5f);
             // An event holds the time, the kind, the new value and the one before it, both values
             // normalised: 2.5 of 0..10 gives 0.25, and the 0 before it gives 0.0. Kind 0 is a
             // plain value change.
             EXPECT_EQ(track.events, (std::vector<Recorded>{{0, 0, 0.25, 0.0}}));
         }},
        {"2 from a preset, no chain: not recorded",
         [](TestDecimalNode& node) {
             auto arguments = std::make_unique<engine::Arguments>();
             arguments->addDouble(5.0);
             arguments->addBool(true);
             send(node, core::ValueAtom::VALUE_MESSAGE, std::move(arguments));
         },
         [](TestDecimalNode& node, RecordingTrackNode& track) {
             EXPECT_EQ(node.getCurrentValue(), 5.0f);
             EXPECT_TRUE(track.events.empty());
         }},
        {"10 track automation", [](TestDecimalNode& node) { send(node, 10, boolArguments(true)); },
         [](TestDecimalNode& node, RecordingTrackNode&) { EXPECT_TRUE(node.hasFlag(ValueAtomNode::HAS_TRACK_AUTOMATION)); }},
        {"16 started adjusting", [](TestDecimalNode& node) { send(node, 16); },
         [](TestDecimalNode& node, RecordingTrackNode& track) {
             // Starting to adjust leaves no event and no change of value, while finishing, in the
             // next row, records an event of kind 3.
             EXPECT_TRUE(track.events.empty());
             EXPECT_EQ(node.getCurrentValue(), 0.0f);
         }},
        {"17 finished adjusting", [](TestDecimalNode& node) { send(node, 17); },
         [](TestDecimalNode&, RecordingTrackNode& track) {
             EXPECT_EQ(track.events, (std::vector<Recorded>{{0, 3, 0.0, 0.0}}));
         }},
        {"18 delay into the chain",
         [&](TestDecimalNode& node) {
             // The chain is attached before the delay is sent, so the row shows the delay passed
             // on to the chain and from there to the interpolators of its three lanes.
             node.attachAutomationOutput(new CountingChain(deletions));
             send(node, 18, int32Arguments(64));
         },
         [](TestDecimalNode& node, RecordingTrackNode&) {
             EXPECT_EQ(node.getTimeAlignmentDelay(), 64);
             EXPECT_EQ(node.getAutomationChain()->getDelay(), 64);
             for (std::uint32_t lane = 0; lane < 3; ++lane) {
                 EXPECT_EQ(node.getAutomationChain()->getInterpolator(lane).timeAlignmentDelay, 64);
             }
         }},
        {"20 no track node", [](TestDecimalNode& node) { send(node, 20, nodeArguments(nullptr)); },
         [](TestDecimalNode& node, RecordingTrackNode&) { EXPECT_EQ(node.getTrackNode(), nullptr); }},
        {"22 automation not allowed", [](TestDecimalNode& node) { send(node, 22, boolArguments(false)); },
         [](TestDecimalNode& node, RecordingTrackNode&) {
             EXPECT_FALSE(node.hasFlag(ValueAtomNode::AUTOMATION_ALLOWED));
         }},
        {"an id of nobody's", [](TestDecimalNode& node) { send(node, 27, boolArguments(true)); },
         [](TestDecimalNode& node, RecordingTrackNode& track) {
             // The same flags as those asserted before act ran, so an unknown id has switched
             // nothing on or off, although it came with a true.
             EXPECT_EQ(node.getFlags(), ValueAtomNode::FIRST_BLOCK | ValueAtomNode::AUTOMATION_ALLOWED);
             EXPECT_TRUE(track.events.empty());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::ValueAtom& atom = decimalAtom();
        const auto node = decimalNode(atom);
        ASSERT_EQ(node->getTrackNode(), &rig.track);
        ASSERT_EQ(node->getFlags(), ValueAtomNode::FIRST_BLOCK | ValueAtomNode::AUTOMATION_ALLOWED);
        // The track is shared by the rows, so events from earlier rows or from setting up this
        // node must go before the message is sent.
        rig.track.events.clear();
        row.act(*node);
        row.check(*node, rig.track);
    }
}

TEST_F(ValueAtomNodeTest, RestoringAutomationControlPostsTheOverrideOnlyWhenItWasOn)
{
    for (const bool overrideOn : {true, false}) {
        SCOPED_TRACE(overrideOn ? "override on" : "override off");
        core::ValueAtom& atom = decimalAtom();
        // Set before the node is made, as the node takes its override flag from the atom when it
        // is constructed.
        atom.setIsManualOverride(overrideOn);
        const auto node = decimalNode(atom);
        // A value other than the marker, so that the check below can tell whether the restore
        // replaced it.
        node->setLastAutomationValue(3.0f);
        rig.track.events.clear();
        // The atom says on either way, so that a message 14 with false shows.
        atom.setIsManualOverride(true);

        send(*node, core::ValueAtom::RESTORE_AUTOMATION_CONTROL_MESSAGE);
        rig.deliver();

        EXPECT_FALSE(node->hasFlag(ValueAtomNode::MANUAL_OVERRIDE));
        // With the override on, the node posts false and the atom's true is overwritten. With it
        // off nothing is posted, so the true set just above survives.
        EXPECT_EQ(atom.getIsManualOverride(), !overrideOn);
        EXPECT_EQ(node->getLastAutomationValue(), overrideOn ? MARKER : 3.0f);
        // The recording track hears of it either way.
        EXPECT_EQ(rig.track.events, (std::vector<Recorded>{{0, 4, 0.0, 0.0}}));
    }
}

TEST_F(ValueAtomNodeTest, TheOverrideReachesTheAtomAndNeedsAutomationAllowed)
{
    core::ValueAtom& allowed = decimalAtom();
    const auto node = decimalNode(allowed);
    node->setLastAutomationValue(3.0f);
    node->setManualOverride(true);
    // The node's flag changes at once, but the atom learns of it through a posted message, which
    // needs this delivery.
    rig.deliver();
    EXPECT_TRUE(node->hasFlag(ValueAtomNode::MANUAL_OVERRIDE));
    EXPECT_TRUE(allowed.getIsManualOverride());
    EXPECT_EQ(node->getLastAutomationValue(), MARKER);

    core::ValueAtom& refused = decimalAtom();
    // Has to come before the node is made, which then starts without AUTOMATION_ALLOWED and
    // refuses the override: no flag, no post to the atom, and the 3.0 stays in place of the
    // marker.
    refused.setAllowAutomation(false);
    const auto unchanged = decimalNode(refused);
    unchanged->setLastAutomationValue(3.0f);
    unchanged->setManualOverride(true);
    rig.deliver();
    EXPECT_FALSE(unchanged->hasFlag(ValueAtomNode::MANUAL_OVERRIDE));
    EXPECT_FALSE(refused.getIsManualOverride());
    EXPECT_EQ(unchanged->getLastAutomationValue(), 3.0f);
}

TEST_F(ValueAtomNodeTest, UserInputLandsInOneBufferPerBlockAndIsAppliedInOrder)
{
    core::BooleanValueAtom& atom = rig.make<core::BooleanValueAtom>("boolean_value_atom");
    TestBooleanNode node(atom);
    node.setOwner(&rig.document);
    send(node, ValueAtomNode::TRACK_NODE_MESSAGE, nodeArguments(&rig.track));
    core::EngineObjectNode& mappings = rig.track;   // any node under the document stands for the mappings node
    mappings.setOwner(&rig.document);
    auto& pool = rig.document.pools.boolean;

    // Two events at one position keep the later value; an equal value is not added.
    node.setValueFromUserInput(&mappings, 256, 1.0);
    // Same position as the event before, so it replaces that event's true with false. The 0.2 that
    // follows also reads as false, equals the last value in the buffer and adds nothing, which
    // leaves one event.
    node.setValueFromUserInput(&mappings, 256, 0.0);
    node.setValueFromUserInput(&mappings, 512, 0.2);
    ASSERT_EQ(pool.getLentCount(), 1u);
    const auto& buffer = *static_cast<const engine::EventBuffer<engine::AutomationEvent<bool>>*>(node.getUserInputBuffer());
    ASSERT_EQ(buffer.getCount(), 1);
    EXPECT_EQ(buffer[0].value, false);
    // The normalised value already reflects input waiting in the buffer, before the pool has
    // applied it. That is also why it reads 0.0 further down, where the last event waiting is the
    // false at 1024.
    EXPECT_EQ(node.getNormalizedValue(), 0.0);

    // Two events: applied in order, the buffer kept until the block ends; the atom hears the value and its source.
    node.setValueFromUserInput(&mappings, 768, 0.9);
    node.setValueFromUserInput(&mappings, 1024, 0.1);
    EXPECT_EQ(node.getNormalizedValue(), 0.0);
    rig.track.events.clear();
    pool.apply();
    EXPECT_EQ(node.getCurrentValue(), false);
    // The buffer held three events by now: false at 256, true at 768 and false at 1024. The first
    // repeats the value the node already had and records nothing. The other two each carry the
    // value before them as the fourth field.
    EXPECT_EQ(rig.track.events, (std::vector<Recorded>{{768, 0, 1.0, 0.0}, {1024, 0, 0.0, 1.0}}));
    EXPECT_NE(node.getUserInputBuffer(), nullptr);
    EXPECT_EQ(node.getUserInputSourceId(), 0);
    // Recycling, not applying, is what takes the buffer away from the node, so the pointer has to
    // be checked on both sides of this call.
    pool.recycle();
    EXPECT_EQ(node.getUserInputBuffer(), nullptr);

    // One event: the buffer stays too, so that input later in the block finds it and takes no second one.
    node.setValueFromUserInput(&mappings, 0, 1.0);
    pool.apply();
    EXPECT_NE(node.getUserInputBuffer(), nullptr);
    EXPECT_TRUE(node.getCurrentValue());
    rig.deliver();
    EXPECT_TRUE(atom.getValue());
    // Arrives after apply() but before recycle(), in the same block. It goes into the buffer the
    // node still holds, so the lent count stays at one.
    node.setValueFromUserInput(&mappings, 256, 0.0);
    EXPECT_EQ(pool.getLentCount(), 1u);
    pool.recycle();
    EXPECT_EQ(node.getUserInputBuffer(), nullptr);
    EXPECT_FALSE(node.getCurrentValue());   // applied as the buffer went back, not lost
}

TEST_F(ValueAtomNodeTest, AValueAControlSetCarriesTheControlsIdSoTheControlsNodeMayGoBeforeTheReport)
{
    core::BooleanValueAtom& atom = rig.make<core::BooleanValueAtom>("boolean_value_atom");
    TestBooleanNode node(atom);
    node.setOwner(&rig.document);
    send(node, ValueAtomNode::TRACK_NODE_MESSAGE, nodeArguments(&rig.track));
    // Held by this smart pointer alone; the id set on it is the one the value node is expected to
    // note with the input.
    const base::core::SmartPtr<orrery::core::ModelObject> mappings = rig.makeLoose("absolute_hardware_control_mappings");
    mappings->setObjectId(4711);
    // Owned by the test through a raw pointer so that it can be deleted between the input and the
    // applying of it.
    auto* control = new core::AbsoluteHardwareControlMappingsNode(&dynamic_cast<core::EngineObject&>(*mappings), false);
    control->setOwner(&rig.document);

    node.setValueFromUserInput(control, 256, 1.0);
    EXPECT_EQ(node.getUserInputSourceId(), 4711);
    // The control's node goes (its mapping removed) before the block reports the value and the document reads it.
    delete control;
    // Runs with the control's node already deleted. The node has to work from the id it noted,
    // since a pointer to the source would dangle here. Applying also sets the noted id back to 0.
    rig.document.pools.boolean.apply();
    EXPECT_EQ(node.getUserInputSourceId(), 0);
    rig.deliver();
    EXPECT_TRUE(atom.getValue());
    rig.document.pools.boolean.recycle();
}

TEST_F(ValueAtomNodeTest, TheDocumentHearsUserInputOnlyWhenItChangedTheValue)
{
    // The atom's value moved on the document side alone (the node holds 4, the atom 7), so a report of the node's
    // value shows in the atom: input that only repeats the value reports nothing, input that moves it away and
    // back reports where it ends.
    const struct {
        const char* name;
        std::vector<double> input;
        // Over 0..10 the input 0.4 is 4, which the node already holds, so no report overwrites the
        // atom's 7. The pair 0.6 and 0.4 moves the value to 6 and back to 4; the value did change
        // on the way, so the 4 is reported.
        double expected;
    } rows[] = {{"the value again", {0.4}, 7.0}, {"away and back", {0.6, 0.4}, 4.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& atom = rig.make<core::DecimalValueAtom>("decimal_value_atom");
        const auto node = decimalNode(atom);
        node->setValue(4.0f, ValueAtomNode::INTERNAL, 0);
        // The qualified call picks the base class's setter, which is how the atom gets to 7 while
        // the node stays at 4.
        atom.DecimalValueAtomBase::setValue(7.0);
        std::int32_t time = 0;
        for (const double value : row.input) {
            // The time advances by 256 per value, because two events at one position would merge
            // and the move away from 4 would be lost.
            node->setValueFromUserInput(&rig.track, time += 256, value);
        }
        rig.document.pools.apply();
        rig.document.pools.recycle();
        rig.deliver();
        EXPECT_EQ(node->getCurrentValue(), 4.0f);
        EXPECT_DOUBLE_EQ(atom.getValue(), row.expected);
    }
}

TEST_F(ValueAtomNodeTest, AFullUserInputBufferKeepsTheLastValueWithoutAHeapCall)
{
    core::ValueAtom& atom = decimalAtom();
    const auto node = decimalNode(atom);
    rig.track.setOwner(&rig.document);
    // Borrowing the first buffer may allocate, so it happens outside the counted scope. This input
    // also takes the first of the buffer's places.
    node->setValueFromUserInput(&rig.track, 0, 0.0);   // the pool lends its buffer before the count
    {
        const engine::tests::AllocationCounter counter;
        // With the one above this makes 40 inputs at different times, so they can't merge by
        // position. 16 fit and the other 24 are counted as overflow, the newest value replacing
        // the last one kept.
        for (int index = 1; index < 40; ++index) {
            node->setValueFromUserInput(&rig.track, index * 256, index / 40.0);
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }
    const auto& buffer = *node->getUserInputBuffer();
    EXPECT_EQ(buffer.getCount(), 16);
    EXPECT_EQ(node->getUserInputOverflowCount(), 24u);
    // The last input was 39/40 = 0.975, which applies as 9.75 in the range 0..10, even though the
    // buffer was full long before.
    EXPECT_FLOAT_EQ(node->getNormalizedValue(), 39 / 40.0);
    rig.document.pools.apply();
    EXPECT_FLOAT_EQ(node->getCurrentValue(), 10.0f * 39 / 40);
    rig.document.pools.recycle();
}

TEST_F(ValueAtomNodeTest, ValuesThatAreNoNumberAndRangesTheWrongWayRoundLeaveTheValue)
{
    for (const double hostile : {NOT_A_NUMBER, INF, -INF}) {
        SCOPED_TRACE(hostile);
        core::ValueAtom& atom = decimalAtom();
        const auto node = decimalNode(atom);
        rig.track.setOwner(&rig.document);
        // A known good value to fall back on. The event it records is cleared so that the hostile
        // values below have to leave the record empty.
        node->setValue(4.0f, ValueAtomNode::USER, 0);
        rig.track.events.clear();

        // The same value goes in by four ways: as an internal value, as the user's, as a preset
        // message and as normalised user input. Each has to refuse it by itself, since they enter
        // the node at different points.
        node->setValue(static_cast<float>(hostile), ValueAtomNode::INTERNAL, 0);
        node->setValue(static_cast<float>(hostile), ValueAtomNode::USER, 0);
        auto arguments = std::make_unique<engine::Arguments>();
        arguments->addDouble(hostile);
        arguments->addBool(true);
        send(*node, core::ValueAtom::VALUE_MESSAGE, std::move(arguments));
        node->setValueFromUserInput(&rig.track, 0, hostile);
        rig.document.pools.apply();

        EXPECT_EQ(node->getCurrentValue(), 4.0f);
        EXPECT_EQ(node->getOutputValue(), 4.0f);
        EXPECT_TRUE(rig.track.events.empty());
        rig.document.pools.recycle();
    }
    // A range from 5 down to 1, and one without finite bounds: every value is the minimum, normalised to 0.
    const struct {
        double minimum;
        double maximum;
        // The reversed range yields its minimum, 5. A minimum that is not a number can't serve as
        // a value, so that row expects 0, and the range without an upper bound yields its minimum
        // of 0.
        float expected;
    } ranges[] = {{5.0, 1.0, 5.0f}, {NOT_A_NUMBER, 1.0, 0.0f}, {0.0, INF, 0.0f}};
    for (const auto& range : ranges) {
        TestDecimalNode node(decimalAtom(), range.minimum, range.maximum);
        node.setOwner(&rig.document);
        rig.track.setOwner(&rig.document);
        node.setValueFromUserInput(&rig.track, 0, 0.7);
        EXPECT_EQ(node.getNormalizedValue(), 0.0);
        rig.document.pools.apply();
        EXPECT_EQ(node.getCurrentValue(), range.expected);
        rig.document.pools.recycle();
    }
    // The reversed range again with whole steps, where working out the number of steps from 5 to 1
    // must not lead to a normalised value other than 0.
    TestIntegerNode steps(rig.make("indexed_value_atom"), 5, 1);
    steps.setOwner(&rig.document);
    steps.setValueFromUserInput(&rig.track, 0, 0.9);
    EXPECT_EQ(steps.getNormalizedValue(), 0.0);
    rig.document.pools.recycle();
}

TEST_F(ValueAtomNodeTest, IntegerUserInputTakesWholeStepsOfEqualShare)
{
    const struct {
        double normalized;
        // The range 2..5 has four values, so each takes a quarter of the input: 0.249 * 4 is below
        // 1 and gives 2, 0.25 * 4 is 1 and gives 3, 0.74 * 4 is 2.96 and gives 4. At 1.0 the
        // product would be a fifth step, so it is held at 5; input outside 0..1 ends at the nearer
        // bound.
        std::int32_t expected;
    } rows[] = {{0.0, 2}, {-3.0, 2}, {0.249, 2}, {0.25, 3}, {0.74, 4}, {0.75, 5}, {1.0, 5}, {7.0, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.normalized);
        // A new node per row starts at the minimum 2, so no row depends on the value left by the
        // one before.
        TestIntegerNode node(rig.make("indexed_value_atom"), 2, 5);
        node.setOwner(&rig.document);
        node.setValueFromUserInput(&rig.track, 0, row.normalized);
        rig.document.pools.apply();
        EXPECT_EQ(node.getCurrentValue(), row.expected);
        rig.document.pools.recycle();
    }
}

TEST_F(ValueAtomNodeTest, MappingsChooseTheModulationModeAndAPolyphonyChangeRunsTheVoiceModeOnce)
{
    core::ValueAtom& atom = decimalAtom();
    const auto node = decimalNode(atom);
    node->refreshProcessFunc();
    // Both mappings are declared after the node and so are destroyed before it; the test takes
    // them off the node's list again before it ends.
    core::DeviceModulationMappingNode mono(nullptr, {});
    core::DeviceModulationMappingNode poly(nullptr, {0.5f, 0, true, true, 0});
    // Asks for the process function anew at each run, so it picks up the one chosen since the last
    // run. The test node's functions ignore their context, which is why null will do.
    const auto run = [&] { node->getProcessFunc()(nullptr); };

    run();
    node->addChildNode(0, &mono, 0);
    EXPECT_TRUE(node->hasFlag(ValueAtomNode::HAS_MODULATION));
    EXPECT_EQ(mono.getOwner(), node.get());
    run();
    node->addChildNode(0, &poly, 1);
    EXPECT_TRUE(node->hasFlag(ValueAtomNode::POLYPHONIC_MODULATION));
    run();
    EXPECT_EQ(node->runs[0], 1);
    EXPECT_EQ(node->runs[1], 1);
    EXPECT_EQ(node->runs[2], 1);
    // Adding the monophonic mapping changed the process function but not the polyphony, so of the
    // two additions the second alone counts.
    EXPECT_EQ(node->voiceModeChanges, 1);

    // The only polyphonic mapping turns monophonic.
    send(poly, core::DeviceModulationMappingNode::POLYPHONIC_MESSAGE, boolArguments(false));
    EXPECT_FALSE(node->hasFlag(ValueAtomNode::POLYPHONIC_MODULATION));
    EXPECT_EQ(node->voiceModeChanges, 2);
    run();
    EXPECT_EQ(node->runs[1], 2);

    // Other lists and a mapping listed already change nothing.
    node->removeChildNode(3, &mono, 0);
    node->clearChildNodes(3);
    node->addChildNode(3, &mono, 0);
    // The mapping is already in list 0 at another index. Adding it again must not list it twice,
    // or one removal would leave a stale entry behind.
    node->addChildNode(0, &mono, 5);
    EXPECT_EQ(node->getModulationMappings().size(), 2u);

    node->removeChildNode(0, &mono, 0);
    EXPECT_EQ(mono.getOwner(), nullptr);
    node->clearChildNodes(0);
    EXPECT_EQ(poly.getOwner(), nullptr);
    EXPECT_FALSE(node->hasFlag(ValueAtomNode::HAS_MODULATION));
    run();
    EXPECT_EQ(node->runs[0], 2);
    // Still two, because the mapping had turned monophonic before it was removed, so clearing the
    // list did not change the polyphony.
    EXPECT_EQ(node->voiceModeChanges, 2);
}

TEST_F(ValueAtomNodeTest, AfterARefusedMappingTheListStillFollowsTheAtomsRemovals)
{
    core::ValueAtom& atom = decimalAtom();
    const auto node = decimalNode(atom);
    using Node = TestDecimalNode;
    std::vector<std::unique_ptr<core::DeviceModulationMappingNode>> mappings;
    // Makes two mappings more than the node has room for, at indices 0 to MAPPING_ROOM + 1.
    for (std::size_t index = 0; index <= Node::MAPPING_ROOM + 1; ++index) {
        mappings.push_back(std::make_unique<core::DeviceModulationMappingNode>(nullptr, core::DeviceModulationMappingNode::Settings{}));
    }
    // The atom's list holds every mapping; the node refuses the two that find it full, the first at index 3.
    for (std::size_t index = 0; index < Node::MAPPING_ROOM; ++index) {
        // Skips the mapping at index 3, so the node fills up with mappings 0, 1, 2, 4 and so on up
        // to MAPPING_ROOM. From place 3 on, the node's place is one lower than the mapping's
        // number.
        node->addChildNode(0, mappings[index < 3 ? index : index + 1].get(), index);
    }
    node->addChildNode(0, mappings[3].get(), 3);
    node->addChildNode(0, mappings[Node::MAPPING_ROOM + 1].get(), Node::MAPPING_ROOM + 1);
    EXPECT_EQ(node->getRefusedMappingCount(), 2u);
    ASSERT_EQ(node->getModulationMappings().size(), Node::MAPPING_ROOM);

    // At the atom's indices every mapping after the refused one stands one place further on in the atom's list.
    node->removeChildNode(0, mappings[10].get(), 10);
    EXPECT_EQ(mappings[10]->getOwner(), nullptr);
    // Place 3 of the node's list holds mapping 4, which must stay although the index points at it.
    node->removeChildNode(0, mappings[3].get(), 3);   // never listed: nothing
    // One entry has gone, so the list ends at MAPPING_ROOM - 2 and the index given lies past its
    // end. The mapping has to be found all the same.
    node->removeChildNode(0, mappings[Node::MAPPING_ROOM].get(), Node::MAPPING_ROOM - 1);
    EXPECT_EQ(mappings[Node::MAPPING_ROOM]->getOwner(), nullptr);
    ASSERT_EQ(node->getModulationMappings().size(), Node::MAPPING_ROOM - 2);
    // The list has room again: an index past its end appends.
    node->addChildNode(0, mappings[3].get(), Node::MAPPING_ROOM);
    EXPECT_EQ(node->getModulationMappings().at(Node::MAPPING_ROOM - 2), mappings[3].get());
    // A mapping names the node its owner exactly while the node lists it.
    for (const auto& mapping : mappings) {
        const auto& listed = node->getModulationMappings();
        EXPECT_EQ(std::find(listed.begin(), listed.end(), mapping.get()) != listed.end(),
                  mapping->getOwner() == node.get());
    }
}

/// An owner that counts its children's changes of process function.
class CountingOwner final : public core::EngineObjectNode {
public:
    // Called when a child's process function changes. Parking makes it null and waking sets it
    // again, so one park and one wake give at least two calls.
    void updateProcessFunc(engine::Processable*) override { ++changes; }
    int changes = 0;
};

TEST_F(ValueAtomNodeTest, AConstantOutputParksTheNodeAndEveryChangeWakesIt)
{
    const struct {
        const char* name;
        std::function<void(TestDecimalNode&)> wake;
    } wakers[] = {
        {"a value", [](TestDecimalNode& node) { node.setValue(3.0f, ValueAtomNode::INTERNAL, 0); }},
        {"a mapping", [](TestDecimalNode& node) {
             static core::DeviceModulationMappingNode mapping(nullptr, {});
             node.addChildNode(0, &mapping, 0);
             node.removeChildNode(0, &mapping, 0);
         }},
        {"the helper's publishing switch",
         [](TestDecimalNode& node) {
             // Goes to the helper's node, not to the value node, so the row shows that the helper
             // wakes the node it belongs to.
             send(*node.getSharedMemoryHelper(), core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE,
                  boolArguments(true));
             EXPECT_TRUE(node.keepsParentAwake());
         }},
        {"a chain attached", [](TestDecimalNode& node) {
             // Static because the chain stays attached to a node that the rig keeps beyond this
             // function, and its deletion is counted then.
             static int deletions = 0;
             node.attachAutomationOutput(new CountingChain(deletions));
         }},
        {"the override handed back", [](TestDecimalNode& node) {
             // Set directly so that the message has an override to hand back.
             node.setFlag(ValueAtomNode::MANUAL_OVERRIDE, true);
             send(node, core::ValueAtom::RESTORE_AUTOMATION_CONTROL_MESSAGE);
         }},
        {"automation allowed", [](TestDecimalNode& node) { send(node, 22, boolArguments(true)); }},
        {"a time-alignment delay", [](TestDecimalNode& node) { send(node, 18, int32Arguments(32)); }},
        {"a start with a change automation has not reported",
         [](TestDecimalNode& node) {
             // Differs from the node's last value, which is still the minimum 0, so the start
             // finds a change to report and wakes the node. The last case of this test shows the
             // opposite.
             node.setLastAutomationValue(1.0f);
             node.start();
         }},
        // As a track resting at a render's start hears its lane before the track wakes.
        {"a start after a lane moved the output while stopped",
         [](TestDecimalNode& node) {
             // Makes the reported value equal the last one, so that the start alone would leave
             // the node parked. What wakes it has to be the lane's move to 7 while it was stopped.
             node.setLastAutomationValue(node.getLastValue());
             node.stop();
             const engine::EventBuffer<engine::InterpolatedAutomationEvent<float>> laneOutput(4);
             node.takeFloatLaneValues(false, 0.0f, 7.0f, false, laneOutput);
             node.start();
         }},
    };
    for (const auto& waker : wakers) {
        SCOPED_TRACE(waker.name);
        TestDecimalNode& node = rig.keep(std::make_unique<TestDecimalNode>(publishedAtom(), 0.0, 10.0));
        ASSERT_NE(node.getSharedMemoryHelper(), nullptr);
        CountingOwner owner;
        node.setOwner(&owner);
        node.constantOutput = true;
        // One block with constant output: the function parks the node, which clears the process
        // function and tells the owner, and ending the block takes FIRST_BLOCK away.
        node.getProcessFunc()(nullptr);
        ASSERT_TRUE(node.isIdle());
        ASSERT_TRUE(node.getProcessFunc().isNull());
        ASSERT_EQ(owner.changes, 1);
        ASSERT_FALSE(node.hasFlag(ValueAtomNode::FIRST_BLOCK));

        waker.wake(node);
        EXPECT_FALSE(node.isIdle());
        EXPECT_FALSE(node.getProcessFunc().isNull());
        // At least two, not exactly two, since a waker may change the function more than once, as
        // adding and then removing a mapping does.
        EXPECT_GE(owner.changes, 2);
    }
    // A start whose last value automation already reported stays parked.
    TestDecimalNode node(decimalAtom(), 0.0, 10.0);
    // With nothing left to report, start() marks the first block but has no reason to wake the
    // node.
    node.setLastAutomationValue(node.getLastValue());
    node.parkNow();
    node.start();
    EXPECT_TRUE(node.isIdle());
    EXPECT_TRUE(node.hasFlag(ValueAtomNode::FIRST_BLOCK));
}

TEST_F(ValueAtomNodeTest, AChainHandedOverAndLetGoIsDeletedOnTheDocumentThread)
{
    core::ValueAtom& atom = decimalAtom();
    int deletions = 0;   // outlives the node, whose deletion counts the chain it still plays
    const auto node = decimalNode(atom);
    // The records and chains are allocated here, ahead of the counted scope, as the document
    // thread would do it before sending them.
    auto first = std::make_unique<core::AutomationChainArguments>(new CountingChain(deletions));
    auto second = std::make_unique<core::AutomationChainArguments>(new CountingChain(deletions));
    {
        const engine::tests::AllocationCounter counter;
        node->handleMessage(ValueAtomNode::ATTACH_AUTOMATION_CHAIN_MESSAGE, first.get());
        // Displaces the first chain, and the detach that follows lets go of the second. Neither
        // step may allocate, and as the counts below show, neither deletes a chain.
        node->handleMessage(ValueAtomNode::ATTACH_AUTOMATION_CHAIN_MESSAGE, second.get());
        node->handleMessage(ValueAtomNode::DETACH_AUTOMATION_CHAIN_MESSAGE, nullptr);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // The node has taken the chains out of their records, so dropping the records deletes nothing.
    // Both chains wait among the retired processors until deleteRetired() runs.
    first.reset();
    second.reset();
    EXPECT_EQ(node->getAutomationChain(), nullptr);
    EXPECT_EQ(deletions, 0);
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(deletions, 2);

    // A record dropped on its way deletes its chain; a chain still played goes with the node.
    { core::AutomationChainArguments dropped(new CountingChain(deletions)); }
    EXPECT_EQ(deletions, 3);
    node->attachAutomationOutput(new CountingChain(deletions));
}

TEST_F(ValueAtomNodeTest, ALaneInControlKeepsTheValueFromTheUserButNotTheOverride)
{
    core::ValueAtom& atom = decimalAtom();
    int deletions = 0;   // outlives the node, whose deletion counts the chain it still plays
    const auto node = decimalNode(atom);
    auto* chain = new CountingChain(deletions);
    node->attachAutomationOutput(chain);
    // Comes before the lane takes control, so the current, last and output values all start at 1.
    node->setValue(1.0f, ValueAtomNode::INTERNAL, 0);
    chain->setTransportPlaying(true);
    // The lane is in control when the transport plays and the lane is active; the test later ends
    // its control by stopping the transport alone.
    chain->lanes[0].active = true;
    rig.track.events.clear();

    node->setValue(6.0f, ValueAtomNode::USER, 512);
    EXPECT_EQ(node->getCurrentValue(), 6.0f);
    EXPECT_EQ(node->getLastValue(), 1.0f);
    EXPECT_EQ(node->getOutputValue(), 1.0f);
    // Kind 1 marks a value set while a lane is in control. The value before it is the last value,
    // 1, normalised to 0.1.
    EXPECT_EQ(rig.track.events, (std::vector<Recorded>{{512, 1, 0.6, 0.1}}));

    // While recording overrides the lane, the output follows the new value, but the last value
    // stays at the lane's 1. The preset value is recorded this time, unlike for a node without a
    // chain.
    node->setFlag(ValueAtomNode::RECORDING_OVERRIDE, true);
    node->setValue(7.0f, ValueAtomNode::PRESET_OR_EVENT_INPUT, 0);
    EXPECT_EQ(node->getOutputValue(), 7.0f);
    EXPECT_EQ(node->getLastValue(), 1.0f);
    EXPECT_EQ(rig.track.events.size(), 2u);

    // The lane stays active, but without a playing transport it no longer holds the value: the
    // user's 8 reaches the last value and the output, and the event is of kind 0 again.
    chain->setTransportPlaying(false);
    node->setFlag(ValueAtomNode::RECORDING_OVERRIDE, false);
    node->setValue(8.0f, ValueAtomNode::USER, 0);
    EXPECT_EQ(node->getLastValue(), 8.0f);
    EXPECT_EQ(node->getOutputValue(), 8.0f);
    EXPECT_EQ(rig.track.events.back().kind, 0);
}

TEST_F(ValueAtomNodeTest, AnAtomAndItsHelperObjectReleasedInOneBatchDeleteEachNodeOnce)
{
    // Registered so that createNode builds the test node for this atom. The registration outlives
    // the test unless it is taken back, which the null factory does further down.
    core::installNodeFactory("kestrel_core.decimal_value_atom", [](core::EngineObject& object) {
        return static_cast<core::EngineObjectNode*>(
            new TestDecimalNode(dynamic_cast<core::ValueAtom&>(object), 0.0, 1.0));
    });
    base::core::SmartPtr<orrery::core::ModelObject> atom = rig.makeLoose("decimal_value_atom");
    base::core::SmartPtr<orrery::core::ModelObject> helper = rig.makeLoose("engine_shared_memory_helper");
    orrery::core::replaceValue<core::ValueAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(*atom,
                                                                                                    helper.get());
    auto* node = dynamic_cast<core::EngineObject&>(*atom).createNode<TestDecimalNode>();
    ASSERT_NE(node->getSharedMemoryHelper(), nullptr);
    // The counter is static and shared by the tests of the program, so the test compares against
    // its value at this point and not against zero.
    const int deletionsBefore = TestDecimalNode::deletions;

    // Both references go in one action, so the atom's release and its helper's fall into the same
    // batch.
    rig.action([&](core::NodeManager&) {
        helper = nullptr;
        atom = nullptr;
    });
    // Queued but not yet deleted, so the pointer may still be read here; after the rounds of
    // applying and delivering below it may not.
    EXPECT_TRUE(node->isDeletionQueued());
    rig.applyPublished();
    rig.deliver();
    rig.applyPublished();
    rig.deliver();
    core::installNodeFactory("kestrel_core.decimal_value_atom", nullptr);
    EXPECT_EQ(TestDecimalNode::deletions, deletionsBefore + 1);
}

TEST_F(ValueAtomNodeTest, AnAtomThatGoesHasItsNodeLetGoOfTheMappingsThatOutliveIt)
{
    // Makes nodes available for mapping objects; without them there would be no mapping node whose
    // owner could be checked.
    core::installModulationNodeFactories();
    core::installNodeFactory("kestrel_core.decimal_value_atom", [](core::EngineObject& object) {
        return static_cast<core::EngineObjectNode*>(
            new TestDecimalNode(dynamic_cast<core::ValueAtom&>(object), 0.0, 1.0));
    });
    // Made through the rig, which holds on to it, so the mapping and its node remain when the atom
    // goes.
    auto& mapping = rig.make<core::DeviceModulationMapping>("device_modulation_mapping");
    base::core::SmartPtr<orrery::core::ModelObject> atom = rig.makeLoose("decimal_value_atom");
    dynamic_cast<core::ValueAtom&>(*atom).insertIntoModulationMappings(&mapping, 0);
    auto* node = dynamic_cast<core::EngineObject&>(*atom).createNode<TestDecimalNode>();
    // Reads the atom's mapping list and adds the mapping's node, which makes this node its owner.
    node->initialize();
    core::EngineObjectNode* mappingNode = mapping.getNode();
    ASSERT_EQ(mappingNode->getOwner(), node);
    const int deletionsBefore = TestDecimalNode::deletions;

    rig.action([&](core::NodeManager&) { atom = nullptr; });
    // The owner has to be cleared in this first step already, ahead of the delivery that leads to
    // the node's deletion.
    rig.applyPublished();
    // A polyphony switch of the mapping would otherwise reach the node after it is freed.
    EXPECT_EQ(mappingNode->getOwner(), nullptr);
    rig.deliver();
    rig.applyPublished();
    rig.deliver();
    core::installNodeFactory("kestrel_core.decimal_value_atom", nullptr);
    EXPECT_EQ(TestDecimalNode::deletions, deletionsBefore + 1);
}

TEST_F(ValueAtomNodeTest, InitializingTakesTheModelsMappingsInOrderAndTheFrontEndsWishToSeeTheValue)
{
    core::installModulationNodeFactories();
    core::ValueAtom& atom = publishedAtom();
    auto& helper = dynamic_cast<core::EngineSharedMemoryHelper&>(*atom.getEngineSharedMemoryHelper());
    // Set on the model before the node exists, so it has to be picked up from there and not from a
    // later message.
    helper.setShouldBeUpdatedByEngine(true);
    auto& monophonic = rig.make<core::DeviceModulationMapping>("device_modulation_mapping");
    auto& polyphonic = rig.make<core::DeviceModulationMapping>("device_modulation_mapping");
    // Likewise set before initialize(), which has to find the polyphony in the mapping itself, as
    // no polyphony message is sent.
    polyphonic.setIsPolyphonic(true);
    atom.insertIntoModulationMappings(&monophonic, 0);
    atom.insertIntoModulationMappings(&polyphonic, 1);

    TestDecimalNode& node = rig.keep(std::make_unique<TestDecimalNode>(atom, 0.0, 10.0));
    node.initialize();
    ASSERT_EQ(node.getModulationMappings().size(), 2u);
    EXPECT_EQ(node.getModulationMappings().at(0), monophonic.getNode());
    EXPECT_EQ(node.getModulationMappings().at(1), polyphonic.getNode());
    EXPECT_TRUE(node.hasFlag(ValueAtomNode::POLYPHONIC_MODULATION));
    EXPECT_TRUE(node.keepsParentAwake());
    // The display record holds a float and the display flag; a discrete value's an int32.
    EXPECT_EQ(helper.getRecordSize(), 6u);
    core::ValueAtom& boolean = publishedAtom("boolean_value_atom");
    // Constructing the node is enough to set the helper's record size; initialize() is not called
    // here.
    rig.keep(std::make_unique<TestBooleanNode>(boolean));
    EXPECT_EQ(dynamic_cast<core::EngineSharedMemoryHelper&>(*boolean.getEngineSharedMemoryHelper()).getRecordSize(),
              4u);
}

} // namespace
} // namespace kst::control_test
