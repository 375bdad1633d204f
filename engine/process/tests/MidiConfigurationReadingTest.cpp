// Reading the hardware controllers with their controls, the direct MIDI input mappings, their value matchers and the MIDI
// preferences as the front end sends them: every member the mappings compile from is required, the ranges that
// keep the engine's tables and integers sound are refused outside them, and abstract classes read nothing.
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/MidiConfigurationText.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"
#include "engine/model/engine_configuration/DirectMidiEventMapping.h"
#include "engine/model/engine_configuration/HardwareControl.h"
#include "engine/model/engine_configuration/HardwareController.h"
#include "engine/model/engine_configuration/SingleMidiEventValueMatcher.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/preferences/MidiOutputDeviceSettings.h"
#include "engine/model/preferences/MidiPreferences.h"
#include "engine/node/ProcessSettings.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/RelationshipDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Builds the full failure text, so a test compares the whole message and not a part of it. Value
// and range arrive as text and must be spelled as the reader prints them, such as "0.0...1.0" for
// a floating-point range and "1...31" for an integer one. MODULE already ends in a dot, so the
// class name follows it directly.
std::string outOfRange(const std::string& value, const std::string& member, const std::string& className,
                       const std::string& range)
{
    return "Invalid value " + value + " for attribute " + member + " in class " + MODULE + className +
           ":\nExpected a value in the range " + range + ".";
}

// The leading :: is needed here: the enclosing namespace is itself called testing and would
// otherwise hide the one of GoogleTest.
class MidiConfigurationReadingTest : public ::testing::Test {
protected:
    // Reads with ALL_PROPERTIES, the same options as readFailure, so that a text accepted by one
    // is judged alike by the other.
    SmartPtr<ModelObject> read(std::int32_t classId, const std::string& text) const
    {
        return readObject(*mModel, classId, text, *orrery::core::ReadOptions::ALL_PROPERTIES);
    }
    // Gives the message of the failed read. The tables below take an empty text to mean that the
    // read succeeded, so one comparison covers both outcomes.
    std::string readFailure(std::int32_t classId, const std::string& text) const
    {
        // The qualification is required: inside the class the bare name finds this two-parameter
        // member first and hides the namespace's function.
        return testing::readFailure(*mModel, classId, text, *orrery::core::ReadOptions::ALL_PROPERTIES);
    }

    // GoogleTest makes a new fixture for each test, so no test sees objects or ids that another
    // one left in a model.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
};

