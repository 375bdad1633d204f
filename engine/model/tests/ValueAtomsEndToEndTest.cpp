// The value atoms, the MIDI parameter atom and the trigger atom between the scripted front end and a client over
// real TCP: which values and invocations from the front end reach an atom's node and how, how the modulation
// mappings keep the node's child list in step, which documents read, and what the engine's own reports look like
// when the front end receives them.
#include "engine/modulation/DeviceModulationMapping.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DeviceEnabledValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MidiParameterAtom.h"
#include "engine/model/core/TriggerAtom.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Kind = node_test::RecordingNodeManager::Kind;

// Drives one atom of each kind from both sides. In one direction the tests send change requests
// and invocations and compare the messages the atoms' nodes get, or the error line when an object
// or value is turned down; in the other they call the atoms' own reporting methods on the document
// thread and compare the records that arrive at the front end. Most tests share the document built
// here, whose starting values some rows rely on. The preset test brings its own session, node
// manager and node factory, and the last test looks at detached atoms only.
enum : std::int32_t {
    DECIMAL = 10,
    BOOLEAN = 11,
    INDEXED = 12,
    MIDI = 13,
    TRIGGER = 14,
    FIRST_MAPPING = 15,
    SECOND_MAPPING = 16,
    MAPPING_SOURCE = 17,
};

// Callers that go on to use a class's own setters name T; the others take the plain ModelObject.
template <typename T = ModelObject>
SmartPtr<T> make(const char* className, std::int32_t id)
{
    return newCoreObject<T>(schemaModel(), className, id);
}

SmartPtr<FamilyHolder> newValueAtomsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    const auto decimal = make<core::DecimalValueAtom>("decimal_value_atom", DECIMAL);
    // The first row of the message test sends 0.25 again, to cover an edit that does not change
    // the value.
    decimal->setValue(0.25);
    add(*decimal);
    add(*make("boolean_value_atom", BOOLEAN));
    add(*make("indexed_value_atom", INDEXED));
    const auto midi = make<core::MidiParameterAtom>("midi_parameter_atom", MIDI);
    // Pitch bend is not the type that the message test later selects, so that edit is a real
    // change. Channel 3, by contrast, is sent again unchanged there, and is the value that must
    // survive the refused channels.
    midi->setMidiValueType(&core::MidiParameterType::PITCH_BEND);
    midi->setMidiChannel(3);
    add(*midi);
    add(*make("trigger_atom", TRIGGER));
    // A mapping names its source, which lives in the document beside it.
    const auto source = make("modulation_source_atom", MAPPING_SOURCE);
    add(*source);
    for (const std::int32_t id : {FIRST_MAPPING, SECOND_MAPPING}) {
        // The mapping is created bare and its source is put in through the relationship's
        // definition. Both mappings share the one source.
        const auto mapping = newBareCoreObject(schemaModel(), "device_modulation_mapping", id);
        core::DeviceModulationMappingClass::SourceRelationshipDefinition::in(*mapping->getClassDefinition())
            .replaceValue(*mapping, source.get());
        add(*mapping);
    }
    return holder;
}

// The field's name is a parameter because not all requests call it the same: an enum request
// carries enum_value_id where the others carry value.
template <typename Value>
SmartPtr<ModelObject> change(const char* className, std::int32_t objectId, std::int32_t memberId, const char* field,
                             Value value)
{
    return RecordBuilder(className).set("object_id", objectId).set("property_id", memberId).set(field, value).build();
}

SmartPtr<ModelObject> invoke(std::int32_t objectId, std::int32_t operationId)
{
    return RecordBuilder("invoke_operation_request")
        .set("object_id", objectId)
        .set("operation_id", operationId)
        .build();
}

class ValueAtomsTest : public NodeFamilySessionTest {
protected:
    ValueAtomsTest() : NodeFamilySessionTest(&newValueAtomsDocument, HOLDER_ID) {}
};

