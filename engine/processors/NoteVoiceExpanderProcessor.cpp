/*
 * Turns a block's note events into per-voice signals in two stages. First the events, grouped by
 * equal time, go through handleEvent, which links input voices to output voices and writes gates
 * and note events. Then the voices that have a note or are still in use are rendered from the
 * pitch, velocity and expression state the first stage left. The link between inputVoice and
 * outputVoice is the state both stages share: detach cuts both ends, takeNote sets the output end
 * and its callers the input end. The host's voice states decide when a released voice becomes free
 * again.
 */
#include "engine/processors/NoteVoiceExpanderProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Context.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/graph/EventBuffer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The mask leaves out the low four bits, so the sustain controller matches on any channel:
// 0x7F40B3 & 0x7FF0 gives 0x40B0.
constexpr std::uint32_t SUSTAIN_CONTROLLER_MASK = 0x7FF0;
constexpr std::uint32_t SUSTAIN_CONTROLLER = 0x40B0;
// Bit 6 of the controller value, which sits in bits 16 to 22: values from 64 up count as pedal
// down, 63 and below as up.
constexpr std::int32_t PEDAL_DOWN_BIT = 1 << 22;
constexpr std::int32_t CHANNEL_PRESSURE_STATUS = 0xD0;
constexpr float INVERSE_127 = 0.007874016f;
constexpr float PEDAL_RELEASE_VELOCITY = 0.5f;

NoteEvent noteOffFor(std::int32_t time, std::int32_t channel, std::int32_t key, float velocity) noexcept
{
    return {time, NoteEvent::NOTE_OFF, channel, key, velocity};
}

bool isSustainController(const NoteEvent& event) noexcept
{
    return event.eventType == NoteEvent::WRAPPED_MIDI_EVENT &&
           (static_cast<std::uint32_t>(event.midiMessage) & SUSTAIN_CONTROLLER_MASK) == SUSTAIN_CONTROLLER;
}

bool isKeyEvent(const NoteEvent& event) noexcept
{
    return event.key >= 0 && event.key < 128;
}

// Answers null for a null outport, an outport of another class, one without a buffer, or a buffer
// whose element size differs from T. The constructor relies on this to reject a layout without
// checking each case itself.
template <typename T>
EventBuffer<T>* typedEvents(Outport* outport) noexcept
{
    auto* events = dynamic_cast<EventOutport*>(outport);
    EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(T) ? static_cast<EventBuffer<T>*>(buffer)
                                                                      : nullptr;
}

AudioBuffer* monoBuffer(Outport* outport) noexcept
{
    auto* audio = dynamic_cast<AudioOutport*>(outport);
    AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getChannelCount() == 1 && buffer->getSampleSize() == 4 ? buffer : nullptr;
}

/// Moves value by at most step towards target, per frame, adding each position to out (or writing it).
template <bool ADD>
void glide(float& value, float target, float step, float* out, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Clamps the target into value ± step, so the last step lands exactly on the target
        // instead of passing it: from 60 to 64 with step 1.5 the values are 61.5, 63, 64, 64. The
        // exact float comparisons that end a glide elsewhere depend on this.
        value = std::min(std::max(target, value - step), value + step);
        out[i] = ADD ? out[i] + value : value;
    }
}

/// Makes a constant buffer per-sample over frames.
void spreadConstant(AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    // A constant buffer carries its value in sample 0 only, so that value is copied over the block
    // before the stride says that each frame has its own sample.
    if (buffer.isConstant()) {
        std::fill_n(buffer.getSamples(), frames, buffer.getSamples()[0]);
        buffer.setStride(1);
    }
}

} // namespace

// The outports of one voice, looked up and type-checked once in the constructor so that rendering
// needs no casts. The audio array is indexed by Kind; its entries for gates, note events and
// unison index stay null.
struct NoteVoiceExpanderProcessor::VoicePorts {
    EventBuffer<NoteTriggerEvent>* gates = nullptr;
    EventBuffer<NoteEvent>* notes = nullptr;
    DiscreteParameterOutport* unisonIndex = nullptr;
    AudioBuffer* audio[KIND_COUNT] = {};
};

