// engine/process/tests/MidiConfigurationText.h — hardware controls, direct MIDI input mappings and value matchers
// in the front end's JSON form, for the tests that read them and those that send them over the wire.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kst::engine_configuration::testing {

inline constexpr const char* MODULE = "kestrel_engine_configuration.";

/// One object in the front end's JSON form: class wire name and id, object id (also its managed id, which the
/// reader gives the object) and member texts.
inline std::string object(const std::string& name, int classId, int objectId, const std::string& members)
{
    return "{class : \"" + std::string(MODULE) + name + "(" + std::to_string(classId) + ")\",object_id : " +
           std::to_string(objectId) + ",data :{\"managed_object_ID(14)\" : " + std::to_string(objectId) +
           (members.empty() ? "" : ",") + members + "}}";
}

inline std::string bytes(const std::string& list) { return "{type : \"byte[]\",data : [" + list + "]}"; }

/// The bytes of expression words as the front end writes them: signed, little-endian.
inline std::string wordBytes(std::initializer_list<std::int32_t> values)
{
    std::string text;
    for (const std::int32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            text += (text.empty() ? "" : ",") + std::to_string(static_cast<std::int8_t>(value >> shift));
        }
    }
    return text;
}

/// The bytes of an expression that picks control change number on channel 1.
inline std::string controlChangeBytes(std::int32_t number)
{
    return wordBytes({0, 3, 23, 21, 0xB0, 3, 24, 21, number});
}

/// A matcher of the bytes' messages (all by default) whose value is the bytes' expression (data 1 by default).
inline std::string singleMatcher(int objectId, const std::string& bitCount = "7",
                                 const std::string& matcherBytes = "19,0,0,0",
                                 const std::string& valueBytes = "24,0,0,0")
{
    return object("single_midi_event_value_matcher", 3574, objectId,
                  "\"event_matcher_expression_data(10756)\" : " + bytes(matcherBytes) +
                      ",\"value_expression_data(10758)\" : " + bytes(valueBytes) +
                      ",\"value_bit_count(10776)\" : " + bitCount);
}

inline std::string sequencedMatcher(int objectId, const std::string& first, const std::string& second)
{
    return object("sequenced_midi_event_value_matcher", 3575, objectId,
                  "\"first_value_matcher(10781)\" : " + first + ",\"second_value_matcher(10782)\" : " + second +
                      ",\"are_most_significant_bit_in_first_event(10783)\" : true");
}

/// A control of control id 3.
inline std::string control(const std::string& name, int classId, int objectId, const std::string& more = "")
{
    return object(name, classId, objectId, "\"control_id(10962)\" : 3" + more);
}

/// An encoder mapping of the two's complement encoding over a 7-bit matcher.
inline std::string relativeMapping(const std::string& steps)
{
    return object("direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 3565, 1,
                  "\"hardware_control(10786)\" : " + control("relative_hardware_control", 3636, 2) +
                      ",\"should_apply_even_if_used_as_note_input(11185)\" : false"
                      ",\"midi_event_value_matcher(10784)\" : " + singleMatcher(3) +
                      ",\"num_steps_for_one_rotation(10869)\" : " + steps);
}

/// A button mapping whose expression is the given bytes (signed, as the front end writes them), with a button of
/// its own.
inline std::string buttonMapping(const std::string& expressionBytes, int objectId = 1, int buttonId = 2)
{
    return object("direct_midi_button_pressed_or_released_mapping", 3577, objectId,
                  "\"hardware_control(10786)\" : " + control("hardware_button", 3633, buttonId) +
                      ",\"should_apply_even_if_used_as_note_input(11185)\" : true"
                      ",\"expression_data(10773)\" : " + bytes(expressionBytes) + ",\"is_press(10787)\" : true");
}

/// Control change 7 on channel 1: 0, 3, 23, 21, 176, 3, 24, 21, 7 as little-endian words.
inline constexpr const char* CONTROL_CHANGE_7 =
    "0,0,0,0, 3,0,0,0, 23,0,0,0, 21,0,0,0, -80,0,0,0, 3,0,0,0, 24,0,0,0, 21,0,0,0, 7,0,0,0";

/// The reader's text for a member that the data lacks.
inline std::string missing(const std::string& member, const std::string& declaringClass)
{
    return "Required property " + member + " in class " + MODULE + declaringClass + " not found.";
}

} // namespace kst::engine_configuration::testing