// The rows run twice over the same document, first without nodes, when no message may appear but
// the values must still be stored, then with a node on each atom. The second pass starts from what
// the first one left, so a row such as the boolean one then sends true over true and is still
// expected to reach the node.
TEST_F(ValueAtomsTest, FrontEndValuesAndInvocationsReachTheNodeAsTheirMembersSay)
{
    using Value = core::ValueAtomClass;
    using Midi = core::MidiParameterAtomClass;
    constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
    // A message reads as its number followed by its arguments. For message 2 the last argument is
    // the preset flag, which is false here and is covered by ValueAtomPresetTest. The indexed atom
    // stores 3, as checked after the rows, yet its node is told -1; the document builder gives
    // that atom no items. Rows with a null message store their value and leave the node
    // uninformed.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* message;   // null: none
    } rows[] = {
        {"decimal value unchanged",
         change("double_value_change_request", DECIMAL, core::DecimalValueAtomClass::ValueAttributeDefinition::ID,
                "value", 0.25),
         "2 0.250000 false"},
        {"decimal NaN", change("double_value_change_request", DECIMAL,
                               core::DecimalValueAtomClass::ValueAttributeDefinition::ID, "value", NAN_VALUE),
         "2 nan false"},
        {"decimal NaN over NaN", change("double_value_change_request", DECIMAL,
                                        core::DecimalValueAtomClass::ValueAttributeDefinition::ID, "value", NAN_VALUE),
         "2 nan false"},
        {"boolean value", change("bool_value_change_request", BOOLEAN,
                                 core::BooleanValueAtomClass::ValueAttributeDefinition::ID, "value", true),
         "2 true false"},
        {"indexed value", change("int32_value_change_request", INDEXED,
                                 core::IndexedValueAtomClass::ValueAttributeDefinition::ID, "value", 3),
         "2 -1 false"},
        {"track automation", change("bool_value_change_request", DECIMAL,
                                    Value::HasTrackAutomationAttributeDefinition::ID, "value", true),
         "10 true"},
        {"alignment delay", change("int32_value_change_request", DECIMAL,
                                   Value::AutomationPlaybackTimeAlignmentDelayAttributeDefinition::ID, "value", 64),
         "18 64"},
        {"allow automation", change("bool_value_change_request", DECIMAL,
                                    Value::AllowAutomationAttributeDefinition::ID, "value", false),
         "22 false"},
        {"manual override", change("bool_value_change_request", DECIMAL,
                                   Value::IsManualOverrideAttributeDefinition::ID, "value", true),
         nullptr},
        {"started adjusting", invoke(DECIMAL, Value::NotifyEngineStartedAdjustingOperationDefinition::ID), "16"},
        {"finished adjusting", invoke(DECIMAL, Value::NotifyEngineFinishedAdjustingOperationDefinition::ID), "17"},
        {"restore automation", invoke(BOOLEAN, Value::AskEngineToRestoreAutomationControlOperationDefinition::ID),
         "13"},
        {"MIDI value type", change("enum_value_change_request", MIDI, Midi::MidiValueTypeAttributeDefinition::ID,
                                   "enum_value_id", 2),
         "24 2"},
        {"MIDI channel unchanged", change("int32_value_change_request", MIDI,
                                          Midi::MidiChannelAttributeDefinition::ID, "value", 3),
         "23 3"},
        {"controller number", change("int32_value_change_request", MIDI, Midi::TypeParameterAttributeDefinition::ID,
                                     "value", 74),
         "25 74"},
        {"interpolated", change("bool_value_change_request", MIDI, Midi::InterpolatedAttributeDefinition::ID,
                                "value", false),
         nullptr},
        {"recording", change("bool_value_change_request", MIDI, Midi::IsBeingRecordedAttributeDefinition::ID,
                             "value", true),
         "31 true"},
        {"trigger unchanged", change("bool_value_change_request", TRIGGER,
                                     core::TriggerAtomClass::TriggerToggleAttributeDefinition::ID, "value", false),
         "0"},
        {"trigger", change("bool_value_change_request", TRIGGER,
                           core::TriggerAtomClass::TriggerToggleAttributeDefinition::ID, "value", true),
         "0"},
    };
    for (const bool withNodes : {false, true}) {
        SCOPED_TRACE(withNodes ? "with nodes" : "without nodes");
        if (withNodes) {
            mSession.onDocumentThread([&] {
                for (const std::int32_t id : {DECIMAL, BOOLEAN, INDEXED, MIDI, TRIGGER}) {
                    object<core::EngineObject>(id).createNode<core::EngineObjectNode>();
                }
            });
            // Drops whatever creating the nodes recorded, so that the first row is compared with
            // its own message alone.
            takeMessages();
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            sendAndServe(*row.record);
            // The whole list is compared, so a second, unexpected message fails a row just as a
            // lacking one does.
            const std::vector<std::string> expected =
                withNodes && row.message ? std::vector<std::string>{row.message} : std::vector<std::string>{};
            EXPECT_EQ(takeMessages(), expected);
        }
        mSession.onDocumentThread([&] {
            EXPECT_TRUE(std::isnan(object<core::DecimalValueAtom>(DECIMAL).getValue()));
            EXPECT_TRUE(object<core::BooleanValueAtom>(BOOLEAN).getValue());
            EXPECT_EQ(object<core::IndexedValueAtom>(INDEXED).getValue(), 3);
            auto& midi = object<core::MidiParameterAtom>(MIDI);
            // The request named the enum value by its id 2; this is the value that id stands for.
            EXPECT_EQ(midi.getMidiValueType(), &core::MidiParameterType::CHANNEL_CONTROLLER);
            EXPECT_EQ(midi.getTypeParameter(), 74);
            EXPECT_FALSE(midi.getInterpolated());
            EXPECT_TRUE(midi.getIsBeingRecorded());
            EXPECT_TRUE(object<core::TriggerAtom>(TRIGGER).getTriggerToggle());
            // Puts the toggle back to false for the second pass, where the row "trigger unchanged"
            // sends false again and needs it to be false already.
            object<core::TriggerAtom>(TRIGGER).setTriggerToggleAndReport(false);
        });
    }
}