TEST_F(MidiConfigurationReadingTest, ReadsWholeObjectsAndRefusesMissingMembersAndValuesOutOfRange)
{
    // A row with an empty failure must read; any other row must fail with exactly that text.
    struct Case {
        const char* name;
        std::int32_t classId;
        std::string text;
        std::string failure;
    };
    // A std::string rather than a literal, because the row below joins it to another literal with
    // +, which two character pointers do not allow.
    const std::string required = "Required property ";
    // Limits are tested in pairs, the last accepted value beside the first refused one: 31 and 32
    // bits, inputs 511 and 512. For sequenced matchers the sum counts: 16 + 15 = 31 reads, 16 + 16
    // = 32 fails, and a nested pair of 8 + 8 counts as 16, so that with another 16 it fails too.
    // The truncated expression has nine bytes, which is two whole four-byte words and one byte of
    // a third.
    const Case cases[] = {
        {"absolute control", 3635, control("absolute_hardware_control", 3635, 1, ",\"value(10750)\" : 0.5"), ""},
        {"button without control id", 3633, object("hardware_button", 3633, 1, ""),
         required + "control_id in class kestrel_engine_configuration.hardware_control not found."},
        {"absolute value 1.5", 3635, control("absolute_hardware_control", 3635, 1, ",\"value(10750)\" : 1.5"),
         outOfRange("1.5", "value", "absolute_hardware_control", "0.0...1.0")},
        {"single matcher", 3574, singleMatcher(1), ""},
        {"single matcher of 31 bits", 3574, singleMatcher(1, "31"), ""},
        {"single matcher of 0 bits", 3574, singleMatcher(1, "0"),
         outOfRange("0", "value_bit_count", "single_midi_event_value_matcher", "1...31")},
        {"single matcher of 32 bits", 3574, singleMatcher(1, "32"),
         outOfRange("32", "value_bit_count", "single_midi_event_value_matcher", "1...31")},
        {"sequenced matcher in a sequenced matcher", 3575,
         sequencedMatcher(1, sequencedMatcher(2, singleMatcher(3), singleMatcher(4)), singleMatcher(5)), ""},
        {"mappings of input 511", 3512,
         object("direct_midi_input_mappings", 3512, 1, "\"midi_input_id(10670)\" : 511,\"mappings(10671)\" : []"),
         ""},
        {"mappings of input 512", 3512,
         object("direct_midi_input_mappings", 3512, 1, "\"midi_input_id(10670)\" : 512,\"mappings(10671)\" : []"),
         outOfRange("512", "midi_input_id", "direct_midi_input_mappings", "0...511")},
        {"mappings of input -1", 3512,
         object("direct_midi_input_mappings", 3512, 1, "\"midi_input_id(10670)\" : -1,\"mappings(10671)\" : []"),
         outOfRange("-1", "midi_input_id", "direct_midi_input_mappings", "0...511")},
        {"matcher of an unknown expression code", 3574, singleMatcher(1, "7", "27,0,0,0"),
         "Invalid MIDI event Expression type"},
        {"matcher of a truncated expression", 3574, singleMatcher(1, "7", "0,0,0,0, 19,0,0,0, 20"), "End of stream"},
        {"matcher dividing by a constant 0", 3574, singleMatcher(1, "7", "15,0,0,0, 19,0,0,0, 20,0,0,0"),
         "MIDI event expression divides by the constant 0"},
        {"sequenced parts of 31 bits", 3575, sequencedMatcher(1, singleMatcher(2, "16"), singleMatcher(3, "15")), ""},
        {"sequenced parts of 32 bits", 3575, sequencedMatcher(1, singleMatcher(2, "16"), singleMatcher(3, "16")),
         "A sequenced MIDI event value matcher of 32 bits: its two parts may hold 31 bits together"},
        {"nested sequenced parts of 32 bits", 3575,
         sequencedMatcher(1, sequencedMatcher(2, singleMatcher(3, "8"), singleMatcher(4, "8")),
                          singleMatcher(5, "16")),
         "A sequenced MIDI event value matcher of 32 bits: its two parts may hold 31 bits together"},
        {"encoder of 24 steps", 3565, relativeMapping("24"), ""},
        {"encoder of -24 steps", 3565, relativeMapping("-24"), ""},
        {"encoder of 0 steps", 3565, relativeMapping("0"),
         "A relative hardware-control mapping needs at least one step for a rotation"},
        {"button mapping of an unknown expression code", 3577, buttonMapping("99,0,0,0"),
         "Invalid MIDI event Expression type"},
    };
    for (const Case& row : cases) {
        // Adds the row's name to a failure's output, since every row reports from the same line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readFailure(row.classId, row.text), row.failure);
    }
}

