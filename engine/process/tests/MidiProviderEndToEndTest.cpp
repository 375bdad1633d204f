// The engine executable's MIDI provider on its first connection, over real TCP with the demo configuration's
// dummy device running: the device's blocks pace the provider, a stream out of step ends only that connection
// while the engine serves its configuration on, and direct MIDI input mappings that the front end inserts turn
// injected MIDI into its controls' operations and values.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"
#include "engine/model/engine_configuration/DirectMidiInputMappings.h"
#include "engine/model/engine_configuration/HardwareButton.h"
#include "engine/model/engine_configuration/HardwareController.h"
#include "engine/model/engine_configuration/RelativeHardwareControl.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/MidiConfigurationText.h"
#include "engine/process/tests/PreferencesTestObjects.h"
#include "engine/process/tests/ReceivedLines.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include "engine/midi/tests/MidiProviderWire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using engine::testing::Wire;
using namespace std::chrono_literals;

// The upper limit for waiting on the engine, which runs as a process of its own. The check that
// the engine keeps running uses a shorter time, because that wait has to run out in full.
constexpr auto PATIENCE = 20s;

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

// Asks the engine to evaluate an expression against the message status, 7, 0x40. The last nine
// numbers are the words of CONTROL_CHANGE_7, where 176 is 0xB0, so the status 0xB0 gives the value
// 1.
Wire evaluateControlChange7(std::int32_t status)
{
    return Wire().type(32).ints({status, 7, 0x40, 0, 0, 3, 23, 21, 176, 3, 24, 21, 7});
}

// A controller of a button, a fader and an encoder (control ids 0, 1, 2: their places) and the empty mappings of
// MIDI input 3.
constexpr std::int32_t CONTROLLER_ID = 9000;
// These ids are written into the texts sent and come back in the expected lines, as in "9001.", so
// they must differ from one another and from the ids 9020 to 9040 of the mappings and matchers
// inserted later.
constexpr std::int32_t BUTTON_ID = 9001;
constexpr std::int32_t FADER_ID = 9002;
constexpr std::int32_t ENCODER_ID = 9003;
constexpr std::int32_t INPUT_MAPPINGS_ID = 9010;
// Value bytes for singleMatcher in place of its default, which picks data 1. For a control change
// data 1 is the controller number and data 2 the position.
constexpr const char* DATA2 = "25,0,0,0";

// Unlike control, which fixes the control id at 3, this takes the id, as the three controls need
// different ones.
std::string controlText(const char* name, std::int32_t classId, std::int32_t objectId, std::int32_t controlId)
{
    return object(name, classId, objectId, "\"control_id(10962)\" : " + std::to_string(controlId));
}

/// A mapping of the document's control, matching control change number on channel 1, and its own members after
/// the matcher or expression.
std::string mappingOf(const char* name, std::int32_t classId, std::int32_t objectId, std::int32_t controlObjectId,
                      const std::string& members)
{
    // The control is named by its object id and not nested, so it must already be in the document.
    // The text ends in a comma before the given members, which therefore must not be empty or
    // start with one.
    return object(name, classId, objectId,
                  "\"hardware_control(10786)\" : {ext_object_ref : \"" + std::to_string(controlObjectId) +
                      "\"},\"should_apply_even_if_used_as_note_input(11185)\" : false," + members);
}

// The new object travels as JSON text inside the request. Each insertion goes to index 0, in front
// of those sent before it.
SmartPtr<orrery::core::ModelObject> insertion(std::int32_t objectId, std::int32_t listId, const std::string& data)
{
    return frontend::RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", objectId)
        .set("relationship_id", listId)
        .set("insert_index", 0)
        .set("object_data", base::core::String(data.c_str()))
        .build();
}