TEST_F(ValueAtomsTest, AMidiChannelOutsideTheSixteenChannelsIsRefused)
{
    // The channels run from 0 to 15, and these are the nearest values outside that range on either
    // side.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"above", change("int32_value_change_request", MIDI,
                         core::MidiParameterAtomClass::MidiChannelAttributeDefinition::ID, "value", 16),
         "Invalid value 16 for attribute midi_channel"},
        {"below", change("int32_value_change_request", MIDI,
                         core::MidiParameterAtomClass::MidiChannelAttributeDefinition::ID, "value", -1),
         "Invalid value -1 for attribute midi_channel"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] { EXPECT_EQ(object<core::MidiParameterAtom>(MIDI).getMidiChannel(), 3); });
}

// Makes the same five edits without and with a node. The log collects the model's announcements in
// both passes and the node's child records in the second, all in one list, so that their order
// relative to each other is checked too. Each pass ends with an empty list, which lets the next
// insert the same mappings from index 0.
TEST_F(ValueAtomsTest, ModulationMappingEditsKeepTheNodesFirstChildListInStep)
{
    const std::int32_t list = core::ValueAtomClass::ModulationMappingsRelationshipDefinition::ID;
    const auto insert = [&](std::int32_t mapping, std::int32_t index) {
        sendAndServe(*RecordBuilder("insert_item_with_id_change_request")
                          .set("object_id", DECIMAL)
                          .set("relationship_id", list)
                          .set("insert_index", index)
                          .set("object_id_to_insert", mapping)
                          .build());
    };
    const auto remove = [&] {
        sendAndServe(*RecordBuilder("remove_item_change_request")
                          .set("object_id", DECIMAL)
                          .set("relationship_id", list)
                          .set("index_to_remove", 0)
                          .build());
    };
    const auto clear = [&] {
        sendAndServe(*RecordBuilder("remove_all_items_change_request")
                          .set("object_id", DECIMAL)
                          .set("relationship_id", list)
                          .build());
    };
    mSession.onDocumentThread([&] { object(DECIMAL).addModelChangeListener(&mLog); });
    for (const bool withNode : {false, true}) {
        SCOPED_TRACE(withNode ? "with a node" : "without a node");
        mSession.onDocumentThread([&] {
            if (withNode) {
                object<core::EngineObject>(DECIMAL).createNode<core::EngineObjectNode>();
            }
            // Cleared after the node exists, so that nothing logged while creating it counts among
            // the edits.
            mLog.lines.clear();
        });
        insert(FIRST_MAPPING, 0);
        insert(SECOND_MAPPING, 1);
        // Removing index 0 takes out #15 and leaves #16 for the first clear; the second clear then
        // meets an empty list. In "add 0 1 #16" the first number is the child list and the second
        // the index. An insertion is announced before its node record is logged, whereas for a
        // removal or a clearing the node's record comes first.
        remove();
        clear();
        clear();
        // The empty list's clearing queues its record all the same, and announces nothing.
        const std::vector<std::string> expected =
            withNode ? std::vector<std::string>{"added #15", "add 0 0 #15", "added #16", "add 0 1 #16",
                                                "remove 0 0 #15", "removed #15", "clear 0", "emptied", "clear 0"}
                     : std::vector<std::string>{"added #15", "added #16", "removed #15", "emptied"};
        mSession.onDocumentThread([&] {
            EXPECT_EQ(mLog.lines, expected);
            EXPECT_EQ(object<core::DecimalValueAtom>(DECIMAL).getModulationMappingsCount(), 0u);
            EXPECT_TRUE(mSession.client->getObjectById(FIRST_MAPPING)) << "the list does not own its mappings";
        });
    }
    // The atom was given the log's address, so it is taken off again before the test ends, on the
    // same thread that added it.
    mSession.onDocumentThread([&] { object(DECIMAL).removeModelChangeListener(&mLog); });
}

