// engine/notes/NoteDestinationNodes.h — the nodes of the note destinations: a destination merges the notes of
// its sources, in list order, into one stream and releases the notes a source sounded when that source goes; an engine
// device's MIDI destination also tells the device which MIDI channels changed their feeders; a direct MIDI
// destination plays the notes of its sources on one MIDI output slot, which it holds open while it exists.
//
// Document thread while built; audio thread once in the graph (the source list changes between blocks).
#pragma once

#include "engine/notes/NoteToMidiConverter.h"
#include "engine/routing/BusNodes.h"
#include "engine/routing/NoteStreams.h"

#include "engine/graph/ActiveNoteSet.h"
#include "engine/midi/MidiSlotHold.h"
#include "engine/graph/Outport.h"

#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {
struct Context;
}

namespace kst::core {

class NoteDestinationNode : public DestinationIoBusNode {
public:
    /// Events the merged stream holds; a block with more drops and counts the rest (EventBuffer), as the audio
    /// thread never grows it.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 1024;
    /// The velocity of the note offs that release held notes.
    static constexpr float RELEASE_VELOCITY = 0.5f;

    /// The object's sources as they are now, nothing held.
    explicit NoteDestinationNode(EngineObjectInterface* object);

    const NoteEventBuffer& getOutput() const noexcept { return mNotes; }
    /// Index 0: the merged stream; any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The notes sounding on the merged output.
    const engine::ActiveNoteSet& getHeldNotes() const noexcept { return mHeld; }
    /// Whether a source went since the last block.
    bool isReleasePending() const noexcept { return mReleasePending; }

    /// First note offs at time 0 for the held notes whose sources went; then the block's notes of the sources,
    /// in list order, stably sorted by time when more than one stream met. Audio thread.
    void processf(const engine::Context* context);

protected:
    /// The notes the source at index sounded are to be released, whatever sources stay or come.
    void onSourceRemoved(std::size_t index) override;
    /// The later sources move up one place.
    void onSourceInserted(std::size_t index) override;
    /// Whether a removal left notes to release, then false until the next removal.
    bool takeReleasePending() noexcept;

    /// The note buffer of the source at index, following forwarding outports; null for a source that is no
    /// note source or has no buffer.
    const NoteEventBuffer* sourceNotes(std::size_t index) const noexcept;
    /// The source at index as a selectable source; null for another kind.
    SelectableNoteSourceNode* selectableSource(std::size_t index) const noexcept;

private:
    engine::EventOutport mOutport;
    NoteEventBuffer& mNotes;
    engine::ActiveNoteSet mHeld;
    /// The notes to end at the next block's start: their sources went.
    engine::ActiveNoteSet mReleased;
    /// Per channel and key, the index of the source that last sounded the held note; NO_SOURCE for none.
    static constexpr std::int32_t NO_SOURCE = -1;
    std::int32_t mSoundedBy[engine::ActiveNoteSet::CHANNELS][engine::ActiveNoteSet::KEYS];
    bool mReleasePending = false;
};

/// The node of an "engine_device_midi_note_destination": a device's MIDI input. Its selectable sources are
/// attached to it, so that their channel changes reach its changed-channel mask.
class EngineDeviceMidiNoteDestinationNode final : public NoteDestinationNode {
public:
    /// Attaches the sources the object has now.
    explicit EngineDeviceMidiNoteDestinationNode(EngineObjectInterface* object);
    /// Detaches its sources. Document thread, once the audio thread let go of the node (or before the graph).
    ~EngineDeviceMidiNoteDestinationNode() override;

    /// Bits 0 to 15: the channels whose feeders changed since the device last took the mask.
    std::uint64_t getChangedChannels() const noexcept { return mChangedChannels; }
    /// The mask, emptied. Audio thread (the device).
    std::uint64_t takeChangedChannels() noexcept;
    /// Marks a channel 0..15; −1 and any other value mark none. Audio thread.
    void markChannel(std::int32_t channel) noexcept;
    /// The notes of the first source bound to channel (0..15) that has a buffer: they replace the device's own
    /// notes of that channel. Null for none. Audio thread.
    const NoteEventBuffer* boundSourceNotes(std::int32_t channel) const noexcept;

    /// Detaches its sources before the node leaves the graph. Audio thread.
    void prepareForDelete() override;

protected:
    void onSourceInserted(std::size_t index) override;
    void onSourceRemoved(std::size_t index) override;

private:
    void detachAll() noexcept;

    std::uint64_t mChangedChannels = 0;
};

/// The node of a "direct_midi_note_destination": plays the block's notes of its sources on its MIDI output slot,
/// the MIDI channel of each selectable source forced on that source's notes, stamped one device callback after
/// their block. The output slot's open count is shared with the front end and the other such nodes: the first
/// open makes the output and queues its opening, the last close queues its closing.
class DirectMidiNoteDestinationNode final : public NoteDestinationNode {
public:
    static constexpr std::int32_t NO_DEVICE = -1;

    /// deviceIndex: the output slot, "midi_device_index"; only 0..511 opens one. Document thread.
    DirectMidiNoteDestinationNode(EngineObjectInterface* object, std::int32_t deviceIndex = NO_DEVICE,
                                  const base::core::String& deviceName = base::core::String());

    bool isOpened() const noexcept { return mSlot.isOpened(); }
    const NoteToMidiConverter& getConverter() const noexcept { return *mConverter; }
    /// Always sendNotes: the document node calls it.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// Queues the MIDI messages of the block: note offs for the held keys of channels no source plays on any
    /// longer (of every channel once a removal left no source), then the polyphonic aftertouch of the held
    /// keys, then the notes of every source in source order, channel by channel. Nothing without an opened
    /// output. Audio thread.
    void sendNotes(const engine::Context* context);

private:
    /// The channel the source at index is forced on; ALL_CHANNELS for none.
    std::int32_t forcedChannel(std::size_t index) const noexcept;
    void sendSource(std::size_t index, const NoteToMidiConverter::Timing& timing) noexcept;

    const engine::MidiSlotHold mSlot;   // closes the slot when the node goes
    const std::unique_ptr<NoteToMidiConverter> mConverter;
    /// Kept from block to block: its reciprocal of the rate is worked out again only when the rate changes.
    NoteToMidiConverter::Timing mTiming;
};

} // namespace kst::core
