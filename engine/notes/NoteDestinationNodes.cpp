/*
 * Merges the notes of a destination's sources into one stream per block, and ends the notes of a
 * source that has gone. The list hooks keep a table of which source last sounded each key; a
 * removal turns that source's entries into pending releases, which processf cuts down to the keys
 * still held. The device node reuses this merge and adds a mask of changed channels, marked from
 * the same hooks. The direct MIDI node runs sendNotes instead, handing each source's buffer to a
 * converter that tracks held keys itself. The hooks must follow each list change, or the stored
 * indices name the wrong sources.
 */
#include "engine/notes/NoteDestinationNodes.h"

#include "engine/notes/NoteSourceNodes.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Processable.h"
#include "engine/midi/MidiProvider.h"

#include <algorithm>
#include <bit>

namespace kst::core {

namespace {

using engine::NoteEvent;

std::unique_ptr<engine::EventBufferBase> makeNoteBuffer(std::uint16_t capacity)
{
    return std::make_unique<NoteEventBuffer>(capacity);
}

} // namespace

// The outport owns the buffer and mNotes refers into it, so mOutport has to stay declared before
// mNotes.
NoteDestinationNode::NoteDestinationNode(EngineObjectInterface* object)
    : DestinationIoBusNode(object), mOutport(makeNoteBuffer(OUTPUT_CAPACITY)),
      mNotes(*mOutport.getEvents<NoteEvent>())
{
    // The table has no initialiser in the class, and an entry of zero would name source 0.
    std::fill(&mSoundedBy[0][0], &mSoundedBy[0][0] + sizeof mSoundedBy / sizeof mSoundedBy[0][0], NO_SOURCE);
}

engine::Outport* NoteDestinationNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : nullptr;
}

engine::ProcessableAndProcessFunc NoteDestinationNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteDestinationNode::processf);
}

// Only the latest source to sound a key answers for it: if source 0 and then source 1 played key
// 60, removing source 0 releases nothing there.
void NoteDestinationNode::onSourceRemoved(std::size_t index)
{
    mReleasePending = true;
    const auto removed = static_cast<std::int32_t>(index);
    for (std::uint32_t channel = 0; channel < engine::ActiveNoteSet::CHANNELS; ++channel) {
        for (std::uint32_t key = 0; key < engine::ActiveNoteSet::KEYS; ++key) {
            std::int32_t& source = mSoundedBy[channel][key];
            if (source == removed) {
                // The entry may be out of date, as a note off leaves the table alone; processf
                // drops the keys that are no longer held.
                mReleased.add(channel, key);
                source = NO_SOURCE;
            } else if (source > removed) {
                // Later sources move down a place: with source 1 removed, entries of 2 become 1.
                // NO_SOURCE is −1, below any index, so it stays as it is.
                --source;
            }
        }
    }
}

void NoteDestinationNode::onSourceInserted(std::size_t index)
{
    const auto inserted = static_cast<std::int32_t>(index);
    for (auto& channel : mSoundedBy) {
        for (std::int32_t& source : channel) {
            // With a source inserted at 1, entries 1 and 2 become 2 and 3, while 0 and NO_SOURCE
            // stay.
            source += source >= inserted ? 1 : 0;
        }
    }
}

// Reads and resets in one step, so that a removal is acted on once. processf resets the flag
// itself; sendNotes relies on this call.
bool NoteDestinationNode::takeReleasePending() noexcept
{
    const bool pending = mReleasePending;
    mReleasePending = false;
    return pending;
}

const NoteEventBuffer* NoteDestinationNode::sourceNotes(std::size_t index) const noexcept
{
    SourceIoBusNode* source = getSource(index);
    NoteSourceNode* notes = source != nullptr ? source->asNoteSource() : nullptr;
    const engine::EventOutport* outport = notes != nullptr ? notes->getNoteOutport() : nullptr;
    const auto* buffer = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer())
                                            : nullptr;
    // The buffer arrives as its untyped base, so the element size has to match before the cast
    // below.
    if (buffer == nullptr || buffer->getElementSize() != sizeof(NoteEvent)) {
        return nullptr;
    }
    return static_cast<const NoteEventBuffer*>(buffer);
}

SelectableNoteSourceNode* NoteDestinationNode::selectableSource(std::size_t index) const noexcept
{
    SourceIoBusNode* source = getSource(index);
    NoteSourceNode* notes = source != nullptr ? source->asNoteSource() : nullptr;
    return notes != nullptr ? notes->asSelectableNoteSource() : nullptr;
}

