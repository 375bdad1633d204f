// engine/notes/NoteToMpeMidiConverter.h — the MPE mode of the note-to-MIDI conversion: note streams with per-note
// pitch, timbre and pressure become MIDI messages in the MPE layout (lower zone, fifteen member channels, MIDI
// channel 1 the master), one member channel per sounding note, written as wrapped MIDI note events into a note
// buffer in place of the provider's sender queue of the plain converter (NoteToMidiConverter.h), whose velocity
// and pressure bytes it shares.
//
// Per block: the zone's configuration when it is due, then each held note's expressions at the block's start, then
// the events of input channels 0 to 15 in turn. Note ons and offs of a frame wait until the frame's expressions are
// through, so that a note's first pitch bend goes before its note on. Every written record is a wrapped MIDI event
// (type 7) with count 1.
//
// All state is held in the object (a few tens of kilobytes): made once with its owner. Audio thread only; it never
// allocates but to double the output buffer when a block's messages fill it.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/processors/ParameterRamp.h"

#include <cstdint>

namespace kst::core {

class NoteToMpeMidiConverter {
public:
    using NoteEventBuffer = engine::EventBuffer<engine::NoteEvent>;

    static constexpr std::uint32_t CHANNELS = 16;
    /// Note ons and offs of one frame waiting for the frame's expressions; a full queue is sent first.
    static constexpr std::uint32_t PENDING_CAPACITY = 256;
    static constexpr std::int32_t DEFAULT_BEND_RANGE = 48;
    /// The bend range is a divisor and a 7-bit controller value.
    static constexpr std::int32_t MIN_BEND_RANGE = 1;
    static constexpr std::int32_t MAX_BEND_RANGE = 127;
    /// The configuration: four controllers on each of the master channel (zone and bend range) and the first
    /// member channel (bend range).
    static constexpr std::uint32_t CONFIGURATION_MESSAGES = 12;

    NoteToMpeMidiConverter() noexcept = default;
    NoteToMpeMidiConverter(const NoteToMpeMidiConverter&) = delete;
    NoteToMpeMidiConverter& operator=(const NoteToMpeMidiConverter&) = delete;

    /// The configuration goes out again with the next block.
    void unconfigure() noexcept { mConfigured = false; }
    bool isConfigured() const noexcept { return mConfigured; }
    /// Takes the bend range in semitones, limited to 1..127; a range that differs unconfigures.
    void setBendRange(std::int32_t semitones) noexcept;
    std::int32_t getBendRange() const noexcept { return mBendRange; }

    /// Appends one block's messages for input of frames frames to output (which the caller emptied).
    void convert(const NoteEventBuffer& input, std::int32_t frames, NoteEventBuffer& output) noexcept;
    /// Note offs at time 0 for every key sounding on a member channel; every member channel is then free.
    void releaseMemberChannels(NoteEventBuffer& output) noexcept;

    /// The member channel (1..15) holding the note of key started on input channel source; 0 for none.
    std::uint32_t memberChannelOf(std::int32_t key, std::int32_t source) const noexcept;
    /// Whether output channel channel (0..15) sounds key.
    bool isSounding(std::uint32_t channel, std::uint32_t key) const noexcept
    {
        return (mChannels[channel].sounding[(key >> 6) & 1] >> (key & 63) & 1u) != 0;
    }
    /// Records the output had no room for even after doubling, since the converter was made.
    std::uint32_t getDroppedCount() const noexcept { return mDropped; }

    /// Appends event to a buffer that doubles its room when full; false when even that found no room.
    static bool appendGrowing(NoteEventBuffer& output, const engine::NoteEvent& event) noexcept;
    /// The wrapped MIDI event of a short message: type 7 on channel, key, value and ramp 0, count 1.
    static engine::NoteEvent wrapped(std::int32_t time, std::uint32_t channel, std::uint32_t message) noexcept;

    /// The message mappings, shared with the conversion for plug-ins. The 14-bit bend (8192 at rest) of a pitch in
    /// semitones over a bend range, a range below 1 counting as 1.
    static std::uint32_t pitchBendValue(float semitones, std::int32_t range) noexcept;
    /// The data byte of controller 74 for a timbre of −1 to 1, limited to 0..127.
    static std::uint32_t timbreByte(float value) noexcept;
    /// Message index (0 to CONFIGURATION_MESSAGES − 1) of the configuration, packed as a wrapped event's word.
    static std::uint32_t configurationMessage(std::uint32_t index, std::int32_t range) noexcept;
    /// Among the CHANNELS states of channels (each with a key and a source, −1 while free), the member channel
    /// (1..15) that key started on source holds; 0 for none.
    template <class State>
    static std::uint32_t ownedMemberChannel(const State (&channels)[CHANNELS], std::int32_t key,
                                            std::int32_t source) noexcept
    {
        for (std::uint32_t channel = 1; channel < CHANNELS; ++channel) {
            if (channels[channel].key == key && channels[channel].source == source) {
                return channel;
            }
        }
        return 0;
    }
    /// The member channel for a note on of key from source: its own, source's when free, the lowest free; 0 when
    /// all fifteen hold notes.
    template <class State>
    static std::uint32_t freeMemberChannel(const State (&channels)[CHANNELS], std::int32_t key,
                                           std::int32_t source) noexcept
    {
        if (const std::uint32_t own = ownedMemberChannel(channels, key, source)) {
            return own;
        }
        if (source > 0 && source < static_cast<std::int32_t>(CHANNELS) && channels[source].key < 0) {
            return static_cast<std::uint32_t>(source);
        }
        for (std::uint32_t channel = 1; channel < CHANNELS; ++channel) {
            if (channels[channel].key < 0) {
                return channel;
            }
        }
        return 0;
    }

private:
    enum Expression : std::uint32_t { PITCH = 0, TIMBRE = 1, PRESSURE = 2, EXPRESSIONS = 3 };

    struct ChannelState {
        /// The note the channel holds: its key and its input channel, −1 while free.
        std::int8_t key = -1;
        std::int8_t source = -1;
        std::uint64_t sounding[2] = {};
        engine::ParameterRamp ramps[EXPRESSIONS];
        /// The value last sent per expression, −1 for none.
        std::int32_t last[EXPRESSIONS] = {-1, -1, -1};

        bool holdsNote() const noexcept { return key >= 0; }
        /// Free again, its ramps at 0 with nothing sent.
        void reset() noexcept;
    };

    void configure(NoteEventBuffer& output) noexcept;
    void convertChannel(const NoteEventBuffer& input, std::uint32_t channel, NoteEventBuffer& output) noexcept;
    void queue(const engine::NoteEvent& event, NoteEventBuffer& output) noexcept;
    void flush(NoteEventBuffer& output) noexcept;
    void setExpression(const engine::NoteEvent& event, std::uint32_t channel) noexcept;
    /// Advances channel's ramps by frames and sends, at time, each expression whose value changed.
    void sendExpressions(std::uint32_t channel, std::int32_t frames, std::int32_t time,
                         NoteEventBuffer& output) noexcept;
    void append(NoteEventBuffer& output, std::int32_t time, std::uint32_t channel, std::uint32_t message) noexcept;

    ChannelState mChannels[CHANNELS];
    engine::NoteEvent mPending[PENDING_CAPACITY];
    std::uint32_t mPendingCount = 0;
    std::int32_t mBendRange = DEFAULT_BEND_RANGE;
    bool mConfigured = false;
    std::uint32_t mDropped = 0;
};

} // namespace kst::core