NoteVoiceExpanderProcessor::NoteVoiceExpanderProcessor(const ProcessorPortLayout& layout, std::uint32_t voiceCount)
    : PolyphonicExpanderProcessor(layout, voiceCount), mInputVoices(std::make_unique<InputVoice[]>(INPUT_VOICES)),
      mPorts(voiceCount)
{
    for (std::uint32_t i = 0; i < INPUT_VOICES; ++i) {
        // Expression 1 acts as a factor, so its neutral value is 1 where the others rest at 0;
        // noteOn sets the same values again for each note.
        mInputVoices[i].expressions[1].setValue(1.0f);
    }
    mActiveInputs.reserve(INPUT_VOICES);
    mOutputVoices.reserve(voiceCount);
    // Once this turns false it stays false: the loop below then skips the port lookup for the
    // remaining voices but still creates their OutputVoice, so the voice list has its full length
    // either way.
    mPortsValid = getPortKinds() == KIND_COUNT && voiceCount > 0;
    for (std::uint32_t voice = 0; voice < voiceCount; ++voice) {
        mOutputVoices.push_back(std::make_unique<OutputVoice>());
        mOutputVoices.back()->index = voice;
        if (!mPortsValid) {
            continue;
        }
        VoicePorts& ports = mPorts[voice];
        ports.gates = typedEvents<NoteTriggerEvent>(getVoiceOutport(GATE_KIND, voice));
        ports.notes = typedEvents<NoteEvent>(getVoiceOutport(NOTE_KIND, voice));
        ports.unisonIndex = dynamic_cast<DiscreteParameterOutport*>(getVoiceOutport(UNISON_INDEX_KIND, voice));
        EventBuffer<IntEvent>* unison = typedEvents<IntEvent>(ports.unisonIndex);
        mPortsValid = ports.gates != nullptr && ports.notes != nullptr && unison != nullptr;
        for (std::uint32_t kind = PITCH_KIND; kind <= UNISON_SPREAD_KIND; ++kind) {
            if (kind != NOTE_KIND && kind != UNISON_INDEX_KIND) {
                ports.audio[kind] = monoBuffer(getVoiceOutport(kind, voice));
                mPortsValid = mPortsValid && ports.audio[kind] != nullptr;
            }
        }
        if (unison != nullptr) {
            // Seeds the value stream, so setUnisonIndex has a last value to compare with and
            // writes nothing while the index stays 0.
            unison->add(IntEvent{CARRIED_VALUE_TIME, 0});
        }
    }
}

// Defined here because destroying mPorts needs the complete VoicePorts type, which the header only
// declares.
NoteVoiceExpanderProcessor::~NoteVoiceExpanderProcessor() = default;

void NoteVoiceExpanderProcessor::setSettings(const NoteVoiceSettings& settings) noexcept
{
    mSettings = settings;
    mSettings.unisonCount = std::clamp(settings.unisonCount, 1, static_cast<std::int32_t>(getVoiceCount()));
    mSettings.voiceLimit = std::max(settings.voiceLimit, 1);
}

void NoteVoiceExpanderProcessor::voiceStarted(std::uint32_t) {}

// Without a host this is false for every state, so no voice counts as active and polyphonic
// stealing never starts.
bool NoteVoiceExpanderProcessor::hostStateIs(std::uint32_t voice, NoteVoiceHost::VoiceState state) const noexcept
{
    return mHost != nullptr && mHost->getVoiceState(voice) == state;
}

// Places the unison copies evenly from -1 to 1: with three copies, indices 0, 1 and 2 give -1, 0
// and 1. A single copy sits at 0, which also avoids dividing by zero.
float NoteVoiceExpanderProcessor::spread(std::int32_t unisonIndex) const noexcept
{
    if (mSettings.unisonCount < 2) {
        return 0.0f;
    }
    return 2.0f * static_cast<float>(unisonIndex) / static_cast<float>(mSettings.unisonCount - 1) - 1.0f;
}

// Asks the host to stop the voice but leaves inUse set; renderReleasedVoice clears that once the
// host reports the voice free. A voice already stopping keeps its first stop position. Event times
// count 1/256 frames, so a time of 768 gives position -3.
void NoteVoiceExpanderProcessor::closeVoice(OutputVoice& voice, std::int32_t time)
{
    if (mHost != nullptr && mHost->getVoiceState(voice.index) != NoteVoiceHost::STOPPING) {
        mHost->setVoiceState(voice.index, NoteVoiceHost::STOPPING);
        mHost->setVoiceStopPosition(voice.index, -(time >> 8));
    }
}

// Needs an attached note, so callers test inputVoice first. The pitch expression is saved before
// the link is cut, because renderReleasedVoice has no input voice left to read it from. The input
// voice stays active, and in the monophonic mode it can be picked up again as a waiting note.
void NoteVoiceExpanderProcessor::detach(OutputVoice& voice) noexcept
{
    voice.releasedExpression = voice.inputVoice->expressions[0].getValue();
    voice.inputVoice->outputVoice = nullptr;
    voice.inputVoice = nullptr;
}

void NoteVoiceExpanderProcessor::addGate(const OutputVoice& voice, const NoteTriggerEvent& gate)
{
    mPorts[voice.index].gates->add(gate);
}

void NoteVoiceExpanderProcessor::addNote(const OutputVoice& voice, const NoteEvent& note)
{
    mPorts[voice.index].notes->add(note);
}

// Voice allocation.

OutputVoice* NoteVoiceExpanderProcessor::freeOrNext()
{
    for (const auto& voice : mOutputVoices) {
        if (!voice->inUse) {
            mLastAssigned = voice.get();
            return mLastAssigned;
        }
    }
    const std::uint32_t next = mLastAssigned != nullptr ? mLastAssigned->index + 1 : 0;
    mLastAssigned = mOutputVoices[next < mOutputVoices.size() ? next : 0].get();
    return mLastAssigned;
}

