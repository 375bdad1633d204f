#include "engine/notes/NoteNodes.h"

#include "engine/notes/NoteRecords.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/node/NodeMessageArguments.h"

#include <algorithm>

namespace kst::core {

namespace {

using engine::NoteEvent;

/// Runs fill with the queue writing into notes and gliding over the expression window, then writes what the
/// queue holds for the block into notes and moves the rest into the next block.
template <typename Fill>
void fillWithExpressions(engine::NoteExpressionQueue& expressions, NoteEventBuffer& notes,
                         const engine::Context& context, Fill fill)
{
    const auto frames = static_cast<std::int32_t>(context.blockFrames);
    expressions.setTarget(&notes);
    expressions.setRampFrames(
        static_cast<std::int32_t>(LiveNoteSourceNode::EXPRESSION_WINDOW_SECONDS * context.sampleRate));
    fill();
    expressions.drain(frames);
    expressions.advance(frames);
    expressions.setTarget(nullptr);
}

bool isExpression(std::int32_t kind) noexcept
{
    return kind == NoteEvent::TUNING_EXPRESSION || kind == NoteEvent::TIMBRE_EXPRESSION ||
           kind == NoteEvent::PRESSURE_EXPRESSION;
}

/// A velocity 0 to 1 as a MIDI velocity byte, 1 to 127: even a silent note on must not read as a note off.
std::uint32_t velocityByte(float velocity) noexcept
{
    const float scaled = velocity * 126.0f + 0.5f;
    if (!(scaled >= 0.0f)) {
        return 1;
    }
    return scaled >= 127.0f ? 127 : static_cast<std::uint32_t>(scaled) + 1;
}

/// Insertion sort: stable, in place and without allocation; the merged buffers arrive sorted each, so the
/// events mostly move a short way.
void sortByTime(NoteEventBuffer& notes) noexcept
{
    const std::uint32_t count = notes.getCount();
    for (std::uint32_t index = 1; index < count; ++index) {
        if (notes[index].time >= notes[index - 1].time) {
            continue;
        }
        const NoteEvent moving = notes[index];
        std::uint32_t place = index;
        for (; place > 0 && moving.time < notes[place - 1].time; --place) {
            notes[place] = notes[place - 1];
        }
        notes[place] = moving;
    }
}

} // namespace

LiveNoteSourceNode::LiveNoteSourceNode(EngineObjectInterface* object)
    : ComponentNode(object), mNotes(NOTE_CAPACITY)
{
}

void OmniNoteSourceNode::merge(const NoteEventBuffer* const* buffers, std::size_t count)
{
    mNotes.clear();
    for (std::size_t index = 0; index < count; ++index) {
        if (buffers[index] == nullptr) {
            continue;
        }
        const NoteEventBuffer& buffer = *buffers[index];
        for (std::uint32_t event = 0; event < buffer.getCount(); ++event) {
            mNotes.add(buffer[event]);
        }
    }
    sortByTime(mNotes);
}

void ComputerKeyboardSourceNode::readDirectRing(engine::NoteEventRing& ring, const engine::Context* context)
{
    NoteEvent record;
    for (std::int32_t taken = 0; taken < engine::NoteEventRing::size() && ring.tryRead(record); ++taken) {
        mNotes.add(record);
    }
    processNotes(context);
}

void OnscreenKeyboardSourceNode::readExpressiveRing(engine::NoteEventRing& ring, const engine::Context* context)
{
    mNotes.clear();
    fillWithExpressions(mExpressions, mNotes, *context, [&] { readRecords(ring); });
    processNotes(context);
}

void OnscreenKeyboardSourceNode::readRecords(engine::NoteEventRing& ring)
{
    // An expression stamped with the note on it follows applies at once: the note starts with that value.
    bool noteOnTaken = false;
    std::int32_t noteOnKey = 0;
    std::int32_t noteOnTime = 0;
    NoteEvent record;
    for (std::uint32_t taken = 0; taken < MAX_RECORDS_PER_BLOCK && ring.tryRead(record); ++taken) {
        const std::int32_t key = record.key & 127;
        if (record.eventType == NoteEvent::NOTE_ON || record.eventType == NoteEvent::NOTE_OFF) {
            mNotes.add(NoteEvent(record.time, record.eventType, 0, key, record.value));
            if (record.eventType == NoteEvent::NOTE_ON) {
                noteOnTaken = true;
                noteOnKey = key;
                noteOnTime = record.time;
            }
        } else if (isExpression(record.eventType)) {
            const bool sameNote = noteOnTaken && key == noteOnKey && record.time == noteOnTime;
            mExpressions.addExpression(record.time, record.eventType, 0, key, record.value, sameNote);
        }
    }
}

ControlScriptNoteSourceNode::ControlScriptNoteSourceNode(EngineObjectInterface* object, std::int32_t inputId,
                                                         bool includeInAllInputs)
    : LiveNoteSourceNode(object), mInputId(inputId), mIncludeInAllInputs(includeInAllInputs)
{
}

void ControlScriptNoteSourceNode::processf(const engine::Context* context)
{
    mNotes.clear();
    if (mInputId >= 0) {
        fillWithExpressions(mConverter.getExpressionQueue(), mNotes, *context, [&] { readInputSlot(*context); });
    }
    processNotes(context);
}

void ControlScriptNoteSourceNode::readInputSlot(const engine::Context& context)
{
    if (!engine::NoteInputRing::hasSlot(mInputId)) {
        return;
    }
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(mInputId);
    engine::NoteInputEvent record;
    for (std::uint32_t taken = 0; taken < MAX_RECORDS_PER_BLOCK && slot.tryPeek(record); ++taken) {
        const std::int64_t frame = context.frameOfHostTime(record.time);
        if (frame >= static_cast<std::int64_t>(context.blockFrames)) {
            return;
        }
        slot.takePeeked();
        const auto time = static_cast<std::int32_t>(std::max<std::int64_t>(frame, 0) * 256);
        mConverter.addMidiMessage(mNotes, time, static_cast<std::uint32_t>(record.message));
    }
}

bool ControlScriptNoteSourceNode::isMerged() const noexcept
{
    return mIncludeInAllInputs && engine::NoteInputMergeSet::contains(mInputId);
}

void ControlScriptNoteSourceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != INCLUDE_IN_ALL_INPUTS_MESSAGE) {
        LiveNoteSourceNode::handleMessage(messageId, arguments);
        return;
    }
    if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mIncludeInAllInputs = arguments->getBool(0);
    }
}

