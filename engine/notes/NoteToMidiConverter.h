// engine/notes/NoteToMidiConverter.h — turns note streams into time-stamped MIDI messages for one output slot of
// the MIDI provider: note ons and offs with 7-bit velocities, a sounding key's note on preceded by its note off,
// per-note pressure as polyphonic aftertouch, wrapped MIDI messages on the stream's channel and short
// system-exclusive messages. Every message goes to the provider's sender queue stamped one device callback after
// the block it belongs to. Short messages gather in the converter and go as batches, in order, when it is flushed
// (its owner does so once per block), when the batch is full and before a system-exclusive message.
//
// The held keys and the pressure ramps persist across blocks and streams. The converter is large (a pressure ramp
// per channel and key) and is made once with its owner. Audio thread only; never allocates from the heap (the
// commands and system-exclusive copies come from the fixed-block pools).
#pragma once

#include "engine/processors/ParameterRamp.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/midi/MidiSenderCommand.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

using NoteEventBuffer = engine::EventBuffer<engine::NoteEvent>;

class NoteToMidiConverter {
public:
    static constexpr std::uint32_t CHANNELS = 16;
    static constexpr std::uint32_t KEYS = 128;
    /// Note ons and offs of one frame that wait for the frame's other messages.
    static constexpr std::uint32_t PENDING_CAPACITY = 256;
    /// Streams of up to this many events, notes and pressure only, are converted in one pass over their events.
    static constexpr std::uint32_t STAGED_EVENTS = 128;

    /// Host times of the block's frames, one device callback later.
    struct Timing {
        /// The timing of the context's block; false (timing untouched) for a sample rate below 1.
        static bool of(const engine::Context& context, Timing& timing) noexcept;
        /// The callback's host time plus (frame + callback frames + block offset) · 10^9 / rate, in integer ns
        /// (the quotient truncated toward zero).
        std::int64_t hostTimeOf(std::int32_t frame) const noexcept
        {
            const std::int64_t frames = frame + framesBefore;
            if (static_cast<std::uint64_t>(frames) > multipliedFrames) {
                return callbackTime + frames * 1'000'000'000 / rate;
            }
            // A division per note costs more than the rest of its message; for nanoseconds below 2^63 the
            // product by the rounded-up reciprocal, shifted, is the quotient itself.
            const std::uint64_t scaled = static_cast<std::uint64_t>(frames) * 1'000'000'000u;
            const auto high = static_cast<std::uint64_t>((static_cast<unsigned __int128>(scaled) * multiplier) >> 64);
            return callbackTime + static_cast<std::int64_t>(high >> shift);
        }

        std::int64_t callbackTime = 0;
        /// The callback's frames and the block's offset in it.
        std::int64_t framesBefore = 0;
        /// Whole frames per second, at least 1.
        std::int64_t rate = 1;
        /// ceil(2^(63 + shift + 1) / rate), below 2^64, and the shift after the product's high word; frame
        /// counts up to multipliedFrames take them, the others (and every one at rate 1, which has no such
        /// multiplier) the division.
        std::uint64_t multiplier = 0;
        std::uint32_t shift = 0;
        std::uint64_t multipliedFrames = 0;
    };

    /// slot: the output slot the messages go to; a value outside 0..511 converts (held keys, ramps) but sends
    /// nothing.
    explicit NoteToMidiConverter(std::int32_t slot) noexcept : mSlot(slot) {}
    NoteToMidiConverter(const NoteToMidiConverter&) = delete;
    NoteToMidiConverter& operator=(const NoteToMidiConverter&) = delete;
    ~NoteToMidiConverter();

    /// For every held key of channel, moves its pressure ramp on by frames and sends the pressure byte at the
    /// block's first frame when it differs from the one last sent. channel below 16.
    void sendPressure(std::uint32_t channel, std::int32_t frames, const Timing& timing) noexcept;
    /// Sends the events of notes that are on channel (with forcedChannel −1, those whose own channel & 15 is
    /// channel; else all of them), in order, on channel. Wrapped and system-exclusive messages go as they are
    /// met, the note ons and offs of a frame after them. channel below 16.
    void convert(const NoteEventBuffer& notes, std::int32_t forcedChannel, std::uint32_t channel,
                 const Timing& timing) noexcept;
    /// convert for every channel that has events, lowest first: on forcedChannel alone when it is 0..15, else
    /// on each event's own channel & 15.
    void convertAll(const NoteEventBuffer& notes, std::int32_t forcedChannel, const Timing& timing) noexcept;