// Each row is first read complete and then once more for every member, with only that member left
// out. A new required member belongs in its class's row, or the complete read fails.
TEST_F(MidiConfigurationReadingTest, AMappingOrMatcherLackingAnyMemberIsRefusedNamingTheDeclaringClass)
{
    // The id is kept as text because it is only pasted into the key, as in "is_press(10787)". The
    // declaring class is stored per member, as an inherited member is reported under the class
    // that declares it and not under the class being read.
    struct Member {
        std::string name;
        std::string id;
        std::string value;
        const char* declaringClass;
    };
    // The control member has the same name, id and declaring class in every mapping; only the
    // class of the control inside it changes. The control gets object id 2, as the mapping around
    // it has id 1.
    const auto controlOf = [](const char* name, int classId) {
        return Member{"hardware_control", "10786", control(name, classId, 2), "direct_midi_input_mapping"};
    };
    const Member button = controlOf("hardware_button", 3633);
    const Member relative = controlOf("relative_hardware_control", 3636);
    // The value false must be written out as well: leaving the member out is a failure, not a way
    // to say false.
    const Member noteInput{"should_apply_even_if_used_as_note_input", "11185", "false", "direct_midi_input_mapping"};
    const Member expression{"expression_data", "10773", bytes(CONTROL_CHANGE_7), "direct_midi_event_mapping"};
    // Object id 3 keeps the matcher apart from the mapping (1) and its control (2) in the same
    // text.
    const Member matcher{"midi_event_value_matcher", "10784", singleMatcher(3),
                         "direct_midi_hardware_control_adjustment_mapping"};
    const Member steps{"num_steps_for_one_rotation", "10869", "24",
                       "direct_midi_relative_hardware_control_adjustment_mapping"};
    // These names serve twice, as the class to read and as the declaring class of the member that
    // the class adds itself.
    const char* touchName = "direct_midi_hardware_control_touch_or_release_mapping";
    const char* pressName = "direct_midi_button_pressed_or_released_mapping";
    const char* adjustName = "direct_midi_relative_hardware_control_adjust_value_mapping";
    const char* pressureName = "direct_midi_button_pressed_or_released_with_pressure_mapping";
    const char* single = "single_midi_event_value_matcher";
    const char* sequenced = "sequenced_midi_event_value_matcher";
    // The common start of the four encoder class names. It is a character pointer, so the rows
    // turn the second part into a std::string before joining them.
    const char* encoding = "direct_midi_relative_hardware_control_";
    // The mapping rows mix inherited and own members: an encoder mapping takes its control and
    // note-input flag from one base class, its matcher from a second and its step count from a
    // third.
    const struct {
        std::string name;
        int classId;
        std::vector<Member> members;
    } rows[] = {
        {touchName, 3552, {button, noteInput, expression, {"is_touch", "10742", "true", touchName}}},
        {pressName, 3577, {button, noteInput, expression, {"is_press", "10787", "true", pressName}}},
        {adjustName, 3581, {relative, noteInput, expression, {"adjustment", "10802", "0.5", adjustName}}},
        {"direct_midi_absolute_hardware_control_adjustment_mapping", 3558,
         {controlOf("absolute_hardware_control", 3635), noteInput, matcher}},
        {pressureName, 3614, {button, noteInput, matcher, {"is_press", "10838", "true", pressureName}}},
        {encoding + std::string("2s_complement_adjustment_mapping"), 3565, {relative, noteInput, matcher, steps}},
        {encoding + std::string("bin_offset_adjustment_mapping"), 3564, {relative, noteInput, matcher, steps}},
        {encoding + std::string("signed_bit_adjustment_mapping"), 3562, {relative, noteInput, matcher, steps}},
        {encoding + std::string("signed_bit2_adjustment_mapping"), 3563, {relative, noteInput, matcher, steps}},
        {single, 3574,
         {{"event_matcher_expression_data", "10756", bytes("19,0,0,0"), single},
          {"value_expression_data", "10758", bytes("24,0,0,0"), single},
          {"value_bit_count", "10776", "7", single}}},
        {sequenced, 3575,
         {{"first_value_matcher", "10781", singleMatcher(2), sequenced},
          {"second_value_matcher", "10782", singleMatcher(3), sequenced},
          {"are_most_significant_bit_in_first_event", "10783", "true", sequenced}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every member but the one left out (none when lacking is the count).
        const auto text = [&](std::size_t lacking) {
            std::string members;
            for (std::size_t index = 0; index < row.members.size(); ++index) {
                const Member& member = row.members[index];
                // The position to leave out may equal the number of members; no index matches it
                // then and the text is complete.
                if (index != lacking) {
                    // The comma depends on the text so far and not on the index. With member 0
                    // left out, member 1 comes first and must not start with a comma.
                    members += (members.empty() ? "\"" : ",\"") + member.name + "(" + member.id + ")\" : " +
                               member.value;
                }
            }
            return object(row.name, row.classId, 1, members);
        };
        // Proves that the complete text reads, so each failure in the loop below can only come
        // from the member left out.
        EXPECT_EQ(readFailure(row.classId, text(row.members.size())), "");
        for (std::size_t lacking = 0; lacking < row.members.size(); ++lacking) {
            const Member& member = row.members[lacking];
            EXPECT_EQ(readFailure(row.classId, text(lacking)), missing(member.name, member.declaringClass));
        }
    }
}

// A narrowed control type must not turn into a new member: its id, name and declaring class stay
// those of the base mapping, and only the target class differs.
TEST_F(MidiConfigurationReadingTest, EachMappingNarrowsItsControlUnderTheInheritedIdNameAndDeclaringClass)
{
    // Class id and expected target. Classes 3513, 3551, 3552 and 3560 keep the general
    // hardware_control; the others ask for a button, an encoder or an absolute control.
    const std::pair<std::int32_t, const char*> targets[] = {
        {3513, "hardware_control"}, {3551, "hardware_control"}, {3552, "hardware_control"},
        {3577, "hardware_button"}, {3581, "relative_hardware_control"}, {3560, "hardware_control"},
        {3558, "absolute_hardware_control"}, {3614, "hardware_button"}, {3561, "relative_hardware_control"},
        {3565, "relative_hardware_control"}, {3562, "relative_hardware_control"},
    };
    for (const auto& [classId, target] : targets) {
        SCOPED_TRACE(classId);
        // Looked up by member id on the subclass itself, so the narrowed definition is found where
        // there is one. The cast gives null for a member that is no relationship.
        auto* relationship = dynamic_cast<orrery::core::RelationshipDefinition*>(
            mModel->getClass(classId)->getMember(10786));
        // Ends the test on null, because the checks below dereference the pointer.
        ASSERT_TRUE(relationship);
        EXPECT_EQ(relationship->getTargetClassName().toUtf8(), std::string(MODULE) + target);
        EXPECT_EQ(relationship->getName().toUtf8(), "hardware_control");
        // The subclass's relationship still names class 3513 as its owner. This agrees with the
        // failure texts above, which name direct_midi_input_mapping for a missing control in any
        // mapping.
        EXPECT_EQ(relationship->getClassDefinition(), mModel->getClass(3513));
    }
}

TEST_F(MidiConfigurationReadingTest, ControlsCarryTheirControllersObjectIdAfterReadAndInsertAndKeepItWhenRemoved)
{
    // The variable hides the fixture's method from its own initializer onwards, hence the explicit
    // this. The text fills both lists, as each of them must hand the controller's id to its
    // controls.
    const SmartPtr<ModelObject> read = this->read(
        3632, object("hardware_controller", 3632, 7,
                     "\"hardware_controls(10777)\" : [" + control("hardware_button", 3633, 8) + "," +
                         control("absolute_hardware_control", 3635, 9) +
                         "],\"manually_mapped_hardware_controls(10953)\" : [" +
                         control("relative_hardware_control", 3636, 10) + "]"));
    auto& controller = dynamic_cast<HardwareController&>(*read);
    const std::int32_t id = controller.getObjectId();
    // The id must be a definite number other than 0, since 0 is what a control without a
    // controller reports below.
    ASSERT_EQ(id, 7);
    // Casts to a reference, so an item of another type throws instead of yielding a null pointer.
    const auto controllerIdOf = [](ModelObject* item) {
        return dynamic_cast<HardwareControl&>(*item).getControllerObjectId();
    };
    // Asserted before the items are fetched by index, so that a short list ends the test here.
    ASSERT_EQ(controller.getHardwareControlsCount(), 2u);
    EXPECT_EQ(controllerIdOf(controller.getHardwareControlsAt(0)), id);
    EXPECT_EQ(controllerIdOf(controller.getHardwareControlsAt(1)), id);
    EXPECT_EQ(controllerIdOf(controller.getManuallyMappedHardwareControlsAt(0)), id);

    // Made on its own, outside any controller, to show the id before, during and after its stay in
    // a list.
    const SmartPtr<ModelObject> inserted = newObject(*mModel, 3633);
    EXPECT_EQ(controllerIdOf(inserted.get()), 0);
    // Index 1 is the end of the list, after the encoder control that was read into it.
    controller.insertIntoManuallyMappedHardwareControls(inserted.get(), 1);
    EXPECT_EQ(controllerIdOf(inserted.get()), id);
    controller.removeFromManuallyMappedHardwareControls(inserted.get(), 1, false);
    EXPECT_EQ(controller.getManuallyMappedHardwareControlsCount(), 1u);
    // Removal leaves the id in place, so a controller id other than 0 does not prove that the
    // control is still in a list.
    EXPECT_EQ(controllerIdOf(inserted.get()), id);
}

TEST_F(MidiConfigurationReadingTest, EventMappingsAndMatchersCompileTheirExpressionsWhenRead)
{
    const SmartPtr<ModelObject> mapping = read(3577, buttonMapping(CONTROL_CHANGE_7));
    const engine::MidiEventExpression* expression =
        dynamic_cast<DirectMidiEventMapping&>(*mapping).getExpression();
    ASSERT_TRUE(expression);
    // The message packs the status into the low byte, data 1 into the next and data 2 above it:
    // 0xB0, 7 and 0x40 give 0x4007B0. Status and controller number both match, so the result is 1.
    EXPECT_EQ(expression->evaluate({0, 0xB0 | 7 << 8 | 0x40 << 16}), 1);
    // The same controller number on channel 2 (status 0xB1) must give 0, which shows that the
    // status is compared along with the number.
    EXPECT_EQ(expression->evaluate({0, 0xB1 | 7 << 8}), 0);

    const SmartPtr<ModelObject> matcher = read(3574, singleMatcher(1, "7", "19,0,0,0"));
    const auto& single = dynamic_cast<SingleMidiEventValueMatcher&>(*matcher);
    // Both expressions must have been compiled by the read alone; nothing else here asks for it.
    ASSERT_TRUE(single.getEventMatcher() && single.getValueExpression());
    // The value expression picks data 1, here the controller number 7. The 7 on the next line is
    // unrelated: it is the bit count given in the text.
    EXPECT_EQ(single.getValueExpression()->evaluate({0, 0xB0 | 7 << 8}), 7);
    EXPECT_EQ(single.getDeliveredBitCount(), 7);
}

// The range holds for the setter as well as for the reader, with the same message, and a refused
// value leaves the stored one untouched.
TEST_F(MidiConfigurationReadingTest, AnAbsolutePositionFromTheFrontEndKeepsToItsRangeAndNaNDiffers)
{
    // The text gives no value member, and the read succeeds without it.
    const SmartPtr<ModelObject> object = read(3635, control("absolute_hardware_control", 3635, 1));
    auto& absolute = dynamic_cast<AbsoluteHardwareControl&>(*object);
    // The upper limit itself is accepted, and it then serves as the known value that the refused
    // calls must not change.
    absolute.setValue(1.0);
    EXPECT_EQ(absolute.getValue(), 1.0);
    // One value on each side of the range. Both are exact in binary, so the comparison with 1.5
    // that picks the expected text is reliable.
    for (const double refused : {1.5, -0.25}) {
        try {
            absolute.setValue(refused);
            // Reached only when setValue returned without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << refused << " stored";
        } catch (const base::core::Exception& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(),
                      outOfRange(refused == 1.5 ? "1.5" : "-0.25", "value", "absolute_hardware_control",
                                 "0.0...1.0"));
        }
        EXPECT_EQ(absolute.getValue(), 1.0);
    }
    absolute.setValue(std::nan(""));
    // NaN equals nothing, not even itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(absolute.getValue()));
    // An ordinary value must still replace a stored NaN.
    absolute.setValue(0.0);
    EXPECT_EQ(absolute.getValue(), 0.0);
}

// The texts lack members that these classes require, yet the expected message is the one about the
// abstract type: that check comes before the one for missing members.
TEST_F(MidiConfigurationReadingTest, AbstractClassesReadNothing)
{
    // Name first and id second, the reverse of the pairs in the narrowing test.
    const std::pair<const char*, std::int32_t> abstractClasses[] = {
        {"direct_midi_input_mapping", 3513},
        {"direct_midi_event_mapping", 3551},
        {"direct_midi_hardware_control_adjustment_mapping", 3560},
        {"direct_midi_relative_hardware_control_adjustment_mapping", 3561},
        {"midi_event_value_matcher", 3573},
    };
    for (const auto& [name, classId] : abstractClasses) {
        EXPECT_EQ(readFailure(classId, object(name, classId, 1, "")),
                  "Cannot read an object of abstract type " + std::string(MODULE) + name + ".");
    }
}

TEST_F(MidiConfigurationReadingTest, OutputDeviceSettingsNeedTheirNameAndDefaultTheSwitches)
{
    // Left open at the end, so that each read can add a member or none before the closing braces.
    // The object helper does not fit, as it puts the engine configuration's module before the
    // class name.
    const std::string settings = "{class : \"kestrel_preferences.midi_output_device_settings(1956)\",object_id : 1,"
                                 "data :{\"managed_object_ID(14)\" : 0";
    const SmartPtr<ModelObject> read = this->read(1956, settings + ",\"name(6982)\" : \"Port 1\"}}");
    const auto& output = dynamic_cast<kst::preferences::MidiOutputDeviceSettings&>(*read);
    EXPECT_EQ(output.getName(), base::core::String("Port 1"));
    // With only the name given, start and stop is the one switch that is on; the others are off
    // and the offset is 0.
    EXPECT_TRUE(output.getEnableMidiClockStartStop());
    EXPECT_FALSE(output.getEnableMidiClock());
    EXPECT_FALSE(output.getEnableMidiTimecode());
    EXPECT_FALSE(output.getEnableMidiSongPositionPointer());
    EXPECT_EQ(output.getOffsetMs(), 0.0);
    EXPECT_EQ(readFailure(1956, settings + "}}"),
              "Required property name in class kestrel_preferences.midi_output_device_settings not found.");
}

TEST_F(MidiConfigurationReadingTest, MidiPreferencesPublishTheTakeOverModeWhenReadAndOnEverySet)
{
    namespace prefs = kst::preferences;
    // A static value shared by the whole process, so it outlasts this test's objects and has to be
    // put back at the end.
    std::atomic<std::int32_t>& published = kst::core::ProcessSettings::controllerTakeOverMode;
    const SmartPtr<ModelObject> written = newObject(*mModel, prefs::MidiPreferencesClass::ID);
    const std::string withCatch = frontend::toJSONLine(*written);
    const std::string mode = "\"controller_take_over_mode(7287)\" : ";
    const std::size_t at = withCatch.find(mode);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = withCatch.find_first_of(",}", at + mode.size());
    // Cuts from the comma before the member up to the comma or brace after its value, so the rest
    // stays well formed. This relies on another member standing before it and on a value without
    // comma or brace. The positions come from withCatch, and the erase works on a copy of it.
    const std::string withoutMode = std::string(withCatch).erase(withCatch.rfind(',', at), end - withCatch.rfind(',', at));

    // 7 is none of the results expected here (0, 1 and 3), so a read that published nothing would
    // show.
    published.store(7);
    // The object is dropped at once; only what the read published is checked. A text without the
    // mode publishes 1.
    read(prefs::MidiPreferencesClass::ID, withoutMode);
    EXPECT_EQ(published.load(), 1);

    published.store(7);
    auto& preferences = dynamic_cast<prefs::MidiPreferences&>(*written);
    preferences.setControllerTakeOverMode(&prefs::ControllerTakeOverMode::IMMEDIATE);
    EXPECT_EQ(published.load(), 0);
    // The read alone publishes the mode it reads, before any change from the front end.
    published.store(1);
    const SmartPtr<ModelObject> immediate =
        read(prefs::MidiPreferencesClass::ID, frontend::toJSONLine(preferences));
    // Modes are compared by address: reading must yield the shared constant and not an equal copy.
    EXPECT_EQ(dynamic_cast<prefs::MidiPreferences&>(*immediate).getControllerTakeOverMode(),
              &prefs::ControllerTakeOverMode::IMMEDIATE);
    EXPECT_EQ(published.load(), 0);

    // An equal mode is published again.
    published.store(7);
    preferences.setControllerTakeOverMode(&prefs::ControllerTakeOverMode::IMMEDIATE);
    EXPECT_EQ(published.load(), 0);
    preferences.setControllerTakeOverMode(&prefs::ControllerTakeOverMode::VALUE_SCALING);
    EXPECT_EQ(published.load(), 3);
    // Puts back 1, the number that a read without the mode publishes, for tests that run later in
    // the same process.
    published.store(1);
}

} // namespace
} // namespace kst::engine_configuration::testing
