/*
 * Gathers the notes played live during each audio block and hands them to the nodes that read
 * them. Each live source fills one note buffer, from a front-end ring, a MIDI input slot or other
 * sources' buffers, and then runs its note LED on whatever outport is published at that moment.
 * Control script sources may put a latch and an arpeggiator between buffer and outport, so a
 * change to either rebuilds the chain and publishes its new end. Expressions pass through a queue
 * that outlives the block, because a glide can reach into later ones. The factories at the end
 * build these nodes from document objects.
 */
#include "engine/notes/NoteNodes.h"

#include "engine/notes/HostTimeFrames.h"
#include "engine/notes/NoteLatchComponentNode.h"
#include "engine/notes/NoteRecords.h"
#include "engine/notes/NoteSourceArpeggiatorComponentNode.h"
#include "engine/notes/PreviewNotePlayerNode.h"

#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/model/core/ComputerKeyboardSource.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/DirectMidiNoteDestination.h"
#include "engine/model/core/DirectMidiNoteSource.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/OmniNoteSource.h"
#include "engine/model/core/OnscreenKeyboardSource.h"
#include "engine/model/core/SelectableNoteSource.h"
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
    // The ramp is given in frames, so it follows the sample rate: 0.02 s at 48,000 Hz is 960
    // frames, which spans several short blocks.
    expressions.setRampFrames(
        static_cast<std::int32_t>(LiveNoteSourceNode::EXPRESSION_WINDOW_SECONDS * context.sampleRate));
    fill();
    // Draining comes before advancing: drain writes what falls inside these frames, and advance
    // then moves the remainder to count from the next block's start. Swapped, this block's share
    // would be shifted before it was written.
    expressions.drain(frames);
    expressions.advance(frames);
    // The queue lives longer than this call, so it must not keep pointing at the buffer between
    // blocks.
    expressions.setTarget(nullptr);
}

bool isExpression(std::int32_t kind) noexcept
{
    return kind == NoteEvent::TUNING_EXPRESSION || kind == NoteEvent::TIMBRE_EXPRESSION ||
           kind == NoteEvent::PRESSURE_EXPRESSION;
}

/// The "note_led" of a live source's object; null for none or another object.
orrery::core::ModelObject* noteLedOf(EngineObjectInterface* object)
{
    // A null object leaves model null, and dynamic_cast of a null pointer yields null, so each
    // test below fails and the function returns null without a separate check.
    orrery::core::ModelObject* model = object != nullptr ? &object->getModelObject() : nullptr;
    if (auto* omni = dynamic_cast<OmniNoteSource*>(model)) {
        return omni->getNoteLed();
    }
    if (auto* computer = dynamic_cast<ComputerKeyboardSource*>(model)) {
        return computer->getNoteLed();
    }
    if (auto* onscreen = dynamic_cast<OnscreenKeyboardSource*>(model)) {
        return onscreen->getNoteLed();
    }
    if (auto* script = dynamic_cast<ControlScriptNoteSource*>(model)) {
        return script->getNoteLed();
    }
    return nullptr;
}

} // namespace

LiveNoteSourceNode::LiveNoteSourceNode(EngineObjectInterface* object)
    : NoteSourceNode(object), mOutport(std::make_unique<NoteEventBuffer>(NOTE_CAPACITY)),
      mNotes(*mOutport.getEvents<NoteEvent>())
{
    // The source publishes its own buffer until publish names another outport. mNotes refers to
    // the buffer inside mOutport, so mOutport has to stay declared before it in the class.
    mNoteOutport = &mOutport;
}

LiveNoteSourceNode::~LiveNoteSourceNode()
{
    deleteHeldNode(mLed);
}

void LiveNoteSourceNode::refresh()
{
    NoteSourceNode::refresh();
    auto* led = dynamic_cast<NoteLedAtomNode*>(EngineObject::nodeOf(noteLedOf(getObject())));
    // refresh may run repeatedly; an unchanged LED is kept and merely reconnected and held again,
    // while a different or missing one replaces the old.
    if (led != mLed) {
        deleteHeldNode(mLed);
        mLed = led;
    }
    if (mLed != nullptr) {
        // The LED reads the published outport rather than mOutport, so it shows the notes after
        // any latch or arpeggiator. A subclass with stages therefore has to publish its chain
        // before calling this refresh.
        mLed->connectInport(0, mNoteOutport);
        hold(mLed);
    }
}

void LiveNoteSourceNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    if (&node == mLed) {
        // Once cleared, the pointer is neither run by processNotes nor deleted again by refresh or
        // the destructor.
        mLed = nullptr;
    }
}

void LiveNoteSourceNode::publish(const engine::EventOutport* outport) noexcept
{
    // Stored even when there is no LED, since getOutput reads it and a later refresh connects a
    // new LED to it.
    mNoteOutport = outport;
    if (mLed != nullptr) {
        mLed->connectInport(0, outport);
    }
}

const NoteEventBuffer& LiveNoteSourceNode::getOutput() const noexcept
{
    const NoteEventBuffer* published = noteEventsOf(mNoteOutport);
    // An outport that carries no note buffer falls back to the source's own notes, so callers get
    // a valid reference either way.
    return published != nullptr ? *published : mNotes;
}

void LiveNoteSourceNode::processNotes(const engine::Context* context) noexcept
{
    if (mLed != nullptr && !mLed->getProcessFunc().isNull()) {
        mLed->getProcessFunc()(context);
    }
}

void OmniNoteSourceNode::merge(const NoteEventBuffer* const* buffers, std::size_t count)
{
    // The node's own buffer must not be among the inputs, because it is emptied before they are
    // read.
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
    // Copying leaves the events grouped by source. With times 0 and 512 from one buffer and 256
    // from the next, sorting gives 0, 256, 512; events with equal times stay in list order.
    sortNotesByTime(mNotes);
}