OutputVoice* NoteVoiceExpanderProcessor::chooseOutputVoice(std::int32_t time, const InputVoice& input, bool& legato,
                                                           bool isRelease)
{
    return isMonophonic() ? chooseMonophonic(time, input.unisonIndex, legato, isRelease)
                          : choosePolyphonic(time, input, legato);
}

// Finds the voice that plays this unison copy, or a resting one. legato is set when any voice
// visited has a note. Without retrigger, attached voices are passed over in the first loop and
// matched by unison index in the second, so the new note can take over a sounding voice without a
// new gate.
OutputVoice* NoteVoiceExpanderProcessor::chooseMonophonic(std::int32_t time, std::int32_t unisonIndex, bool& legato,
                                                          bool isRelease)
{
    const bool retrigger = isRelease ? mSettings.retriggerOnRelease : mSettings.retrigger;
    for (const auto& voice : mOutputVoices) {
        if (voice->inputVoice != nullptr) {
            legato = true;
            if (!retrigger) {
                continue;
            }
        }
        // A resting voice (no note attached) serves any unison copy.
        if (!voice->inUse || (voice->inputVoice != nullptr && voice->inputVoice->unisonIndex != unisonIndex)) {
            continue;
        }
        if (!mSettings.freshVoicePerNote) {
            return voice.get();
        }
        // With a fresh voice per note the matching voices are closed rather than returned, and the
        // loop goes on to close further matches; the note then gets its voice from freeOrNext.
        closeVoice(*voice, time);
        if (voice->inputVoice != nullptr) {
            detach(*voice);
        }
    }
    if (!retrigger) {
        for (const auto& voice : mOutputVoices) {
            if (voice->inputVoice != nullptr && voice->inputVoice->unisonIndex == unisonIndex) {
                return voice.get();
            }
        }
    }
    return freeOrNext();
}

// Stops voices already on the same key if the settings ask for it, steals down to the voice limit,
// then picks a voice. legato tells the caller that another note is still attached somewhere.
OutputVoice* NoteVoiceExpanderProcessor::choosePolyphonic(std::int32_t time, const InputVoice& input, bool& legato)
{
    std::int32_t active = 0;
    for (const auto& voice : mOutputVoices) {
        if (!voice->inUse) {
            legato = legato || voice->inputVoice != nullptr;
            continue;
        }
        if (hostStateIs(voice->index, NoteVoiceHost::ACTIVE)) {
            ++active;
        }
        if (static_cast<std::int32_t>(voice->key) == input.noteOn.key && mSettings.sameKeyStops) {
            if (voice->inputVoice == nullptr) {
                closeVoice(*voice, time);
            } else if (voice->inputVoice->unisonIndex != input.unisonIndex) {
                legato = true;
            } else {
                closeVoice(*voice, time);
                detach(*voice);
            }
        } else if (voice->inputVoice != nullptr) {
            legato = true;
        }
    }
    // Makes room for one more voice: with a limit of 4 and 4 active voices one is stolen, with 6
    // active three are. steal considers only voices the host calls active, so a voice that
    // closeVoice has put into STOPPING is not picked twice.
    for (std::int32_t steals = active + 1 - mSettings.voiceLimit; steals > 0; --steals) {
        OutputVoice* stolen = steal();
        if (stolen != nullptr) {
            closeVoice(*stolen, time);
            if (stolen->inputVoice != nullptr) {
                detach(*stolen);
            }
        }
    }
    return freeOrNext();
}

// Answers null when the host reports no active voice. Note ids grow with each takeNote, so the
// lowest id marks the voice that was taken longest ago.
OutputVoice* NoteVoiceExpanderProcessor::steal()
{
    // A released note still sounding goes before any held one; among either, the oldest.
    OutputVoice* released = nullptr;
    OutputVoice* oldest = nullptr;
    for (const auto& voice : mOutputVoices) {
        if (!hostStateIs(voice->index, NoteVoiceHost::ACTIVE)) {
            continue;
        }
        if (voice->inputVoice == nullptr && (released == nullptr || voice->noteId < released->noteId)) {
            released = voice.get();
        }
        if (oldest == nullptr || voice->noteId < oldest->noteId) {
            oldest = voice.get();
        }
    }
    return released != nullptr ? released : oldest;
}

// Event handling.

void NoteVoiceExpanderProcessor::handleEvent(const NoteEvent& event)
{
    switch (event.eventType) {
    case NoteEvent::NOTE_ON: noteOn(event); break;
    case NoteEvent::NOTE_OFF: noteOff(event); break;
    case NoteEvent::TUNING_EXPRESSION:
    case NoteEvent::GAIN_EXPRESSION:
    case NoteEvent::PAN_EXPRESSION:
    case NoteEvent::TIMBRE_EXPRESSION:
    case NoteEvent::PRESSURE_EXPRESSION: expression(event); break;
    case NoteEvent::WRAPPED_MIDI_EVENT: wrappedMidi(event); break;
    case NoteEvent::NOTE_CHOKE: choke(event); break;
    default: break;
    }
}

