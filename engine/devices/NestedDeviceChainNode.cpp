/*
 * Runs one nested device chain per block: the input summation point if there is one, then the
 * device chain, then the mixer if there is one. Two proxy outports lead to the part that makes the
 * sound, or straight to the inputs when nothing has a process function, so pointOutputs must
 * follow each change of those functions or of the inputs. Input states (setChainState) and routed
 * notes (addInputEvent) have to arrive before process, which reads them for its block. The node
 * falls asleep in process when nothing can run, and wakes through new input activity, a child's
 * new process function or the "active" message.
 */
#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/mixer/MixerModuleNode.h"

#include "engine/routing/AudioDestinationNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

constexpr std::uint32_t STEREO_KIND = 1;
constexpr std::int32_t CHANNELS = 16;
constexpr std::int32_t KEYS = 128;
// The status byte for channel 0; the channel number is added to it, so channel 2 gives 0xB2.
constexpr std::int32_t CONTROL_CHANGE = 0xB0;
constexpr std::int32_t SUSTAIN_CONTROLLER = 64;
/// The status byte of a wrapped MIDI event: its low four bits are the channel.
constexpr std::int32_t STATUS_CHANNEL_MASK = 0xF;

// The settings without the two node pointers: the node keeps those in members of its own, and a
// second copy here would dangle once they are deleted. Taking parts by value leaves the caller's
// struct unchanged.
NestedDeviceChainNodeParts settingsOf(NestedDeviceChainNodeParts parts) noexcept
{
    parts.mixer = nullptr;
    parts.inputSummationPoint = nullptr;
    return parts;
}

// Accepts null, so callers can ask about an absent mixer or summation point without a check of
// their own.
bool hasProcessFunc(const engine::Processable* part) noexcept
{
    return part != nullptr && !part->getProcessFunc().isNull();
}