struct DirectMidiNoteDestinationNode::Timing {
    /// The host time of a frame of the block, one device callback later: the device callback's host time
    /// plus the frames up to the frame's place in the next callback, in integer nanoseconds.
    std::int64_t hostTimeOf(std::int32_t frame) const noexcept
    {
        return callbackTime + (frame + framesBefore) * 1'000'000'000 / rate;
    }

    std::int64_t callbackTime;
    /// The callback's frames and the block's offset in it.
    std::int64_t framesBefore;
    /// Whole frames per second, at least 1.
    std::int64_t rate;
};

DirectMidiNoteDestinationNode::DirectMidiNoteDestinationNode(EngineObjectInterface* object, std::int32_t deviceIndex)
    : ComponentNode(object), mDeviceIndex(deviceIndex)
{
}

void DirectMidiNoteDestinationNode::addSource(const NoteEventBuffer& notes, std::int32_t channel)
{
    mSources.push_back({&notes, channel >= 0 && channel < 16 ? channel : EVENT_CHANNEL});
}

void DirectMidiNoteDestinationNode::sendNotes(const engine::Context* context)
{
    if (mSources.empty() || !engine::MidiProvider::isSlot(mDeviceIndex) ||
        engine::MidiProvider::getOutputOpenCount(mDeviceIndex) <= 0 || !(context->sampleRate >= 1.0)) {
        return;
    }
    const Timing timing{context->blockTimeNs,
                        std::int64_t{context->callbackFrames} + std::int64_t{context->blockOffset},
                        static_cast<std::int64_t>(context->sampleRate)};
    for (const Source& source : mSources) {
        for (std::uint32_t channel = 0; channel < 16; ++channel) {
            if (source.channel == EVENT_CHANNEL || static_cast<std::uint32_t>(source.channel) == channel) {
                sendChannel(*source.notes, source.channel, channel, timing);
            }
        }
    }
}

