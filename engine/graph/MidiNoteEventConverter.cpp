#include "engine/graph/MidiNoteEventConverter.h"

#include <algorithm>
#include <new>

namespace engine {

namespace {

constexpr std::uint32_t NOTE_OFF_STATUS = 0x80;
constexpr std::uint32_t NOTE_ON_STATUS = 0x90;
constexpr std::uint32_t POLYPHONIC_AFTERTOUCH_STATUS = 0xA0;
constexpr std::uint32_t SYSTEM_STATUS = 0xF0;

constexpr std::uint32_t PLAIN_MESSAGE = 0;
constexpr std::uint32_t TUNING_VALUE = 1;
constexpr std::uint32_t TIMBRE_VALUE = 4;
constexpr std::uint32_t PRESSURE_VALUE = 5;

/// Velocity byte 1 to 127 onto 0 to 1.
float velocityOf(std::uint32_t dataByte)
{
    return std::clamp((static_cast<float>(dataByte) - 1.0f) * (1.0f / 126.0f), 0.0f, 1.0f);
}

/// The 14-bit value of the two data bytes, the second byte most significant.
std::int32_t fourteenBits(std::uint32_t first, std::uint32_t second)
{
    return static_cast<std::int32_t>(second * 128 + first);
}

/// Appends an event made in place in its record; a dropped one (full buffer) is counted there. Copying a
/// temporary in would store its fields piecewise and load them whole, a stall per event.
[[gnu::always_inline]] inline void append(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::int32_t type,
                                          std::uint32_t channel, std::uint32_t key, float value,
                                          std::int32_t message = 0) noexcept
{
    if (void* record = noteBuffer.appendRecord()) {
        ::new (record) NoteEvent(time, type, static_cast<std::int32_t>(channel), static_cast<std::int32_t>(key),
                                 value, 0, message);
    }
}

} // namespace

void MidiNoteEventConverter::addMidiMessage(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time,
                                            std::uint32_t message)
{
    const std::uint32_t status = message & 0xFF;
    const std::uint32_t channel = status >= SYSTEM_STATUS ? 0 : status & 0xF;
    const std::uint32_t first = (message >> 8) & 0x7F;
    const std::uint32_t second = (message >> 16) & 0x7F;
    const std::uint32_t kind = (message >> 24) & 0x7F;
    const std::uint32_t command = status & 0xF0;

    if (command == NOTE_ON_STATUS && second > 0) {
        noteOn(noteBuffer, time, channel, first, velocityOf(second));
        return;
    }
    if (command == NOTE_OFF_STATUS || command == NOTE_ON_STATUS) {
        if (mHeld[channel][first]) {
            append(noteBuffer, time, NoteEvent::NOTE_OFF, channel, first, velocityOf(second));
            mHeld[channel][first] = false;
        }
        return;
    }
    switch (kind) {
    case PLAIN_MESSAGE:
        if (status >= SYSTEM_STATUS) {
            return;
        }
        if (command == POLYPHONIC_AFTERTOUCH_STATUS) {
            polyphonicAftertouch(time, channel, first, second);
            return;
        }
        append(noteBuffer, time, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, static_cast<std::int32_t>(message));
        return;
    case TUNING_VALUE: {
        // A signed 14-bit number: the top bit of the second byte is the sign.
        const std::int32_t value = fourteenBits(first, second);
        const std::int32_t signedValue = value >= 0x2000 ? value - 0x4000 : value;
        channelExpression(time, channel, NoteEvent::TUNING_EXPRESSION,
                          static_cast<float>(signedValue) * (1.0f / 128.0f), mChannelValue2);
        return;
    }
    case TIMBRE_VALUE:
        channelExpression(time, channel, NoteEvent::TIMBRE_EXPRESSION,
                          static_cast<float>(fourteenBits(first, second) - 8192) * (1.0f / 8192.0f), mChannelValue5);
        return;
    case PRESSURE_VALUE:
        // 16385 × 2^−28 is the float nearest 1/16383.
        channelExpression(time, channel, NoteEvent::PRESSURE_EXPRESSION,
                          static_cast<float>(fourteenBits(first, second)) * (16385.0f / 268435456.0f),
                          mChannelValue6);
        return;
    default: return;
    }
}

[[gnu::always_inline]] inline void MidiNoteEventConverter::noteOn(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time,
                                                                  std::uint32_t channel, std::uint32_t key,
                                                                  float velocity)
{
    const auto noteChannel = static_cast<std::int32_t>(channel);
    const auto noteKey = static_cast<std::int32_t>(key);
    if (mHeld[channel][key]) {
        append(noteBuffer, time, NoteEvent::NOTE_OFF, channel, key, velocity);
    }
    mHeld[channel][key] = true;
    append(noteBuffer, time, NoteEvent::NOTE_ON, channel, key, velocity);
    if (mChannelValue2[channel] != 0.0f) {
        mExpressions.addExpression(time, NoteEvent::TUNING_EXPRESSION, noteChannel, noteKey, mChannelValue2[channel],
                                   true);
    }
    if (mChannelValue5[channel] != 0.0f) {
        mExpressions.addExpression(time, NoteEvent::TIMBRE_EXPRESSION, noteChannel, noteKey, mChannelValue5[channel],
                                   true);
    }
}

void MidiNoteEventConverter::polyphonicAftertouch(std::int32_t time, std::uint32_t channel, std::uint32_t key,
                                                  std::uint32_t value)
{
    const float pressure = static_cast<float>(value) * (1.0f / 127.0f);
    mKeyPressure[key] = pressure;
    for (const std::bitset<KEYS>& held : mHeld) {
        if (held[key]) {
            mExpressions.addExpression(time, NoteEvent::PRESSURE_EXPRESSION, static_cast<std::int32_t>(channel),
                                       static_cast<std::int32_t>(key), pressure, false);
        }
    }
}

void MidiNoteEventConverter::channelExpression(std::int32_t time, std::uint32_t channel, std::int32_t type,
                                               float value, float (&channelValues)[CHANNELS])
{
    channelValues[channel] = value;
    for (std::uint32_t key = 0; key < KEYS; ++key) {
        if (mHeld[channel][key]) {
            mExpressions.addExpression(time, type, static_cast<std::int32_t>(channel), static_cast<std::int32_t>(key),
                                       value, false);
        }
    }
}

} // namespace engine