/// A constant output counts while a channel's value is not exactly 0 (a NaN counts); a per-sample one always.
bool summationCarriesAudio(const engine::AudioBuffer* buffer) noexcept
{
    if (buffer == nullptr) {
        return false;
    }
    if (!buffer->isConstant()) {
        return true;
    }
    // A constant buffer is read through its first value for each channel, so two values decide for
    // stereo.
    const float* values = buffer->getSamples();
    for (std::int32_t channel = 0; channel < buffer->getChannelCount(); ++channel) {
        if (!(values[channel] == 0.0f)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::uint32_t nestedChainPortKind(std::uint32_t index) noexcept
{
    switch (index) {
    case NestedDeviceChainNode::AUDIO_PORT: return STEREO_KIND;
    case NestedDeviceChainNode::NOTE_PORT: return static_cast<std::uint32_t>(engine::NOTE_PORT_CODE);
    default: return ComponentNode::GENERIC_SIGNAL_KIND;
    }
}

// Whether a sample's magnitude exceeds the activity threshold. Unlike summationCarriesAudio, a NaN
// does not count here, since its comparison is false, and neither does a value exactly at the
// threshold.
bool carriesSignal(const engine::AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    // A constant buffer holds one value per channel worth reading: stereo over 512 frames scans 2
    // values when constant and 1024 otherwise.
    const std::size_t count = static_cast<std::size_t>(buffer.isConstant() ? 1 : frames) *
                              static_cast<std::size_t>(buffer.getChannelCount());
    const float* samples = buffer.getSamples();
    for (const float* end = samples + count; samples != end; ++samples) {
        if (std::fabs(*samples) > AUDIO_ACTIVITY_THRESHOLD) {
            return true;
        }
    }
    return false;
}

// The mixer and the summation point are each kept twice: as a plain node, which is run, started
// and deleted, and as the cast type, which is used for wiring. The cast pointer is null for a node
// of another class, so both need their own checks.
NestedDeviceChainNode::NestedDeviceChainNode(EngineObjectInterface* object, const NestedDeviceChainNodeParts& parts,
                                             EngineObjectInterface* deviceChain,
                                             const DeviceChainNodeParts& chainParts)
    : ComponentNode(object), mDeviceChainNode(deviceChain, chainParts), mMixerNode(parts.mixer),
      mInputSummationPointNode(parts.inputSummationPoint), mMixer(dynamic_cast<MixerModuleNode*>(parts.mixer)),
      mInputSummationPoint(dynamic_cast<AudioDestinationNode*>(parts.inputSummationPoint)),
      mDedicatedNoteInput(std::make_unique<engine::EventOutport>(
          engine::createEventBuffer(engine::NOTE_PORT_CODE, DEDICATED_NOTE_INPUT_CAPACITY))),
      mExtraAudioOutport(std::make_unique<engine::AudioOutport>(EXTRA_AUDIO_FRAMES, 2)),
      mSettings(settingsOf(parts))
{
    for (EngineObjectNode* held : {static_cast<EngineObjectNode*>(&mDeviceChainNode), mMixerNode,
                                   mInputSummationPointNode}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
    // Only these two go through holdNode, and through deleteHeldNode in the destructor; the device
    // chain's node is a member and lives exactly as long as this one.
    holdNode(mMixerNode);
    holdNode(mInputSummationPointNode);
    // An inactive chain starts asleep, as message 4 would leave it.
    setDisabled(!mSettings.active);
    // The proxies must lead somewhere before the first connection.
    mAudioOutput.setNext(engine::AudioOutport::getSilentOutport(2));
    mNoteOutput.setNext(engine::EventOutport::getEmptyNoteOutport());
}

NestedDeviceChainNode::~NestedDeviceChainNode()
{
    deleteHeldNode(mMixerNode);
    deleteHeldNode(mInputSummationPointNode);
}

// Hands out the proxies rather than the parts' outports, so what is connected downstream stays
// connected when pointOutputs chooses another source.
engine::Outport* NestedDeviceChainNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case AUDIO_PORT: return &mAudioOutput;
    case NOTE_PORT: return &mNoteOutput;
    default: return nullptr;
    }
}

void NestedDeviceChainNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (index) {
    case NOTE_PORT:
        mNoteInput = outport != nullptr ? outport : engine::EventOutport::getEmptyNoteOutport();
        // The chain may read the dedicated input instead of this one, a choice reconnectChain
        // makes; mNoteInput is still kept for passing notes through.
        reconnectChain();
        break;
    case AUDIO_PORT:
        mAudioInput = outport != nullptr ? outport : engine::AudioOutport::getSilentOutport(2);
        // An effect chain takes its audio from the summation point, so here the input is only
        // remembered for the pass-through.
        if (!mSettings.isForEffect) {
            mDeviceChainNode.connectInport(DeviceChainNode::AUDIO_INPORT, outport);
        }
        break;
    default: return;
    }
    pointOutputs();
}

// Wires the parts in signal order: summation point to chain (effect chains only), notes to chain,
// chain to mixer. It has to run again whenever the note input, "is_for_effect" or
// "has_dedicated_note_input" changes, as these decide the sources.
void NestedDeviceChainNode::reconnectChain()
{
    if (mSettings.isForEffect && mInputSummationPoint != nullptr) {
        mInputSummationPoint->refreshProcessFunc();
        mDeviceChainNode.connectInport(DeviceChainNode::AUDIO_INPORT, &mInputSummationPoint->getOutput());
    }
    mDeviceChainNode.connectInport(DeviceChainNode::NOTE_INPORT,
                                   mSettings.hasDedicatedNoteInput ? mDedicatedNoteInput.get() : mNoteInput);
    if (mMixer != nullptr) {
        mMixer->connectInport(MixerModuleNode::INPUT_INPORT, mDeviceChainNode.getOutport(DeviceChainNode::AUDIO_OUTPORT));
        mMixer->refreshProcessFunc();
    }
    mDeviceChainNode.refreshProcessFunc();
}

void NestedDeviceChainNode::refresh()
{
    ComponentNode::refresh();
    mDeviceChainNode.refreshProcessFunc();
    // The delay's record is built and applied in one go here. The clamp turns a negative latency
    // into 0 and caps a large one at the model's maximum.
    std::unique_ptr<engine::Arguments> delay = mDeviceChainNode.makeInputDelayMessage(
        std::clamp(mSettings.compensationLatencyInSamples, 0, NestedDeviceChain::MAX_COMPENSATION_LATENCY));
    mDeviceChainNode.applyInputDelayMessage(delay.get());
    for (EngineObjectNode* held : {mMixerNode, mInputSummationPointNode}) {
        if (held != nullptr) {
            held->refreshProcessFunc();
        }
    }
    // Wiring comes after the parts have chosen their process functions, and pointOutputs comes
    // last because it reads those choices.
    reconnectChain();
    refreshProcessFunc();
    pointOutputs();
}

void NestedDeviceChainNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const bool isFlag = messageId == NestedDeviceChain::IS_FOR_DRUMS_MESSAGE ||
                        messageId == NestedDeviceChain::IS_FOR_EFFECT_MESSAGE ||
                        messageId == NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE ||
                        messageId == NestedDeviceChain::ACTIVE_MESSAGE ||
                        messageId == NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE;
    // Relies on HAS_DEPENDENCIES_MESSAGE being the highest id this node handles itself; a new
    // message with a higher id would go to the base class unless this bound moves too.
    if (messageId > NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    // A message whose first argument is missing or of the wrong type is dropped before any setting
    // changes.
    if (!hasFirstArgument(arguments, isFlag ? engine::Arguments::BOOL : engine::Arguments::INT32)) {
        return;
    }
    switch (messageId) {
    case NestedDeviceChain::IS_FOR_DRUMS_MESSAGE: mSettings.isForDrums = arguments->getBool(0); break;
    case NestedDeviceChain::IS_FOR_EFFECT_MESSAGE:
        mSettings.isForEffect = arguments->getBool(0);
        reconnectChain();
        break;
    case NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE:
        mSettings.hasDedicatedNoteInput = arguments->getBool(0);
        reconnectChain();
        break;
    case NestedDeviceChain::PLAY_NOTE_MESSAGE:
        if (arguments->getInt32(0) != mSettings.playNote) {
            mSettings.playNote = arguments->getInt32(0);
            // Drum pads route by a table of their pads' keys.
            if (auto* container = dynamic_cast<MultiNestedDeviceChainContainerNode*>(getOwner())) {
                container->chainPlayNoteChanged(*this);
            }
        }
        break;
    case NestedDeviceChain::ACTIVE_MESSAGE: {
        mSettings.active = arguments->getBool(0);
        // True for an active chain that is asleep as well as for a change of the flag, so a
        // repeated "active" wakes a sleeping chain.
        if (isDisabled() != !mSettings.active) {
            setDisabled(!mSettings.active);
            updateOwnChoice();
        }
        // Emptied on deactivation, so that old audio is not heard when the chain is activated
        // again.
        if (!mSettings.active) {
            clearAllBuffers();
        }
        pointOutputs();
        break;
    }
    case NestedDeviceChain::COMPENSATION_LATENCY_MESSAGE:
        // Only a record that brings its lines: a bare value would make the audio thread allocate them.
        mDeviceChainNode.applyInputDelayMessage(arguments);
        // Read back from the chain rather than from the message, so the setting matches the delay
        // in force even if the record was not applied.
        mSettings.compensationLatencyInSamples = mDeviceChainNode.getInputDelay();
        break;
    case NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE:
        if (arguments->getInt32(0) != mSettings.filterNoteChannel) {
            mSettings.filterNoteChannel = arguments->getInt32(0);
            // Only noted here: the note-offs need the block's length and go into the dedicated
            // input, so the next process writes them.
            mFilterNoteChannelChanged = true;
        }
        break;
    case NestedDeviceChain::OVERRIDE_NOTE_CHANNEL_MESSAGE:
        if (arguments->getInt32(0) != mSettings.overrideNoteChannel) {
            mSettings.overrideNoteChannel = arguments->getInt32(0);
            mOverrideNoteChannelChanged = true;
        }
        break;
    case NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE: mSettings.hasDependencies = arguments->getBool(0); break;
    default: break;
    }
}

std::unique_ptr<engine::Arguments> NestedDeviceChainNode::makeDelayMessage(std::int32_t frames) const
{
    return mDeviceChainNode.makeInputDelayMessage(frames);
}

void NestedDeviceChainNode::initialize()
{
    ComponentNode::initialize();
    mDeviceChainNode.initialize();
}

// The mixer and the summation point start only with an active chain; the "active" message does not
// start them later.
void NestedDeviceChainNode::start()
{
    ComponentNode::start();
    if (mSettings.active) {
        for (EngineObjectNode* held : {mMixerNode, mInputSummationPointNode}) {
            if (held != nullptr) {
                held->start();
            }
        }
    }
}

void NestedDeviceChainNode::stop()
{
    if (mSettings.active) {
        for (EngineObjectNode* held : {mMixerNode, mInputSummationPointNode}) {
            // The chain may have become active after start, in which case these nodes were never
            // started and must not be stopped.
            if (held != nullptr && held->isStarted()) {
                held->stop();
            }
        }
    }
    pointOutputs();
    ComponentNode::stop();
}

// Called when a child's choice of process function changes: the outputs may need another source,
// and a sleeping node may have work again.
void NestedDeviceChainNode::updateProcessFunc(engine::Processable* child)
{
    pointOutputs();
    updateOwnChoice();
    // An inactive chain stays asleep whatever its children do: only "active" wakes it.
    if (child != nullptr && hasProcessFunc(child) && isDisabled() && mSettings.active) {
        setDisabled(false);
        updateOwnChoice();
    }
}

// Always process, whatever the options; sleeping is done through the disabled flag, which is why
// each later change of it is followed by updateOwnChoice.
engine::ProcessableAndProcessFunc NestedDeviceChainNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NestedDeviceChainNode::process);
}

