/*
 * Turns the changes of an automatable value into single MIDI channel messages. In a block that may
 * send, processPlain takes the last automation event as the output value, converts it with
 * midiValueOf and compares the result with mLastSent; a difference goes to send, which packs it
 * and adds it to the target's note buffer. Messages from the atom change the channel, type and
 * type parameter that these steps read, and handleMessage adjusts mLastSent when the type changes.
 * The automation chain is created from the atom's own fields, as that call runs on another thread.
 */
#include "engine/control/MidiParameterAtomNode.h"

#include "engine/control/EventsAs.h"
#include "engine/model/core/MidiParameterAtom.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

// Moves a signed bend of -8192..8191 to 0..16383, which fits two 7-bit data bytes.
constexpr std::int32_t PITCH_BEND_CENTRE = 8192;
constexpr std::int32_t FIRST_SWITCH_CONTROLLER = 64;
constexpr std::int32_t LAST_SWITCH_CONTROLLER = 67;

/// Whether lane 0 of a parameter of the type starts at 0: pitch bend, and the switch controllers.
bool startsLanesAtZero(std::int32_t valueType, std::int32_t typeParameter) noexcept
{
    return valueType == MidiParameterAtomNode::PITCH_BEND ||
           (valueType == MidiParameterAtomNode::CHANNEL_CONTROLLER && typeParameter >= FIRST_SWITCH_CONTROLLER &&
            typeParameter <= LAST_SWITCH_CONTROLLER);
}

} // namespace

// An atom of another class leaves the field defaults in place, and one without a value type counts
// as pitch bend.
MidiParameterAtomNode::MidiParameterAtomNode(ValueAtom& atom) : ValueAtomNodeWithFloatAutomation(atom, 0.0f)
{
    setLastAutomationValue(0.0f);
    if (const auto* midi = dynamic_cast<const MidiParameterAtom*>(&atom)) {
        mChannel = midi->getMidiChannel();
        mBeingRecorded = midi->getIsBeingRecorded();
        mValueType = midi->getMidiValueType() != nullptr ? midi->getMidiValueType()->getValue() : PITCH_BEND;
        mTypeParameter = midi->getTypeParameter();
    }
}

std::int32_t MidiParameterAtomNode::midiValueOf(float value) const noexcept
{
    // std::clamp lets NaN through, and converting NaN to an integer is undefined; infinities give
    // 0 here as well.
    if (!std::isfinite(value)) {
        return 0;
    }
    switch (mValueType) {
    case PITCH_BEND:
        // The positive side is one step shorter: 1.0 gives 8192 and is held at 8191, while -1.0
        // gives -8192 exactly.
        return static_cast<std::int32_t>(std::clamp(static_cast<double>(value) * 8192.0, -8192.0, 8191.0));
    case CHANNEL_PRESSURE:
    // The cast drops the fraction: 0.5 gives 63.5 and so 63, and only 1.0 or more reaches 127.
    case CHANNEL_CONTROLLER: return static_cast<std::int32_t>(std::clamp(static_cast<double>(value) * 127.0, 0.0, 127.0));
    default: return 0;
    }
}

bool MidiParameterAtomNode::hasLaneStartValue() const noexcept
{
    return startsLanesAtZero(mValueType, mTypeParameter);
}

bool MidiParameterAtomNode::atomHasLaneStartValue() const noexcept
{
    const auto* midi = getObject() != nullptr ? dynamic_cast<const MidiParameterAtom*>(&getObject()->getModelObject())
                                              : nullptr;
    if (midi == nullptr) {
        return hasLaneStartValue();
    }
    return startsLanesAtZero(midi->getMidiValueType() != nullptr ? midi->getMidiValueType()->getValue() : PITCH_BEND,
                             midi->getTypeParameter());
}

void MidiParameterAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case CHANNEL_MESSAGE:
    case VALUE_TYPE_MESSAGE:
    case TYPE_PARAMETER_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            const std::int32_t value = arguments->getInt32(0);
            (messageId == CHANNEL_MESSAGE ? mChannel : messageId == VALUE_TYPE_MESSAGE ? mValueType : mTypeParameter) =
                value;
            // Runs after mValueType has changed, so midiValueOf uses the new type. A value of 1.0
            // sent as bend 8191 becomes 127 for a controller, and the next block finds no
            // difference.
            if (messageId == VALUE_TYPE_MESSAGE && mLastSent != -1) {
                // The new type's reading of the same value is not news: the next change of the value is.
                mLastSent = midiValueOf(sentValue());
            }
        }
        break;
    case BEING_RECORDED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mBeingRecorded = arguments->getBool(0);
        }
        break;
    default: break;
    }
    // Forwarded whatever the id, so the base class gets the four messages handled above too.
    ValueAtomNodeWithFloatAutomation::handleMessage(messageId, arguments);
}

