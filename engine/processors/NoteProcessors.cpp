/*
 * Gates streams of note events block by block and remembers what it let through, so that a release
 * can still be sent when the gate closes. The mute and the switch share one scheme: clear the
 * output, end held notes or finish waiting releases at time 0, then hand each input event to
 * HeldNoteSet, which decides what passes and updates its bits. The filter instead keeps a list of
 * records that pair an incoming key with the key it left with. The process functions dereference
 * the output buffer unchecked, so chooseProcessFunc or the constructor has to have secured it
 * first.
 */
#include "engine/processors/NoteProcessors.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

constexpr std::uint16_t MUTE_OUTPUT_CAPACITY = 32;
// The mask drops the channel nibble and the third byte, leaving status and controller number. For
// 0x7F40B3 it yields 0x40B0, a sustain message on channel 3. Bit 22 is the top bit of the 7-bit
// pedal value, so 64 and above means down: 0x7F is down, 0x3F is up.
constexpr std::int32_t SUSTAIN_CONTROLLER_MASK = 0x7FF0;
constexpr std::int32_t SUSTAIN_CONTROLLER = 0x40B0;
constexpr std::int32_t PEDAL_DOWN_BIT = 1 << 22;

// Has to come before any use of HeldNoteSet::bit, which adds the key unmasked: channel 0 with key
// 130 would land on bit 130, which belongs to channel 1, key 2, and a negative key would index far
// outside the set.
bool hasKey(const NoteEvent& event) noexcept
{
    return event.key >= 0 && event.key < 128;
}

NoteEvent generatedNoteOff(std::int32_t time, std::int32_t channel, std::int32_t key, float velocity) noexcept
{
    return {time, NoteEvent::NOTE_OFF, channel, key, velocity};
}

// The element size stands in for a type check before the static_cast. An absent port, an absent
// buffer and a size mismatch all give null, which the process functions treat as a block without
// notes.
const EventBuffer<NoteEvent>* noteEvents(const EventInport* events) noexcept
{
    const EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(NoteEvent)
               ? static_cast<const EventBuffer<NoteEvent>*>(buffer)
               : nullptr;
}

const EventBuffer<NoteEvent>* noteEvents(const Inport* inport) noexcept
{
    return noteEvents(dynamic_cast<const EventInport*>(inport));
}

EventBuffer<NoteEvent>* noteEvents(Outport* outport) noexcept
{
    auto* events = dynamic_cast<EventOutport*>(outport);
    EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(NoteEvent)
               ? static_cast<EventBuffer<NoteEvent>*>(buffer)
               : nullptr;
}

/// The value at the end of the block of a BoolEvent stream; fallback while it has none.
bool lastValue(const DiscreteParameterInport& inport, bool fallback) noexcept
{
    const EventBufferBase* buffer = inport.getBuffer();
    if (buffer == nullptr || buffer->getCount() == 0 || buffer->getElementSize() != sizeof(BoolEvent)) {
        return fallback;
    }
    return static_cast<const EventBuffer<BoolEvent>*>(buffer)->operator[](buffer->getCount() - 1u).value != 0;
}

/// Whether a BoolEvent stream selects, anywhere in the block, another input than selected.
bool selectionChanges(const DiscreteParameterInport* selector, std::uint32_t selected) noexcept
{
    const EventBufferBase* buffer = selector != nullptr ? selector->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getElementSize() != sizeof(BoolEvent)) {
        return false;
    }
    const auto& events = *static_cast<const EventBuffer<BoolEvent>*>(buffer);
    // Every event counts, not just the last: with input 1 selected, the values 1, 0, 1 report a
    // change although the block ends where it began.
    for (std::uint32_t i = 0; i < events.getCount(); ++i) {
        if ((events[i].value != 0 ? 1u : 0u) != selected) {
            return true;
        }
    }
    return false;
}

} // namespace

// HeldNoteSet

