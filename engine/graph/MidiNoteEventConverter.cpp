/*
 * Handles the messages that the inline note path hands over, choosing by the kind bits. Plain
 * channel messages are wrapped into the note buffer, while aftertouch and the pre-decoded channel
 * values go through the expression queue, which writes to its own target. That target must
 * therefore be set before messages are fed. The held-key bits kept by the note path decide which
 * keys receive an expression, and stored channel values carry over to notes that start later.
 */
#include "engine/graph/MidiNoteEventConverter.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::uint32_t POLYPHONIC_AFTERTOUCH_STATUS = 0xA0;
constexpr std::uint32_t SYSTEM_STATUS = 0xF0;

constexpr std::uint32_t PLAIN_MESSAGE = 0;
constexpr std::uint32_t TUNING_VALUE = 1;
constexpr std::uint32_t TIMBRE_VALUE = 4;
constexpr std::uint32_t PRESSURE_VALUE = 5;

/// The 14-bit value of the two data bytes, the second byte most significant.
std::int32_t fourteenBits(std::uint32_t first, std::uint32_t second)
{
    // Bytes 0 and 64 give 8192, the middle of the range 0 to 16383.
    return static_cast<std::int32_t>(second * 128 + first);
}

} // namespace

void MidiNoteEventConverter::addOtherMessage(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time,
                                             std::uint32_t message)
{
    const std::uint32_t status = message & 0xFF;
    // System status bytes use their low four bits for the message type, so they carry no channel
    // and 0 stands in.
    const std::uint32_t channel = status >= SYSTEM_STATUS ? 0 : status & 0xF;
    const std::uint32_t first = (message >> 8) & 0x7F;
    const std::uint32_t second = (message >> 16) & 0x7F;
    const std::uint32_t kind = (message >> 24) & 0x7F;
    const std::uint32_t command = status & 0xF0;

    switch (kind) {
    case PLAIN_MESSAGE:
        // System messages produce no event, and this test must precede the wrapping below.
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
        // Bytes 127 and 127 give 16383, which becomes -1 and so -1/128 semitone; 0x2000 becomes
        // -8192, or -64 semitones.
        const std::int32_t signedValue = value >= 0x2000 ? value - 0x4000 : value;
        channelExpression(time, channel, NoteEvent::TUNING_EXPRESSION,
                          static_cast<float>(signedValue) * (1.0f / 128.0f), mChannelValue2);
        return;
    }
    // The centre 8192 maps to 0, the lowest value 0 to -1 and 16383 to just under 1.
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

void MidiNoteEventConverter::startExpressions(std::int32_t time, std::uint32_t channel, std::uint32_t key)
{
    const auto noteChannel = static_cast<std::int32_t>(channel);
    const auto noteKey = static_cast<std::int32_t>(key);
    // Zero is the initial value, so nothing needs sending for it. Other values go out as
    // immediate, because a starting note should begin at the channel's current value instead of
    // ramping towards it. The caller has already appended the note on.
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
    // Stored whether or not the key is held, so getKeyPressure reports the latest message for the
    // key.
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
    // Stored even when no key is held, since a later note on reads the tuning and timbre arrays.
    // Each held key then gets its own ramped event and takes its own slot in the queue for the
    // ramp end.
    channelValues[channel] = value;
    for (std::uint32_t key = 0; key < KEYS; ++key) {
        if (mHeld[channel][key]) {
            mExpressions.addExpression(time, type, static_cast<std::int32_t>(channel), static_cast<std::int32_t>(key),
                                       value, false);
        }
    }
}

} // namespace engine