void NoteDestinationNode::processf(const engine::Context*)
{
    mNotes.clear();
    const std::size_t count = getSourceCount();
    bool released = false;
    // The notes of sources that went end before anything the sources that stay play in the block, channel by
    // channel in key order. A word at a time: the sets are nearly always empty, and every block asks.
    for (std::uint32_t channel = 0; channel < engine::ActiveNoteSet::CHANNELS; ++channel) {
        for (std::uint32_t word = 0; word < engine::ActiveNoteSet::KEYS / 64; ++word) {
            // A key that its source had already ended is in mReleased but not in mHeld, and gets
            // no second note off.
            std::uint64_t ending = mReleased.bits[channel][word] & mHeld.bits[channel][word];
            mHeld.bits[channel][word] &= ~ending;
            // Each turn takes the lowest set bit and then clears it: bit 4 of word 1 is key 64 + 4
            // = 68.
            for (; ending != 0; ending &= ending - 1) {
                const auto key = static_cast<std::int32_t>(word * 64) + std::countr_zero(ending);
                mNotes.add(NoteEvent(0, NoteEvent::NOTE_OFF, static_cast<std::int32_t>(channel), key,
                                     RELEASE_VELOCITY));
                released = true;
            }
        }
    }
    // Keys that were not held are forgotten too; left in the set, they would cut off a later note
    // on the same key from another source.
    mReleased.clear();
    mReleasePending = false;
    for (std::size_t index = 0; index < count; ++index) {
        if (const NoteEventBuffer* notes = sourceNotes(index)) {
            for (std::uint32_t event = 0; event < notes->getCount(); ++event) {
                const NoteEvent& note = (*notes)[event];
                mNotes.add(note);
                // The mask keeps the table index within 0..15 whatever channel the event carries.
                // A negative key becomes a large unsigned number, so the single comparison below
                // rejects it as well.
                const auto channel = static_cast<std::uint32_t>(note.channel) & 15;
                const auto key = static_cast<std::uint32_t>(note.key);
                if (key < engine::ActiveNoteSet::KEYS && note.eventType == NoteEvent::NOTE_ON) {
                    mSoundedBy[channel][key] = static_cast<std::int32_t>(index);
                }
            }
        }
    }
    // Follows the merged stream rather than the sources, so a note that the full buffer dropped is
    // not taken as held.
    for (std::uint32_t index = 0; index < mNotes.getCount(); ++index) {
        const NoteEvent& event = mNotes[index];
        const auto channel = static_cast<std::uint32_t>(event.channel) & 15;
        const auto key = static_cast<std::uint32_t>(event.key);
        if (key >= engine::ActiveNoteSet::KEYS) {
            continue;
        }
        if (event.eventType == NoteEvent::NOTE_ON) {
            mHeld.add(channel, key);
        } else if (event.eventType == NoteEvent::NOTE_OFF) {
            mHeld.remove(channel, key);
        }
    }
    // A single source with no releases ahead of it keeps its own order and needs no sort. As the
    // sort is stable, releases at time 0 stay ahead of source notes at time 0.
    if (count >= 2 || released) {
        sortNotesByTime(mNotes);
    }
}

// Sources already listed at construction are attached here without marking their channels; the
// insertion hook does both for those that come later.
EngineDeviceMidiNoteDestinationNode::EngineDeviceMidiNoteDestinationNode(EngineObjectInterface* object)
    : NoteDestinationNode(object)
{
    for (std::size_t index = 0; index < getSourceCount(); ++index) {
        if (SelectableNoteSourceNode* source = selectableSource(index)) {
            source->attach(this);
        }
    }
}

EngineDeviceMidiNoteDestinationNode::~EngineDeviceMidiNoteDestinationNode()
{
    detachAll();
}

// A plain read and reset without atomics, so it has to run on the same thread as markChannel.
std::uint64_t EngineDeviceMidiNoteDestinationNode::takeChangedChannels() noexcept
{
    const std::uint64_t changed = mChangedChannels;
    mChangedChannels = 0;
    return changed;
}

void EngineDeviceMidiNoteDestinationNode::markChannel(std::int32_t channel) noexcept
{
    // Shifting by a negative count is undefined, so −1 has to be caught here. Channel 3 sets bit
    // 3, the value 8.
    if (channel >= 0 && channel < 16) {
        mChangedChannels |= std::uint64_t{1} << channel;
    }
}

const NoteEventBuffer* EngineDeviceMidiNoteDestinationNode::boundSourceNotes(std::int32_t channel) const noexcept
{
    if (channel < 0 || channel >= 16) {
        return nullptr;
    }
    for (std::size_t index = 0; index < getSourceCount(); ++index) {
        const SelectableNoteSourceNode* source = selectableSource(index);
        if (source != nullptr && source->getMidiChannel() == channel) {
            // A bound source without a buffer is passed over, and the search goes on to the next
            // source on that channel.
            if (const NoteEventBuffer* notes = sourceNotes(index)) {
                return notes;
            }
        }
    }
    return nullptr;
}

