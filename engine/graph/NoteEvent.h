// engine/graph/NoteEvent.h — the note event record: note on and off, per-note expressions, wrapped MIDI messages,
// short system-exclusive messages and note chokes, as note streams carry them between processors. Like every
// event record it begins with its int32 time in 1/256 frame; it is 56 bytes long.
#pragma once

#include "base/core/Assert.h"

#include <algorithm>
#include <cstdint>

namespace engine {

struct alignas(8) NoteEvent {
    enum Type : std::int32_t {
        NOTE_ON = 0,
        NOTE_OFF = 1,
        /// Expressions: TUNING in semitones, GAIN, PAN, TIMBRE and PRESSURE; see clampExpressionValue.
        TUNING_EXPRESSION = 2,
        GAIN_EXPRESSION = 3,
        PAN_EXPRESSION = 4,
        TIMBRE_EXPRESSION = 5,
        PRESSURE_EXPRESSION = 6,
        /// midiMessage holds a packed short message; key may be anything.
        WRAPPED_MIDI_EVENT = 7,
        /// The key is released and every voice sounding it stops.
        NOTE_CHOKE = 8,
        NONE = 9,
        /// sysexLength bytes of a system-exclusive message, inline in sysexBytes.
        SYSTEM_EXCLUSIVE = 11,
    };

    /// The most system-exclusive bytes a record carries: what lies between the length and the count.
    static constexpr std::int32_t MAX_SYSEX_BYTES = 20;

    NoteEvent() noexcept = default;
    NoteEvent(std::int32_t time, std::int32_t eventType, std::int32_t channel, std::int32_t key, float value,
              std::int32_t rampFrames = 0, std::int32_t midiMessage = 0) noexcept
        : time(time), eventType(eventType), channel(channel), key(key), value(value), rampFrames(rampFrames),
          midiMessage(midiMessage), count(1)
    {
    }

    /// The value limited to the range of an expression type (2: ±128, 3: 0 to 10, 4: ±1, 5: ±10, 6: 0 to 1);
    /// other types leave it as it is.
    static float clampExpressionValue(std::int32_t type, float value) noexcept
    {
        switch (type) {
        case TUNING_EXPRESSION: return std::clamp(value, -128.0f, 128.0f);
        case GAIN_EXPRESSION: return std::clamp(value, 0.0f, 10.0f);
        case PAN_EXPRESSION: return std::clamp(value, -1.0f, 1.0f);
        case TIMBRE_EXPRESSION: return std::clamp(value, -10.0f, 10.0f);
        case PRESSURE_EXPRESSION: return std::clamp(value, 0.0f, 1.0f);
        default: return value;
        }
    }

    std::int32_t getKey() const
    {
        static volatile unsigned char ignoreFlag = 0;
        BASE_ASSERT_SITE(ignoreFlag, (key >= 0 && key < 128) || eventType == WRAPPED_MIDI_EVENT,
                         "(_key >= 0 && _key < 128) || _eventType == WRAPPED_MIDI_EVENT", "", __PRETTY_FUNCTION__,
                         __FILE__, __LINE__);
        return key;
    }

    std::int32_t time = 0;
    std::int32_t eventType = NONE;
    /// 0 to 15.
    std::int32_t channel = 0;
    /// 0 to 127 except for wrapped MIDI events.
    std::int32_t key = 0;
    /// Velocity 0 to 1 for note on and off; the target value of an expression.
    float value = 0.0f;
    /// Expressions: frames over which the receiver moves to the value, 0 at once.
    std::int32_t rampFrames = 0;
    /// Wrapped MIDI: status in bits 0-7, first data byte in bits 8-14, second in bits 16-22.
    std::int32_t midiMessage = 0;
    /// SYSTEM_EXCLUSIVE: the message's byte count; a count beyond MAX_SYSEX_BYTES names bytes the record does
    /// not hold.
    std::int32_t sysexLength = 0;
    std::uint8_t sysexBytes[MAX_SYSEX_BYTES] = {};
    std::int16_t count = 0;
};

static_assert(sizeof(NoteEvent) == 56, "note streams exchange 56-byte records");

} // namespace engine
