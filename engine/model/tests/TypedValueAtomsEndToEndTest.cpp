// The indexed, integer and boolean value atoms between the scripted front end and a client over real TCP: what a
// value from the front end and the items' invalidation send the node, and what the nodes' reports, taken from the
// node manager's queue on the document thread as its tick takes them, become for the front end.
#include "engine/model/tests/TypedValueAtomsSession.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/IntegerValueAtom.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/HardwareControlSource.h"
#include "engine/node/ItemIdList.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

using namespace typed_values;

// Each test drives one direction of the exchange between front end and nodes. Going down, a
// request is sent and served, and the messages recorded for the nodes are taken and compared as
// text, such as "#12 2 int32 1 bool false": object, message id, arguments. Going up, messages are
// posted as a node would post them, and deliver returns the lines that the front end received. The
// document's objects keep their state from row to row, so the order of rows matters. Choices are
// held as item ids in the document and as indexes in the nodes, and are translated on the way.
class TypedValueAtomsTest : public TypedValueAtomsSession {};

TEST_F(TypedValueAtomsTest, AValueFromTheFrontEndReachesTheNodeEachTimeAndAChoiceAsItsFirstItemsIndex)
{
    // The most negative int32 has no positive counterpart, so it would show any step that negates
    // or narrows the number on its way to the node.
    constexpr std::int32_t LOWEST = std::numeric_limits<std::int32_t>::min();
    const auto choice = [](std::int32_t value) {
        return int32StoreRequest(CHOICE, core::IndexedValueAtomClass::ValueAttributeDefinition::ID, value);
    };
    const auto number = [](std::int32_t value) {
        return int32StoreRequest(NUMBER, core::IntegerValueAtomClass::ValueAttributeDefinition::ID, value);
    };
    const auto flag = [](bool value) {
        return boolStoreRequest(SWITCH, core::BooleanValueAtomClass::ValueAttributeDefinition::ID, value);
    };
    // The items' ids are 5, 7, 7, 9. Choosing 7 gives index 1, the first of the two matches; 9
    // gives 3, 5 gives 0, and 8, which no item has, gives -1. The repeated rows expect a second
    // message although the value has not changed, and the closing bool follows assigningPreset.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        bool assigningPreset;
        const char* message;
    } rows[] = {
        {"a twice-held id", choice(7), false, "#12 2 int32 1 bool false"},
        {"the last id", choice(9), false, "#12 2 int32 3 bool false"},
        {"an id no item has", choice(8), false, "#12 2 int32 -1 bool false"},
        {"the same again", choice(8), false, "#12 2 int32 -1 bool false"},
        {"a choice in a preset", choice(5), true, "#12 2 int32 0 bool true"},
        {"a number", number(42), false, "#11 2 int32 42 bool false"},
        {"the same number", number(42), false, "#11 2 int32 42 bool false"},
        {"the lowest number", number(LOWEST), true, "#11 2 int32 -2147483648 bool true"},
        {"a switch", flag(true), false, "#10 2 bool true bool false"},
        {"the same switch in a preset", flag(true), true, "#10 2 bool true bool true"},
    };
    // The first pass shows that values are stored without any node to tell. The second sends the
    // same records again, now with a message for each.
    for (const bool withNodes : {false, true}) {
        SCOPED_TRACE(withNodes ? "with nodes" : "without nodes");
        if (withNodes) {
            createNodes({SWITCH, NUMBER, CHOICE});
            // Drops whatever making the nodes recorded, so that the first row sees its own message
            // alone.
            takeNodeMessages();
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // Set before the request is sent, because the message made while serving it carries
            // the flag.
            core::gIsAssigningPreset.store(row.assigningPreset);
            sendAndServe(*row.record);
            EXPECT_EQ(takeNodeMessages(),
                      withNodes ? std::vector<std::string>{row.message} : std::vector<std::string>{});
        }
        // The last row for each object decides: choice 5, the lowest number, and true, which reads
        // as 1. The choice is stored as the id 5 although its node was told index 0.
        EXPECT_EQ(stored(CHOICE, core::IndexedValueAtomClass::ValueAttributeDefinition::ID), 5);
        EXPECT_EQ(stored(NUMBER, core::IntegerValueAtomClass::ValueAttributeDefinition::ID), LOWEST);
        EXPECT_EQ(stored(SWITCH, core::BooleanValueAtomClass::ValueAttributeDefinition::ID), 1);
    }
}

