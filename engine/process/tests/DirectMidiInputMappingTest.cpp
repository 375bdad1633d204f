// Direct MIDI input mappings as the MIDI input offers them messages: the four encoder encodings, the event
// mappings with the controls that see only what a note input takes, the value matchers with a value split over two
// messages, the events in both rings at the message's time and none while rendering offline, and the list that
// registers its mappings with the MIDI provider, also before the provider has made the input.
#include "engine/model/engine_configuration/DirectMidiInputMapping.h"
#include "engine/model/engine_configuration/DirectMidiInputMappings.h"
#include "engine/model/engine_configuration/HardwareControl.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/HardwareControllerEventsDrain.h"
#include "engine/process/tests/MidiConfigurationText.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Event = HardwareControllerEvent;

// The controller id that read() puts on a mapping's control after loading, since the mapping texts
// built here carry only a control id. Expected events name it, so an event that lost its
// controller would fail the comparison.
constexpr std::int32_t CONTROLLER_ID = 70;
// Flags kept in the byte above the low 56 bits of a control id. They stay in the id that is
// written to the event, so expected events repeat them, as in MANUAL | 4.
constexpr std::int64_t MANUAL = std::int64_t{1} << 56;
// A control with this flag gets its event only when processMidiEvent is told that a note input
// took the message.
constexpr std::int64_t NOTE_INPUT_ONLY = std::int64_t{2} << 56;

/// Any message; data 2; data 2 plus 130; control change number on channel 1.
const std::string ANY = bytes(wordBytes({19}));
const std::string DATA2 = bytes(wordBytes({25}));
const std::string DATA2_PLUS_130 = bytes(wordBytes({12, 25, 21, 130}));
std::string controlChange(std::int32_t number) { return bytes(controlChangeBytes(number)); }

// Packs a short message with the status in the lowest byte, then data 1, then data 2:
// message(0xB0, 7, 1) gives 0x0107B0. The low four bits of the status are the channel, so 0xB0 is
// a control change on channel 1 and 0xB1 one on channel 2.
constexpr std::int32_t message(std::int32_t status, std::int32_t data1, std::int32_t data2)
{
    return status | data1 << 8 | data2 << 16;
}

// The bit count bounds the value twice: the result is masked to that many low bits, and a mapping
// with an absolute value divides by the largest number they hold, 127 for the default of seven.
std::string single(int objectId, const std::string& matcher, const std::string& value, int bits = 7)
{
    return object("single_midi_event_value_matcher", 3574, objectId,
                  "\"event_matcher_expression_data(10756)\" : " + matcher + ",\"value_expression_data(10758)\" : " +
                      value + ",\"value_bit_count(10776)\" : " + std::to_string(bits));
}

// The first part is always controller 0 and the second controller 32. The flag changes only which
// part supplies the high seven bits, not the order in which the messages must arrive. The objects
// take ids 5 to 7, clear of the 1 and 2 that text() uses by default.
std::string sequenced(bool mostSignificantFirst)
{
    return object("sequenced_midi_event_value_matcher", 3575, 5,
                  "\"first_value_matcher(10781)\" : " + single(6, controlChange(0), DATA2) +
                      ",\"second_value_matcher(10782)\" : " + single(7, controlChange(32), DATA2) +
                      ",\"are_most_significant_bit_in_first_event(10783)\" : " +
                      (mostSignificantFirst ? "true" : "false"));
}

/// A mapping of the class with a control of its kind (the class's wire name and id) and the control id, and the
/// members that follow the control in declaration order.
struct Mapping {
    const char* name;
    // Must agree with the name, because read() passes this id to readObject while the text carries
    // both.
    int classId;
    const char* control;
    int controlClassId;
};

const Mapping TOUCH{"direct_midi_hardware_control_touch_or_release_mapping", 3552, "hardware_button", 3633};
const Mapping PRESS{"direct_midi_button_pressed_or_released_mapping", 3577, "hardware_button", 3633};
const Mapping ADJUST{"direct_midi_relative_hardware_control_adjust_value_mapping", 3581, "relative_hardware_control",
                     3636};