// Sets the note, pitch and velocity state of the output voice. It overwrites inputVoice, so an old
// note must be detached first, and it leaves voice.key alone because that follows the last
// gate-on. The distances are fixed here so that a glide takes the same time whatever the interval:
// 60 to 72 at a glideStep of 0.01 moves 0.12 per frame and arrives after about 100 frames.
void NoteVoiceExpanderProcessor::takeNote(OutputVoice& voice, InputVoice& input, float glideStart, bool glide,
                                          bool keepVelocity)
{
    const auto key = static_cast<float>(input.noteOn.key);
    voice.noteId = mNextNoteId++;
    voice.inputVoice = &input;
    voice.channel = static_cast<std::uint32_t>(input.noteOn.channel & 15);
    voice.targetPitch = key;
    voice.pitch = glide ? glideStart : key;
    voice.pitchDistance = std::abs(key - voice.pitch);
    voice.targetVelocity = input.noteOn.value;
    voice.velocity = keepVelocity ? voice.velocity : input.noteOn.value;
    voice.velocityDistance = std::abs(voice.targetVelocity - voice.velocity);
    voice.releasedExpression = 0.0f;
    voice.inUse = true;
}

void NoteVoiceExpanderProcessor::noteOn(const NoteEvent& event)
{
    if (!isKeyEvent(event)) {
        return;
    }
    const std::int32_t channel = event.channel & 15;
    const std::uint32_t bit = noteBit(channel, event.key);
    // A key that is still held or sustained is released first, so a channel and key pair never has
    // two generations of input voices and one note-off ends all its copies.
    if (mHeldNotes[bit] || mSustainedNotes[bit]) {
        releaseNote(noteOffFor(event.time, event.channel, event.key, event.value));
        mHeldNotes[bit] = false;
        mSustainedNotes[bit] = false;
    }
    const std::uint8_t velocity = velocityByte(event.value);
    GlideStart glideStart;
    bool legato = false;
    for (std::int32_t unison = 0; unison < mSettings.unisonCount; ++unison) {
        InputVoice* input = std::find_if(mInputVoices.get(), mInputVoices.get() + INPUT_VOICES,
                                         [](const InputVoice& candidate) { return !candidate.active; });
        // With all 128 input voices active the remaining unison copies are left out.
        if (input == mInputVoices.get() + INPUT_VOICES) {
            break;
        }
        input->noteOn = event;
        input->active = true;
        for (std::uint32_t e = 0; e < InputVoice::EXPRESSIONS; ++e) {
            input->expressions[e].reset();
            input->expressions[e].setValue(e == 1 ? 1.0f : 0.0f);
        }
        input->unisonIndex = unison;
        mActiveInputs.push_back(input);

        bool voiceLegato = false;
        // The chosen voice may still be attached to its previous note; the steps below use that
        // link before cutting it.
        OutputVoice& voice = *chooseOutputVoice(event.time, *input, voiceLegato, false);
        // Only the first copy decides legato. Later copies would see the voice just given to the
        // first one and take it for an earlier note.
        legato = unison == 0 ? voiceLegato : legato;
        // A legato note in the monophonic mode starts its glide where the voice's pitch stands
        // now, possibly in the middle of another glide. It is captured once, so all unison copies
        // start from the same pitch although mLastPitch changes on the way.
        if (!glideStart.captured && legato && isMonophonic()) {
            glideStart = {voice.pitch, true};
            mLastPitch = voice.pitch;
        }
        input->outputVoice = &voice;
        voiceStarted(voice.index);
        // Ends the previous gate before the new one starts. This has to run before detach and
        // before voice.key changes, since the gate-off reports the old key and the old unison
        // index.
        if (legato && (!isMonophonic() || mSettings.retrigger)) {
            const auto oldUnison = static_cast<std::uint8_t>(
                voice.inputVoice != nullptr ? voice.inputVoice->unisonIndex : 0);
            addGate(voice, {event.time, 0, static_cast<std::uint8_t>(voice.key), velocity, oldUnison,
                            static_cast<std::uint8_t>(channel)});
            addNote(voice, noteOffFor(event.time, static_cast<std::int32_t>(voice.channel),
                                      static_cast<std::int32_t>(voice.key), event.value));
        }
        if (voice.inputVoice != nullptr) {
            detach(voice);
        }
        // Monophonic legato without retrigger sends no gate and keeps voice.key. After key 60, a
        // legato 64 therefore moves the pitch-minus-key output from 0 to 4 while the gate stays
        // open.
        if (!legato || !isMonophonic() || mSettings.retrigger) {
            voice.key = static_cast<std::uint32_t>(event.key);
            addGate(voice, {event.time, 1, static_cast<std::uint8_t>(event.key), velocity,
                            static_cast<std::uint8_t>(unison), static_cast<std::uint8_t>(channel)});
            addNote(voice, event);
        }
        if (!glideStart.captured) {
            // Otherwise the glide starts at the last remembered pitch. With none remembered it
            // starts at the note's own key, a distance of 0, so the first note does not slide in.
            glideStart = {mLastPitch == -1.0f ? static_cast<float>(event.key) : mLastPitch, true};
            mLastPitch = static_cast<float>(event.key);
        }
        const bool glide = !mGlideOff && (legato || !mSettings.glideLegatoOnly);
        takeNote(voice, *input, glideStart.pitch, glide, glide);
    }
    mHeldNotes[bit] = true;
}

