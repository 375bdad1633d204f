// engine/notes/NoteSourceNodes.h — the note sources that are no live input of the block: a selectable source,
// which yields what its owner (a device, a chain, a track) connects to it and tells destinations which MIDI
// channel it plays on, and a directly opened MIDI input, which only keeps its input slot open while it exists.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/routing/BusNodes.h"

#include "engine/midi/MidiSlotHold.h"

#include "base/core/String.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EngineDeviceMidiNoteDestinationNode;

/// The node of every class of the "selectable_note_source" family.
class SelectableNoteSourceNode final : public NoteSourceNode {
public:
    /// One int32: the MIDI channel, −1 for every channel.
    static constexpr std::uint32_t MIDI_CHANNEL_MESSAGE = 0;
    /// One int32: the recording delay in frames.
    static constexpr std::uint32_t RECORDING_DELAY_MESSAGE = 1;
    static constexpr std::int32_t ALL_CHANNELS = EVERY_CHANNEL;

    /// A channel outside −1..15 counts as ALL_CHANNELS: destinations index 16 channels with it.
    static constexpr std::int32_t channelOf(std::int32_t channel) noexcept
    {
        return channel >= 0 && channel < 16 ? channel : ALL_CHANNELS;
    }

    SelectableNoteSourceNode(EngineObjectInterface* object, std::int32_t midiChannel,
                             std::int32_t recordingDelay) noexcept
        : NoteSourceNode(object), mMidiChannel(channelOf(midiChannel)), mRecordingDelay(recordingDelay)
    {
    }

    /// Set by the owner that feeds the source; null for none. Not owned.
    void setNoteOutport(const engine::EventOutport* outport) noexcept override { mNoteOutport = outport; }
    /// The channel (channelOf), the old and the new one marked in every attached destination.
    void setMidiChannel(std::int32_t channel) noexcept override;

    std::int32_t getMidiChannel() const noexcept override { return mMidiChannel; }
    bool isLiveInput() const noexcept override { return false; }
    /// The recording delay, whatever the default.
    std::uint32_t getRecordingDelay(std::uint32_t defaultDelay) const override;
    SelectableNoteSourceNode* asSelectableNoteSource() noexcept override { return this; }

    /// The engine device destinations a source can feed at once and tell of its channel changes; one beyond is
    /// not told.
    static constexpr std::size_t MAX_ATTACHED = 8;

    /// The first engine device destination told of the source's channel changes; null for none. Not owned: a
    /// destination detaches before it goes.
    EngineDeviceMidiNoteDestinationNode* getAttachedDestination() const noexcept { return mAttached[0]; }
    bool isAttachedTo(const EngineDeviceMidiNoteDestinationNode* destination) const noexcept;
    /// Adds destination to those told, once; nothing when MAX_ATTACHED are told already.
    void attach(EngineDeviceMidiNoteDestinationNode* destination) noexcept;
    /// Takes destination out of those told.
    void detach(const EngineDeviceMidiNoteDestinationNode* destination) noexcept;

    /// MIDI_CHANNEL_MESSAGE (setMidiChannel) and RECORDING_DELAY_MESSAGE; other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    std::int32_t mMidiChannel;
    std::int32_t mRecordingDelay;
    // The attached destinations first, then nulls.
    EngineDeviceMidiNoteDestinationNode* mAttached[MAX_ATTACHED] = {};
};

/// The node of a "direct_midi_note_source": holds its MIDI input slot open from its making to its deletion. The
/// slot's open count is shared with the front end's opens and every other such node: the first open makes the
/// input (a dummy input when the dummy API knows a port of the name, else a CoreMIDI one) and queues its opening,
/// the last close queues its closing. It makes no notes itself.
class DirectMidiNoteSourceNode final : public NoteSourceNode {
public:
    /// deviceIndex: the input slot, "midi_device_index"; only 0..511 opens one. Document thread.
    DirectMidiNoteSourceNode(EngineObjectInterface* object, std::int32_t deviceIndex,
                             const base::core::String& deviceName);

    bool isLiveInput() const noexcept override { return true; }
    bool isOpened() const noexcept { return mSlot.isOpened(); }
    /// The input slot held open; negative for none.
    std::int32_t getInputSlot() const noexcept { return mSlot.getSlot(); }

private:
    const engine::MidiSlotHold mSlot;   // closes the slot when the node goes
};

} // namespace kst::core