const Mapping ABSOLUTE{"direct_midi_absolute_hardware_control_adjustment_mapping", 3558, "absolute_hardware_control",
                       3635};
const Mapping PRESSURE{"direct_midi_button_pressed_or_released_with_pressure_mapping", 3614, "hardware_button", 3633};
const Mapping TWOS_COMPLEMENT{"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 3565,
                              "relative_hardware_control", 3636};
const Mapping BIN_OFFSET{"direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", 3564,
                         "relative_hardware_control", 3636};
const Mapping SIGNED_BIT{"direct_midi_relative_hardware_control_signed_bit_adjustment_mapping", 3562,
                         "relative_hardware_control", 3636};
const Mapping SIGNED_BIT2{"direct_midi_relative_hardware_control_signed_bit2_adjustment_mapping", 3563,
                          "relative_hardware_control", 3636};

// The mapping takes objectId and its control the next id, so several mappings in one model need
// ids at least two apart. The members are appended after a comma and must not be empty. The
// note-input setting is true throughout, which leaves the control id's flags and the taken
// argument to decide whether a matching message counts.
std::string text(const Mapping& mapping, std::int64_t controlId, const std::string& members, int objectId = 1)
{
    return object(mapping.name, mapping.classId, objectId,
                  "\"hardware_control(10786)\" : " +
                      object(mapping.control, mapping.controlClassId, objectId + 1,
                             "\"control_id(10962)\" : " + std::to_string(controlId)) +
                      ",\"should_apply_even_if_used_as_note_input(11185)\" : true," + members);
}

// The comma is written unconditionally, so this needs a further member, whereas withMatcher leaves
// the comma out when nothing follows.
std::string withExpression(const std::string& expression, const std::string& more)
{
    return "\"expression_data(10773)\" : " + expression + "," + more;
}

std::string withMatcher(const std::string& matcher, const std::string& more = "")
{
    return "\"midi_event_value_matcher(10784)\" : " + matcher + (more.empty() ? "" : "," + more);
}

// Feeds the raw seven bits of data 2 to the mapping, whatever the message, so that the decoding is
// left to the mapping's class. A negative step count is allowed and reverses the direction.
std::string encoder(int steps)
{
    return withMatcher(single(3, ANY, DATA2), "\"num_steps_for_one_rotation(10869)\" : " + std::to_string(steps));
}

/// What a test compares of an event: all of it but the value of a touch, which carries none.
auto fieldsOf(const Event& event)
{
    const bool touch = event.kind == Event::BEGIN_TOUCH || event.kind == Event::END_TOUCH;
    return std::make_tuple(event.kind, event.controllerId, event.controlId, event.timeNs, touch ? 0.0 : event.value);
}

class DirectMidiInputMappingTest : public ::testing::Test {
protected:
    // The mappings are handed no ring; they find the current rings themselves, so both have to be
    // in place before a message is processed.
    void SetUp() override
    {
        HardwareControllerEventRings::setCurrent(mRings.get());
        mRings->setProjectRing(mProjectRing.get());
    }

    // Detaches both rings while they still exist. The members are destroyed only after this, the
    // project ring before mRings, so neither pointer outlives its target.
    void TearDown() override
    {
        mRings->setProjectRing(nullptr);
        HardwareControllerEventRings::setCurrent(nullptr);
    }

    /// The mapping read from its text, its control held by the controller of CONTROLLER_ID.
    SmartPtr<DirectMidiInputMapping> read(const Mapping& mapping, const std::string& mappingText) const
    {
        const SmartPtr<ModelObject> object =
            readObject(*mModel, mapping.classId, mappingText, *orrery::core::ReadOptions::ALL_PROPERTIES);
        auto* read = dynamic_cast<DirectMidiInputMapping*>(object.get());
        dynamic_cast<HardwareControl&>(*read->getHardwareControl()).setControllerObjectId(CONTROLLER_ID);
        // The returned pointer takes its own reference before the local one is released, which
        // works because the count lives in the object.
        return read;
    }