/// The JSON data of a new object of className with ids from id, with member key given replacement or left out.
std::string dataOf(const char* className, std::int32_t id, const std::string& key, const std::string& replacement)
{
    const SmartPtr<ModelObject> object = make(className, id);
    // A MIDI atom starts out as a channel controller, so that its value type is present in the
    // data unless the case itself cuts it out.
    if (auto* midi = dynamic_cast<core::MidiParameterAtom*>(object.get())) {
        midi->setMidiValueType(&core::MidiParameterType::CHANNEL_CONTROLLER);
    }
    // An empty replacement leaves the member out, while the text null writes a JSON null; the two
    // are refused with different errors.
    return withMember(frontend::toJSONLine(*object), key, replacement);
}

TEST_F(ValueAtomsTest, AnAtomReadsOnlyWithItsRequiredMembersAndNonNullTargets)
{
    // The class in the report is the one that declares the member, not the one being read:
    // value_type of a decimal atom is reported under value_atom, but its value under
    // decimal_value_atom.
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    const auto null = [](const char* member, const char* className) {
        return std::string("Null value is not allowed for relationship ") + member + " in class kestrel_core." +
               className + ".";
    };
    // The special boolean atom refuses a null value type here, while the same member left out
    // altogether is accepted below as object 61. Null and absent are thus separate cases for it.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"decimal value", mFamily.insertData(dataOf("decimal_value_atom", 50, "value(712)", "")),
         missing("value", "decimal_value_atom")},
        {"boolean value", mFamily.insertData(dataOf("boolean_value_atom", 51, "value(210)", "")),
         missing("value", "boolean_value_atom")},
        {"decimal value type", mFamily.insertData(dataOf("decimal_value_atom", 52, "value_type(702)", "")),
         missing("value_type", "value_atom")},
        {"null value type", mFamily.insertData(dataOf("indexed_value_atom", 53, "value_type(702)", "null")),
         null("value_type", "value_atom")},
        {"null special value type",
         mFamily.insertData(dataOf("special_boolean_value_atom", 54, "value_type(702)", "null")),
         null("value_type", "value_atom")},
        {"null helper",
         mFamily.insertData(dataOf("boolean_value_atom", 55, "engine_shared_memory_helper(3605)", "null")),
         null("engine_shared_memory_helper", "value_atom")},
        {"MIDI value type", mFamily.insertData(dataOf("midi_parameter_atom", 56, "midi_value_type(3064)", "")),
         missing("midi_value_type", "midi_parameter_atom")},
        {"controller number", mFamily.insertData(dataOf("midi_parameter_atom", 57, "type_parameter(3065)", "")),
         missing("type_parameter", "midi_parameter_atom")},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    // From here on the data must read. An indexed atom may lack its value, which then reads as 0,
    // although decimal and boolean atoms may not.
    sendAndServe(*mFamily.insertData(dataOf("indexed_value_atom", 60, "value(457)", "")));
    sendAndServe(*mFamily.insertData(dataOf("special_boolean_value_atom", 61, "value_type(702)", "")));
    // Three optional members are cut from one object, each pass working on the text the previous
    // one returned.
    std::string midi = dataOf("midi_parameter_atom", 62, "midi_channel(9989)", "");
    for (const char* key : {"interpolated(9990)", "is_being_recorded(11362)"}) {
        midi = withMember(midi, key, "");
    }
    sendAndServe(*mFamily.insertData(midi));
    mSession.onDocumentThread([&] {
        // Ids 50 to 57 are those of the eight cases above; none of them may have entered the
        // document.
        for (std::int32_t id = 50; id <= 57; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
        EXPECT_EQ(object<core::IndexedValueAtom>(60).getValue(), 0);
        EXPECT_EQ(dynamic_cast<core::ValueAtom&>(object(61)).getValueType(), nullptr);
        auto& read = object<core::MidiParameterAtom>(62);
        EXPECT_EQ(read.getMidiChannel(), 0);
        EXPECT_TRUE(read.getInterpolated());
        EXPECT_FALSE(read.getIsBeingRecorded());
    });
}

