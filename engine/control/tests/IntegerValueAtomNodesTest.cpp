// The whole-number value nodes, block by block: user input and steps within the mapping's limits (also from an
// encoder's mapping), modulation to the nearest whole value, the item list of a choice and its replacement, an event
// inport out of range, read back as a consumer's discrete-parameter inport reads the stream.
#include "engine/control/IntegerValueAtomNodes.h"
#include "engine/control/DiscreteValueProcessors.h"

#include "engine/control/tests/ValueNodeRig.h"

#include "engine/midi_mappings/HardwareMappingNodes.h"

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/IntegerValueAtom.h"
#include "engine/model/core/IntegerValueType.h"

#include "engine/node/ItemIdList.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::control_test {
namespace {

using core::AbstractIntegerValueAtomNode;
using core::IndexedValueAtomNode;
using core::IntegerValueAtomNode;
using Events = std::vector<std::pair<std::int32_t, std::int32_t>>;

constexpr std::int32_t HEAD = engine::CARRIED_VALUE_TIME;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr double NAN_LIMIT = std::numeric_limits<double>::quiet_NaN();

class IntegerValueAtomNodesTest : public ::testing::Test {
protected:
    /// A refreshed node over minimum..maximum holding value, under the rig's document.
    IntegerValueAtomNode& integerNode(std::int32_t minimum, std::int32_t maximum, std::int32_t value)
    {
        auto& type = rig.make<core::IntegerValueType>("integer_value_type");
        type.setMin(minimum);
        type.setMax(maximum);
        auto& atom = rig.make<core::IntegerValueAtom>("integer_value_atom");
        orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, &type);
        atom.setValue(value);
        return adopt(std::make_unique<IntegerValueAtomNode>(atom));
    }
    /// A refreshed node choosing among items of ids, holding the item with id value.
    IndexedValueAtomNode& indexedNode(const std::vector<std::int32_t>& ids, std::int32_t value)
    {
        auto& type = rig.make<core::IndexedValueType>("indexed_value_type");
        for (std::size_t index = 0; index < ids.size(); ++index) {
            auto& item = rig.make<core::IndexedValueItem>("indexed_value_item");
            item.setId(ids[index]);
            type.insertIntoItems(&item, index);
        }
        auto& atom = rig.make<core::IndexedValueAtom>("indexed_value_atom");
        orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, &type);
        atom.setValue(value);
        return adopt(std::make_unique<IndexedValueAtomNode>(atom));
    }
    template <typename Node>
    Node& adopt(std::unique_ptr<Node> made)
    {
        made->setOwner(&rig.document);
        made->refresh();
        return rig.keep(std::move(made));
    }
    /// One block as the document node runs it: the user input applied, the node processed, the buffers back.
    Events block(AbstractIntegerValueAtomNode& node)
    {
        rig.document.pools.integer.apply();
        node.processPlain(&context);
        rig.document.pools.integer.recycle();
        return events(node);
    }
    Events modulatedBlock(AbstractIntegerValueAtomNode& node, const std::vector<float>& modulation)
    {
        node.processModulatedBlock(context, modulation.data(), modulation.size() == 1);
        return events(node);
    }
    static Events events(AbstractIntegerValueAtomNode& node)
    {
        Events held;
        const auto& buffer = *node.getEventOutport().getEvents<engine::IntEvent>();
        for (std::uint16_t index = 0; index < buffer.getCount(); ++index) {
            held.emplace_back(buffer[index].time, buffer[index].value);
        }
        return held;
    }
    /// Message 21 as the atom sends it; the record keeps what the node gave back.
    static std::unique_ptr<engine::Arguments> itemIdsMessage(std::vector<std::int32_t> ids, std::int32_t index)
    {
        auto arguments = std::make_unique<engine::Arguments>();
        arguments->addInt32(static_cast<std::int32_t>(ids.size()));
        arguments->addCountedObject(new core::ItemIdList(std::move(ids)));
        arguments->addInt32(index);
        return arguments;
    }
    static const std::vector<std::int32_t>& idsIn(const engine::Arguments& arguments)
    {
        return dynamic_cast<core::ItemIdList&>(*arguments.getCountedObject(1)).getIds();
    }

    int chainDeletions = 0;
    ValueNodeRig rig;
    engine::Context context = [] {
        engine::Context made;
        made.blockFrames = 4;
        return made;
    }();
};