void DirectMidiNoteDestinationNode::sendChannel(const NoteEventBuffer& notes, std::int32_t forcedChannel,
                                                std::uint32_t channel, const Timing& timing)
{
    const auto onChannel = [&](const NoteEvent& event) {
        return forcedChannel != EVENT_CHANNEL || (static_cast<std::uint32_t>(event.channel) & 15) == channel;
    };
    // Note ons and offs wait until their frame is complete, so that the other messages of the frame (program
    // and controller changes) reach the output before them.
    const auto sendWaitingNotes = [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t index = first; index < end; ++index) {
            const NoteEvent& event = notes[index];
            if ((event.eventType == NoteEvent::NOTE_ON || event.eventType == NoteEvent::NOTE_OFF) && onChannel(event)) {
                sendNote(event, channel, timing);
            }
        }
    };
    const std::uint32_t count = notes.getCount();
    std::uint32_t waitingFrom = 0;
    bool started = false;
    std::int32_t lastFrame = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        const NoteEvent& event = notes[index];
        if (!onChannel(event)) {
            continue;
        }
        const std::int32_t frame = event.time >> 8;
        if (started && frame > lastFrame) {
            sendWaitingNotes(waitingFrom, index);
            waitingFrom = index;
        }
        started = true;
        lastFrame = frame;
        if (event.eventType == NoteEvent::WRAPPED_MIDI_EVENT) {
            const auto message = static_cast<std::uint32_t>(event.midiMessage);
            const std::uint32_t routed = (message & 0xFF) >= 0xF0 ? message : (message & ~0xFu) | channel;
            engine::MidiProvider::queueShortMessageRtSafe(mDeviceIndex, static_cast<std::int32_t>(routed & 0x7F7FFF),
                                                          timing.hostTimeOf(frame));
        }
    }
    sendWaitingNotes(waitingFrom, count);
}

void DirectMidiNoteDestinationNode::sendNote(const NoteEvent& event, std::uint32_t channel, const Timing& timing)
{
    const std::uint32_t key = static_cast<std::uint32_t>(event.key) & 127;
    const std::int64_t time = timing.hostTimeOf(event.time >> 8);
    const auto message = [&](std::uint32_t status, std::uint32_t velocity) {
        return static_cast<std::int32_t>(status | channel | key << 8 | velocity << 16);
    };
    if (event.eventType == NoteEvent::NOTE_OFF) {
        mHeld[channel][key] = false;
        engine::MidiProvider::queueShortMessageRtSafe(mDeviceIndex, message(0x80, velocityByte(event.value)), time);
        return;
    }
    // A note on of a sounding key ends the sounding note first, so that the output's note ons and offs pair up.
    if (mHeld[channel][key]) {
        engine::MidiProvider::queueShortMessageRtSafe(mDeviceIndex, message(0x80, 0), time);
    }
    mHeld[channel][key] = true;
    engine::MidiProvider::queueShortMessageRtSafe(mDeviceIndex, message(0x90, velocityByte(event.value)), time);
}

namespace {

/// A stored "include_in_all_inputs" of false holds from the node's first block, not from the next edit.
EngineObjectNode* controlScriptNode(EngineObject& object)
{
    auto& source = static_cast<ControlScriptNoteSource&>(object);
    return new ControlScriptNoteSourceNode(&source, source.getControlSurfaceNoteInputId(),
                                           source.getIncludeInAllInputs());
}

} // namespace

void installNoteNodeFactories()
{
    installNoteRecords();
    installNodeFactories({
        {"kestrel_core.omni_note_source", newNodeOf<OmniNoteSourceNode>},
        {"kestrel_core.computer_keyboard_source", newNodeOf<ComputerKeyboardSourceNode>},
        {"kestrel_core.onscreen_keyboard_source", newNodeOf<OnscreenKeyboardSourceNode>},
        {"kestrel_core.control_script_note_source", controlScriptNode},
        {"kestrel_core.direct_midi_note_destination", newNodeOf<DirectMidiNoteDestinationNode>},
    });
}

} // namespace kst::core