void NestedDeviceChainNode::onProcessFuncChanged(const engine::ProcessableAndProcessFunc&)
{
    pointOutputs();
}

void NestedDeviceChainNode::clearAllBuffers()
{
    silenceSummationPoint();
    mDeviceChainNode.clearAllBuffers();
    if (mMixer != nullptr) {
        mMixer->clearAllBuffers();
    }
}

std::uint32_t NestedDeviceChainNode::getInportKind(std::uint32_t index) const
{
    return nestedChainPortKind(index);
}

std::uint32_t NestedDeviceChainNode::getOutportKind(std::uint32_t index) const
{
    return nestedChainPortKind(index);
}

// A mixer or summation point with a process function keeps the node running even when the chain is
// inactive; the device chain itself counts only while active.
bool NestedDeviceChainNode::canRun() const noexcept
{
    return hasProcessFunc(mMixerNode) || hasProcessFunc(mInputSummationPointNode) ||
           (mSettings.active && hasProcessFunc(&mDeviceChainNode));
}

// Chooses the proxies' sources: the mixer's delayed output if the mixer runs; otherwise, while
// another part runs, the mixer's output if it exists or else the chain's; otherwise the node's own
// inputs. Notes bypass the mixer and come from the chain in both running cases.
void NestedDeviceChainNode::pointOutputs() noexcept
{
    engine::Outport* chainAudio = mDeviceChainNode.getOutport(DeviceChainNode::AUDIO_OUTPORT);
    engine::Outport* chainNotes = mDeviceChainNode.getOutport(DeviceChainNode::NOTE_OUTPORT);
    engine::Outport* mixerAudio = mMixer != nullptr ? mMixer->getOutport(MixerModuleNode::DELAYED_OUTPORT) : nullptr;
    if (hasProcessFunc(mMixerNode) && mixerAudio != nullptr) {
        mAudioOutput.setNext(mixerAudio);
        mNoteOutput.setNext(chainNotes);
    } else if (hasProcessFunc(mInputSummationPointNode) ||
               (mSettings.active && hasProcessFunc(&mDeviceChainNode))) {
        mAudioOutput.setNext(mixerAudio != nullptr ? mixerAudio : chainAudio);
        mNoteOutput.setNext(chainNotes);
    } else {
        // Nothing runs, so the inputs pass through unchanged; before a first connection the silent
        // and empty outports stand in, as a proxy must lead somewhere.
        mAudioOutput.setNext(const_cast<engine::Outport*>(
            mAudioInput != nullptr ? mAudioInput : engine::AudioOutport::getSilentOutport(2)));
        mNoteOutput.setNext(const_cast<engine::Outport*>(
            mNoteInput != nullptr ? mNoteInput : engine::EventOutport::getEmptyNoteOutport()));
    }
}