void HeldNoteSet::pass(const NoteEvent& event, EventBuffer<NoteEvent>& out, bool trackPedal)
{
    switch (event.eventType) {
    case NoteEvent::NOTE_ON:
        if (!hasKey(event)) {
            return;
        }
        // A note still waiting for its release ends here, before it sounds again, not after.
        if (mHeld[bit(event.channel, event.key)] || mReleasing[bit(event.channel, event.key)]) {
            out.add(generatedNoteOff(event.time, event.channel & 15, event.key, event.value));
            // Without this a later flush would send the waiting note-off and cut the note that
            // starts now.
            mReleasing[bit(event.channel, event.key)] = false;
        }
        // A key struck again is already counted, so the count rises only when the bit goes from
        // clear to set. It has to match the bits, since releaseAll trusts it instead of scanning.
        if (!mHeld[bit(event.channel, event.key)]) {
            mHeld[bit(event.channel, event.key)] = true;
            ++mHeldCount;
        }
        out.add(event);
        return;
    case NoteEvent::NOTE_OFF:
        // A note-off for a key that still waits for its release passes too and takes the place of
        // the generated one. One that matches neither set is dropped.
        if (hasKey(event) && (mHeld[bit(event.channel, event.key)] || mReleasing[bit(event.channel, event.key)])) {
            if (mHeld[bit(event.channel, event.key)]) {
                mHeld[bit(event.channel, event.key)] = false;
                --mHeldCount;
            }
            mReleasing[bit(event.channel, event.key)] = false;
            out.add(event);
        }
        return;
    case NoteEvent::WRAPPED_MIDI_EVENT:
        if (trackPedal && (event.midiMessage & SUSTAIN_CONTROLLER_MASK) == SUSTAIN_CONTROLLER) {
            mSustainDown[static_cast<std::size_t>(event.midiMessage & 15)] = (event.midiMessage & PEDAL_DOWN_BIT) != 0;
            // The message itself now states where the pedal is, so a pedal-up still waiting from
            // an earlier release is obsolete and would wrongly lift a pedal just pressed.
            mSustainReleasing[static_cast<std::size_t>(event.midiMessage & 15)] = false;
        }
        out.add(event);
        return;
    case NoteEvent::NOTE_CHOKE: out.add(event); return;
    default:
        // Only held notes count here: a note waiting for its release gets no more expressions.
        if (hasKey(event) && mHeld[bit(event.channel, event.key)]) {
            out.add(event);
        }
        return;
    }
}

void HeldNoteSet::releaseAll(EventBuffer<NoteEvent>& out)
{
    // A muted or bypassed stream asks every block: while nothing is held there is nothing to scan.
    if (mHeldCount != 0 || mSustainDown.any()) {
        mHeldCount = 0;
        // Merged with OR, because notes from an earlier release may still be waiting for room.
        // This has to happen before the held bits are reset below.
        mReleasing |= mHeld;
        mSustainReleasing |= mSustainDown;
        mHeld.reset();
        mSustainDown.reset();
        mReleasePending = mReleasing.any() || mSustainReleasing.any();
    }
    flushReleases(out);
}

void HeldNoteSet::flushReleases(EventBuffer<NoteEvent>& out)
{
    if (!mReleasePending) {
        return;
    }
    // Checked before each add, and a bit is cleared only after its event went out, so an early
    // return keeps the rest pending. With 40 notes waiting and an empty output with room for 32,
    // this block ends 32 and the next call the other 8.
    const auto hasRoom = [&out] { return out.getCount() < out.getCapacity(); };
    for (std::int32_t channel = 0; channel < 16 && mReleasing.any(); ++channel) {
        for (std::int32_t key = 0; key < 128; ++key) {
            if (mReleasing[bit(channel, key)]) {
                if (!hasRoom()) {
                    return;
                }
                out.add(generatedNoteOff(0, channel, key, 1.0f));
                mReleasing[bit(channel, key)] = false;
            }
        }
    }
    // Pedals follow once all the notes are out.
    for (std::int32_t channel = 0; channel < 16; ++channel) {
        if (mSustainReleasing[static_cast<std::size_t>(channel)]) {
            if (!hasRoom()) {
                return;
            }
            // The third byte stays 0, which means pedal up: channel 3 gives 0x40B3.
            out.add(NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, SUSTAIN_CONTROLLER | channel));
            mSustainReleasing[static_cast<std::size_t>(channel)] = false;
        }
    }
    mReleasePending = false;
}

// NoteFilterProcessor

NoteFilterProcessor::NoteFilterProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
    // Reserved up front because pushNote treats the capacity as its limit and never reallocates on
    // the audio thread.
    mHeldNotes.reserve(MAX_HELD_NOTES);
}

ProcessableAndProcessFunc NoteFilterProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // process uses the output without a null check, so it must be a note stream here. The inport
    // only has to be an event port; dispatchInput copes with a missing buffer.
    if (noteEvents(getOutport(0)) == nullptr || dynamic_cast<EventInport*>(getInport(0)) == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &NoteFilterProcessor::process);
}

void NoteFilterProcessor::setKeyRange(std::int32_t low, std::int32_t high) noexcept
{
    mKeyLow = low;
    mKeyHigh = high;
}