    /// The events of both rings, which must hold the same.
    std::vector<Event> written() const
    {
        // Draining takes the events out, so each call sees only what was written since the one
        // before. That lets a test check after every message.
        std::vector<Event> events = drain(mRings->getConfigurationRing());
        const std::vector<Event> project = drain(*mProjectRing);
        EXPECT_EQ(project.size(), events.size());
        // A size mismatch is only recorded above and the function goes on, so the shorter ring
        // bounds the loop.
        for (std::size_t index = 0; index < std::min(project.size(), events.size()); ++index) {
            EXPECT_EQ(fieldsOf(project[index]), fieldsOf(events[index])) << index;
        }
        return events;
    }

    // Values are compared exactly, without a tolerance, so expected fractions are written as the
    // same division the mapping performs.
    void expectWritten(const std::vector<Event>& expected) const
    {
        const std::vector<Event> events = written();
        // Stops this helper before it indexes past the shorter list; the calling test carries on.
        // Both rings are already empty by then, so a failure here does not spill events into the
        // next check.
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t index = 0; index < events.size(); ++index) {
            EXPECT_EQ(fieldsOf(events[index]), fieldsOf(expected[index])) << index;
        }
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const std::unique_ptr<HardwareControllerEventRings> mRings = std::make_unique<HardwareControllerEventRings>();
    const std::unique_ptr<HardwareControllerEventRing> mProjectRing = std::make_unique<HardwareControllerEventRing>();
};

// Each encoding turns data 2 into a signed number of steps, which is divided by the steps of one
// rotation. A turn of zero steps still counts as consumed, so processMidiEvent returns true while
// both rings stay empty.
TEST_F(DirectMidiInputMappingTest, EncodersDecodeEachEncodingIntoRotationsAndANullTurnWritesNothing)
{
    struct Case {
        const Mapping& mapping;
        int steps;
        std::int32_t value;
        double amount; // 0: consumed, nothing written
    };
    // The values sit on the borders where the encodings differ. Bin offset subtracts 64: 66 is 2
    // steps, 2 / 64 = 0.03125. Two's complement reads 127 as 127 - 128 = -1 but keeps 64 positive.
    // Signed bit also reads 64 as +64, while 65 is -1 and 127 is -63. Signed bit 2 has the
    // opposite sign: 65 is +1 and 64 is -64. The last row's negative step count turns +1 step into
    // -1 / 24.
    const Case cases[] = {
        {BIN_OFFSET, 64, 66, 0.03125},
        {BIN_OFFSET, 64, 64, 0.0},
        {BIN_OFFSET, 64, 63, -1.0 / 64},
        {TWOS_COMPLEMENT, 24, 127, -1.0 / 24},
        {TWOS_COMPLEMENT, 24, 64, 64.0 / 24},
        {TWOS_COMPLEMENT, 24, 1, 1.0 / 24},
        {SIGNED_BIT, 24, 64, 64.0 / 24},
        {SIGNED_BIT, 24, 65, -1.0 / 24},
        {SIGNED_BIT, 24, 127, -63.0 / 24},
        {SIGNED_BIT2, 24, 64, -64.0 / 24},
        {SIGNED_BIT2, 24, 65, 1.0 / 24},
        {SIGNED_BIT2, -24, 65, -1.0 / 24},
    };
    std::int64_t time = 1000;
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.mapping.name) + " " + std::to_string(row.value));
        // A fresh mapping for each row, so no row depends on what an earlier one decoded.
        const SmartPtr<DirectMidiInputMapping> mapping = read(row.mapping, text(row.mapping, 9, encoder(row.steps)));
        EXPECT_TRUE(mapping->processMidiEvent({0, message(0xB0, 16, row.value)}, false, ++time));
        expectWritten(row.amount == 0.0 ? std::vector<Event>{}
                                        : std::vector<Event>{{Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 9, time,
                                                              row.amount}});
    }
}