TEST_F(IntegerValueAtomNodesTest, ItsOneOutportIsThereWhateverPortsTheDocumentLists)
{
    // Here the document lists none: a relink still finds the node's outport and reads its kind.
    const AbstractIntegerValueAtomNode* const nodes[] = {&integerNode(0, 9, 3), &indexedNode({4, 8}, 8)};
    for (const AbstractIntegerValueAtomNode* tested : nodes) {
        EXPECT_EQ(tested->getNumOutports(), 1u);
        EXPECT_EQ(tested->getOutportKind(0), static_cast<std::uint32_t>(engine::INT_VALUE_PORT_CODE));
        EXPECT_EQ(tested->getOutportKind(1), core::ComponentNode::GENERIC_SIGNAL_KIND);
    }
}

TEST_F(IntegerValueAtomNodesTest, UserInputAndStepsStayWithinTheRangeAndTheMappingsLimits)
{
    struct Row {
        const char* name;
        std::int32_t value;
        std::function<void(AbstractIntegerValueAtomNode&, core::EngineObjectNode&)> script;
        std::int32_t expected;
    };
    const Row rows[] = {
        {"normalised 1.0 is the top", 0, [](auto& n, auto& m) { n.setValueFromUserInput(&m, 0, 1.0); }, 4},
        {"normalised 0.99 is the top", 0, [](auto& n, auto& m) { n.setValueFromUserInput(&m, 0, 0.99); }, 4},
        {"normalised 0.2 is 1", 0, [](auto& n, auto& m) { n.setValueFromUserInput(&m, 0, 0.2); }, 1},
        {"normalised below 0 is the bottom", 3, [](auto& n, auto& m) { n.setValueFromUserInput(&m, 0, -2.0); }, 0},
        {"steps past the top stop there", 2, [](auto& n, auto& m) { n.adjustByStepsFromUserInput(9, &m, 0); }, 4},
        {"steps past the bottom stop there", 2, [](auto& n, auto& m) { n.adjustByStepsFromUserInput(-9, &m, 0); },
         0},
        {"a step within the limits 0.25..0.7", 2, [](auto& n, auto& m) { n.adjustBySteps(1, &m, 0, 0.25, 0.7); }, 3},
        {"from above the high limit down to it", 4, [](auto& n, auto& m) { n.adjustBySteps(1, &m, 0, 0.25, 0.7); },
         3},
        {"from below the low limit up to it", 0, [](auto& n, auto& m) { n.adjustBySteps(-1, &m, 0, 0.4, 1.0); }, 2},
        {"limits that are no number are the range's ends", 2,
         [](auto& n, auto& m) { n.adjustBySteps(7, &m, 0, NAN_LIMIT, NAN_LIMIT); }, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IntegerValueAtomNode& node = integerNode(0, 4, row.value);
        EXPECT_EQ(block(node), (Events{{HEAD, row.value}}));
        row.script(node, rig.track);   // any node under the document stands for the mappings'
        const Events expected =
            row.expected == row.value ? Events{{HEAD, row.value}} : Events{{HEAD, row.value}, {0, row.expected}};
        EXPECT_EQ(block(node), expected);
        EXPECT_EQ(node.getCurrentValue(), row.expected);
    }
}

TEST_F(IntegerValueAtomNodesTest, AnEncoderStepsTheValueOnlyWithinItsMappingsLimits)
{
    struct Row {
        const char* name;
        double low, high;   // the mapping's limits: steps 1..3 of 0..4 for 0.25..0.7
        std::int32_t value;
        double amount;      // an encoder step of 0.2: 0.6 is three steps
        std::int32_t expected;
    };
    const Row rows[] = {
        {"three steps up stop at the high limit's step", 0.25, 0.7, 2, 0.6, 3},
        {"a step up from above the limits goes down to them", 0.25, 0.7, 4, 0.2, 3},
        {"a step down from below the limits goes up to them", 0.4, 1.0, 0, -0.2, 2},
        {"reversed limits turn the steps round and keep the same bounds", 0.7, 0.25, 2, -0.6, 3},
        {"limits over the whole range stop at its end", 0.0, 1.0, 2, 0.6, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IntegerValueAtomNode& node = integerNode(0, 4, row.value);
        EXPECT_EQ(block(node), (Events{{HEAD, row.value}}));
        core::RelativeHardwareControlMappingsNode control(nullptr, 1.0, 0.2);
        control.setOwner(&rig.document);
        control.adopt(new core::RelativeHardwareControlParameterMappingNode(nullptr, &node, row.low, row.high, 1.0));
        control.handleEvent(engine_configuration::HardwareControllerEvent::Kind::RELATIVE_ADJUSTMENT, 0, row.amount);
        const Events expected =
            row.expected == row.value ? Events{{HEAD, row.value}} : Events{{HEAD, row.value}, {0, row.expected}};
        EXPECT_EQ(block(node), expected);
        EXPECT_EQ(node.getCurrentValue(), row.expected);
    }
}

TEST_F(IntegerValueAtomNodesTest, ModulationMovesToTheNearestWholeValueWithinTheRangeFrameByFrame)
{
    struct Row {
        const char* name;
        std::vector<float> modulation;   // one value: a constant block
        Events expected;
    };
    const Row rows[] = {
        {"0.6 rounds up", {0.6f}, {{HEAD, 2}, {0, 3}}},
        {"-3 stops at the bottom", {-3.0f}, {{HEAD, 2}, {0, 0}}},
        {"0.4 rounds to the value itself", {0.4f}, {{HEAD, 2}}},
        {"frame by frame, no number counting as 0", {0.0f, 0.6f, -3.0f, NOT_A_NUMBER},
         {{HEAD, 2}, {256, 3}, {512, 0}, {768, 2}}},
        {"far above the top", {0.0f, 1.0e9f, 1.0e9f, 2.6f}, {{HEAD, 2}, {256, 4}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IntegerValueAtomNode& node = integerNode(0, 4, 2);
        block(node);
        EXPECT_EQ(modulatedBlock(node, row.modulation), row.expected);
        EXPECT_EQ(node.getCurrentValue(), 2) << "modulation leaves the value alone";

        // A consumer reads, at every frame, the value the script moved to there.
        engine::DiscreteParameterInport consumer;
        consumer.connect(&node.getEventOutport());
        const auto& stream = *consumer.getEvents<engine::IntEvent>();
        for (std::int32_t frame = 0; frame < 4; ++frame) {
            std::int32_t expected = 2;
            for (const auto& [time, value] : row.expected) {
                expected = time <= frame * 256 ? value : expected;
            }
            EXPECT_EQ(stream[static_cast<std::uint32_t>(consumer.findEventIndex(frame * 256))].value, expected)
                << "frame " << frame;
        }
    }
}

TEST_F(IntegerValueAtomNodesTest, AChoiceEmitsItsItemsIdAndFollowsAReplacedList)
{
    IndexedValueAtomNode& node = indexedNode({10, 20, 30}, 20);
    EXPECT_EQ(node.getMaximum(), 2);
    EXPECT_EQ(node.getCurrentValue(), 1);
    EXPECT_EQ(block(node), (Events{{HEAD, 20}}));
    node.setValueFromUserInput(&rig.track, 256, 1.0);
    EXPECT_EQ(block(node), (Events{{HEAD, 20}, {256, 30}}));

    // The list the node held goes back in the record, to be freed with it on the document thread.
    auto replaced = itemIdsMessage({30, 10}, 0);
    node.handleMessage(IndexedValueAtomNode::ITEM_IDS_MESSAGE, replaced.get());
    EXPECT_EQ(idsIn(*replaced), (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(node.getItemIds(), (std::vector<std::int32_t>{30, 10}));
    EXPECT_EQ(node.getMaximum(), 1);
    EXPECT_EQ(block(node), (Events{{HEAD, 30}})) << "the same item at its new index: no change";
    node.adjustByStepsFromUserInput(1, &rig.track, 512);
    EXPECT_EQ(block(node), (Events{{HEAD, 30}, {512, 10}}));

    // An id no item has (-1), or an index past the list, has no output: the stream keeps its last id.
    for (const std::int32_t index : {-1, 5}) {
        SCOPED_TRACE(index);
        auto shortened = itemIdsMessage({40}, index);
        node.handleMessage(IndexedValueAtomNode::ITEM_IDS_MESSAGE, shortened.get());
        EXPECT_EQ(block(node), (Events{{HEAD, 10}}));
        EXPECT_EQ(modulatedBlock(node, {0.0f, 0.0f, 0.0f, 0.0f}), (Events{{HEAD, 10}, {0, 40}}))
            << "modulation brings it back within the list";
        auto back = itemIdsMessage({30, 10}, 1);
        node.handleMessage(IndexedValueAtomNode::ITEM_IDS_MESSAGE, back.get());
        block(node);
    }
}

TEST_F(IntegerValueAtomNodesTest, AnEmptyListEmitsNothingAndIgnoresInputStepsAndModulation)
{
    IndexedValueAtomNode& node = indexedNode({}, 7);
    EXPECT_EQ(node.getMaximum(), -1);
    EXPECT_EQ(node.getCurrentValue(), -1);
    EXPECT_EQ(block(node), Events{});
    node.setValueFromUserInput(&rig.track, 0, 0.7);
    node.adjustByStepsFromUserInput(3, &rig.track, 0);
    node.adjustBySteps(-3, &rig.track, 0, 0.0, 1.0);
    EXPECT_EQ(block(node), Events{});
    EXPECT_EQ(node.getNormalizedValue(), 0.0);
    EXPECT_EQ(modulatedBlock(node, {0.0f, 2.0f, -2.0f, NOT_A_NUMBER}), Events{});
    EXPECT_EQ(modulatedBlock(node, {1.0f}), Events{});

    // A list that arrives later: the stream starts with the value's item.
    auto filled = itemIdsMessage({4, 7}, 1);
    node.handleMessage(IndexedValueAtomNode::ITEM_IDS_MESSAGE, filled.get());
    EXPECT_EQ(block(node), (Events{{0, 7}}));
}

TEST_F(IntegerValueAtomNodesTest, AnIntegerRangeUpsideDownHoldsItsMinimum)
{
    IntegerValueAtomNode& node = integerNode(3, 1, 9);
    EXPECT_EQ(node.getMaximum(), 3);
    EXPECT_EQ(modulatedBlock(node, {5.0f}), (Events{{HEAD, 9}, {0, 3}}));
}

TEST_F(IntegerValueAtomNodesTest, TheInportsValueOutsideTheRangeIsClampedAndReportedOnce)
{
    IntegerValueAtomNode& node = integerNode(0, 4, 1);
    block(node);
    engine::DiscreteParameterOutport source(std::make_unique<engine::EventBuffer<engine::IntEvent>>(4));
    source.getEvents<engine::IntEvent>()->add({engine::CARRIED_VALUE_TIME, 9});
    node.connectInport(0, &source);
    EXPECT_EQ(block(node), (Events{{HEAD, 1}, {0, 4}}));
    rig.deliver();
    EXPECT_EQ(dynamic_cast<core::IntegerValueAtom&>(*node.getObject()).getValue(), 4);
    EXPECT_EQ(block(node), (Events{{HEAD, 4}})) << "the same input again is neither taken nor reported";
    EXPECT_EQ(node.getCurrentValue(), 4);
}

TEST_F(IntegerValueAtomNodesTest, PlayedAutomationIsClampedToTheRangeAndHeldAfterItsBlock)
{
    IntegerValueAtomNode& node = integerNode(0, 4, 1);
    node.attachAutomationOutput(new CountingChain(chainDeletions));
    block(node);
    engine::EventBuffer<engine::AutomationEvent<int>> automation(4);
    automation.add({256, 9, true});
    automation.add({512, -3, true});
    node.setBlockAutomationEvents(&automation);
    EXPECT_EQ(block(node), (Events{{HEAD, 1}, {256, 4}, {512, 0}}));
    EXPECT_EQ(block(node), (Events{{HEAD, 0}}));
}

TEST_F(IntegerValueAtomNodesTest, AChangeEveryFrameOfTheLargestBlockIsEmittedWithoutAHeapCall)
{
    IntegerValueAtomNode& node = integerNode(0, 4, 0);
    block(node);
    std::vector<float> modulation(1024);
    for (std::size_t frame = 0; frame < modulation.size(); ++frame) {
        modulation[frame] = static_cast<float>(frame % 5);
    }
    context.blockFrames = 1024;
    const engine::tests::AllocationCounter allocations;
    node.processModulatedBlock(context, modulation.data(), false);
    EXPECT_EQ(allocations.getCount(), 0u);
    const auto& buffer = *node.getEventOutport().getEvents<engine::IntEvent>();
    ASSERT_EQ(buffer.getCount(), 1024);   // frame 0 repeats the carried 0
    EXPECT_EQ(buffer.getDroppedCount(), 0u);
    EXPECT_EQ(buffer[1023].time, 1023 * 256);
    EXPECT_EQ(buffer[1023].value, 1023 % 5);
}

} // namespace
} // namespace kst::control_test

namespace kst::control_test {
namespace {

TEST_F(IntegerValueAtomNodesTest, AVoiceMovesTheNodesChoiceByItsModulationAndForwardsAnIdWithoutItem)
{
    core::installDiscreteValueProcessorCreators();
    IndexedValueAtomNode& node = indexedNode({10, 20, 30}, 20);
    const engine::ProcessorCreatorSingletonBase* creator =
        dynamic_cast<core::IndexedValueAtom&>(*node.getObject()).getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    EXPECT_STREQ(creator->getTypeName(), "N3kst4core33AbstractIntegerValueAtomProcessorE");
    const std::unique_ptr<engine::Processor> made(creator->create({}, {2, 0}));
    auto& voice = dynamic_cast<core::AbstractIntegerValueAtomProcessor&>(*made);
    node.attachProcessor(&voice);
    auto voiceEvents = [&] {
        Events held;
        const auto& own = *voice.getOwnOutport().getEvents<engine::IntEvent>();
        for (std::uint16_t index = 0; index < own.getCount(); ++index) {
            held.emplace_back(own[index].time, own[index].value);
        }
        return held;
    };

    block(node);
    const float modulation[] = {0.0f, 1.0f, -5.0f, 0.4f};
    voice.processVoiceBlock(context, modulation, false);
    EXPECT_EQ(voiceEvents(), (Events{{0, 20}, {256, 30}, {512, 10}, {768, 20}}));

    // The node keeps an id its new list lacks: the voice has no index for it and forwards it as it is.
    auto replaced = itemIdsMessage({40, 50}, -1);
    node.handleMessage(IndexedValueAtomNode::ITEM_IDS_MESSAGE, replaced.get());
    EXPECT_EQ(block(node), (Events{{HEAD, 20}}));
    voice.processVoiceBlock(context, modulation, false);
    EXPECT_EQ(voiceEvents(), (Events{{HEAD, 20}}));
}

} // namespace
} // namespace kst::control_test