void ComputerKeyboardSourceNode::readDirectRing(engine::NoteEventRing& ring, const engine::Context* context)
{
    NoteEvent record;
    // The count is tested before tryRead, so reaching the limit never takes a record out of the
    // ring and loses it. The buffer is not emptied first: notes from an earlier call stay until
    // clearNotes.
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
    // Only the latest note-on is remembered. After note-ons for keys 60 and 64 at time 512, a
    // pressure record for 64 at 512 applies at once, while one for 60 at 512, or for 64 at 768, is
    // queued without that mark.
    std::int32_t noteOnKey = 0;
    std::int32_t noteOnTime = 0;
    NoteEvent record;
    for (std::uint32_t taken = 0; taken < MAX_RECORDS_PER_BLOCK && ring.tryRead(record); ++taken) {
        // Masking keeps the key within 0 to 127, for example 130 becomes 2. The comparison with
        // noteOnKey uses the masked value on both sides.
        const std::int32_t key = record.key & 127;
        if (record.eventType == NoteEvent::NOTE_ON || record.eventType == NoteEvent::NOTE_OFF) {
            mNotes.add(NoteEvent(record.time, record.eventType, 0, key, record.value));
            if (record.eventType == NoteEvent::NOTE_ON) {
                noteOnTaken = true;
                noteOnKey = key;
                noteOnTime = record.time;
            }
        } else if (isExpression(record.eventType)) {
            // Records of other kinds match neither branch and are dropped, though they still count
            // towards the block's limit.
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

ControlScriptNoteSourceNode::~ControlScriptNoteSourceNode()
{
    deleteHeldNode(mArpeggiator);
    deleteHeldNode(mLatch);
}

void ControlScriptNoteSourceNode::refresh()
{
    // Without an object of this type both lookups below give null, so stages held from before are
    // removed and the source publishes its own buffer again.
    auto* object = dynamic_cast<ControlScriptNoteSource*>(getObject() != nullptr ? &getObject()->getModelObject()
                                                                                 : nullptr);
    auto* latch = dynamic_cast<NoteLatchComponentNode*>(
        EngineObject::nodeOf(object != nullptr ? object->getNoteLatch() : nullptr));
    auto* arpeggiator = dynamic_cast<NoteSourceArpeggiatorComponentNode*>(
        EngineObject::nodeOf(object != nullptr ? object->getArpeggiator() : nullptr));
    if (latch != mLatch) {
        deleteHeldNode(mLatch);
        mLatch = latch;
    }
    if (arpeggiator != mArpeggiator) {
        deleteHeldNode(mArpeggiator);
        mArpeggiator = arpeggiator;
    }
    // This must follow the replacements above, since the published outport may still belong to a
    // stage just deleted. It must also precede the base refresh, which connects the LED to
    // whatever is published.
    chainStages();
    // Held, each stage chooses its process function.
    hold(mLatch);
    hold(mArpeggiator);
    LiveNoteSourceNode::refresh();
}

void ControlScriptNoteSourceNode::chainStages() noexcept
{
    // end is the outport the next reader should take. With only an arpeggiator, it reads mOutport
    // and its output is published; with neither stage, mOutport itself is published.
    const engine::EventOutport* end = &mOutport;
    if (mLatch != nullptr) {
        mLatch->connectInport(0, end);
        end = mLatch->getNoteOutput();
    }
    if (mArpeggiator != nullptr) {
        mArpeggiator->connectInport(0, end);
        end = mArpeggiator->getNoteOutput();
    }
    publish(end);
}

void ControlScriptNoteSourceNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    if (&node == mLatch) {
        mLatch = nullptr;
    } else if (&node == mArpeggiator) {
        mArpeggiator = nullptr;
    } else {
        LiveNoteSourceNode::heldNodeGoes(node);
        // The LED hangs off the chain's end and is no link in it, so its going needs no
        // rebuilding.
        return;
    }
    // The pointer is cleared first so that the rebuilt chain passes by the stage that is going;
    // its neighbours and the LED then stop reading its outport.
    chainStages();
}

void ControlScriptNoteSourceNode::processf(const engine::Context* context)
{
    mNotes.clear();
    if (mInputId >= 0) {
        // The converter's own queue is used, so expressions held from earlier blocks are written
        // even when the slot has no new record.
        fillWithExpressions(mConverter.getExpressionQueue(), mNotes, *context, [&] { readInputSlot(*context); });
    }
    if (mLatch != nullptr) {
        // The stages run in chain order, each after the one whose output it reads, and the LED
        // comes last. Another order would let a stage read the previous block's notes.
        mLatch->runIfChosen(context);
    }
    if (mArpeggiator != nullptr) {
        mArpeggiator->runIfChosen(context);
    }
    processNotes(context);
}

void ControlScriptNoteSourceNode::readInputSlot(const engine::Context& context)
{
    if (!engine::NoteInputRing::hasSlot(mInputId)) {
        return;
    }
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(mInputId);
    std::int32_t first = 0;
    // unread also sets first, the index of the oldest unread record. Records beyond the limit stay
    // in the slot for the next block.
    const std::int32_t unread =
        std::min(slot.unread(first), static_cast<std::int32_t>(MAX_RECORDS_PER_BLOCK));
    // Live MIDI plays one device callback after it arrived, at its own place within that callback.
    const std::int64_t callbackFrames = context.callbackFrames;
    const std::int64_t blockFrames = context.blockFrames;
    const HostTimeFrames frames(context);
    // Stamps before early land at the block's first frame and those from late on wait, without a frame each:
    // a slot that filled while the audio thread stalled holds many of the first kind.
    const std::int64_t early = frames.timeBefore(1 - callbackFrames);
    // With 64-frame blocks and a 256-frame callback the two bounds are taken at frames -255 and
    // -192. Shifted by 256, these are block frames 1 and 64, so just the stamps between them need
    // a frame worked out.
    const std::int64_t late = frames.timeFrom(blockFrames - callbackFrames);
    // The unread records lie in at most two runs of the ring, walked without wrapping each index.
    const engine::NoteInputEvent* const records = &slot.record(0);
    const std::int32_t last = first + unread;
    // Were the ring 1,024 long, with first 1,000 and 50 unread, last would be 1,050 and firstEnd
    // 1,024: the runs are 1,000 to 1,023 and then 0 to 25.
    const std::int32_t firstEnd = std::min(last, engine::NoteInputRing::EVENT_COUNT);
    // Everything the walk reads is a copy: the events' stores, which could be taken for stores to any of it,
    // then leave it in registers instead of making each record load it again.
    engine::MidiNoteEventConverter* const converter = &mConverter;
    NoteEventBuffer* const notes = &mNotes;
    const auto walk = [converter, notes, frames, early, late, callbackFrames, blockFrames](
                          const engine::NoteInputEvent* record,
                          const engine::NoteInputEvent* end) -> const engine::NoteInputEvent* {
        for (; record != end; ++record) {
            const std::int64_t stamp = record->time;
            std::int64_t frame = 0;
            if (stamp > early) {
                if (stamp >= late) {
                    // The walk stops at the first record not yet due, even if a later one is due,
                    // so messages are converted in the order they arrived.
                    return record;
                }
                frame = frames.frameOf(stamp) + callbackFrames;
                // The computed frame is checked again, as it must lie inside the block whatever
                // the bound on the stamp let through.
                if (frame >= blockFrames) {
                    return record;
                }
            }
            // Event times count 256 per frame: a stamp at frame -200 with a 256-frame callback
            // lands on frame 56, time 14,336.
            const auto time = static_cast<std::int32_t>(std::max<std::int64_t>(frame, 0) * 256);
            converter->addMidiMessage(*notes, time, static_cast<std::uint32_t>(record->message));
        }
        return end;
    };
    const engine::NoteInputEvent* const firstRun = records + first;
    const engine::NoteInputEvent* const firstRunEnd = records + firstEnd;
    const engine::NoteInputEvent* stop = walk(firstRun, firstRunEnd);
    auto taken = static_cast<std::int32_t>(stop - firstRun);
    // The second run is newer than the first, so it is walked only once the first is used up.
    // Without a wrap it is empty and adds nothing to taken.
    if (stop == firstRunEnd) {
        stop = walk(records, records + (last - firstEnd));
        taken += static_cast<std::int32_t>(stop - records);
    }
    // The records are read in place, so they are given up only after conversion. The count covers
    // both runs, and the record that stopped the walk is the next block's first.
    slot.take(taken);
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
    // A message without a bool as its first argument leaves the flag as it was.
    if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mIncludeInAllInputs = arguments->getBool(0);
    }
}

namespace {

/// A stored "include_in_all_inputs" of false holds from the node's first block, not from the next edit.
EngineObjectNode* controlScriptNode(EngineObject& object)
{
    // The unchecked cast relies on the table below, which registers this function under the
    // control script source's name alone.
    auto& source = static_cast<ControlScriptNoteSource&>(object);
    return new ControlScriptNoteSourceNode(&source, source.getControlSurfaceNoteInputId(),
                                           source.getIncludeInAllInputs());
}

EngineObjectNode* selectableSourceNode(EngineObject& object)
{
    auto& source = static_cast<SelectableNoteSource&>(object);
    return new SelectableNoteSourceNode(&source, source.getMidiChannel(),
                                        source.getAbsoluteDelayForRecordingCompensation());
}

EngineObjectNode* directMidiSourceNode(EngineObject& object)
{
    auto& source = static_cast<DirectMidiNoteSource&>(object);
    return new DirectMidiNoteSourceNode(&source, source.getMidiDeviceIndex(), source.getMidiDeviceName());
}

EngineObjectNode* directMidiDestinationNode(EngineObject& object)
{
    auto& destination = static_cast<DirectMidiNoteDestination&>(object);
    return new DirectMidiNoteDestinationNode(&destination, destination.getMidiDeviceIndex(),
                                             destination.getMidiDeviceName());
}

/// A device's MIDI destination hands its work to its "engine_destination" and makes no node.
EngineObjectNode* noNode(EngineObject&)
{
    return nullptr;
}

} // namespace

void installNoteNodeFactories()
{
    installNoteRecords();
    // Nodes that need stored values at construction, such as an input id or a device name, have
    // their own function here; newNodeOf serves classes built from the object alone.
    installNodeFactories({
        {"kestrel_core.omni_note_source", newNodeOf<OmniNoteSourceNode>},
        {"kestrel_core.computer_keyboard_source", newNodeOf<ComputerKeyboardSourceNode>},
        {"kestrel_core.onscreen_keyboard_source", newNodeOf<OnscreenKeyboardSourceNode>},
        {"kestrel_core.control_script_note_source", controlScriptNode},
        {"kestrel_core.selectable_note_source", selectableSourceNode},
        {"kestrel_core.direct_midi_note_source", directMidiSourceNode},
        {"kestrel_core.track_note_destination", newNodeOf<NoteDestinationNode>},
        {"kestrel_core.engine_device_midi_note_destination", newNodeOf<EngineDeviceMidiNoteDestinationNode>},
        {"kestrel_core.device_midi_note_destination", noNode},
        {"kestrel_core.direct_midi_note_destination", directMidiDestinationNode},
        {"kestrel_core.preview_note_player", newNodeOf<PreviewNotePlayerNode>},
        {"kestrel_core.note_latch_component", NoteLatchComponentNode::createFor},
        {"kestrel_core.note_source_arpeggiator_component", NoteSourceArpeggiatorComponentNode::createFor},
    });
}

} // namespace kst::core