class MidiProviderEndToEndTest : public ::testing::Test {
protected:
    // The order matters: the document is complete before the login serves it, and the harness's
    // port is known before the engine starts, as the engine receives it as its argument. A fatal
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        // The reader's result is a temporary, so the member has to take hold of the document
        // within this same statement.
        mDocument = dynamic_cast<EngineConfiguration*>(
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str()).get());
        mDocument->setObjectId(1);
        addControllerAndMappings();
        mHarness.startEngine(enginePath(), {std::to_string(mHarness.getPort())});
        // The provider's connection is accepted before the configuration's.
        ASSERT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConnection = mHarness.acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness.getErrors();
        mConnection->serveLogin(*mDocument);
        // The running dummy device paces the provider, so the tests send nothing before it is
        // opened.
        ASSERT_TRUE(mHarness.waitForOutput("Opening audio device using Dummy driver model", PATIENCE));
    }

    void addControllerAndMappings()
    {
        const auto read = [&](std::int32_t classId, const std::string& text) {
            return readObject(*mModel, classId, text, *orrery::core::ReadOptions::ALL_PROPERTIES);
        };
        // The pointer comes from a temporary that lives until the end of this statement, which
        // covers the insertion.
        mDocument->insertIntoHardwareControllers(
            read(HardwareControllerClass::ID,
                 object("hardware_controller", HardwareControllerClass::ID, CONTROLLER_ID,
                        "\"hardware_controls(10777)\" : [" +
                            controlText("hardware_button", HardwareButtonClass::ID, BUTTON_ID, 0) + "," +
                            controlText("absolute_hardware_control", AbsoluteHardwareControlClass::ID, FADER_ID, 1) +
                            "," +
                            controlText("relative_hardware_control", RelativeHardwareControlClass::ID, ENCODER_ID, 2) +
                            "],\"manually_mapped_hardware_controls(10953)\" : []"))
                .get(),
            0);
        // Input id 3 is the number under which the tests open their device. The list is empty
        // here, so that mappings arrive only through change requests.
        mDocument->insertIntoDirectMidiInputMappings(
            read(DirectMidiInputMappingsClass::ID,
                 object("direct_midi_input_mappings", DirectMidiInputMappingsClass::ID, INPUT_MAPPINGS_ID,
                        "\"midi_input_id(10670)\" : 3,\"mappings(10671)\" : []"))
                .get(),
            0);
    }

    // Declared first and so destroyed last, after the document that was read with it.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mDocument;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
};

TEST_F(MidiProviderEndToEndTest, DummyPortsInjectedMessagesAndExpressionsAreAnswered)
{
    // A port can be opened once the engine has announced it.
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Pad").int32(1).string("Synth").get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("\"type\":3", PATIENCE));
    // Opens the announced port as input 3, the number that the injected messages below carry.
    mHarness.sendToMidiProvider(Wire().type(2).int32(3).string("Pad").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Pad", PATIENCE)) << mHarness.getOutput();
    // The note message returns as one number: 0x90 + 60 * 256 + 100 * 65536 = 6569104. The 0xF8
    // message gets no line in the expected list.
    mHarness.sendToMidiProvider(
        Wire().type(31).ints({3, 0x90, 60, 100}).type(31).ints({3, 0xF8, 0, 0}).append(evaluateControlChange7(0xB0)).get());
    // The evaluation was sent last, so its answer shows that the messages before it have been
    // dealt with and the list can be compared whole.
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("\"type\":7", PATIENCE));
    EXPECT_EQ(mHarness.getMidiProviderMessages(),
              (std::vector<std::string>{
                  R"({"type":3,"ports":[{"input":true,"name":"Pad"},{"input":false,"name":"Synth"}]})",
                  R"({"type":1,"input":3,"count":1,"message":6569104})", R"({"type":7,"value":1})"}));
    // Closing the configuration connection is what ends the engine; the exit code and the error
    // text are checked after that.
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0);
    EXPECT_EQ(mHarness.getErrors(), "");
}