void NoteVoiceExpanderProcessor::noteOff(const NoteEvent& event)
{
    if (!isKeyEvent(event)) {
        return;
    }
    const std::int32_t channel = event.channel & 15;
    const std::uint32_t bit = noteBit(channel, event.key);
    // A note-off without a held note is ignored, which covers repeated note-offs and keys the
    // pedal already keeps sounding.
    if (!mHeldNotes[bit]) {
        return;
    }
    // With the pedal down the note only moves from held to sustained; wrappedMidi releases it when
    // the pedal comes up.
    if (mSustainPedal[channel]) {
        mSustainedNotes[bit] = true;
    } else {
        releaseNote(event);
    }
    mHeldNotes[bit] = false;
}

// Ends all unison copies of one key and channel. In the monophonic mode each copy that was
// sounding then hands over to a waiting note with the same unison index. The held and sustained
// bits are left to the callers.
void NoteVoiceExpanderProcessor::releaseNote(const NoteEvent& noteOff)
{
    const std::int32_t channel = noteOff.channel & 15;
    const bool isRelease = noteOff.eventType == NoteEvent::NOTE_OFF;
    const bool retrigger = isRelease ? mSettings.retriggerOnRelease : mSettings.retrigger;
    GlideStart glideStart;
    for (std::size_t i = 0; i < mActiveInputs.size();) {
        InputVoice& input = *mActiveInputs[i];
        if (input.noteOn.key != noteOff.key || (input.noteOn.channel & 15) != channel) {
            ++i;
            continue;
        }
        // Null for a note that was waiting behind another one; such a note just disappears,
        // without a gate or a handover.
        OutputVoice* voice = input.outputVoice;
        const bool legato = voice != nullptr && voice->inUse && voice->inputVoice != nullptr;
        if (legato && !glideStart.captured && isMonophonic()) {
            glideStart = {voice->pitch, true};
            mLastPitch = voice->pitch;
        }
        if (voice != nullptr && voice->inputVoice == &input) {
            // The release keeps the expressions where they stand.
            const VoicePorts& ports = mPorts[voice->index];
            // Expression 0 is left out because detach saves it separately. renderReleasedVoice
            // writes only pitch, pitch minus key and velocity, so expressions 1 to 4 get their
            // release values here.
            for (std::uint32_t e = 1; e < InputVoice::EXPRESSIONS; ++e) {
                input.expressions[e].hold();
            }
            ports.audio[EXPRESSION4_KIND]->setConstant(input.expressions[4].getValue());
            ports.audio[EXPRESSION3_KIND]->setConstant(input.expressions[3].getValue());
            ports.audio[EXPRESSION1_KIND]->setConstant(input.expressions[1].getValue());
            ports.audio[EXPRESSION2_KIND]->setConstant(input.expressions[2].getValue());
            detach(*voice);
        }
        const std::int32_t unison = input.unisonIndex;
        input.active = false;
        input.unisonIndex = -1;
        // Erasing moves the next entry to index i, so i is not advanced on this path.
        mActiveInputs.erase(mActiveInputs.begin() + static_cast<std::ptrdiff_t>(i));

        InputVoice* next = nullptr;
        if (isMonophonic()) {
            for (InputVoice* waiting : mActiveInputs) {
                // Picks the highest waiting key, and among equal keys the note that started later.
                // With 60, 64 and 67 held and 67 sounding, releasing 67 returns to 64.
                if (waiting->outputVoice == nullptr && waiting->unisonIndex == unison &&
                    (next == nullptr || waiting->noteOn.key >= next->noteOn.key)) {
                    next = waiting;
                }
            }
        }
        // The gate stays open only when a waiting note takes over in the monophonic mode without
        // retrigger.
        if (legato && (next == nullptr || !isMonophonic() || retrigger)) {
            addGate(*voice, {noteOff.time, 0, 0, velocityByte(noteOff.value), 0, static_cast<std::uint8_t>(channel)});
            addNote(*voice, noteOff);
        }
        if (voice == nullptr || next == nullptr) {
            continue;
        }
        if (!isMonophonic() || retrigger) {
            bool scratch = false;
            // The released voice is resting now, so the choice can return it again, or close it
            // and give another when each note wants a fresh voice. The legato answer is not needed
            // here.
            voice = chooseOutputVoice(noteOff.time, *next, scratch, isRelease);
            if (voice->inputVoice != nullptr) {
                detach(*voice);
            }
            voiceStarted(voice->index);
            next->outputVoice = voice;
            // The returning note sounds with the velocity of its original note-on, not with that
            // of the release.
            addGate(*voice, {noteOff.time, 1, static_cast<std::uint8_t>(next->noteOn.key),
                             velocityByte(next->noteOn.value), 0, static_cast<std::uint8_t>(channel)});
            addNote(*voice, NoteEvent(noteOff.time, NoteEvent::NOTE_ON, next->noteOn.channel, next->noteOn.key,
                                      next->noteOn.value));
            voice->key = static_cast<std::uint32_t>(next->noteOn.key);
        } else {
            // The voice carries on under its open gate, so voice.key keeps the key of that gate.
            next->outputVoice = voice;
        }
        if (!glideStart.captured) {
            glideStart = {mLastPitch == -1.0f ? static_cast<float>(next->noteOn.key) : mLastPitch, true};
            mLastPitch = static_cast<float>(next->noteOn.key);
        }
        const bool keep = voice->inUse && voice->inputVoice != nullptr;
        // A return to a waiting note glides whenever gliding is on; glideLegatoOnly is not
        // consulted here, unlike in noteOn.
        takeNote(*voice, *next, glideStart.pitch, !mGlideOff || keep, !mGlideOff);
    }
}

