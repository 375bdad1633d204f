// engine/graph/MidiNoteEventConverter.h — turns the short MIDI messages of one input into note events: note on
// and off with the keys held per channel, per-note expressions from polyphonic aftertouch and from the
// pre-decoded per-channel expression values of the MIDI input, and every other channel message wrapped whole.
// Its state (held keys, last expression values, pending ramp ends) persists across blocks. Per block its owner
// sets the expression queue's target and ramp length, feeds the block's messages in time order, drains the
// queue with the block's frame count, advances it by that count and clears the target. Used by one thread.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/NoteExpressionQueue.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <new>

namespace engine {

/// The MIDI velocity byte, 1 to 127, of a velocity 0 to 1 (NaN gives 1): the inverse of the converter's
/// (byte − 1) / 126, and never 0, so that even a silent note on does not read as a note off.
inline std::uint8_t velocityByte(float velocity) noexcept
{
    const float scaled = velocity * 126.0f + 0.5f;
    // Clamped before the conversion, without a branch: NaN and all up to 0 give 0, all from 126 on 126.
    const float low = scaled > 0.0f ? scaled : 0.0f;
    const float clamped = low < 126.0f ? low : 126.0f;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(clamped) + 1);
}

class MidiNoteEventConverter {
public:
    static constexpr std::uint32_t CHANNELS = 16;
    static constexpr std::uint32_t KEYS = 128;

    /// Appends the note events for one message at time (1/256 frame). The message packs the status byte in
    /// bits 0-7, the data bytes in bits 8-14 and 16-22 and the kind of input preparation in bits 24-30: 0 a
    /// plain message; 1, 4 and 5 a channel's tuning, timbre and pressure value, decoded by the MIDI input.
    /// Note ons and offs, most of what live input sends, take the inline path, inlined into the drains that
    /// call it once per message.
    [[gnu::always_inline]] void addMidiMessage(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::uint32_t message)
    {
        const std::uint32_t status = message & 0xFF;
        const std::uint32_t command = status & 0xF0;
        if (command != 0x80 && command != 0x90) {
            addOtherMessage(noteBuffer, time, message);
            return;
        }
        const std::uint32_t channel = status & 0xF;
        const std::uint32_t key = (message >> 8) & 0x7F;
        const std::uint32_t velocity = (message >> 16) & 0x7F;
        std::bitset<KEYS>& held = mHeld[channel];
        if (command == 0x90 && velocity > 0) {
            // A held key's note ends before it sounds again.
            if (held[key]) {
                append(noteBuffer, time, NoteEvent::NOTE_OFF, channel, key, velocityOf(velocity));
            }
            held[key] = true;
            append(noteBuffer, time, NoteEvent::NOTE_ON, channel, key, velocityOf(velocity));
            if (mChannelValue2[channel] != 0.0f || mChannelValue5[channel] != 0.0f) {
                startExpressions(time, channel, key);
            }
        } else if (held[key]) {
            append(noteBuffer, time, NoteEvent::NOTE_OFF, channel, key, velocityOf(velocity));
            held[key] = false;
        }
    }

    NoteExpressionQueue& getExpressionQueue() noexcept { return mExpressions; }
    /// Channel below 16, key below 128.
    bool isHeld(std::uint32_t channel, std::uint32_t key) const noexcept { return mHeld[channel][key]; }
    /// The last polyphonic aftertouch value of a key below 128, 0 to 1.
    float getKeyPressure(std::uint32_t key) const noexcept { return mKeyPressure[key]; }

private:
    /// Velocity byte 1 to 127 onto 0 to 1.
    static float velocityOf(std::uint32_t dataByte) noexcept
    {
        return std::clamp((static_cast<float>(dataByte) - 1.0f) * (1.0f / 126.0f), 0.0f, 1.0f);
    }
    /// Appends an event written field by field into its record; a full buffer drops and counts it. Copying a
    /// temporary in would store its fields piecewise and load them whole, a stall per event. The converter makes
    /// no system-exclusive events and the bytes of a record are read for those only: they stay as the record's
    /// last event left them, as their 20 byte stores, which may alias anything, would make every later load of
    /// the drain be done again.
    static void append(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::int32_t type, std::uint32_t channel,
                       std::uint32_t key, float value, std::int32_t message = 0) noexcept
    {
        if (void* record = noteBuffer.appendRecord()) {
            auto& event = *static_cast<NoteEvent*>(record);
            event.time = time;
            event.eventType = type;
            event.channel = static_cast<std::int32_t>(channel);
            event.key = static_cast<std::int32_t>(key);
            event.value = value;
            event.rampFrames = 0;
            event.midiMessage = message;
            event.sysexLength = 0;
            event.count = 1;
        }
    }

    /// Every message but note on and off.
    void addOtherMessage(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::uint32_t message);
    /// Queues the channel's tuning and timbre values, where set, for a key that starts.
    void startExpressions(std::int32_t time, std::uint32_t channel, std::uint32_t key);
    void polyphonicAftertouch(std::int32_t time, std::uint32_t channel, std::uint32_t key, std::uint32_t value);
    /// Stores a channel's expression value and queues it for every key held on the channel.
    void channelExpression(std::int32_t time, std::uint32_t channel, std::int32_t type, float value,
                           float (&channelValues)[CHANNELS]);

    std::bitset<KEYS> mHeld[CHANNELS];
    float mChannelValue2[CHANNELS] = {};
    float mChannelValue5[CHANNELS] = {};
    float mChannelValue6[CHANNELS] = {};
    float mKeyPressure[KEYS] = {};
    NoteExpressionQueue mExpressions;
};

} // namespace engine