// The return value is checked along with the rings: it must be true exactly when the row expects
// an event, so a message that fails the expression or the note-input rule is reported as not
// consumed.
TEST_F(DirectMidiInputMappingTest, EventMappingsWriteTheirEventForMatchingMessagesOnly)
{
    const std::string press = withExpression(controlChange(7), "\"is_press(10787)\" : true");
    struct Case {
        const char* name;
        const Mapping& mapping;
        std::int64_t controlId;
        std::string members;
        std::int32_t message;
        bool taken;
        std::vector<Event> written; // the time is the row's index
    };
    // The two rows after the first change one thing each, the controller number or the channel,
    // and must be refused. The last three send the same matching message and vary only the
    // control's flag and whether a note input took it: NOTE_INPUT_ONLY | 4 writes nothing for a
    // free message and a press for a taken one, while MANUAL | 4 also answers a free one.
    const Case cases[] = {
        {"press", PRESS, 4, press, message(0xB0, 7, 1), false, {{Event::BUTTON_PRESSED, CONTROLLER_ID, 4, 0, 1.0}}},
        {"another controller", PRESS, 4, press, message(0xB0, 8, 1), false, {}},
        {"another channel", PRESS, 4, press, message(0xB1, 7, 1), false, {}},
        {"release", PRESS, 4, withExpression(controlChange(7), "\"is_press(10787)\" : false"), message(0xB0, 7, 0),
         false, {{Event::BUTTON_RELEASED, CONTROLLER_ID, 4, 0, 1.0}}},
        {"touch", TOUCH, MANUAL | 4, withExpression(ANY, "\"is_touch(10742)\" : true"), message(0x90, 60, 1), true,
         {{Event::BEGIN_TOUCH, CONTROLLER_ID, MANUAL | 4, 0, 0.0}}},
        {"let go", TOUCH, 4, withExpression(ANY, "\"is_touch(10742)\" : false"), message(0x80, 60, 0), false,
         {{Event::END_TOUCH, CONTROLLER_ID, 4, 0, 0.0}}},
        {"adjust", ADJUST, 4, withExpression(ANY, "\"adjustment(10802)\" : -0.25"), message(0xB0, 7, 1), false,
         {{Event::RELATIVE_ADJUSTMENT, CONTROLLER_ID, 4, 0, -0.25}}},
        {"note-input control, free message", PRESS, NOTE_INPUT_ONLY | 4, press, message(0xB0, 7, 1), false, {}},
        {"note-input control, taken message", PRESS, NOTE_INPUT_ONLY | 4, press, message(0xB0, 7, 1), true,
         {{Event::BUTTON_PRESSED, CONTROLLER_ID, NOTE_INPUT_ONLY | 4, 0, 1.0}}},
        {"manual control, free message", PRESS, MANUAL | 4, press, message(0xB0, 7, 1), false,
         {{Event::BUTTON_PRESSED, CONTROLLER_ID, MANUAL | 4, 0, 1.0}}},
    };
    std::int64_t time = 0;
    // Copied on purpose: the table is const, and the zero times in its expected events are
    // replaced by the row's time, which counts from 1.
    for (Case row : cases) {
        SCOPED_TRACE(row.name);
        ++time;
        for (Event& event : row.written) {
            event.timeNs = time;
        }
        const SmartPtr<DirectMidiInputMapping> mapping = read(row.mapping, text(row.mapping, row.controlId, row.members));
        EXPECT_EQ(mapping->processMidiEvent({0, row.message}, row.taken, time), !row.written.empty());
        expectWritten(row.written);
    }
}

