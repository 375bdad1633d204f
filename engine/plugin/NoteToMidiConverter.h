// engine/plugin/NoteToMidiConverter.h — turns the note events that reach a plug-in device in one chunk into the
// MIDI records of its audio context's note input queue, in one of three modes: MPE (every sounding note on a
// member channel of a lower zone, with its pitch, timbre and pressure as that channel's bend, controller 74 and
// channel pressure), note expressions (every expression of a held key as a note-expression record) or plain
// (notes keep their channel; pressure as polyphonic key pressure). Note ons and offs of one sample offset wait in
// a ring until the offset's expressions have gone, so that a note's first bend precedes it. Records that do not
// fit into the queue are dropped.
//
// Held inline by the plug-in device's node (about 1.7 MB: every ramp is preallocated); the note-expression blocks
// (about 8 MB) are made on the document thread and handed over with the setting that first switches the mode on.
// Audio thread only once in the graph; it never allocates.
#pragma once

#include "engine/graph/NoteEvent.h"
#include "engine/processors/ParameterRamp.h"

#include <cstdint>
#include <memory>

namespace pluginhost {
class PluginAudioContext;
struct PluginMidiEvent;
} // namespace pluginhost

namespace kst::core {
class EngineDeviceMidiNoteDestinationNode;
}

namespace engine {

struct Context;
template <typename T>
class EventBuffer;

class NoteToMidiConverter {
public:
    using NoteEventBuffer = EventBuffer<NoteEvent>;

    static constexpr std::uint32_t CHANNELS = 16;
    static constexpr std::uint32_t KEYS = 128;
    static constexpr std::uint32_t RING_SIZE = 256;
    static constexpr std::int32_t DEFAULT_PITCH_BEND_RANGE = 48;
    /// The expression slots of a key in note-expression mode: tuning, gain, pan, timbre, pressure.
    static constexpr std::uint32_t EXPRESSION_SLOTS = 5;
    /// The note-expression type that slot s sends.
    static constexpr std::uint8_t EXPRESSION_TYPES[EXPRESSION_SLOTS] = {2, 0, 1, 3, 4};
    /// The velocity byte of the note offs that end a channel's held keys when its feeders change.
    static constexpr std::uint32_t RELEASE_VELOCITY = 64;

    /// A ramp with the last value sent for it: an integer in MIDI modes (−1 for none), the value itself in
    /// note-expression mode.
    struct Expression {
        ParameterRamp ramp;
        float last = -1.0f;
    };
    struct NoteExpressionBlock {
        Expression keys[KEYS][EXPRESSION_SLOTS];
    };
    struct NoteExpressionBlocks {
        NoteExpressionBlock channels[CHANNELS];
    };
    /// The blocks of note-expression mode, every slot at rest. Document thread.
    static std::unique_ptr<NoteExpressionBlocks> makeNoteExpressionBlocks();

    NoteToMidiConverter() noexcept;
    NoteToMidiConverter(const NoteToMidiConverter&) = delete;
    NoteToMidiConverter& operator=(const NoteToMidiConverter&) = delete;
    ~NoteToMidiConverter();

    /// Where the records go; null drops them. The queue's pointers are read at each record, as the context
    /// points them into the block of the audio thread it is bound to.
    void setTargetContext(pluginhost::PluginAudioContext* context) noexcept { mTarget = context; }
    /// The chunk's context, the time source, for the duration of a conversion; null gives beat 0 and no frames.
    void setBlockContext(const Context* context) noexcept { mBlockContext = context; }
    /// The device's own notes of the chunk; null for none.
    void setNoteSource(const NoteEventBuffer* notes) noexcept { mNoteSource = notes; }
    /// The device's MIDI destination (release mask, bound sources); null for none.
    void setNoteDestination(kst::core::EngineDeviceMidiNoteDestinationNode* destination) noexcept
    {
        mNoteDestination = destination;
    }

    /// Each of these sends the MPE configuration again with the next chunk in MPE mode.
    void setMpeMode(bool enabled) noexcept;
    /// In semitones; a range below 1 counts as 1, as the bend is divided by it.
    void setPitchBendRange(std::int32_t semitones) noexcept;
    void invalidateMpeConfiguration() noexcept { mMpeConfigurationSent = false; }
    /// Switches note-expression mode. The first blocks handed over are kept for good; blocks not needed are
    /// given back, for the document thread to free. Switching the mode on with no blocks kept or given is an
    /// assertion and leaves it off.
    [[nodiscard]] std::unique_ptr<NoteExpressionBlocks>
    setNoteExpressionsEnabled(bool enabled, std::unique_ptr<NoteExpressionBlocks> blocks) noexcept;

