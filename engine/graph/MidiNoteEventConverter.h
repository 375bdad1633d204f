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

namespace engine {

/// The MIDI velocity byte, 1 to 127, of a velocity 0 to 1 (NaN gives 1): the inverse of the converter's
/// (byte − 1) / 126, and never 0, so that even a silent note on does not read as a note off.
inline std::uint8_t velocityByte(float velocity) noexcept
{
    const float scaled = velocity * 126.0f + 0.5f;
    if (!(scaled > 0.0f)) {
        return 1;
    }
    return static_cast<std::uint8_t>(std::min(static_cast<std::int32_t>(std::min(scaled, 127.0f)) + 1, 127));
}

class MidiNoteEventConverter {
public:
    static constexpr std::uint32_t CHANNELS = 16;
    static constexpr std::uint32_t KEYS = 128;

    /// Appends the note events for one message at time (1/256 frame). The message packs the status byte in
    /// bits 0-7, the data bytes in bits 8-14 and 16-22 and the kind of input preparation in bits 24-30: 0 a
    /// plain message; 1, 4 and 5 a channel's tuning, timbre and pressure value, decoded by the MIDI input.
    void addMidiMessage(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::uint32_t message);

    NoteExpressionQueue& getExpressionQueue() noexcept { return mExpressions; }
    /// Channel below 16, key below 128.
    bool isHeld(std::uint32_t channel, std::uint32_t key) const noexcept { return mHeld[channel][key]; }
    /// The last polyphonic aftertouch value of a key below 128, 0 to 1.
    float getKeyPressure(std::uint32_t key) const noexcept { return mKeyPressure[key]; }

private:
    void noteOn(EventBuffer<NoteEvent>& noteBuffer, std::int32_t time, std::uint32_t channel, std::uint32_t key,
                float velocity);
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
