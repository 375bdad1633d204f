// The plug-in device contents, its parameter atoms and an output chain between the scripted front end and a
// client over real TCP, each with an idle node: which front-end values reach the node and how, how the parameter
// list keeps the contents node's child list 0 in step, what a copy keeps, and how the engine's own changes and
// reports reach the front end.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginOutputNestedDeviceChain.h"
#include "engine/plugin/Vst2PluginDeviceContents.h"
#include "engine/plugin/Vst2PluginDeviceParameterAtom.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// The parameters take the ids from FIRST_PARAMETER on, here 11, 12 and 13, so PARAMETERS can grow
// only as long as they stay below CHAIN. NEW_PARAMETER is in no starting document; it appears when
// a test inserts it.
enum : std::int32_t { CONTENTS = 10, FIRST_PARAMETER = 11, CHAIN = 20, NEW_PARAMETER = 30 };
constexpr std::int32_t PARAMETERS = 3;

using Contents = core::PluginDeviceContentsClass;
using Parameter = core::PluginDeviceParameterAtomClass;

// Gives each parameter the plug-in index 3, the inserted one too. Two tests lean on that number:
// the "parameter index unchanged" row sends the same 3 again, and the copy test expects 3 to
// survive.
SmartPtr<ModelObject> newParameter(orrery::core::Model& model, std::int32_t id)
{
    const auto parameter =
        newCoreObject<core::Vst2PluginDeviceParameterAtom>(model, "vst2_plugin_device_parameter_atom", id);
    parameter->setPluginParamIndex(3);
    return parameter;
}

// Builds the document that the fixture hands to its session: the holder lists the contents at 0
// and the output chain at 1. The parameters are not listed in the holder; they hang below the
// contents, which is filled before it goes into the holder.
SmartPtr<FamilyHolder> newPluginDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto contents = newCoreObject<core::Vst2PluginDeviceContents>(model, "vst2_plugin_device_contents", CONTENTS);
    for (std::int32_t index = 0; index < PARAMETERS; ++index) {
        // The index equals the current count, so each parameter is appended and position i holds
        // id FIRST_PARAMETER + i. The smart pointer is a temporary that ends with the statement,
        // so the list has to keep the parameter alive from then on.
        contents->insertIntoParameters(newParameter(model, FIRST_PARAMETER + index).get(), index);
    }
    holder->insertIntoObjects(contents.get(), 0);
    holder->insertIntoObjects(newCoreObject(model, "plugin_output_nested_device_chain", CHAIN).get(), 1);
    return holder;
}

// Runs each test on a fresh document from newPluginDocument. The tests touch the client's objects
// only inside onDocumentThread and build or compare everything else outside it.
class PluginDeviceMessagesTest : public NodeFamilySessionTest {
protected:
    PluginDeviceMessagesTest() : NodeFamilySessionTest(&newPluginDocument, HOLDER_ID) {}

    // Call it on the document thread, as the tests do; the reference points into the live
    // document.
    core::Vst2PluginDeviceContents& contents() const { return object<core::Vst2PluginDeviceContents>(CONTENTS); }
};