// A part that only starts a pair is not consumed and writes nothing; the message that completes
// the pair is consumed and gives the event its time.
TEST_F(DirectMidiInputMappingTest, ValueMatchersMaskTheirValueAndJoinTwoMessagesInEitherOrder)
{
    // The largest value of two joined seven-bit parts, 2^14 - 1. It scales a full pair to 1.0 as
    // 127 does for a single part.
    constexpr double FOURTEEN_BITS = 16383.0;
    struct Step {
        std::int32_t message;
        double value; // below 0: not consumed
    };
    struct Case {
        const char* name;
        const Mapping& mapping;
        std::string members;
        std::vector<Step> steps;
        Event::Kind kind = Event::ABSOLUTE_VALUE;
    };
    // With the high part first, 0x12 and 0x34 join to 18 * 128 + 52 = 2356; with the low part
    // first, to 52 * 128 + 18 = 6674. In the third row the waiting 0x12 is not replaced by 0x05,
    // so the pair gives 2305, and the last message finds nothing waiting. The masking row adds
    // 130: 0 becomes 130, whose low seven bits are 2, and 125 becomes 255, which leaves 127.
    const Case cases[] = {
        {"most significant first", ABSOLUTE, withMatcher(sequenced(true)),
         {{message(0xB0, 0, 0x12), -1}, {message(0xB0, 32, 0x34), 2356 / FOURTEEN_BITS}}},
        {"least significant first", ABSOLUTE, withMatcher(sequenced(false)),
         {{message(0xB0, 0, 0x12), -1}, {message(0xB0, 32, 0x34), (0x34 * 128 + 0x12) / FOURTEEN_BITS}}},
        {"a second first part while one waits goes to the second matcher alone", ABSOLUTE,
         withMatcher(sequenced(true)),
         {{message(0xB0, 0, 0x12), -1},
          {message(0xB0, 0, 0x05), -1},
          {message(0xB0, 32, 0x01), (0x12 * 128 + 0x01) / FOURTEEN_BITS},
          {message(0xB0, 32, 0x01), -1}}},
        {"seven bits keep the low bits", ABSOLUTE, withMatcher(single(3, ANY, DATA2_PLUS_130)),
         {{message(0xB0, 1, 0), 2 / 127.0}, {message(0xB0, 1, 125), 127 / 127.0}}},
        {"a release with its pressure", PRESSURE,
         withMatcher(single(3, controlChange(64), DATA2), "\"is_press(10838)\" : false"),
         {{message(0xB0, 64, 127), 1.0}, {message(0xB0, 65, 127), -1}},
         Event::BUTTON_RELEASED},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Read once per row and kept across its steps, because the sequenced matcher has to
        // remember the first part until the second arrives.
        const SmartPtr<DirectMidiInputMapping> mapping = read(row.mapping, text(row.mapping, 6, row.members));
        std::int64_t time = 0;
        for (const Step& step : row.steps) {
            ++time;
            EXPECT_EQ(mapping->processMidiEvent({0, step.message}, false, time), step.value >= 0) << time;
            expectWritten(step.value < 0 ? std::vector<Event>{}
                                         : std::vector<Event>{{row.kind, CONTROLLER_ID, 6, time, step.value}});
        }
    }
}

// Rendering offline suppresses the writing, not the matching: the message is still consumed, so
// the return value is true in both halves of the test.
TEST_F(DirectMidiInputMappingTest, WithoutAProjectOnlyTheConfigurationHearsAndOfflineNeitherDoes)
{
    const SmartPtr<DirectMidiInputMapping> mapping =
        read(ABSOLUTE, text(ABSOLUTE, 6, withMatcher(single(3, ANY, DATA2))));
    mRings->setRenderingOffline(true);
    EXPECT_TRUE(mapping->processMidiEvent({0, message(0xB0, 1, 127)}, false, 5));
    EXPECT_TRUE(drain(mRings->getConfigurationRing()).empty());
    EXPECT_TRUE(drain(*mProjectRing).empty());

    mRings->setRenderingOffline(false);
    // Only detaches the ring from the mappings' view. The ring itself lives on in the fixture, so
    // it can still be drained to show that nothing reached it.
    mRings->setProjectRing(nullptr);
    EXPECT_TRUE(mapping->processMidiEvent({0, message(0xB0, 1, 127)}, false, 6));
    EXPECT_EQ(drain(mRings->getConfigurationRing()).size(), 1u);
    EXPECT_TRUE(drain(*mProjectRing).empty());
}