// The qualified call skips this class's override of updateProcessFunc, which calls this method and
// would recurse without end.
void NestedDeviceChainNode::updateOwnChoice()
{
    engine::Processable::updateProcessFunc(this);
}

void NestedDeviceChainNode::silenceSummationPoint() noexcept
{
    if (mInputSummationPoint != nullptr && mInputSummationPoint->getOutput().getBuffer() != nullptr) {
        mInputSummationPoint->getOutput().getBuffer()->setConstant(0.0f);
    }
}

// Ends the notes and pedals still held after a filter or override change, as their real note-offs
// may no longer arrive on the same channel. An override change ends them on all 16 channels and
// takes precedence over a filter change. A filter change spares the new channel: going from 2 to 5
// ends a held key on channel 2 but leaves channel 5 alone.
void NestedDeviceChainNode::endNotesOfChannelChange(std::uint32_t frames)
{
    std::int32_t spared = -1;
    if (mOverrideNoteChannelChanged) {
        mOverrideNoteChannelChanged = false;
        mFilterNoteChannelChanged = false;
    } else if (mFilterNoteChannelChanged) {
        mFilterNoteChannelChanged = false;
        spared = mSettings.filterNoteChannel;
        // A filter of -1 lets every channel in, so the real note-offs will still arrive.
        if (spared == -1) {
            return;
        }
    } else {
        return;
    }
    // A chain that reads no dedicated input has nowhere its clean-up would be heard.
    if (!mSettings.hasDedicatedNoteInput) {
        return;
    }
    const engine::HeldNoteSet& held = mDeviceChainNode.getNoteOutputMute().getHeldNotes();
    auto& events = *mDedicatedNoteInput->getEvents<engine::NoteEvent>();
    // The block's last frame, at 256 time steps a frame: 512 frames give 511 * 256 = 130816. The
    // clean-up thus falls behind notes routed earlier in the block.
    const std::int32_t time = (static_cast<std::int32_t>(frames) - 1) * 256;
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        if (channel == spared) {
            continue;
        }
        for (std::int32_t key = 0; key < KEYS; ++key) {
            if (held.isHeld(channel, key)) {
                // The add stands left of the || on purpose: with mNotesActive first,
                // short-circuiting would skip the event once the flag is true.
                mNotesActive = events.add(engine::NoteEvent(time, engine::NoteEvent::NOTE_OFF, channel, key, 0.0f)) ||
                               mNotesActive;
            }
        }
    }
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        if (channel != spared && held.isSustainDown(channel)) {
            // Status in the low byte, controller in the next, value 0 (pedal up) above: channel 2
            // gives 0xB2 | 0x4000 = 0x40B2.
            const std::int32_t message = (CONTROL_CHANGE + channel) | (SUSTAIN_CONTROLLER << 8);
            mNotesActive =
                events.add(engine::NoteEvent(time, engine::NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, message)) ||
                mNotesActive;
        }
    }
}