TEST_F(ValueAtomsTest, TheEnginesReportsReachTheFrontEndReducedOrOneByOneAsTheirMembersSay)
{
    using Decimal = core::DecimalValueAtomClass;
    using Value = core::ValueAtomClass;
    // The text stops after the opening parenthesis, and each expectation adds the arguments and
    // the closing one.
    const auto operation = [](std::int32_t objectId, std::int32_t operationId) {
        return "| invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
    };
    // Within this test the name hides the function template change. It yields only the start of a
    // line, object and member, so StartsWith leaves the value that follows unchecked.
    const auto change = [](const char* className, std::int32_t objectId, std::int32_t memberId) {
        return "| " + std::string(className) + " " + std::to_string(objectId) + "/" + std::to_string(memberId);
    };
    // All the calls are made in one action on the document thread, so their records arrive
    // together in one composite request, and receiving a single record is enough.
    mSession.onDocumentThread([&] {
        auto& decimal = object<core::DecimalValueAtom>(DECIMAL);
        // Only the later playback value is sent: 0.5 is replaced by 0.75 before anything leaves.
        // The two touches after it are alike and still go out one by one.
        decimal.setValueFromAutomationPlayback(0.5);
        decimal.setValueFromAutomationPlayback(0.75);
        decimal.beginTouchByController();
        decimal.beginTouchByController();
        auto& trigger = object<core::TriggerAtom>(TRIGGER);
        // Both changes are reported although the second returns the toggle to where it was.
        trigger.setTriggerToggleAndReport(true);
        trigger.setTriggerToggleAndReport(false);
        object<core::BooleanValueAtom>(BOOLEAN).setValueAndReport(true);
        object<core::MidiParameterAtom>(MIDI).setInterpolatedAndReport(false);
    });
    // The reduced invocation, which a later one could still replace, leaves after the action's other records.
    const std::vector<std::string> lines =
        orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); });
    using ::testing::StartsWith;
    // ElementsAre fixes the number as well as the order: eight calls give seven records, since the
    // two playback values become one, and the composite's own line comes first.
    EXPECT_THAT(lines,
                ::testing::ElementsAre(
                    "composite_request",
                    operation(DECIMAL, Value::BeginTouchByControllerOperationDefinition::ID) + ")",
                    operation(DECIMAL, Value::BeginTouchByControllerOperationDefinition::ID) + ")",
                    StartsWith(change("bool_value_change_request", TRIGGER,
                                      core::TriggerAtomClass::TriggerToggleAttributeDefinition::ID)),
                    StartsWith(change("bool_value_change_request", TRIGGER,
                                      core::TriggerAtomClass::TriggerToggleAttributeDefinition::ID)),
                    StartsWith(change("bool_value_change_request", BOOLEAN,
                                      core::BooleanValueAtomClass::ValueAttributeDefinition::ID)),
                    StartsWith(change("bool_value_change_request", MIDI,
                                      core::MidiParameterAtomClass::InterpolatedAttributeDefinition::ID)),
                    operation(DECIMAL, Decimal::SetValueFromAutomationPlaybackOperationDefinition::ID) +
                        "double_protocol_value = 0.75)"));
}