// Sends one front-end record per row and compares what the contents, parameter or chain node was
// sent because of it. The rows form a sequence on one document, so a row may depend on the value
// an earlier one stored, and the closing block checks the values left at the end.
TEST_F(PluginDeviceMessagesTest, FrontEndValuesReachTheNodeAsTheirMembersSay)
{
    using Chain = core::PluginOutputNestedDeviceChainClass;
    // The list's length is what matters to the node: one index is sent twice, as in "9 4 4", two
    // go as they are, none becomes "9 -1 -1", and three give a bare "9" without a pair.
    const auto outputs = [](std::vector<std::int32_t> indices) {
        return change("int32_array_value_change_request", CHAIN, Chain::OutputIndicesAttributeDefinition::ID, "value",
                      indices);
    };
    // Only these three objects get a node. They need one before the first row, since the expected
    // messages are those that arrive at a node.
    makeNodes({CONTENTS, FIRST_PARAMETER, CHAIN});
    // Order matters here. Pitch bend range 96 and GUI value 0.5 are both sent twice, and the
    // second row of each pair tests an unchanged value: the range repeats its message, while the
    // GUI value sends two messages the first time and only the first of them the second time.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // Exact messages in order, each written as its number followed by its arguments. An empty
        // list is an expectation too: the change must send the node nothing.
        std::vector<std::string> messages;
    } rows[] = {
        {"force MPE unchanged",
         change("bool_value_change_request", CONTENTS, Contents::ForceMpeAttributeDefinition::ID, "value", false),
         {"8 false"}},
        {"pitch bend range 96", change("int32_value_change_request", CONTENTS,
                                       Contents::MpePitchBendRangeAttributeDefinition::ID, "value", 96),
         {"9 96"}},
        {"pitch bend range 96 again", change("int32_value_change_request", CONTENTS,
                                             Contents::MpePitchBendRangeAttributeDefinition::ID, "value", 96),
         {"9 96"}},
        {"auto suspend on", change("enum_value_change_request", CONTENTS,
                                   Contents::AutoSuspendAttributeDefinition::ID, "enum_value_id", 1),
         {"10 1"}},
        {"auto suspend from the plug-in", change("enum_value_change_request", CONTENTS,
                                                 Contents::AutoSuspendAttributeDefinition::ID, "enum_value_id", 2),
         {"10 2"}},
        {"supports MPE", change("bool_value_change_request", CONTENTS, Contents::SupportsMpeAttributeDefinition::ID,
                                "value", true),
         {"6 true"}},
        {"alignment delay", change("int32_value_change_request", CONTENTS,
                                   Contents::TransportTimeAlignmentDelayAttributeDefinition::ID, "value", -64),
         {"4 -64"}},
        {"note expressions", change("bool_value_change_request", CONTENTS,
                                    Contents::SupportsVst3NoteExpressionsAttributeDefinition::ID, "value", true),
         {}},
        {"device type", change("enum_value_change_request", CONTENTS, Contents::DeviceTypeAttributeDefinition::ID,
                               "enum_value_id", 2),
         {}},
        {"hung", change("bool_value_change_request", CONTENTS,
                        Contents::IsHungWhileProcessingAudioAttributeDefinition::ID, "value", true),
         {}},
        // Without an instance the program index is only stored; the title has no instance to go to.
        {"program", change("int32_value_change_request", CONTENTS,
                           Contents::SelectedProgramIndexAttributeDefinition::ID, "value", 5),
         {}},
        {"window title", change("string_value_change_request", CONTENTS,
                                Contents::PluginWindowTitleAttributeDefinition::ID, "value", String("Lead")),
         {}},
        {"parameter index unchanged", change("int32_value_change_request", FIRST_PARAMETER,
                                             Parameter::PluginParamIndexAttributeDefinition::ID, "value", 3),
         {"27 3"}},
        {"obsolete unchanged", change("bool_value_change_request", FIRST_PARAMETER,
                                      Parameter::IsObsoleteAttributeDefinition::ID, "value", false),
         {"26 false"}},
        {"gui value", change("double_value_change_request", FIRST_PARAMETER,
                             Parameter::GuiValueAttributeDefinition::ID, "value", 0.5),
         {"2 0.500000 false false", "1073744776 0.500000"}},
        // The value goes to the node also unchanged, with whether a preset or the plug-in set it.
        {"gui value unchanged", change("double_value_change_request", FIRST_PARAMETER,
                                       Parameter::GuiValueAttributeDefinition::ID, "value", 0.5),
         {"2 0.500000 false false"}},
        {"one output", outputs({4}), {"9 4 4"}},
        {"two outputs", outputs({2, 3}), {"9 2 3"}},
        {"two outputs unchanged", outputs({2, 3}), {"9 2 3"}},
        {"no output", outputs({}), {"9 -1 -1"}},
        // The node keeps the pair it has.
        {"three outputs", outputs({0, 1, 2}), {"9"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sendAndServe(*row.record);
        // Taking the messages also has to empty the log, because each row lists just its own.
        EXPECT_EQ(takeMessages(), row.messages);
    }
    // Members whose rows expect no message must still have been stored, which is why the hung
    // flag, the program index and the window title are read back here beside those that did reach
    // the node.
    mSession.onDocumentThread([&] {
        auto& device = contents();
        EXPECT_EQ(device.getMpePitchBendRange(), 96);
        EXPECT_EQ(device.getAutoSuspend(), &core::AutoSuspendMode::FROM_PLUGIN);
        EXPECT_TRUE(device.getSupportsMpe());
        EXPECT_EQ(device.getTransportTimeAlignmentDelay(), -64);
        EXPECT_TRUE(device.getIsHungWhileProcessingAudio());
        EXPECT_EQ(device.getSelectedProgramIndex(), 5);
        EXPECT_EQ(device.getPluginWindowTitle(), String("Lead"));
        EXPECT_EQ(object<core::Vst2PluginDeviceParameterAtom>(FIRST_PARAMETER).getGuiValue(), 0.5);
        // The model keeps all three indices although the node was sent no pair for them, so model
        // and node can differ after such an edit.
        EXPECT_EQ(object<core::PluginOutputNestedDeviceChain>(CHAIN).getOutputIndices(),
                  (std::vector<std::int32_t>{0, 1, 2}));
    });
}

// Inserts a parameter at the front, removes it again and clears the list twice, then compares one
// log that holds both what the model listener heard and what the contents node was told, so the
// order between the two is checked as well.
TEST_F(PluginDeviceMessagesTest, ParameterEditsKeepTheContentsNodesFirstChildListInStep)
{
    const std::int32_t list = Contents::ParametersRelationshipDefinition::ID;
    // The atom built in the schema model serves just to produce the JSON text. The client creates
    // its own object from that text, under the same id, and that is the one the checks below look
    // up.
    const auto insertNew = [&](std::int32_t index) {
        const std::string data = frontend::toJSONLine(*newParameter(schemaModel(), NEW_PARAMETER));
        sendAndServe(*RecordBuilder("insert_item_from_JSON_data_change_request")
                          .set("object_id", CONTENTS)
                          .set("relationship_id", list)
                          .set("insert_index", index)
                          .set("object_data", String(data.c_str()))
                          .build());
    };
    const auto remove = [&](std::int32_t index) {
        sendAndServe(*RecordBuilder("remove_item_change_request")
                          .set("object_id", CONTENTS)
                          .set("relationship_id", list)
                          .set("index_to_remove", index)
                          .build());
    };
    const auto clear = [&] {
        sendAndServe(*RecordBuilder("remove_all_items_change_request")
                          .set("object_id", CONTENTS)
                          .set("relationship_id", list)
                          .build());
    };
    // Just the contents gets a node. The three parameters stay without one, so a node on the
    // inserted atom must come from the insert itself.
    makeNodes({CONTENTS});
    // The log is emptied after the nodes are made and the listener is added, so the expected lines
    // start with the insert and hold nothing from the setup.
    mSession.onDocumentThread([&] {
        contents().addModelChangeListener(&mLog);
        mLog.lines.clear();
    });
    insertNew(0);
    mSession.onDocumentThread([&] {
        // The new atom's node is made on its insert; the others keep theirs unmade, moved one place up.
        auto& atom = object<core::EngineObject>(NEW_PARAMETER);
        EXPECT_NE(atom.getNode(), nullptr);
        EXPECT_EQ(contents().getParametersItem(0), &atom);
        // The former first parameter has moved from index 0 to 1.
        EXPECT_EQ(contents().getParametersItem(1), mSession.client->getObjectById(FIRST_PARAMETER));
        EXPECT_NE(atom.getOwner(), nullptr);
    });
    // Index 0 is the atom just inserted, so the list is back to the three parameters of the
    // document when it is cleared.
    remove(0);
    clear();
    // This clear meets an empty list. The node is told again, giving the last "clear 0", but the
    // listener hears no second "emptied".
    clear();
    mSession.onDocumentThread([&] {
        // The two sides come in a different order by kind of edit: on an insert the listener's
        // "added" precedes the node's "add", while on a removal and a clear the node's line comes
        // first. In "add 0 0 #30" the child list and the index are both 0.
        EXPECT_EQ(mLog.lines,
                  (std::vector<std::string>{"added #30", "add 0 0 #30", "remove 0 0 #30", "removed #30", "clear 0",
                                            "emptied", "clear 0"}));
        EXPECT_EQ(contents().getParametersCount(), 0u);
        // The listener was registered by address, so it is taken off while the log and the
        // document both still exist.
        contents().removeModelChangeListener(&mLog);
    });
}

// Checks the engine's own state of contents that have loaded nothing, then copies the contents and
// a parameter after giving them values that differ from the defaults, which makes a reset member
// distinguishable from a kept one.
TEST_F(PluginDeviceMessagesTest, ACopyResetsWhatItsMembersSayAndTheEnginesOwnStateStartsEmpty)
{
    mSession.onDocumentThread([&] {
        auto& source = contents();
        // Nothing has been loaded or started yet, so these are the starting values: no instance to
        // use or to destroy, request id and device version -1, and a start time of 0.
        EXPECT_EQ(source.getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        EXPECT_EQ(source.getPluginInstanceIdToDestroy(), core::PluginDeviceContents::NO_INSTANCE);
        EXPECT_EQ(source.getLoadRequestId(), -1);
        EXPECT_FALSE(source.isHung());
        EXPECT_FALSE(source.isRemovedFromDocument());
        EXPECT_EQ(source.getProcessingStartTimeMs().load(), 0);
        EXPECT_EQ(source.getHostLink(), nullptr);
        EXPECT_EQ(source.getDeviceVersion(), -1);

        // Two of these four values must be reset in the copy and two must be kept: MPE support
        // returns to false and the delay from 12 to 0, while program index 4 and the forced MPE
        // carry over.
        source.setSupportsMpe(true);
        source.setTransportTimeAlignmentDelay(12);
        source.setSelectedProgramIndex(4);
        source.setForceMpe(true);
        const SmartPtr<ModelObject> copied = source.copy();
        // The cast to a reference throws if the copy is of another class, so the test also fails
        // when copying loses the concrete type.
        auto& copy = dynamic_cast<core::Vst2PluginDeviceContents&>(*copied);
        EXPECT_FALSE(copy.getSupportsMpe());
        EXPECT_EQ(copy.getTransportTimeAlignmentDelay(), 0);
        // The source has three parameters; its copy starts with an empty list.
        EXPECT_EQ(copy.getParametersCount(), 0u);
        EXPECT_EQ(copy.getSelectedProgramIndex(), 4);
        EXPECT_TRUE(copy.getForceMpe());

        auto& parameter = object<core::Vst2PluginDeviceParameterAtom>(FIRST_PARAMETER);
        // Both values are non-zero so that the 0.0 expected in the copy shows a reset. The index,
        // 3 from newParameter, is the member that must be carried over.
        parameter.setGuiValue(0.75);
        parameter.setDefaultValue(0.25);
        const SmartPtr<ModelObject> copiedParameter = parameter.copy();
        auto& parameterCopy = dynamic_cast<core::Vst2PluginDeviceParameterAtom&>(*copiedParameter);
        EXPECT_EQ(parameterCopy.getGuiValue(), 0.0);
        EXPECT_EQ(parameterCopy.getDefaultValue(), 0.0);
        EXPECT_EQ(parameterCopy.getPluginParamIndex(), 3);
        EXPECT_FALSE(parameterCopy.isEditedByPlugin());
        EXPECT_FALSE(parameterCopy.isFromPlugin());

        // The wire id finds the member its name finds.
        const auto* definition = source.getClassDefinition();
        EXPECT_EQ(definition->getMember(Contents::MpePitchBendRangeAttributeDefinition::ID),
                  definition->getMember(String("mpe_pitch_bend_range")));
    });
}

// Makes each kind of change twice and reads what arrives. Obsolete, bus type and the operations
// arrive once per call and in call order; GUI value and device version are reduced to their latest
// value and follow after all of those.
TEST_F(PluginDeviceMessagesTest, TheEnginesChangesAndReportsReachTheFrontEndReducedOrOneByOneAsTheirMembersSay)
{
    using Chain = core::PluginOutputNestedDeviceChainClass;
    // All changes are made in one call on the document thread, and the expected result is a single
    // composite that holds them all.
    mSession.onDocumentThread([&] {
        auto& parameter = object<core::Vst2PluginDeviceParameterAtom>(FIRST_PARAMETER);
        parameter.setIsObsoleteAndReport(true);
        // The value is already true, yet the report goes out again: two equal lines are expected,
        // so reporting does not depend on a change.
        parameter.setIsObsoleteAndReport(true);
        // Reduced: 0.25 is overtaken by 0.5 and does not arrive. This value is reported before the
        // device version but comes after it in the composite, so reduced changes need not keep the
        // order of their calls.
        parameter.setGuiValueAndReport(0.25);
        parameter.setGuiValueAndReport(0.5);
        auto& device = contents();
        device.setDeviceVersionAndReport(3);
        device.setDeviceVersionAndReport(4);
        auto& chain = object<core::PluginOutputNestedDeviceChain>(CHAIN);
        // The front end receives a bus type as its enum id, 0 for MONO and 1 for STEREO.
        chain.setBusTypeAndReport(&core::AudioBusType::MONO);
        chain.setBusTypeAndReport(&core::AudioBusType::STEREO);
        // Neighbouring arguments of one type have different values, such as 7 and 2, "50 %" and
        // "%", false and true, or 0 and 100, so two swapped arguments would show in the expected
        // text.
        device.defineParameter(7, 2, String("Cutoff"), 0.5, String("50 %"), String("%"), true, String("Filter"),
                               String("Cut"), false, true, 0, 100, 0.25);
        device.markAsModified();
        device.markAsModified();
    });
    // The bracket is left open on purpose: a call without arguments is completed by adding ")",
    // while one with arguments is matched by this prefix and its argument text.
    const auto operation = [](std::int32_t objectId, std::int32_t operationId) {
        return "| invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
    };
    // The leading bar marks a line nested in the composite; a record sent alone has none, as the
    // playback test below shows.
    const auto changed = [](const char* className, std::int32_t objectId, std::int32_t memberId) {
        return "| " + std::string(className) + " " + std::to_string(objectId) + "/" + std::to_string(memberId);
    };
    // Takes one record off the connection and turns it into lines, the composite's own line first
    // and then one for each record in it.
    const std::vector<std::string> lines =
        orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); });
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    const std::string obsolete = changed("bool_value_change_request", FIRST_PARAMETER,
                                         Parameter::IsObsoleteAttributeDefinition::ID);
    const std::string busType = changed("enum_value_change_request", CHAIN, Chain::BusTypeAttributeDefinition::ID);
    const std::string modified = operation(CONTENTS, Contents::MarkAsModifiedOperationDefinition::ID) + ")";
    // ElementsAre fixes the number and the order of the lines, so an intermediate value such as
    // version 3 or GUI value 0.25 would fail as an extra line.
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "composite_request", obsolete + " = true", obsolete + " = true", busType + " = 0",
                           busType + " = 1",
                           AllOf(StartsWith(operation(CONTENTS, Contents::DefineParameterOperationDefinition::ID)),
                                 HasSubstr("int32_protocol_value = 7, int32_protocol_value = 2, "
                                           "string_protocol_value = \"Cutoff\", double_protocol_value = 0.5, "
                                           "string_protocol_value = \"50 %\", string_protocol_value = \"%\", "
                                           "bool_protocol_value = true, string_protocol_value = \"Filter\", "
                                           "string_protocol_value = \"Cut\", bool_protocol_value = false, "
                                           "bool_protocol_value = true, int32_protocol_value = 0, "
                                           "int32_protocol_value = 100, double_protocol_value = 0.25)")),
                           modified, modified,
                           // The reduced changes leave last, each once with its latest value.
                           changed("int32_value_change_request", CONTENTS,
                                   core::Vst2PluginDeviceContentsClass::DeviceVersionAttributeDefinition::ID) +
                               " = 4",
                           changed("double_value_change_request", FIRST_PARAMETER,
                                   Parameter::GuiValueAttributeDefinition::ID) +
                               " = 0.5"));
}