void NestedDeviceChainNode::process(const engine::Context* context)
{
    // Without a part to run, the outputs turn to the inputs and the node goes to sleep, so later
    // blocks skip it until something wakes it.
    if (!canRun()) {
        pointOutputs();
        if (!isDisabled()) {
            setDisabled(true);
            updateOwnChoice();
        }
        return;
    }
    // The count before the clean-up tells whether any was written: 3 routed events and 2 note-offs
    // make 5, which differs from 3.
    const std::uint16_t routed = mDedicatedNoteInput->getBuffer()->getCount();
    endNotesOfChannelChange(context->blockFrames);
    const bool wroteCleanUp = mDedicatedNoteInput->getBuffer()->getCount() != routed;

    // A local copy, so that sound from the summation point counts for this block only and
    // mAudioActive keeps what setChainState last stored.
    bool audioActive = mAudioActive;
    if (hasProcessFunc(mInputSummationPointNode)) {
        mInputSummationPointNode->getProcessFunc()(context);
        audioActive = audioActive ||
                      (mInputSummationPoint != nullptr && summationCarriesAudio(mInputSummationPoint->getOutputBuffer()));
    }
    mDeviceChainNode.setInputActivity(DeviceChainNode::AUDIO_INPORT, audioActive);
    mDeviceChainNode.setInputActivity(DeviceChainNode::NOTE_INPORT, mNotesActive);
    // Asked after both activities are set, so a choice they change already counts in this block.
    const bool chainRan = hasProcessFunc(&mDeviceChainNode);
    if (chainRan) {
        mDeviceChainNode.getProcessFunc()(context);
    }
    if (mMixer != nullptr) {
        // The mixer is told whether the chain ran before it runs itself, and may run in a block
        // where the chain did not.
        mMixer->setActive(chainRan);
        mMixer->runIfChosen(context);
    }
    // Containers empty the dedicated input only of the chains they route to: the clean-up must not replay.
    if (wroteCleanUp) {
        mDedicatedNoteInput->getBuffer()->clear();
    }
}