TEST_F(MidiProviderEndToEndTest, InsertedMappingsTurnInjectedMidiIntoTheControlsOperationsAndValues)
{
    const std::int32_t mappings = DirectMidiInputMappingsClass::MappingsRelationshipDefinition::ID;
    // Starts with a comma because it is added after the matcher's text.
    const std::string steps = ",\"num_steps_for_one_rotation(10869)\" : 64";
    // The encoder listens to controller 16, the fader to 1 and the button to 7, so each injected
    // message reaches one mapping only.
    mConnection->send(*insertion(
        INPUT_MAPPINGS_ID, mappings,
        mappingOf("direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", 3564, 9020, ENCODER_ID,
                  "\"midi_event_value_matcher(10784)\" : " + singleMatcher(9021, "7", controlChangeBytes(16), DATA2) + steps)));
    mConnection->send(*insertion(INPUT_MAPPINGS_ID, mappings,
                                 mappingOf("direct_midi_absolute_hardware_control_adjustment_mapping", 3558, 9030,
                                           FADER_ID,
                                           "\"midi_event_value_matcher(10784)\" : " +
                                               singleMatcher(9031, "7", controlChangeBytes(1), DATA2))));
    // The button's mapping comes last: once it answers, the others are in place.
    mConnection->send(*insertion(INPUT_MAPPINGS_ID, mappings,
                                 mappingOf("direct_midi_button_pressed_or_released_mapping", 3577, 9040, BUTTON_ID,
                                           "\"expression_data(10773)\" : " + bytes(controlChangeBytes(7)) +
                                               ",\"is_press(10787)\" : true")));
    // The input is made after the mappings were sent, and may well be made before the engine registers them.
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Knobs").int32(0).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("Knobs", PATIENCE));
    mHarness.sendToMidiProvider(Wire().type(2).int32(3).string("Knobs").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Knobs", PATIENCE)) << mHarness.getOutput();

    // The start of the line for the button's pressed operation: object id, dot, operation id. The
    // arguments are left open.
    const std::string pressed = std::to_string(BUTTON_ID) + "." +
                                std::to_string(HardwareButtonClass::PressedFromEngineOperationDefinition::ID) + "(";
    std::vector<std::string> lines;
    // One message is not enough, as it may arrive before the mappings are registered. It is sent
    // again until the press shows up, at most 100 times.
    for (int attempt = 0; attempt < 100 && !anyContains(lines, pressed); ++attempt) {
        mHarness.sendToMidiProvider(Wire().type(31).ints({3, 0xB0, 7, 127}).get());
        // Takes what has arrived until nothing comes for 100 ms, then lets the loop send again.
        // The lines add up over all attempts.
        while (SmartPtr<orrery::core::ModelObject> record = mConnection->nextReceived(100ms)) {
            orrery::client::testing::appendLines(*record, lines);
        }
    }
    ASSERT_TRUE(anyContains(lines, pressed)) << ::testing::PrintToString(lines);
    // The encoder's message goes first, so its operation is expected among the lines collected
    // while waiting for the fader's value. In the offset encoding 64 is the centre: 66 means 2
    // steps, and 2 / 64 of a rotation is 0.03125.
    mHarness.sendToMidiProvider(Wire().type(31).ints({3, 0xB0, 16, 66}).type(31).ints({3, 0xB0, 1, 127}).get());
    // 127 is the largest value of 7 bits and so lands on the upper end of the fader's range, 1.0.
    const std::string value = std::to_string(FADER_ID) + "/" +
                              std::to_string(AbsoluteHardwareControlClass::ValueAttributeDefinition::ID) + " = 1.0";
    lines = recordLinesUntil(*mConnection, value, PATIENCE);
    EXPECT_TRUE(anyContains(lines, std::to_string(ENCODER_ID) + "." +
                                       std::to_string(RelativeHardwareControlClass::AdjustedFromEngineOperationDefinition::ID) +
                                       "(double_protocol_value = 0.03125)"))
        << ::testing::PrintToString(lines);
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0);
    EXPECT_EQ(mHarness.getErrors(), "");
}

TEST_F(MidiProviderEndToEndTest, AStreamOutOfStepEndsOnlyTheProvidersConnection)
{
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Drums").int32(0).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("Drums", PATIENCE));
    // Opened as input 4, for which the document has no mappings; this test is only about the
    // connection.
    mHarness.sendToMidiProvider(Wire().type(2).int32(4).string("Drums").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Drums", PATIENCE)) << mHarness.getOutput();
    // Announces a block of 9000 bytes, above the limit of 8191 named in the expected error. The
    // length alone is enough to end the connection, as no block follows.
    mHarness.sendToMidiProvider(Wire().type(7).ints({1, 9000}).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderClosed(PATIENCE));
    // Losing the provider's connection must also close the device that was opened through it.
    ASSERT_TRUE(mHarness.waitForOutput("Closing MIDI device: name: Drums", PATIENCE)) << mHarness.getOutput();
    // No exit code within 200 ms means that the engine is still running. It ends only after the
    // configuration connection is closed below, and then with code 0.
    EXPECT_FALSE(mHarness.waitForExit(200ms).has_value()) << "the engine serves its configuration on";
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0);
    // Only once the engine has ended: the error stream has its own pipe and reader, which may lag behind the
    // output's, so that a line written before the output's last one can still be on its way.
    EXPECT_EQ(mHarness.getErrors(), "MIDI provider: data block of 9000 bytes outside 1..8191\n");
}

} // namespace
} // namespace kst::engine_configuration::testing