// The node factory is installed for the whole process, so it is taken out again at the end. The
// inner block makes sure that the session and its nodes are gone by then. Inside it the order of
// declaration counts too: the session comes after the log and its scope and is therefore destroyed
// before them.
TEST(ValueAtomPresetTest, AValueFromTheFrontEndCarriesWhetherTheDocumentIsAssigningAPreset)
{
    core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    {
        const node_test::NodeEditsEnabled edits;
        node_test::RecordingNodeManager log;
        const core::NodeManager::CurrentScope action(&log);
        constexpr std::int32_t ROOT_ID = 1;
        orrery::client::testing::DocumentSession session(sharedSchemaModel(), newDocumentRoot(schemaModel(), ROOT_ID));
        session.start();
        auto& root = dynamic_cast<core::KestrelDocument&>(*session.manager().getRootObject());
        std::int32_t cueMix = 0;
        session.onDocumentThread([&] {
            auto& atom = dynamic_cast<core::DecimalValueAtom&>(*root.getCueMix());
            atom.createNode<core::EngineObjectNode>();
            // The atom belongs to the root created by newDocumentRoot, so its id is read from the
            // object rather than assumed, and the request below is addressed with it.
            cueMix = atom.getObjectId();
        });
        std::vector<std::string> messages;
        for (const bool assigning : {true, false}) {
            // The flag is sent before the value over the same connection, so the value is applied
            // while the flag already has this round's state.
            session.connection->send(*change("bool_value_change_request", ROOT_ID,
                                             core::KestrelDocumentClass::IsAssigningPresetAttributeDefinition::ID,
                                             "value", assigning));
            session.connection->send(*change("double_value_change_request", cueMix,
                                             core::DecimalValueAtomClass::ValueAttributeDefinition::ID, "value", 0.5));
            // Sending does not wait for the edit to be applied, hence the polling. The log is not
            // emptied between rounds, so the list is rebuilt from all of it on each attempt: one
            // message after the first round, two after the second.
            ASSERT_TRUE(session.waitOnDocumentThreadUntil([&] {
                messages.clear();
                for (const auto& record : log.records) {
                    if (record.kind == Kind::MESSAGE) {
                        messages.push_back(messageLine(record));
                    }
                }
                return messages.size() == (assigning ? 1u : 2u);
            }));
        }
        EXPECT_THAT(messages, ::testing::ElementsAre("2 0.500000 true", "2 0.500000 false"));
    }
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
}

// Works on detached atoms without any session. Each of the four classes is asked through
// BooleanValueAtom, so the answer comes from the object's own class and not from the type the test
// names.
TEST(DeviceEnabledValueAtomTest, OnlyADevicesSwitchTurnsOnAtTheFaintestModulationAndItRunsNoProcessors)
{
    const struct {
        const char* className;
        bool deviceSwitch;
    } rows[] = {
        {"boolean_value_atom", false},
        {"mute_value_atom", false},
        {"groove_enabled_value_atom", false},
        {"device_enabled_value_atom", true},
    };
    for (const auto& row : rows) {
        const SmartPtr<ModelObject> atom = newCoreObject(schemaModel(), row.className, 1);
        auto* switchAtom = dynamic_cast<core::BooleanValueAtom*>(atom.get());
        ASSERT_NE(switchAtom, nullptr) << row.className;
        EXPECT_EQ(switchAtom->isDeviceEnabledSwitch(), row.deviceSwitch) << row.className;
    }
    const SmartPtr<ModelObject> device = newCoreObject(schemaModel(), "device_enabled_value_atom", 2);
    // Makes sure that the class name creates this very type, without which the reference cast on
    // the next line would throw.
    ASSERT_NE(dynamic_cast<core::DeviceEnabledValueAtom*>(device.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<core::DeviceEnabledValueAtom&>(*device).needsProcessors());
    // The plain switch is the counterpart: it does need processors, so the false above is
    // particular to the device's switch.
    EXPECT_TRUE(dynamic_cast<core::BooleanValueAtom&>(*newCoreObject(schemaModel(), "boolean_value_atom", 3)).needsProcessors());
}

} // namespace
} // namespace kst::model_test