void NoteFilterProcessor::setVelocityRange(std::int32_t low, std::int32_t high) noexcept
{
    mVelocityLow = low;
    mVelocityHigh = high;
}

void NoteFilterProcessor::emit(const NoteEvent& event)
{
    // Needs beginOutput to have run, as mOutput is null until then.
    mOutput->add(event);
}

bool NoteFilterProcessor::pushNote(std::int32_t channel, std::int32_t inputKey, std::int32_t outputKey)
{
    if (mHeldNotes.size() == mHeldNotes.capacity()) {
        return false;
    }
    // The channel is stored as given while lookups compare with the low 4 bits, so callers must
    // pass 0 to 15.
    mHeldNotes.push_back({channel, inputKey, outputKey, 0});
    return true;
}

const NoteFilterProcessor::HeldNote* NoteFilterProcessor::findHeld(std::int32_t channel,
                                                                   std::int32_t inputKey) const noexcept
{
    const auto held = std::find_if(mHeldNotes.begin(), mHeldNotes.end(), [&](const HeldNote& note) {
        return note.inputKey == inputKey && note.channel == (channel & 15);
    });
    return held != mHeldNotes.end() ? &*held : nullptr;
}

void NoteFilterProcessor::process(const Context*)
{
    beginOutput();
    dispatchInput();
}

void NoteFilterProcessor::beginOutput()
{
    mOutput = noteEvents(getOutport(0));
    mOutput->clear();
}

void NoteFilterProcessor::dispatchInput()
{
    const EventBuffer<NoteEvent>* input = noteEvents(getInport(0));
    if (input == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < input->getCount(); ++i) {
        processNoteEvent((*input)[i]);
    }
}

void NoteFilterProcessor::processNoteEvent(const NoteEvent& event)
{
    switch (event.eventType) {
    case NoteEvent::WRAPPED_MIDI_EVENT: emit(transformPassedEvent(event)); break;
    case NoteEvent::NOTE_ON: processNoteOn(event); break;
    case NoteEvent::NOTE_OFF: processNoteOff(event); break;
    default: processOtherEvent(event); break;
    }
}

void NoteFilterProcessor::processNoteOn(const NoteEvent& event)
{
    if (!hasKey(event)) {
        return;
    }
    const NoteEvent note = transformNoteOn(event);
    // The comparisons come before the integer cast, which is undefined for values out of range. A
    // value of 0.5 gives 63.5 and so 63, 1.2 gives 127, and negative values or NaN give 0.
    const float scaled = std::trunc(note.value * 127.0f);
    const std::int32_t velocity = scaled >= 127.0f ? 127 : scaled > 0.0f ? static_cast<std::int32_t>(scaled) : 0;
    // Tests the transformed note: key 120 transposed up by 12 becomes 132 and is dropped even if
    // the range would admit it. A rejected note leaves no record, so its note-off is dropped later
    // as well.
    if (note.key < mKeyLow || note.key > mKeyHigh || velocity < mVelocityLow || velocity > mVelocityHigh ||
        !hasKey(note)) {
        return;
    }
    // Recorded before it is emitted: without a record the note-off could not pass. The record
    // carries the transformed note's channel, but note-offs are looked up by the incoming one, so
    // an override of transformNoteOn must keep the channel.
    if (pushNote(note.channel & 15, event.key, note.key)) {
        emit(note);
    }
}

void NoteFilterProcessor::processNoteOff(const NoteEvent& event)
{
    // The record of the note's own channel: another channel may have given the same key another output key.
    const auto held = std::find_if(mHeldNotes.begin(), mHeldNotes.end(), [&](const HeldNote& note) {
        return note.inputKey == event.key && note.channel == (event.channel & 15);
    });
    if (held == mHeldNotes.end()) {
        return;
    }
    NoteEvent note = event;
    // Uses the remembered key, so the right note ends even if a subclass's transposition changed
    // meanwhile: 60 sent as 72 ends as 72.
    note.key = held->outputKey & 0x7F;
    mHeldNotes.erase(held);
    emit(note);
}

void NoteFilterProcessor::processOtherEvent(const NoteEvent& event)
{
    // Transformed while the record still exists, since the default transform looks up the output
    // key there. Chokes need no held note.
    const NoteEvent note = transformOtherEvent(event);
    if (findHeld(event.channel, event.key) != nullptr || event.eventType == NoteEvent::NOTE_CHOKE) {
        emit(note);
    }
}