    bool isMpeMode() const noexcept { return mMpeMode; }
    bool isNoteExpressionMode() const noexcept { return mNoteExpressionMode; }
    std::int32_t getPitchBendRange() const noexcept { return mPitchBendRange; }
    bool isMpeConfigurationSent() const noexcept { return mMpeConfigurationSent; }
    /// The member channel (1..15) owned by key started on source channel; 0 for none.
    std::uint32_t memberChannelOf(std::int32_t key, std::int32_t source) const noexcept;
    bool isHeld(std::uint32_t channel, std::uint32_t key) const noexcept
    {
        return (mChannels[channel & 15].held[(key >> 6) & 1] >> (key & 63) & 1u) != 0;
    }

    /// One chunk in the node's order: the MPE configuration when due, the mode's update of channels 0 to 15,
    /// then convertChannel for channels 0 to 15. The node clears the destination's release mask afterwards.
    void convert() noexcept;
    /// The 12 records of the zone and bend range once after each reset of the flag; outside MPE mode the flag
    /// is set without records.
    void sendMpeConfigurationIfDue() noexcept;
    /// The owned channel's ramps advanced by the chunk, and bend, controller 74 and pressure where they changed.
    void updateMpeChannel(std::uint32_t channel) noexcept;
    /// Every held key's five ramps advanced by the chunk, and each changed value as a note-expression record.
    void updateNoteExpressions(std::uint32_t channel) noexcept;
    /// Every held key's pressure ramp advanced by the chunk, and polyphonic key pressure where it changed.
    void updatePolyPressure(std::uint32_t channel) noexcept;
    /// The release mask's note offs, then the channel's events: those of the destination's source bound to it,
    /// else the device's own events of the channel.
    void convertChannel(std::uint32_t channel) noexcept;

private:
    enum ChannelExpression : std::uint32_t { PITCH = 0, PAN = 1, TIMBRE = 2, PRESSURE = 3, CHANNEL_EXPRESSIONS = 4 };

    struct ChannelState {
        /// The note that owns the channel as an MPE member channel: its key and source channel, −1 while free.
        std::int32_t key = -1;
        std::int32_t source = -1;
        std::uint64_t held[2] = {};
        Expression channelExpressions[CHANNEL_EXPRESSIONS];
        Expression keyPressure[KEYS];

        bool isOwned() const noexcept { return key >= 0; }
        /// Free, its channel ramps at 0 with nothing sent.
        void release() noexcept;
    };

    std::int32_t chunkFrames() const noexcept;
    double beatTimeAt(std::int32_t offset) const noexcept;
    /// Appends a record to the target's queue while it has room.
    pluginhost::PluginMidiEvent* append(std::int16_t kind, std::int32_t offset) noexcept;
    void sendMessage(std::int32_t offset, std::uint32_t status, std::uint32_t data1, std::uint32_t data2) noexcept;
    /// Advances the owned channel's ramps by frames and sends, at offset, what changed.
    void sendChannelExpressions(std::uint32_t channel, std::int32_t frames, std::int32_t offset) noexcept;
    void releaseHeldKeys(std::uint32_t channel) noexcept;
    /// convertChannel, with the device's own events of the channel read from own (null: it has none).
    void convertChannel(std::uint32_t channel, const NoteEventBuffer* own) noexcept;
    void convertEvent(const NoteEvent& event, std::uint32_t channel) noexcept;
    void applyExpression(const NoteEvent& event, std::uint32_t channel) noexcept;
    void queue(const NoteEvent& event) noexcept;
    void emitQueued() noexcept;
    /// emitMpeNote in MPE mode, emitNote otherwise: the note on or off at its own offset.
    void emitNote(const NoteEvent& event) noexcept;
    void resetNoteExpressions(std::uint32_t channel, std::uint32_t key) noexcept;

    NoteEvent mRing[RING_SIZE];
    std::uint32_t mReadIndex = 0;
    std::uint32_t mWriteIndex = 0;
    bool mMpeConfigurationSent = false;
    std::int32_t mPitchBendRange = DEFAULT_PITCH_BEND_RANGE;
    ChannelState mChannels[CHANNELS];
    std::unique_ptr<NoteExpressionBlocks> mNoteExpressionBlocks;
    pluginhost::PluginAudioContext* mTarget = nullptr;
    const Context* mBlockContext = nullptr;
    const NoteEventBuffer* mNoteSource = nullptr;
    kst::core::EngineDeviceMidiNoteDestinationNode* mNoteDestination = nullptr;
    bool mMpeMode = false;
    bool mNoteExpressionMode = false;
};

} // namespace engine