    /// Note offs, at the block's first frame, for every held key of channel, which then holds none. channel
    /// below 16; velocity 0 to 1.
    void releaseChannel(std::uint32_t channel, float velocity, const Timing& timing) noexcept;
    /// releaseChannel for every channel.
    void releaseAll(float velocity, const Timing& timing) noexcept;
    /// Hands the short messages gathered so far to the provider's sender queue.
    void flush() noexcept;

    /// Bits 0 to 15: the channels that hold a key.
    std::uint32_t getHeldChannels() const noexcept { return mHeldChannels; }

    bool isHeld(std::uint32_t channel, std::uint32_t key) const noexcept
    {
        return (mHeld[channel][key >> 6] >> (key & 63) & 1u) != 0;
    }
    /// System-exclusive events whose length the record cannot hold, dropped since the converter was made.
    std::uint64_t getDroppedSysexCount() const noexcept { return mDroppedSysex; }

    /// The 7-bit pressure byte of a ramp value; below 0 gives 0.
    static std::uint32_t pressureByte(float value) noexcept;

private:
    struct ChannelState {
        engine::ParameterRamp pressure[KEYS];
        std::int32_t lastPressure[KEYS] = {};
    };
    /// The messages a channel's notes make in a one-pass conversion: two at most a note.
    static constexpr std::uint32_t STAGED_MESSAGES = 2 * STAGED_EVENTS;

    void setPressure(ChannelState& state, const engine::NoteEvent& event) noexcept;
    /// convertAll in one pass over the events, each channel's messages staged and then sent channel by channel,
    /// lowest first: false, with nothing changed or sent, for a stream with a wrapped or system-exclusive event.
    /// count up to STAGED_EVENTS. OWN_CHANNELS: each event on its own channel & 15; else all on forcedChannel.
    template <bool OWN_CHANNELS>
    bool convertStaged(const engine::NoteEvent* events, std::uint32_t count, std::uint32_t forcedChannel,
                       const Timing& timing) noexcept;
    /// Appends count staged messages from first on to the batch, handing each batch on as it fills.
    void postStaged(std::uint32_t first, std::uint32_t count) noexcept;
    /// convert for a channel whose events are note ons and offs and pressure only: with nothing to send ahead of
    /// a frame's notes, each goes as it is met.
    /// OWN_CHANNELS: only the events whose own channel & 15 is channel; else all of them.
    template <bool SEND, bool OWN_CHANNELS>
    void convertNotes(const engine::NoteEvent* events, std::uint32_t count, std::uint32_t channel,
                      const Timing& timing) noexcept;
    /// Where short messages gather: a claimed pool batch, else the converter's own.
    engine::MidiShortMessageBatch& batch() noexcept { return mClaimed != nullptr ? *mClaimed : mBatch; }
    inline void post(std::int32_t message, std::int64_t time) noexcept;
    void postSysex(const engine::NoteEvent& event, std::int64_t time) noexcept;
    inline void queueNote(const NoteEventBuffer& notes, std::uint32_t index, std::uint32_t channel,
                          const Timing& timing) noexcept;
    inline void emitPending(std::uint32_t channel, const Timing& timing) noexcept;
    inline void emit(const engine::NoteEvent& event, std::uint32_t channel, std::int64_t time) noexcept;
    /// Brings channel's bit of the held channels in line with its held keys.
    inline void updateHeldChannel(std::uint32_t channel) noexcept;

    const std::int32_t mSlot;
    /// Per channel, keys 0-63 and 64-127, a bit each: the walks over held keys skip the others. Side by side, so
    /// that a one-pass conversion works on a copy and keeps it only when the whole stream is through.
    std::uint64_t mHeld[CHANNELS][2] = {};
    /// A bit for each channel of mHeld that holds a key, kept as they change.
    std::uint32_t mHeldChannels = 0;
    ChannelState mChannels[CHANNELS];
    /// A one-pass conversion's messages and their host times, STAGED_MESSAGES a channel, held back until the
    /// pass is through; written before they are read.
    std::int32_t mStagedMessages[CHANNELS * STAGED_MESSAGES];
    std::int64_t mStagedTimes[CHANNELS * STAGED_MESSAGES];
    /// Events of the stream being converted.
    const engine::NoteEvent* mPending[PENDING_CAPACITY] = {};
    std::uint32_t mPendingCount = 0;
    /// The short messages not yet handed to the sender queue: in a batch claimed from the provider's pool, which
    /// then goes without a copy, when one was free as the batch began with staged messages; else in mBatch.
    engine::MidiShortMessageBatch* mClaimed = nullptr;
    engine::MidiShortMessageBatch mBatch = {};
    std::int32_t mBatchCount = 0;
    std::uint64_t mDroppedSysex = 0;
};

} // namespace kst::core