void EngineDeviceMidiNoteDestinationNode::prepareForDelete()
{
    // Removing each source detaches it; the emptied list keeps the destructor off sources that may go first.
    clearSources();
    NoteDestinationNode::prepareForDelete();
}

void EngineDeviceMidiNoteDestinationNode::onSourceInserted(std::size_t index)
{
    NoteDestinationNode::onSourceInserted(index);
    if (SelectableNoteSourceNode* source = selectableSource(index)) {
        markChannel(source->getMidiChannel());
        source->attach(this);
    }
}

void EngineDeviceMidiNoteDestinationNode::onSourceRemoved(std::size_t index)
{
    NoteDestinationNode::onSourceRemoved(index);
    // The source is looked up by index in the list, so it has to be still listed while this hook
    // runs.
    if (SelectableNoteSourceNode* source = selectableSource(index)) {
        markChannel(source->getMidiChannel());
        source->detach(this);
    }
}

void EngineDeviceMidiNoteDestinationNode::detachAll() noexcept
{
    for (std::size_t index = 0; index < getSourceCount(); ++index) {
        if (SelectableNoteSourceNode* source = selectableSource(index)) {
            source->detach(this);
        }
    }
}

DirectMidiNoteDestinationNode::DirectMidiNoteDestinationNode(EngineObjectInterface* object, std::int32_t deviceIndex,
                                                             const base::core::String& deviceName)
    : NoteDestinationNode(object), mSlot(engine::MidiSlotHold::Direction::OUTPUT, deviceIndex, deviceName),
      mConverter(std::make_unique<NoteToMidiConverter>(deviceIndex))
{
}

// As sendNotes runs in place of processf, the merged stream and held set of the base are not
// filled; the held keys are the converter's.
engine::ProcessableAndProcessFunc DirectMidiNoteDestinationNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DirectMidiNoteDestinationNode::sendNotes);
}

void DirectMidiNoteDestinationNode::sendNotes(const engine::Context* context)
{
    // This test comes before the release flag is taken, so a release pending while the slot is
    // closed waits for a later block.
    if (!mSlot.isOpened() || !NoteToMidiConverter::Timing::of(*context, mTiming)) {
        return;
    }
    const NoteToMidiConverter::Timing& timing = mTiming;
    const std::size_t count = getSourceCount();
    if (count == 0) {
        // The output is an outside synthesizer: the notes it holds end only with note offs.
        if (takeReleasePending()) {
            mConverter->releaseAll(RELEASE_VELOCITY, timing);
            mConverter->flush();
        }
        return;
    }
    // A channel no source plays on any longer (a source forced onto another channel, or gone) keeps no notes;
    // a channel a source still plays on keeps them, as they may be that source's.
    std::uint32_t fed = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const std::int32_t forced = forcedChannel(index);
        // Sources forced on channels 2 and 5 give 0x24; with channels 1, 2 and 5 held (0x26),
        // stranded is 0x02 and channel 1 is released. One unforced source may play on any of the
        // 16 channels, so then nothing is stranded.
        fed |= forced >= 0 ? 1u << forced : 0xFFFFu;
    }
    const std::uint32_t held = mConverter->getHeldChannels();
    const std::uint32_t stranded = held & ~fed;
    for (std::uint32_t channels = stranded; channels != 0; channels &= channels - 1) {
        mConverter->releaseChannel(static_cast<std::uint32_t>(std::countr_zero(channels)), RELEASE_VELOCITY, timing);
    }
    // The ramps move once per block, whatever the number of sources; a released channel holds no key.
    const auto frames = static_cast<std::int32_t>(context->blockFrames);
    // The held set was read before this block's notes are converted, so a channel first sounded in
    // this block gets no pressure until the next one.
    for (std::uint32_t channels = held & ~stranded; channels != 0; channels &= channels - 1) {
        mConverter->sendPressure(static_cast<std::uint32_t>(std::countr_zero(channels)), frames, timing);
    }
    for (std::size_t index = 0; index < count; ++index) {
        sendSource(index, timing);
    }
    // The block's messages go to the sender queue together.
    mConverter->flush();
}

// ALL_CHANNELS has to be negative, as sendNotes recognises a forced channel by its being 0 or
// more.
std::int32_t DirectMidiNoteDestinationNode::forcedChannel(std::size_t index) const noexcept
{
    const SelectableNoteSourceNode* selectable = selectableSource(index);
    return selectable != nullptr ? selectable->getMidiChannel() : SelectableNoteSourceNode::ALL_CHANNELS;
}

void DirectMidiNoteDestinationNode::sendSource(std::size_t index, const NoteToMidiConverter::Timing& timing) noexcept
{
    const std::int32_t forced = forcedChannel(index);
    const NoteEventBuffer* notes = sourceNotes(index);
    if (notes == nullptr) {
        return;
    }
    mConverter->convertAll(*notes, forced, timing);
}

} // namespace kst::core