void NoteFilterProcessor::passEvent(const NoteEvent& event)
{
    emit(transformPassedEvent(event));
}

NoteEvent NoteFilterProcessor::transformNoteOn(const NoteEvent& event)
{
    return event;
}

NoteEvent NoteFilterProcessor::transformNoteOff(const NoteEvent& event)
{
    NoteEvent note = event;
    const HeldNote* held = findHeld(event.channel, event.key);
    note.key = (held != nullptr ? held->outputKey : event.key) & 0x7F;
    return note;
}

NoteEvent NoteFilterProcessor::transformPassedEvent(const NoteEvent& event)
{
    return event;
}

NoteEvent NoteFilterProcessor::transformOtherEvent(const NoteEvent& event)
{
    return transformNoteOff(event);
}

// NoteMuteProcessor

NoteMuteProcessor::NoteMuteProcessor(const ProcessorPortLayout&)
    : mOutput(createEventBuffer(12, MUTE_OUTPUT_CAPACITY))
{
}

Inport* NoteMuteProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? static_cast<Inport*>(&mNotes) : index == 1 ? &mMute : nullptr;
}

Outport* NoteMuteProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

void NoteMuteProcessor::handleMessage(std::uint32_t messageId, Arguments* arguments)
{
    if (messageId == SET_MUTE_WHEN_MESSAGE && arguments != nullptr && arguments->getCount() >= 1) {
        mMuteWhen = arguments->getBool(0);
    }
}

void NoteMuteProcessor::onInportConnected(std::uint32_t index)
{
    // The notes held came from the previous source, whose note-offs may no longer arrive.
    // Connecting the mute parameter changes nothing about them.
    if (index == 0) {
        mReconnected = true;
    }
}

ProcessableAndProcessFunc NoteMuteProcessor::chooseProcessFunc(ProcessableOptions*)
{
    return ProcessableAndProcessFunc::of(this, &NoteMuteProcessor::process);
}

void NoteMuteProcessor::process(const Context*)
{
    EventBuffer<NoteEvent>& out = *mOutput.getEvents<NoteEvent>();
    out.clear();
    // The value at the end of the block decides for the whole block. With the initial settings and
    // no parameter connected, the value is true and mMuteWhen false, so notes pass.
    const bool value = mMute.isConnected() ? lastValue(mMute, mDefaultValue) : mDefaultValue;
    // Runs before any input is passed, so the releases at time 0 precede this block's events.
    // After a reconnection alone, the new input still passes below in the same block.
    if (value == mMuteWhen || mReconnected) {
        mHeld.releaseAll(out);
    } else {
        mHeld.flushReleases(out);
    }
    mReconnected = false;
    const EventBuffer<NoteEvent>* input = noteEvents(&mNotes);
    if (value == mMuteWhen || input == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < input->getCount(); ++i) {
        mHeld.pass((*input)[i], out, true);
    }
}

// NoteSwitchProcessor

NoteSwitchProcessor::NoteSwitchProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
}

bool NoteSwitchProcessor::isInportOptional(std::uint32_t) const
{
    return true;
}

void NoteSwitchProcessor::onInportConnected(std::uint32_t index)
{
    DynamicPortsProcessor::onInportConnected(index);
    // Either note input triggers the release, even the one not selected; connecting the selector
    // does not.
    if (index <= 1) {
        mReconnected = true;
    }
}

ProcessableAndProcessFunc NoteSwitchProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // process reads inports 0 to 2 and dereferences the output, so both are settled here.
    if (noteEvents(getOutport(0)) == nullptr || getNumInports() < 3) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &NoteSwitchProcessor::process);
}

void NoteSwitchProcessor::process(const Context*)
{
    const auto* selector = dynamic_cast<const DiscreteParameterInport*>(getInport(2));
    const std::uint32_t selected = selector == nullptr || lastValue(*selector, true) ? 1 : 0;
    EventBuffer<NoteEvent>& out = *noteEvents(getOutport(0));
    out.clear();
    // Compares with the selection of the previous run, so mSelected may only be updated
    // afterwards.
    if (mReconnected || selectionChanges(selector, mSelected)) {
        mHeld.releaseAll(out);
        mReconnected = false;
    } else {
        mHeld.flushReleases(out);
    }
    mSelected = selected;
    const EventBuffer<NoteEvent>* input = noteEvents(getInport(selected));
    if (input == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < input->getCount(); ++i) {
        // Pedal messages pass but are not recorded, so a release here sends note-offs only.
        mHeld.pass((*input)[i], out, false);
    }
}

} // namespace engine