TEST_F(TypedValueAtomsTest, InvalidatingTheItemsSendsTheirIdsInOrderWithTheCurrentValuesIndex)
{
    const SmartPtr<ModelObject> invalidate =
        invocationRequest(CHOICE, core::IndexedValueAtomClass::InvalidateValueTypeOperationDefinition::ID);
    // Makes 7 the current value while there is no node yet; the message expected further down
    // carries its index.
    sendAndServe(*int32StoreRequest(CHOICE, core::IndexedValueAtomClass::ValueAttributeDefinition::ID, 7));
    sendAndServe(*invalidate);
    // Covers both requests above, the store as well as the invalidation.
    EXPECT_EQ(takeNodeMessages(), std::vector<std::string>{}) << "without a node nothing is made";

    createNodes({CHOICE});
    sendAndServe(*invalidate);
    // Message 21 carries the number of items, their ids in order with the duplicate kept, and the
    // index of the first item whose id is the current value: 7 is at 1.
    EXPECT_EQ(takeNodeMessages(), std::vector<std::string>{"#12 21 int32 4 ids 5 7 7 9 int32 1"});

    // The front end takes both items with the value's id away: the value's item is gone.
    std::int32_t type = 0;
    mSession.onDocumentThread([&] { type = object<core::ValueAtom>(CHOICE).getValueType()->getObjectId(); });
    // Index 1 is removed twice because the items move up: 5 7 7 9 becomes 5 7 9 and then 5 9.
    // Removing 1 and then 2 would take away 9 and leave a 7 behind.
    for (int removal = 0; removal < 2; ++removal) {
        sendAndServe(*frontend::RecordBuilder("remove_item_change_request")
                          .set("object_id", type)
                          .set("relationship_id", core::IndexedValueTypeClass::ItemsRelationshipDefinition::ID)
                          .set("index_to_remove", 1)
                          .build());
    }
    // The value is still 7, which no item has now, so the index becomes -1. The removals
    // themselves tell the node nothing: the one message expected is the invalidation's.
    sendAndServe(*invalidate);
    EXPECT_EQ(takeNodeMessages(), std::vector<std::string>{"#12 21 int32 2 ids 5 9 int32 -1"});
}

TEST_F(TypedValueAtomsTest, TheNodeTakesTheIdsAndLeavesItsOldOnesInTheMessageForTheDocumentThreadToFree)
{
    createNodes({CHOICE});
    // Stands for the ids a node already holds; they differ from the items' ids in both content and
    // length, so the exchange can be told apart from a copy.
    std::vector<std::int32_t> held = {1, 2, 3};
    mSession.onDocumentThread([&] {
        object<core::IndexedValueAtom>(CHOICE).invalidateValueType();
        // An ASSERT inside the lambda leaves only the lambda, so the check of held after it still
        // runs.
        ASSERT_EQ(nodes.records.size(), 1u);
        engine::Arguments& message = *nodes.records[0].arguments;
        // Argument 0 is the number of items, so the list is argument 1. The reference is good only
        // as long as the record is, that is, until records is cleared.
        auto& list = dynamic_cast<core::ItemIdList&>(*message.getCountedObject(1));
        // As the indexed value's node takes the message on the audio thread.
        list.exchange(held);
        EXPECT_EQ(list.getIds(), (std::vector<std::int32_t>{1, 2, 3}));
        // Lets go of the record, and with it the ids 1, 2, 3 that the exchange put there, while
        // still on the document thread.
        nodes.records.clear();
    });
    // The items' ids outlive the message because the exchange moved them into held before the
    // record went.
    EXPECT_EQ(held, typed_values::ITEM_IDS);

    // A record that no batch takes goes with the ids it holds (LSan).
    mSession.onDocumentThread([&] {
        // With no manager current, the message made below has nowhere to go and is dropped with a
        // report on stderr that names its id, 21.
        const core::NodeManager::CurrentScope noAction(nullptr);
        ::testing::internal::CaptureStderr();
        object<core::IndexedValueAtom>(CHOICE).invalidateValueType();
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr("Node message dropped outside an action: 21"));
    });
}