AutomationLaneSequencerChainBase* MidiParameterAtomNode::createAutomationLaneSequencerChain()
{
    AutomationLaneSequencerChainBase* chain = createAutomationLaneChain(AUTOMATION_KIND);
    // The document thread's call: the atom's type, never the node's, which messages change on the audio thread.
    if (chain != nullptr && atomHasLaneStartValue()) {
        chain->setLaneStartValue(AutomationLaneSequencerChainBase::ABSOLUTE_LANE, 0.0f);
    }
    return chain;
}

void MidiParameterAtomNode::setValueFromUserInput(EngineObjectNode*, std::int32_t, double)
{
    ++mRefusedUserInput;
}

// Sending stops only when the transport records, this atom is being recorded or overdub is off,
// and the track has an active MIDI recording. Without a track there is none to protect, so it may
// send.
bool MidiParameterAtomNode::maySend(const engine::Context& context) noexcept
{
    if (!context.mIsRecording || (context.mOverdubWhenRecording && !mBeingRecorded)) {
        return true;
    }
    TrackNodeLink* track = getTrackNode();
    return track == nullptr || !track->isMidiRecordingActive();
}

void MidiParameterAtomNode::processPlain(const engine::Context* context)
{
    if (maySend(*context)) {
        const auto* events = eventsAs<engine::InterpolatedAutomationEvent<float>>(untypedEventsToPlay());
        if (events != nullptr && events->getCount() > 0) {
            // Only the block's last event counts, as one message at most leaves per block: channel
            // pressure events of 0.2 and 0.6 send 76 alone.
            const float played = (*events)[events->getCount() - 1u].value;
            if (std::isfinite(played)) {
                setOutputValue(played);
            }
        }
        // This block's automation is what this block sends.
        const std::int32_t midiValue = midiValueOf(sentValue());
        if (midiValue != mLastSent && getAutomationChain() != nullptr) {
            send(midiValue);
            // Set whatever send did with the message, so each change is tried once and counted at
            // most once as invalid or dropped.
            mLastSent = midiValue;
        } else if (getAutomationChain() == nullptr && !isIdle()) {
            // With a chain it keeps running: the lane processing writes its last value without waking it.
            park();
        }
    }
    // Reached also when sending is not allowed; mLastSent then stays, and the next block that may
    // send compares with it.
    endBlock();
}

float MidiParameterAtomNode::sentValue() const noexcept
{
    // MARKER in the output value means that nothing has set it yet.
    return getOutputValue() != MARKER ? getOutputValue() : getLastValue();
}

void MidiParameterAtomNode::send(std::int32_t midiValue) noexcept
{
    const bool controller = mValueType == CHANNEL_CONTROLLER;
    // The type parameter is checked for controllers only, as the other types do not put it into
    // their message.
    if (mChannel < 0 || mChannel > 15 || (controller && (mTypeParameter < 0 || mTypeParameter > 127)) ||
        mValueType < PITCH_BEND || mValueType > CHANNEL_CONTROLLER) {
        ++mInvalidMessages;
        return;
    }
    // The status byte lies lowest, then the two data bytes: controller 64 at 127 on channel 2
    // gives 0x7F40B2.
    std::int32_t message = 0;
    switch (mValueType) {
    case CHANNEL_CONTROLLER: message = (0xB0 | mChannel) | (mTypeParameter << 8) | (midiValue << 16); break;
    case CHANNEL_PRESSURE: message = (0xD0 | mChannel) | (midiValue << 8); break;
    default: {
        // The low 7 bits go first. A centred bend of 0 becomes 8192, with data bytes 0 and 64;
        // 8191 becomes 16383, with 127 and 127.
        const std::int32_t bend = midiValue + PITCH_BEND_CENTRE;
        message = (0xE0 | mChannel) | ((bend & 0x7F) << 8) | ((bend >> 7) << 16);
        break;
    }
    }
    // A missing target, a target without a note buffer and a full buffer all count as a dropped
    // event.
    auto* buffer = mTarget != nullptr ? mTarget->getEvents<engine::NoteEvent>() : nullptr;
    if (buffer == nullptr ||
        !buffer->add(engine::NoteEvent(0, engine::NoteEvent::WRAPPED_MIDI_EVENT, mChannel, 0, 0.0f, 0, message))) {
        ++mDroppedEvents;
    }
}

} // namespace kst::core