// Stores the input states for the next process and wakes a sleeping node when either is active. It
// never puts the node to sleep; process does that. An inactive chain ignores the call and keeps
// its old states.
void NestedDeviceChainNode::setChainState(bool audioActive, bool notesActive)
{
    if (!mSettings.active || (audioActive == mAudioActive && notesActive == mNotesActive)) {
        return;
    }
    mAudioActive = audioActive;
    mNotesActive = notesActive;
    mDeviceChainNode.setInputActivity(DeviceChainNode::AUDIO_INPORT, audioActive);
    mDeviceChainNode.setInputActivity(DeviceChainNode::NOTE_INPORT, notesActive);
    pointOutputs();
    if ((audioActive || notesActive) && isDisabled()) {
        setDisabled(false);
        updateOwnChoice();
    }
}

// Puts a note on the dedicated input, filter first and override second, so the filter sees the
// channel the event came with. False means that the filter refused it or the buffer did not take
// it.
bool NestedDeviceChainNode::addInputEvent(const engine::NoteEvent& event)
{
    if (mSettings.filterNoteChannel != -1 && (event.channel & STATUS_CHANNEL_MASK) != mSettings.filterNoteChannel) {
        return false;
    }
    // Changed as a copy, because the same event may be offered to other chains with other
    // overrides.
    engine::NoteEvent copy = event;
    if (mSettings.overrideNoteChannel != -1) {
        const std::int32_t channel = mSettings.overrideNoteChannel & STATUS_CHANNEL_MASK;
        copy.channel = channel;
        if (copy.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT) {
            // A wrapped MIDI event carries its channel in the status byte too, so both must
            // change: 0x40B2 with override 5 becomes 0x40B5.
            copy.midiMessage = (copy.midiMessage & ~STATUS_CHANNEL_MASK) | channel;
        }
    }
    return mDedicatedNoteInput->getEvents<engine::NoteEvent>()->add(copy);
}

} // namespace kst::core