/// A dummy input slot that no test has used, and the records its dispatch leaves for the front end.
class DirectMidiInputRegistrationTest : public DirectMidiInputMappingTest {
protected:
    inline static const base::core::String PORT{"Mapped Pad"};

    void SetUp() override
    {
        DirectMidiInputMappingTest::SetUp();
        engine::MidiSystem::getDummyMidiApi().addPortName(true, PORT);
        engine::testing::discardProviderPass();
        // The provider's state is static and outlasts a fixture, so each test in the process takes
        // the next number, 400, 401 and so on, and meets no opening or registration left by
        // another test.
        static std::int32_t nextSlot = 400;
        mSlot = nextSlot++;
        // The list is bound to its slot by number alone; no input is open there yet, which is the
        // state the tests start from.
        mList = readObject(*mModel, 3512,
                           object("direct_midi_input_mappings", 3512, 50,
                                  "\"midi_input_id(10670)\" : " + std::to_string(mSlot) + ",\"mappings(10671)\" : []"),
                           *orrery::core::ReadOptions::ALL_PROPERTIES);
    }

    void TearDown() override
    {
        // Released first, so that the list and the mappings it registered are gone before the slot
        // closes and the base class detaches the rings.
        mList = nullptr;
        // Closing is tied to the open count because SetUp leaves the slot unopened; a test that
        // opens it does so once.
        if (engine::MidiProvider::getInputOpenCount(mSlot) > 0) {
            engine::MidiProvider::closeInputSlot(mSlot);
        }
        engine::MidiSystem::getDummyMidiApi().removePortName(true, PORT);
        engine::testing::discardProviderPass();
        DirectMidiInputMappingTest::TearDown();
    }

    DirectMidiInputMappings& list() const { return dynamic_cast<DirectMidiInputMappings&>(*mList); }

    /// Dispatches the message on the slot's input; whether it reached the front end's queue.
    bool dispatchReachesFrontEnd(std::int32_t midiMessage) const
    {
        engine::MidiProvider::handleMidiMessage(*engine::MidiProvider::getInput(mSlot), midiMessage, 1);
        bool posted = false;
        std::unique_ptr<engine::IncomingMidiEvent> record;
        // Empties the queue instead of stopping at the first record, so that a leftover cannot be
        // mistaken for the result of the next dispatch.
        while (engine::MidiProvider::takeIncomingMidiEvent(record)) {
            posted = true;
        }
        return posted;
    }

    std::int32_t mSlot = 0;
    SmartPtr<ModelObject> mList;
};