// Reports playback values to two parameters as their nodes would. Two reports on the first reduce
// to the later one, and the one on an obsolete parameter must not leave at all.
TEST_F(PluginDeviceMessagesTest, AParametersAutomationPlaybackReachesTheFrontEndReducedAndNotWhileObsolete)
{
    // Stands in for the node by calling the parameter's handler directly, so no node has to be
    // made. The handler gets the value first and an int32 second, and the arguments live just for
    // the call.
    const auto report = [](core::PluginDeviceParameterAtom& parameter, double value) {
        engine::Arguments arguments;
        arguments.addDouble(value);
        arguments.addInt32(0);
        parameter.handleNodeMessage(core::ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE, &arguments);
    };
    mSession.onDocumentThread([&] {
        auto& first = object<core::Vst2PluginDeviceParameterAtom>(FIRST_PARAMETER);
        report(first, 0.25);
        report(first, 0.5);
        auto& obsolete = object<core::Vst2PluginDeviceParameterAtom>(FIRST_PARAMETER + 1);
        // The plain setter is used because setIsObsoleteAndReport would send the flag to the front
        // end and add a line to the ones compared below.
        obsolete.setIsObsolete(true);
        report(obsolete, 0.75);
    });
    const std::vector<std::string> lines =
        orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); });
    const std::string playback = "invoke_operation_request " + std::to_string(FIRST_PARAMETER) + "." +
                                 std::to_string(Parameter::SetValueFromAutomationPlaybackOperationDefinition::ID) + "(";
    // One line in all: 0.25 was overtaken by 0.5, and 0.75 was held back. With a single change
    // left there is no composite around it, hence no leading bar.
    EXPECT_THAT(lines, ::testing::ElementsAre(::testing::AllOf(::testing::StartsWith(playback),
                                                               ::testing::HasSubstr("double_protocol_value = 0.5)"))));
}

} // namespace
} // namespace kst::model_test