void NoteVoiceExpanderProcessor::expression(const NoteEvent& event)
{
    const std::int32_t channel = event.channel & 15;
    // Stays within the five ramps because handleEvent passes only the five expression types on.
    const std::uint32_t index = static_cast<std::uint32_t>(event.eventType - NoteEvent::TUNING_EXPRESSION);
    // Waiting notes receive the change too, so their expressions are current when they get a voice
    // back; only a note with an output voice forwards the event.
    for (InputVoice* input : mActiveInputs) {
        if (input->noteOn.key != event.key || (input->noteOn.channel & 15) != channel) {
            continue;
        }
        ParameterRamp& ramp = input->expressions[index];
        // Times below 256 fall in frame 0 and start the ramp at once. Later ones are queued by
        // frame: a time of 640 gives frame 2.
        if (event.time < 256) {
            ramp.startRamp(event.value, event.rampFrames);
        } else {
            ramp.pushPoint(event.time >> 8, event.value, event.rampFrames);
        }
        if (input->outputVoice != nullptr) {
            addNote(*input->outputVoice, event);
        }
    }
}

void NoteVoiceExpanderProcessor::wrappedMidi(const NoteEvent& event)
{
    if (isSustainController(event)) {
        const std::int32_t channel = event.channel & 15;
        const bool down = (event.midiMessage & PEDAL_DOWN_BIT) != 0;
        // Controller values that do not cross the halfway point change nothing, so a pedal that
        // sends a stream of values releases its notes once.
        if (down == mSustainPedal[channel]) {
            return;
        }
        mSustainPedal[channel] = down;
        if (!down) {
            // Releases only the keys marked as sustained; those still pressed have just their held
            // bit set and play on.
            for (std::int32_t key = 0; key < 128; ++key) {
                if (mSustainedNotes[noteBit(channel, key)]) {
                    mSustainedNotes[noteBit(channel, key)] = false;
                    releaseNote(noteOffFor(event.time, channel, key, PEDAL_RELEASE_VELOCITY));
                }
            }
        }
        return;
    }
    if ((event.midiMessage & 0xFF) == CHANNEL_PRESSURE_STATUS) {
        // Maps the 7-bit pressure to 0 to 1, so 127 gives 1; renderVoice adds it to expression 4.
        // The message itself is forwarded below as well.
        mChannelPressure = static_cast<float>((event.midiMessage >> 8) & 0x7F) * INVERSE_127;
    }
    for (const auto& voice : mOutputVoices) {
        if (voice->inputVoice != nullptr) {
            addNote(*voice, event);
        }
    }
}

// The key matters only for its own note-off; after that every voice in use is closed, whatever it
// plays. Other held notes keep their input voices, without an output voice, until their own
// note-offs arrive.
void NoteVoiceExpanderProcessor::choke(const NoteEvent& event)
{
    if (isKeyEvent(event)) {
        noteOff(noteOffFor(event.time, event.channel, event.key, 0.0f));
    }
    for (const auto& voice : mOutputVoices) {
        if (voice->inUse) {
            closeVoice(*voice, event.time);
            if (voice->inputVoice != nullptr) {
                detach(*voice);
            }
        }
    }
}

// Block processing.

void NoteVoiceExpanderProcessor::handleGroup(const EventBuffer<NoteEvent>& events, std::uint32_t first,
                                             std::uint32_t end)
{
    std::uint32_t choke = end;
    for (std::uint32_t i = first; i < end && choke == end; ++i) {
        choke = events[i].eventType == NoteEvent::NOTE_CHOKE ? i : end;
    }
    for (std::uint32_t i = first; i < end; ++i) {
        // A choke drops the group's note-ons and expressions; its note-offs and pedal changes still count,
        // or their notes would stay held for good.
        const NoteEvent& event = events[i];
        if (choke == end || i == choke || event.eventType == NoteEvent::NOTE_OFF || isSustainController(event)) {
            handleEvent(event);
        }
    }
}

