// The event atoms' records: each class names its processor type through one shared creator; the filter's edits
// reach the node as 0x40000000 | the member's id only when they change a value, and its processors are made with
// the comparison of the moment; "event_value" reaches the node as message 0 on every store, and the int event's
// processors start from it; the note-to-MPE component makes its node.
#include "engine/atoms/EventAtomProcessors.h"
#include "engine/atoms/EventAtoms.h"
#include "engine/atoms/NoteToMpeMidiComponent.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

std::size_t messagesTo(const RecordingNodeManager& manager, const core::EngineObjectNode* node, std::uint32_t id)
{
    std::size_t count = 0;
    for (const RecordingNodeManager::Record& record : manager.records) {
        count += record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == id;
    }
    return count;
}

TEST(EventAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    test::expectCreatorsNameTheirTypes({
        {"decimal_event_filter_atom", "N3kst12common_atoms31DecimalEventFilterAtomProcessorE"},
        {"event_repeater_atom", "N3kst12common_atoms26EventRepeaterAtomProcessorE"},
        {"event_switch_atom", "N6engine20EventSwitchProcessorE"},
        {"gate_detector_atom", "N3kst12common_atoms25GateDetectorAtomProcessorE"},
        {"int_counter_atom", "N3kst12common_atoms19IntCounterProcessorE"},
        {"int_event_atom", "N3kst12common_atoms17IntEventProcessorE"},
        {"note_event_to_decimal_event_atom", "N3kst12common_atoms36NoteEventToDecimalEventAtomProcessorE"},
    });
}

TEST(EventAtomRecordsTest, FilterEditsGoOutWhenTheyChangeAndProcessorsTakeTheComparison)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto filter = test::newObject<DecimalEventFilterAtom>("kestrel_common_atoms.decimal_event_filter_atom");
    auto* node = filter->createNode<core::EngineObjectNode>();
    filter->setComparison(&Comparison::LESS_THAN);
    filter->setComparison(&Comparison::LESS_THAN);
    filter->setComparisonValue(0.25);
    filter->setComparisonValue(0.25);
    EXPECT_EQ(messagesTo(manager, node, 0x40000000u | 842u), 1u);
    EXPECT_EQ(messagesTo(manager, node, 0x40000000u | 843u), 1u);

    const std::unique_ptr<core::ProcessorDescription> description(filter->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(filter->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    const auto& made = dynamic_cast<const DecimalEventFilterAtomProcessor&>(*processors->front());
    EXPECT_EQ(made.getComparison(), 2);
    EXPECT_EQ(made.getComparisonValue(), 0.25);
}

TEST(EventAtomRecordsTest, EventValueGoesOutOnEveryStoreAndProcessorsStartFromIt)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto atom = test::newObject<IntEventAtom>("kestrel_common_atoms.int_event_atom");
    auto* node = atom->createNode<core::EngineObjectNode>();
    atom->setEventValue(5);
    atom->setEventValue(5);
    EXPECT_EQ(messagesTo(manager, node, IntEventProcessor::EVENT_VALUE_MESSAGE), 2u);
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.node == node && record.messageId == IntEventProcessor::EVENT_VALUE_MESSAGE) {
            ASSERT_NE(record.arguments, nullptr);
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            EXPECT_EQ(record.arguments->getInt32(0), 5);
        }
    }
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    EXPECT_EQ(dynamic_cast<const IntEventProcessor&>(*processors->front()).getEventValue(), 5);
}

TEST(EventAtomRecordsTest, TheNoteToMpeComponentMakesItsNode)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto component = test::newObject<NoteToMpeMidiComponent>("kestrel_common_atoms.note_to_mpe_midi_component");
    auto* node = component->createNode<NoteToMpeMidiComponentNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->isMpeActive());
    EXPECT_EQ(node->getConverter().getBendRange(), 48);
    EXPECT_EQ(node->getNotes().getCapacity(), NoteToMpeMidiComponentNode::OUTPUT_CAPACITY);
}

} // namespace
} // namespace kst::common_atoms