TEST_F(TypedValueAtomsTest, TheNodesPlayedAndEngineValuesReachTheFrontEndAndTheEnginesValueIsStored)
{
    using Indexed = core::IndexedValueAtomClass;
    using Integer = core::IntegerValueAtomClass;
    using Boolean = core::BooleanValueAtomClass;
    using Node = core::ValueAtomNode;
    createNodes({SWITCH, NUMBER, CHOICE, CONTROL});
    takeNodeMessages();
    // The control's node names its object by id, which the value it sets carries: the node may be gone by then.
    const std::int32_t control = dynamic_cast<core::HardwareControlSource&>(*nodeOf(CONTROL)).getControlObjectId();
    EXPECT_EQ(control, CONTROL);
    // A played value is invoked with the value alone; the engine's value below takes a second
    // argument, which names the control that set it, or null when none did.
    const auto played = [](std::int32_t object, std::int32_t operation, const std::string& argument) {
        return "invoke_operation_request " + std::to_string(object) + "." + std::to_string(operation) + "(" +
               argument + ")";
    };
    const auto set = [](std::int32_t object, std::int32_t operation, const std::string& argument,
                        const std::string& mappings) {
        return "invoke_operation_request " + std::to_string(object) + "." + std::to_string(operation) + "(" +
               argument + ", " + mappings + ")";
    };
    const std::string byControl = "pointer_protocol_value = " + std::to_string(CONTROL);
    const std::string byNone = "null_protocol_value";
    // Played values reach the front end but leave the stored value alone: true is played and the
    // switch stays 0, while the engine's true makes it 1. Of two numbers played in one pass only
    // the later, 4, arrives. Indexes turn into item ids: 2 into 7 and 3 into 9. With four items,
    // -1 and 4 lie just outside and produce nothing, so the choice keeps the 9 that the row before
    // stored.
    const struct {
        const char* name;
        std::vector<Posted> posted;
        std::vector<std::string> received;
        std::int32_t stored;   // the value afterwards, by object: switch, number, choice
        std::int32_t storedObject;
    } rows[] = {
        {"a played switch", {{SWITCH, Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, boolValue(true)}},
         {played(SWITCH, Boolean::SetValueFromAutomationPlaybackOperationDefinition::ID, "bool_protocol_value = true")},
         0, SWITCH},
        {"a switch set by a control", {{SWITCH, Node::ENGINE_VALUE_MESSAGE, boolValue(true, control)}},
         {set(SWITCH, Boolean::SetDocumentValueFromEngineOperationDefinition::ID, "bool_protocol_value = true",
              byControl)},
         1, SWITCH},
        {"two played numbers in one pass",
         {{NUMBER, Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, int32Value(3)},
          {NUMBER, Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, int32Value(4)}},
         {played(NUMBER, Integer::SetValueFromAutomationPlaybackOperationDefinition::ID, "int32_protocol_value = 4")},
         0, NUMBER},
        {"a number set by events", {{NUMBER, Node::ENGINE_VALUE_MESSAGE, int32Value(-12)}},
         {set(NUMBER, Integer::SetDocumentValueFromEngineOperationDefinition::ID, "int32_protocol_value = -12", byNone)},
         -12, NUMBER},
        {"a played index", {{CHOICE, Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, int32Value(2)}},
         {played(CHOICE, Indexed::SetValueFromAutomationPlaybackOperationDefinition::ID, "int32_protocol_value = 7")},
         0, CHOICE},
        {"an index set by a control", {{CHOICE, Node::ENGINE_VALUE_MESSAGE, int32Value(3, control)}},
         {set(CHOICE, Indexed::SetDocumentValueFromEngineOperationDefinition::ID, "int32_protocol_value = 9",
              byControl)},
         9, CHOICE},
        {"indexes outside the items",
         {{CHOICE, Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, int32Value(-1)},
          {CHOICE, Node::ENGINE_VALUE_MESSAGE, int32Value(4)},
          {CHOICE, Node::ENGINE_VALUE_MESSAGE, int32Value(-1)}},
         {},
         9, CHOICE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(deliver(row.posted), row.received);
        // The three classes declare their value under different ids, so the member to read depends
        // on the object.
        const std::int32_t member = row.storedObject == SWITCH   ? Boolean::ValueAttributeDefinition::ID
                                    : row.storedObject == NUMBER ? Integer::ValueAttributeDefinition::ID
                                                                 : Indexed::ValueAttributeDefinition::ID;
        EXPECT_EQ(stored(row.storedObject, member), row.stored);
    }
    // Checked once for all rows: were a stored engine value sent down again, a node would be told
    // what it had just reported.
    EXPECT_EQ(takeNodeMessages(), std::vector<std::string>{}) << "a value from the engine goes back to no node";
}

TEST_F(TypedValueAtomsTest, TheNodesOverrideAndClipAutomationAreRecordedAndItsTouchesInvokedOneByOne)
{
    using Value = core::ValueAtomClass;
    using Node = core::ValueAtomNode;
    createNodes({SWITCH, NUMBER});
    // The inner lambda copies the value, since it is called after the outer one has returned.
    const auto flag = [](bool value) { return [value](engine::Arguments& arguments) { arguments.addBool(value); }; };
    const auto none = [](engine::Arguments&) {};
    // Override and clip automation arrive as changes of a bool attribute, whereas touches arrive
    // as invoked operations without arguments.
    const auto change = [](std::int32_t object, std::int32_t member, const char* value) {
        return "bool_value_change_request " + std::to_string(object) + "/" + std::to_string(member) + " = " + value;
    };
    const auto touch = [](std::int32_t object, std::int32_t operation) {
        return "invoke_operation_request " + std::to_string(object) + "." + std::to_string(operation) + "()";
    };
    // Both touch beginnings must arrive, in the order posted, unlike played values, of which the
    // last in a pass replaces the earlier ones. Message 99 is none that a value atom handles: it
    // reaches the front end as nothing.
    const struct {
        const char* name;
        std::vector<Posted> posted;
        std::vector<std::string> received;
    } rows[] = {
        {"override", {{SWITCH, Node::MANUAL_OVERRIDE_MESSAGE, flag(true)}},
         {change(SWITCH, Value::IsManualOverrideAttributeDefinition::ID, "true")}},
        {"clip automation", {{NUMBER, Node::PLAYING_CLIP_AUTOMATION_MESSAGE, flag(true)}},
         {change(NUMBER, Value::IsPlayingClipAutomationAttributeDefinition::ID, "true")}},
        {"two touches and a release",
         {{SWITCH, Node::HARDWARE_TOUCH_BEGAN_MESSAGE, none},
          {SWITCH, Node::HARDWARE_TOUCH_BEGAN_MESSAGE, none},
          {SWITCH, Node::HARDWARE_TOUCH_ENDED_MESSAGE, none}},
         {touch(SWITCH, Value::BeginTouchByControllerOperationDefinition::ID),
          touch(SWITCH, Value::BeginTouchByControllerOperationDefinition::ID),
          touch(SWITCH, Value::EndTouchByControllerOperationDefinition::ID)}},
        {"a message of no value atom's", {{NUMBER, 99, flag(true)}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(deliver(row.posted), row.received);
    }
    // The flags are read back after all rows, so this also shows that neither the touches nor
    // message 99 changed them.
    EXPECT_EQ(stored(SWITCH, Value::IsManualOverrideAttributeDefinition::ID), 1);
    EXPECT_EQ(stored(NUMBER, Value::IsPlayingClipAutomationAttributeDefinition::ID), 1);

    // The front end's own touch comes back to it as it was sent.
    sendAndServe(*invocationRequest(NUMBER, Value::BeginTouchByControllerOperationDefinition::ID));
    // The touch ended on the marker object gives the front end a known last line, so the test can
    // collect everything before it without waiting for a timeout. Exactly one line must precede
    // it: the touch sent above.
    mSession.onDocumentThread([&] { object<core::ValueAtom>(MARKER).endTouchByController(); });
    EXPECT_EQ(receiveUpToMarker(),
              std::vector<std::string>{touch(NUMBER, Value::BeginTouchByControllerOperationDefinition::ID)});
}

} // namespace
} // namespace kst::model_test