std::uint32_t NoteVoiceExpanderProcessor::processVoices(const Context* context, float glideStep)
{
    if (!mPortsValid) {
        return 0;
    }
    for (const VoicePorts& ports : mPorts) {
        ports.gates->clear();
        ports.notes->clear();
        ports.unisonIndex->beginBlock();
    }
    // Runs before the events so that a note in this block finds its resting voice already in use.
    // setSettings keeps the unison count within the voice count, so j is a valid voice index.
    if (isMonophonic() && !mSettings.freshVoicePerNote) {
        for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(mSettings.unisonCount); ++j) {
            renderRestingVoice(j, *context);
        }
    }
    const auto* input = dynamic_cast<const EventInport*>(getInport(0));
    const EventBufferBase* buffer = input != nullptr ? input->getBuffer() : nullptr;
    if (buffer != nullptr && buffer->getElementSize() == sizeof(NoteEvent)) {
        const auto& events = *static_cast<const EventBuffer<NoteEvent>*>(buffer);
        // Splits the events into runs of equal time, which relies on the buffer being in time
        // order: times 0, 0, 256 give the groups [0, 2) and [2, 3).
        for (std::uint32_t first = 0; first < events.getCount();) {
            std::uint32_t end = first + 1;
            while (end < events.getCount() && events[end].time <= events[first].time) {
                ++end;
            }
            handleGroup(events, first, end);
            first = end;
        }
    }
    // Notes without a voice are not rendered, so their ramps are moved on by the block length to
    // stay in time with the sounding ones.
    for (InputVoice* waiting : mActiveInputs) {
        if (waiting->outputVoice == nullptr) {
            for (ParameterRamp& ramp : waiting->expressions) {
                ramp.advance(static_cast<std::int32_t>(context->blockFrames));
            }
        }
    }
    std::uint32_t count = 0;
    for (const auto& voice : mOutputVoices) {
        if (voice->inputVoice != nullptr) {
            renderVoice(*voice, *context, glideStep);
            ++count;
        } else if (voice->inUse) {
            renderReleasedVoice(*voice, *context, glideStep);
            ++count;
        }
    }
    return count;
}

// Keeps one voice per unison copy running without a note in the monophonic mode; voice index and
// unison index coincide here. A stopping voice is left alone until the host has finished with it.
// Pitch and velocity are not written here, as renderReleasedVoice supplies them later in the same
// block.
void NoteVoiceExpanderProcessor::renderRestingVoice(std::uint32_t index, const Context&)
{
    if (hostStateIs(index, NoteVoiceHost::STOPPING)) {
        return;
    }
    OutputVoice& voice = *mOutputVoices[index];
    if (mHost == nullptr || mHost->getVoiceState(index) == NoteVoiceHost::FREE) {
        voice.inUse = true;
        voiceStarted(index);
    }
    if (voice.inputVoice == nullptr) {
        const VoicePorts& ports = mPorts[index];
        ports.audio[EXPRESSION4_KIND]->setConstant(0.0f);
        ports.audio[EXPRESSION3_KIND]->setConstant(0.0f);
        ports.audio[EXPRESSION2_KIND]->setConstant(0.0f);
        ports.audio[EXPRESSION1_KIND]->setConstant(1.0f);
        setUnisonIndex(index, static_cast<std::int32_t>(index));
        ports.audio[UNISON_SPREAD_KIND]->setConstant(spread(static_cast<std::int32_t>(index)));
    }
}

// Adds an event only when the index differs from the last one in the stream, so an unchanged copy
// produces no new events.
void NoteVoiceExpanderProcessor::setUnisonIndex(std::uint32_t voice, std::int32_t unisonIndex)
{
    auto& events = *mPorts[voice].unisonIndex->getEvents<IntEvent>();
    if (events.getCount() == 0 || events[events.getCount() - 1u].value != unisonIndex) {
        events.add(IntEvent{0, unisonIndex});
    }
}

void NoteVoiceExpanderProcessor::renderVoice(OutputVoice& voice, const Context& context, float glideStep)
{
    const VoicePorts& ports = mPorts[voice.index];
    InputVoice& input = *voice.inputVoice;
    const std::uint32_t frames = context.blockFrames;
    // The velocity glides in the pitch's pass, beside it, or alone after the expressions.
    const bool steady = renderSteadyPitch(voice, input.expressions[0], ports, frames, glideStep);
    // The order matters: the pitch buffer first receives the expression, then the glide is added,
    // and only the sum can give pitch minus key.
    if (!steady) {
        AudioBuffer& pitch = *ports.audio[PITCH_KIND];
        input.expressions[0].render(context, pitch);
        glidePitch(voice, pitch, frames, glideStep);
        ports.audio[PITCH_MINUS_KEY_KIND]->subtractTo(pitch, static_cast<float>(voice.key), frames);
    }
    input.expressions[1].render(context, *ports.audio[EXPRESSION1_KIND]);
    // Cubes the value, so an expression of 0.5 comes out as 0.125 while 0 and 1 stay as they are.
    ports.audio[EXPRESSION1_KIND]->powerOf(3, frames);
    input.expressions[2].render(context, *ports.audio[EXPRESSION2_KIND]);
    input.expressions[3].render(context, *ports.audio[EXPRESSION3_KIND]);
    input.expressions[4].render(context, *ports.audio[EXPRESSION4_KIND]);
    // Channel pressure is added only while the note's own pressure ramp reports idle.
    if (mChannelPressure > 0.0f && input.expressions[4].isIdle()) {
        ports.audio[EXPRESSION4_KIND]->add(mChannelPressure, frames);
    }
    if (!steady) {
        glideVelocity(voice, *ports.audio[VELOCITY_KIND], frames, glideStep);
    }
    setUnisonIndex(voice.index, input.unisonIndex);
    ports.audio[UNISON_SPREAD_KIND]->setConstant(spread(input.unisonIndex));
}