TEST_F(DirectMidiInputRegistrationTest, MappingsInsertedBeforeTheInputExistsJoinItAndLeaveWithTheirReference)
{
    const SmartPtr<DirectMidiInputMapping> manual =
        read(PRESS, text(PRESS, MANUAL | 1, withExpression(controlChange(7), "\"is_press(10787)\" : true"), 10));
    const SmartPtr<DirectMidiInputMapping> listed =
        read(PRESS, text(PRESS, 2, withExpression(controlChange(8), "\"is_press(10787)\" : true"), 20));
    // The baseline before the list is involved. It serves for both mappings, as they are read in
    // the same way.
    const std::int32_t held = manual->getRefCount();
    // With no input open yet, the registration has to wait with the provider and be applied once
    // the slot gets its input.
    list().insertIntoMappings(manual.get(), 0);
    list().insertIntoMappings(listed.get(), 1);
    EXPECT_EQ(manual->getRefCount(), held + 2) << "the list's and the registration's";

    engine::MidiProvider::openInputSlot(mSlot, PORT);
    engine::testing::discardProviderPass();
    ASSERT_NE(engine::MidiProvider::getInput(mSlot), nullptr);
    EXPECT_FALSE(dispatchReachesFrontEnd(message(0xB0, 7, 1)));
    EXPECT_FALSE(dispatchReachesFrontEnd(message(0xB0, 8, 1)));
    // No mapping matches controller 9, which shows that the input does not hold back everything
    // once mappings are registered.
    EXPECT_TRUE(dispatchReachesFrontEnd(message(0xB0, 9, 1)));
    expectWritten({{Event::BUTTON_PRESSED, CONTROLLER_ID, MANUAL | 1, 1, 1.0},
                   {Event::BUTTON_PRESSED, CONTROLLER_ID, 2, 1, 1.0}});

    // Removal from an open input must give back both references at once and let controller 7
    // through again. clearMappings below has to do the same for the mapping that is left.
    list().removeFromMappings(manual.get(), 0, false);
    EXPECT_EQ(manual->getRefCount(), held);
    EXPECT_TRUE(dispatchReachesFrontEnd(message(0xB0, 7, 1)));
    list().clearMappings();
    EXPECT_EQ(listed->getRefCount(), held);
    EXPECT_TRUE(dispatchReachesFrontEnd(message(0xB0, 8, 1)));
    expectWritten({});
}

TEST_F(DirectMidiInputRegistrationTest, AMappingRemovedBeforeTheInputExistsNeverJoinsIt)
{
    const SmartPtr<DirectMidiInputMapping> mapping =
        read(PRESS, text(PRESS, 2, withExpression(controlChange(7), "\"is_press(10787)\" : true"), 10));
    list().insertIntoMappings(mapping.get(), 0);
    // Has to cancel the waiting registration too. If it stayed behind, opening the slot would
    // attach the mapping, and controller 7 would be consumed and write a press.
    list().removeFromMappings(mapping.get(), 0, false);
    engine::MidiProvider::openInputSlot(mSlot, PORT);
    engine::testing::discardProviderPass();
    EXPECT_TRUE(dispatchReachesFrontEnd(message(0xB0, 7, 1)));
    expectWritten({});
}

TEST_F(DirectMidiInputRegistrationTest, AListReadWithItsMappingsRegistersThemUntilItGoes)
{
    // The mapping comes in as part of the list's own text, so reading alone must register it,
    // without a call to insertIntoMappings. It uses ids 61 and 62, after the list's 60.
    SmartPtr<ModelObject> whole = readObject(
        *mModel, 3512,
        object("direct_midi_input_mappings", 3512, 60,
               "\"midi_input_id(10670)\" : " + std::to_string(mSlot) + ",\"mappings(10671)\" : [" +
                   text(PRESS, 2, withExpression(controlChange(7), "\"is_press(10787)\" : true"), 61) + "]"),
        *orrery::core::ReadOptions::ALL_PROPERTIES);
    auto& listed =
        dynamic_cast<DirectMidiInputMapping&>(*dynamic_cast<DirectMidiInputMappings&>(*whole).getMappingsAt(0));
    // Done by hand here because the mapping did not pass through read().
    dynamic_cast<HardwareControl&>(*listed.getHardwareControl()).setControllerObjectId(CONTROLLER_ID);
    engine::MidiProvider::openInputSlot(mSlot, PORT);
    engine::testing::discardProviderPass();
    ASSERT_NE(engine::MidiProvider::getInput(mSlot), nullptr);
    EXPECT_FALSE(dispatchReachesFrontEnd(message(0xB0, 7, 1)));
    expectWritten({{Event::BUTTON_PRESSED, CONTROLLER_ID, 2, 1, 1.0}});

    // Drops the list while the input stays open, so the registration has to end with the list. The
    // reference listed must not be used from here on.
    whole = nullptr;
    EXPECT_TRUE(dispatchReachesFrontEnd(message(0xB0, 7, 1)));
    expectWritten({});
}

} // namespace
} // namespace kst::engine_configuration::testing