// Lets pitch and velocity glides run on through the release, on top of the pitch expression saved
// by detach.
void NoteVoiceExpanderProcessor::renderReleasedVoice(OutputVoice& voice, const Context& context, float glideStep)
{
    const VoicePorts& ports = mPorts[voice.index];
    const std::uint32_t frames = context.blockFrames;
    AudioBuffer& pitch = *ports.audio[PITCH_KIND];
    pitch.setConstant(voice.releasedExpression);
    glidePitch(voice, pitch, frames, glideStep);
    ports.audio[PITCH_MINUS_KEY_KIND]->subtractTo(pitch, static_cast<float>(voice.key), frames);
    glideVelocity(voice, *ports.audio[VELOCITY_KIND], frames, glideStep);
    // Checked after rendering, so the voice is still written and counted in this block; from the
    // next one freeOrNext may hand it out. Without a host a released voice is given up after one
    // block.
    if (mHost == nullptr || mHost->getVoiceState(voice.index) == NoteVoiceHost::FREE) {
        voice.inUse = false;
    }
}

bool NoteVoiceExpanderProcessor::renderSteadyPitch(OutputVoice& voice, ParameterRamp& expression,
                                                   const VoicePorts& ports, std::uint32_t frames,
                                                   float glideStep) noexcept
{
    const bool gliding = voice.pitch != voice.targetPitch;
    float value = 0.0f;
    std::int32_t rampFrames = 0;
    // A held pitch without a ramp stays a constant, which the plain path keeps cheaper.
    if (!expression.steadyRun(static_cast<std::int32_t>(frames), value, rampFrames) || (rampFrames == 0 && !gliding)) {
        return false;
    }
    AudioBuffer& pitch = *ports.audio[PITCH_KIND];
    AudioBuffer& relative = *ports.audio[PITCH_MINUS_KEY_KIND];
    AudioBuffer& velocity = *ports.audio[VELOCITY_KIND];
    const bool velocityMoves = voice.velocity != voice.targetVelocity;
    pitch.setStride(1);
    relative.setStride(1);
    // Velocity joins the pass only while it moves. Otherwise its buffer is set constant here and
    // the kernel gets a null pointer for it.
    if (velocityMoves) {
        velocity.setStride(1);
    } else {
        velocity.setConstant(voice.velocity);
    }
    VoicePitchState state{value, voice.pitch, voice.velocity};
    renderVoicePitch({pitch.getSamples(), relative.getSamples(), velocityMoves ? velocity.getSamples() : nullptr,
                      frames, static_cast<std::uint32_t>(rampFrames), expression.getIncrement(), voice.targetPitch,
                      gliding ? glideStep * voice.pitchDistance : 0.0f, static_cast<float>(voice.key),
                      voice.targetVelocity, glideStep * voice.velocityDistance},
                     state);
    // Hands the ramp's position and the glide state back, so the next block goes on from the last
    // frame rendered here.
    expression.endSteadyRun(state.ramp, rampFrames);
    voice.pitch = state.pitch;
    voice.velocity = state.velocity;
    return true;
}

void NoteVoiceExpanderProcessor::glidePitch(OutputVoice& voice, AudioBuffer& pitch, std::uint32_t frames,
                                            float glideStep) noexcept
{
    // At the target a constant is enough, and the buffer need not be spread. While gliding each
    // frame gets its own value, so a constant expression is spread first.
    if (voice.pitch == voice.targetPitch) {
        pitch.add(voice.pitch, frames);
        return;
    }
    spreadConstant(pitch, frames);
    glide<true>(voice.pitch, voice.targetPitch, glideStep * voice.pitchDistance, pitch.getSamples(), frames);
}

// Replaces the buffer's content, where glidePitch adds to an expression already there; hence the
// writing form of glide and no need to spread a constant first.
void NoteVoiceExpanderProcessor::glideVelocity(OutputVoice& voice, AudioBuffer& velocity, std::uint32_t frames,
                                               float glideStep) noexcept
{
    if (voice.velocity == voice.targetVelocity) {
        velocity.setConstant(voice.velocity);
        return;
    }
    velocity.setStride(1);
    glide<false>(voice.velocity, voice.targetVelocity, glideStep * voice.velocityDistance, velocity.getSamples(),
                 frames);
}

} // namespace engine
