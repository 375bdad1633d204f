/*
 * Records one track's audio and notes by cutting each block into segments at the frames where
 * something changes, such as a record start, a jump, a sequencer event or a new input. For a
 * segment it captures notes, places warp markers, moves its position counters on and writes audio;
 * then it handles the event that ended the segment. What it decides goes to the record as
 * messages, so the order of the calls is the order in which the record is told. mState and the
 * clip and slot states carry what is running across blocks, and an arrangement clip and a launcher
 * slot may share one open file. Files alternate between two background writers, so that one can
 * finish its late frames while the next begins. Notes wait in a ring until a segment reads them,
 * and automation events last for one block.
 */
#include "engine/recording/TrackRecorderNode.h"

#include "engine/recording/RecordingNodes.h"
#include "engine/recording/TrackRecorderMessages.h"
#include "engine/recording/TrackRecorder.h"
#include "engine/recording/TrackRecorderSampleBackgroundWriter.h"

#include "engine/routing/BusNodes.h"
#include "engine/routing/NoteStreams.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TimeSignatureValueAtom.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TransportTick.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ProcessSettings.h"
#include "engine/node/ValueAtomNode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::core {

namespace {

using namespace track_recorder_messages;

/// The recording modes of the held notes.
constexpr std::int32_t ARRANGEMENT_MODE = 0;
// Both modes index mHeldNotes directly, so their values have to stay 0 and 1.
constexpr std::int32_t LAUNCHER_MODE = 1;

// The raw units of one beat as a double: the writer takes its warp markers in fractional beats,
// while the messages carry the raw value.
constexpr double ONE_BEAT = static_cast<double>(engine::BeatTime::ONE_BEAT);
/// One sample in a tick's 32.32 sample offset.
constexpr double ONE_SAMPLE = 4294967296.0;

engine::BeatTime beatTime(std::int64_t raw) noexcept
{
    return engine::BeatTime::fromRaw(raw);
}

/// The play position at frame of the block: the per-sample table where the transport gives one (the position
/// after the block for the frame after its last), else the block's start moved on at the first sample's tempo.
/// Not the sequencers' beatAt: the recorder asks for the frame after the block's last (a segment's end), which
/// that one would read past the table for, and without a table it counts from the block's first position, not
/// from its end position. The recorder runs at the engine's rate, never oversampled.
std::int64_t beatAt(const engine::Context& context, std::uint32_t frame) noexcept
{
    if (context.beatTables[0] != nullptr) {
        return frame < context.beatTableFrames ? context.beatTables[0][frame].getRaw() : context.mEndBeatTime;
    }
    // Counts in whole raw units from the block's first position: with a start of 1000 and an
    // increment of 100, frame 3 is at 1300.
    return context.beatPositions[0].getRaw() + static_cast<std::int64_t>(frame) * context.mBeatIncrementAtTempo;
}

/// The frame of a 1/256-frame event time, not before the block.
std::uint32_t frameOfTime(std::int32_t time) noexcept
{
    // A time of 700 lies in frame 2, since 700 / 256 is 2.7 and the shift rounds down; a negative
    // time gives frame 0.
    return static_cast<std::uint32_t>(std::max(time, 0) >> 8);
}

// The buffer hands out untyped records, so this must be used just on buffers that hold clip
// events.
const engine::ClipEvent& clipEventAt(const engine::EventBufferBase& events, std::uint32_t index) noexcept
{
    return *static_cast<const engine::ClipEvent*>(events.getRecord(index));
}

/// The node of a clip event's target, which a message names; null for none.
EngineObjectNode* nodeOfTarget(const void* target) noexcept
{
    // The untyped pointer goes back to engine::Processable first, as a void pointer carries no
    // type from which dynamic_cast could start. A target of another kind gives null, as does a
    // null target.
    auto* processable = static_cast<engine::Processable*>(const_cast<void*>(target));
    return dynamic_cast<EngineObjectNode*>(processable);
}

/// What note messages name a recording mode by, as the recorder's buffers know it.
void* modeArgument(std::int32_t mode) noexcept
{
    // The message carries the address of the mode object rather than a number, so the two modes
    // are told apart by identity.
    const RecordingMode& value = mode == ARRANGEMENT_MODE ? RecordingMode::ARRANGEMENT : RecordingMode::LAUNCHER;
    return const_cast<RecordingMode*>(&value);
}

/// The atom a value node plays, as the recorder's automation messages name it; null for a node without one.
const orrery::core::ModelObject* atomOf(ValueAtomNode& node) noexcept
{
    EngineObjectInterface* object = node.getObject();
    return object != nullptr ? &object->getModelObject() : nullptr;
}

// Negative values become 0 and larger ones the highest int32, so the result can serve as a frame
// count or as a distance back in the history.
std::int32_t clampToInt32(std::int64_t value) noexcept
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// There are two writers because a file goes on receiving frames after its recording has stopped.
// startAudioFile switches to the other one, while writeTails finishes the file left behind.
TrackRecorderNode::TrackRecorderNode(TrackRecorder& recorder)
    : ClipRecorderNode(&recorder),
      mRecorder(recorder),
      mRecordingOutport(std::make_unique<engine::DiscreteParameterOutport>(
          std::make_unique<engine::EventBuffer<engine::BoolEvent>>(OUTPORT_CAPACITY))),
      mWriters{std::make_unique<TrackRecorderSampleBackgroundWriter>(recorder),
               std::make_unique<TrackRecorderSampleBackgroundWriter>(recorder)}
{
}

// Defined here, where the writer's header is included, because destroying the unique pointers
// needs the complete type.
TrackRecorderNode::~TrackRecorderNode() = default;

// fetch_add gives the value before the addition, hence the 1 added to the result. An id of -1 is
// kept for a writer without a file, as closeWriter sets it.
std::int32_t TrackRecorderNode::takeAudioFileId() noexcept
{
    // Relaxed: only the uniqueness of the ids matters, which the one atomic operation gives.
    return sLastAudioFileId.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The source is just noted here. handleInputChange takes it over at the start of a block, after
// stopping what was being recorded from the old input. Null is a valid source and leaves the track
// without input; a second call before then replaces the first.
void TrackRecorderNode::setPendingInputSource(SourceIoBusNode* source) noexcept
{
    mPendingSource = source;
    mState |= INPUT_CHANGE_PENDING;
}

// Two bits are needed: one holds the wanted state, the other says that it has yet to be applied.
// ARMED itself stays as it is until handleArmChange, so a block does not see the state change
// halfway through a segment.
void TrackRecorderNode::setPendingArmed(bool armed) noexcept
{
    mState = static_cast<std::uint16_t>((mState & ~PENDING_ARMED) | (armed ? PENDING_ARMED : 0) | ARM_CHANGE_PENDING);
}

engine::Outport* TrackRecorderNode::getOutport(std::uint32_t index)
{
    return index == 0 ? mRecordingOutport.get() : nullptr;
}

engine::Outport* TrackRecorderNode::getVoiceOutport(std::uint32_t, std::uint32_t)
{
    return nullptr;
}

void TrackRecorderNode::refresh()
{
    ClipRecorderNode::refresh();
    // An empty outport gets a first event at time 0 with the value 0, so its readers find "not
    // recording" before any recording has begun.
    if (mRecordingOutport->getBuffer()->getCount() == 0) {
        mRecordingOutport->getEvents<engine::BoolEvent>()->add({0, 0});
    }
    mProviderNode =
        dynamic_cast<EngineRecordedFileNameProviderNode*>(EngineObject::nodeOf(mRecorder.getRecordedFileNameProvider()));
    // Sized once: the audio thread never grows them.
    if (!mNoteRing) {
        // The slots may stay uncleared because just the entries between the read and the write
        // index are read, and takeNoteInput has filled those.
        mNoteRing = allocateUnclearedSlots<engine::NoteEvent>(NOTE_RING_SIZE);
    }
    // The reserved capacity is also the limit: recordNoteEvent refuses a note once it is reached,
    // rather than letting the vector grow.
    for (auto& held : mHeldNotes) {
        held.reserve(HELD_NOTE_CAPACITY);
    }
    // addAutomationEvent compares with this capacity in the same way; before the first refresh
    // there may be none, and events are then counted as dropped.
    mAutomationEvents.reserve(AUTOMATION_EVENT_CAPACITY);
}

void TrackRecorderNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The node's own two messages end here even when their argument is missing or of the wrong
    // type, in which case nothing changes; other messages go on to the base class.
    if (messageId == TrackRecorder::FILE_NAME_PROVIDER_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            // The recorder sends its provider's node; anything else names no provider.
            auto* node = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            // Without a provider node a recording still runs its clips and messages, but
            // startAudioFile marks its file as not writable, so it gets no frames.
            mProviderNode = dynamic_cast<EngineRecordedFileNameProviderNode*>(node);
        }
        return;
    }
    if (messageId == TrackRecorder::SIMULATE_ERROR_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            // Both writers are told, since the next file may go to either of them.
            for (const auto& writer : mWriters) {
                writer->setSimulatedFailure(arguments->getInt32(0));
            }
        }
        return;
    }
    ClipRecorderNode::handleMessage(messageId, arguments);
}

// When no arguments can be had, the message is counted as dropped and fill does not run. A fill
// should therefore do nothing but add values; callers change their own state outside it, whether
// or not the message went out. The order of the additions is the order in which the record finds
// the values.
template <typename Fill>
void TrackRecorderNode::tell(std::uint32_t messageId, Fill fill) noexcept
{
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        ++mDroppedMessages;
        return;
    }
    fill(*arguments);
    NodeManager::sendMessageToComponent(getObject(), messageId, arguments);
}

void TrackRecorderNode::tell(std::uint32_t messageId) noexcept
{
    tell(messageId, [](engine::Arguments&) {});
}

void TrackRecorderNode::processRecording(const engine::Context& context) noexcept
{
    mRecordingOutport->beginBlock();
    // These three come before the segments. Automation writing has to be announced before the
    // points that handleAutomationEvents sends, and the ring has to hold this block's notes before
    // captureSegmentNotes reads it.
    beginAutomationWriting(context);
    takeNoteInput(context);
    handleAutomationEvents(context);
    Block block{&context, context.blockFrames};
    // Kept in members because startAudioFile and endCapture need them and are not given the
    // context directly.
    mSampleRate = context.sampleRate;
    mInputLatency = context.mInputLatency;
    std::uint32_t start = 0;
    // Each turn takes one event, and each event is used up by its handling, through a flag, an
    // index or a cleared state bit, so the loop ends. In a block of 512 frames with a record start
    // at 100 and a clip event at 300, the segments are 0 to 100, 100 to 300 and 300 to 512.
    for (;;) {
        std::uint32_t end = 0;
        const Event event = findSegmentEnd(block, start, end);
        const bool endsAtJump = event == Event::LOOP_JUMP || event == Event::POSITION_JUMP;
        // At a jump the position of the end frame is already the one after it. A segment from beat
        // 3.9 to a loop end at beat 4 must count 0.1 beats, not the way back to beat 0, so the
        // position before the jump is taken.
        mSegmentEndBeat = endsAtJump ? context.mJumpFromBeatTime : beatAt(context, end);
        // Several events may fall on one frame; those after the first give empty segments, which
        // have nothing to process.
        if (end > start) {
            processSegment(block, start, end);
        }
        if (event == Event::NONE) {
            break;
        }
        handleEvent(block, event, end);
        start = end;
    }
    endBlock(block);
}

// Looks for the earliest event not yet handled. The tests run in a fixed order and use "not later
// than", so at one frame a later test wins over an earlier one, apart from the exceptions below.
// Nothing is used up here except the sequencer events that are skipped.
TrackRecorderNode::Event TrackRecorderNode::findSegmentEnd(Block& block, std::uint32_t start,
                                                          std::uint32_t& end) const noexcept
{
    const engine::Context& context = *block.context;
    end = block.frames;
    Event event = Event::NONE;
    // A pending change is due at once, so its frame is 0, which the clamp at the end turns into
    // the current segment's start. The input change goes before the arm change, so that arming
    // starts a clip with the new input.
    if ((mState & (INPUT_CHANGE_PENDING | ARM_CHANGE_PENDING)) != 0) {
        end = 0;
        event = (mState & INPUT_CHANGE_PENDING) != 0 ? Event::INPUT_CHANGE : Event::ARM_CHANGE;
    }
    // A stop already handled in this block reads as none; otherwise the same sample would be found
    // again on the next turn.
    const std::int32_t stop = block.recordStopHandled ? -1 : context.mRecordStopSample;
    if (stop >= 0 && static_cast<std::uint32_t>(stop) <= end) {
        end = static_cast<std::uint32_t>(stop);
        event = Event::RECORD_STOP;
    }
    std::int32_t recordStart = context.mRecordStartSample;
    // The transport is recording but this node has not begun, and no start sample is given in this
    // block: the recording then begins at the earliest frame still open.
    if (recordStart < 0 && context.mIsRecording && !has(ARRANGEMENT_RECORDING)) {
        recordStart = 0;
    }
    // A start and a stop at one frame are ordered by what is running. While recording, the stop
    // goes first: with both at frame 64 the old recording ends, and the next turn, with the stop
    // handled, begins the new one. While not recording, the start goes first and the stop follows.
    if (!block.recordStartHandled && recordStart >= 0 && static_cast<std::uint32_t>(recordStart) <= end &&
        !(event == Event::RECORD_STOP && recordStart == stop && has(ARRANGEMENT_RECORDING))) {
        end = static_cast<std::uint32_t>(recordStart);
        event = Event::RECORD_START;
    }
    if (context.playing && context.mJumpSample >= 0 && !block.jumpHandled &&
        static_cast<std::uint32_t>(context.mJumpSample) <= end) {
        end = static_cast<std::uint32_t>(context.mJumpSample);
        event = context.mHasLooped ? Event::LOOP_JUMP : Event::POSITION_JUMP;
    }
    // The sequencers' events at the jump's frame belong to the position after it: the jump goes first.
    const bool jumpFirst = event == Event::LOOP_JUMP || event == Event::POSITION_JUMP;
    const auto beforeEnd = [&](std::uint32_t frame) { return jumpFirst ? frame < end : frame <= end; };
    if (mTrackSequencerEvents != nullptr) {
        // Arrangement launches and locates are the sequencer's own business.
        while (block.trackEventIndex < mTrackSequencerEvents->getCount()) {
            const std::uint32_t kind = clipEventAt(*mTrackSequencerEvents, block.trackEventIndex).kind;
            if (kind != engine::ClipEvent::ARRANGEMENT_LAUNCHED && kind != engine::ClipEvent::LOCATE_ARRANGEMENT) {
                break;
            }
            ++block.trackEventIndex;
        }
        if (block.trackEventIndex < mTrackSequencerEvents->getCount()) {
            const std::uint32_t frame = frameOfTime(mTrackSequencerEvents->getTime(block.trackEventIndex));
            if (beforeEnd(frame)) {
                end = frame;
                event = Event::SEQUENCER;
            }
        }
    }
    // Without a jump, a clip event at the same frame as a track event goes first; with one, the
    // strict comparison lets the track event go first.
    if (mClipSequencerEvents != nullptr && block.clipEventIndex < mClipSequencerEvents->getCount()) {
        const std::uint32_t frame = frameOfTime(mClipSequencerEvents->getTime(block.clipEventIndex));
        if (beforeEnd(frame)) {
            end = frame;
            event = Event::CLIP_SEQUENCER;
        }
    }
    // An event from before the segment counts as at its start: frame 10 found while the segment
    // starts at 64 gives 64, an empty segment, and the event is handled straight away.
    end = std::clamp(end, start, block.frames);
    return event;
}

// The counters move just while the transport plays, but an open file and the tails get their
// frames even when it stands still.
void TrackRecorderNode::processSegment(Block& block, std::uint32_t start, std::uint32_t end) noexcept
{
    const engine::Context& context = *block.context;
    if (context.playing) {
        // Notes and warp markers come before the counters below, because both count from the
        // positions as they were at the segment's start. writeAudio comes later for the same
        // reason: the markers need the number of frames received before this segment.
        const std::int64_t beats = mSegmentEndBeat - beatAt(context, start);
        captureSegmentNotes(block, start, end, beats);
        if (has(FILE_OPEN)) {
            writeWarpMarkers(block, start, end);
        }
        if (isClipRecorded()) {
            mClipLength += beats;
        }
        if (mSlotState != NO_CLIP) {
            mSlotPosition += beats;
        }
        if (mOverdubState != 0) {
            mOverdubPosition += beats;
        }
        if (hasLauncherClip()) {
            mLauncherClipPosition += beats;
        }
        if (has(FILE_OPEN)) {
            mBeatsInFile += beats;
        }
    }
    writeAudio(block, start, end);
    writeTails(block, start, end);
}

// Ties each transport tick in the segment to a place in the file, in beats and in seconds. The
// pair goes to the writer and to the record alike, so both describe the same tempo.
void TrackRecorderNode::writeWarpMarkers(const Block& block, std::uint32_t start, std::uint32_t end) noexcept
{
    const engine::Context& context = *block.context;
    TrackRecorderSampleBackgroundWriter& writer = *mWriters[mCurrentWriter];
    const std::int64_t startBeat = beatAt(context, start);
    for (std::int32_t index = 0; index < context.tickCount; ++index) {
        const engine::TransportTick& tick = context.ticks[index];
        // The tick falls in the step to the sample that reaches it. Not the sequencers' sampleOf, which keeps a
        // tick within the block: one past the last frame belongs to the next block's first segment.
        const std::int64_t frame = (tick.sampleOffset + (std::int64_t{1} << 32) - 1) >> 32;
        // The end is exclusive, so a tick on the border of two segments is taken once, by the
        // later one. An offset of 10.5 samples rounds up to frame 11, and one of exactly 10 stays
        // at frame 10.
        if (frame < start || frame >= end) {
            continue;
        }
        std::int64_t fromStart = 0;
        std::int64_t beats = 0;
        // A result out of range gives no marker. Neither does beat 0, because startAudioFile has
        // already placed the marker at the file's start.
        if (__builtin_sub_overflow(tick.beatTime.getRaw(), startBeat, &fromStart) ||
            __builtin_add_overflow(fromStart, mBeatsInFile, &beats) || beats == 0) {
            continue;
        }
        // Frames already in the file plus the tick's distance from the segment's start. With 96000
        // frames received, a segment start of 100, a tick at sample 340 and a rate of 48000, this
        // is 96240 / 48000 = 2.005 seconds.
        const double seconds = (static_cast<double>(tick.sampleOffset) / ONE_SAMPLE +
                                static_cast<double>(writer.getFramesReceived()) - start) /
                               context.sampleRate;
        writer.postWarpMarker(static_cast<double>(beats) / ONE_BEAT, seconds);
        tell(WARP_MARKER, [&](engine::Arguments& values) {
            values.addBeatTime(beatTime(beats));
            values.addDouble(seconds);
        });
    }
}

void TrackRecorderNode::writeAudio(const Block& block, std::uint32_t start, std::uint32_t end) noexcept
{
    // A file can be open for the clips and yet take no frames, when its writer refused it or has
    // no name to write under.
    if (!has(FILE_OPEN) || !mWritable[mCurrentWriter]) {
        return;
    }
    writeFrames(*mWriters[mCurrentWriter], start, end - start);
    // Outside real time, blocks can come faster than the writer stores them, so the block waits
    // for it to catch up.
    if (!block.context->realtime) {
        waitForWriter();
    }
}

// After a file's recording has stopped, gives it as many frames more as were skipped at its start,
// then closes it. Both writers are looked at, because the current one may be in its tail too while
// no new file has begun.
void TrackRecorderNode::writeTails(const Block& block, std::uint32_t start, std::uint32_t end) noexcept
{
    bool wrote = false;
    for (std::int32_t index = 0; index < 2; ++index) {
        TrackRecorderSampleBackgroundWriter& writer = *mWriters[index];
        // The writer of the open file already has its tail length set, but that count must not run
        // down until the file has stopped.
        if ((has(FILE_OPEN) && index == mCurrentWriter) || writer.getTailFrames() <= 0) {
            continue;
        }
        // A tail of 700 frames in blocks of 512 takes 512 frames, then 188, and the file is closed
        // within the second block.
        const auto count = std::min(static_cast<std::uint32_t>(writer.getTailFrames()), end - start);
        if (mWritable[index]) {
            writeFrames(writer, start, count);
            wrote = true;
        }
        // The count goes down even for a file that takes no frames, so that its writer is closed
        // and made free as well.
        writer.setTailFrames(writer.getTailFrames() - static_cast<std::int32_t>(count));
        if (writer.getTailFrames() == 0) {
            closeWriter(writer);
        }
    }
    if (wrote && !block.context->realtime) {
        waitForWriter();
    }
}

// Null means that silence is to be written instead. The frames given are the end of the range to
// be read, counted from the block's start, not its length. A constant buffer is accepted at any
// width or length.
const engine::AudioBuffer* TrackRecorderNode::inputFor(const TrackRecorderSampleBackgroundWriter& writer,
                                                       std::uint32_t frames) const noexcept
{
    const std::uint32_t channels = writer.getChannelCount();
    const engine::AudioBuffer* input = mAudioInput != nullptr ? mAudioInput->getAudioBuffer() : nullptr;
    // A source replaced by one of another width, or a buffer shorter than the block, is not read: its frames
    // would be another channel's, or past its end.
    if (input != nullptr && (input->isConstant() || (static_cast<std::uint32_t>(input->getChannelCount()) ==
                                                         channels &&
                                                     static_cast<std::uint32_t>(input->getCapacity()) >= frames))) {
        return input;
    }
    return nullptr;
}

// Writes exactly count frames whatever the input is, so the file's length keeps matching the beats
// counted for it even when the input is gone.
void TrackRecorderNode::writeFrames(TrackRecorderSampleBackgroundWriter& writer, std::uint32_t start,
                                    std::uint32_t count) noexcept
{
    if (const engine::AudioBuffer* input = inputFor(writer, start + count)) {
        writer.write(*input, static_cast<std::int32_t>(start), count);
        return;
    }
    const engine::AudioBuffer& silence = *engine::AudioOutport::getSilentOutport(writer.getChannelCount())->getBuffer();
    // Silence is written in pieces of the silent buffer's size, each read from its first frame:
    // 1000 frames with a capacity of 512 become 512 and 488.
    const auto chunk = static_cast<std::uint32_t>(silence.getCapacity());
    for (std::uint32_t done = 0; done < count; done += chunk) {
        writer.write(silence, 0, std::min(chunk, count - done));
    }
}

void TrackRecorderNode::waitForWriter() noexcept
{
    // Without a running writer thread, a task record or room, nothing would ever signal: the block goes on
    // unsynchronised rather than waiting for ever.
    if (mWriters[0]->tryPostBarrier(mBarrier)) {
        mBarrier.wait();
    }
}

// Each branch has to mark its event as handled or move past it, or findSegmentEnd would return it
// again on the next turn.
void TrackRecorderNode::handleEvent(Block& block, Event event, std::uint32_t frame) noexcept
{
    // For a jump this is the position after it; the jump handlers take the position before it from
    // the context.
    const std::int64_t beat = beatAt(*block.context, frame);
    switch (event) {
    case Event::RECORD_START:
        block.recordStartHandled = true;
        handleRecordStart(beat);
        break;
    case Event::RECORD_STOP:
        block.recordStopHandled = true;
        handleRecordStop(beat);
        break;
    case Event::LOOP_JUMP:
        block.jumpHandled = true;
        handleLoopJump(block, beat);
        break;
    case Event::POSITION_JUMP:
        block.jumpHandled = true;
        handlePositionJump(block, beat);
        break;
    case Event::SEQUENCER:
        handleSequencerEvent(clipEventAt(*mTrackSequencerEvents, block.trackEventIndex++), beat);
        break;
    case Event::CLIP_SEQUENCER:
        // The index moves on within the first condition, so the event is used up even when it is
        // not a loop or no clip automation is being written.
        if (clipEventAt(*mClipSequencerEvents, block.clipEventIndex++).kind == engine::ClipEvent::CLIP_LOOPED &&
            has(LAUNCHER_AUTOMATION_WRITING) && hasLauncherClip()) {
            tell(RESTART_CLIP_AUTOMATION,
                 [&](engine::Arguments& values) { values.addBeatTime(beatTime(mLauncherClipPosition)); });
        }
        break;
    case Event::ARM_CHANGE:
        handleArmChange(beat);
        break;
    case Event::INPUT_CHANGE:
        handleInputChange(beat);
        break;
    case Event::NONE:
        break;
    }
}

void TrackRecorderNode::handleRecordStart(std::int64_t beat) noexcept
{
    // The record hears of the recording before it hears of the clips within it; handleRecordStop
    // keeps the reverse order and sends the stop last.
    tell(START_RECORDING, [&](engine::Arguments& values) { values.addBeatTime(beatTime(beat)); });
    mState |= ARRANGEMENT_RECORDING;
    // A launcher clip that is already playing enters the arrangement at the record start, without
    // a fade.
    if (hasLauncherClip()) {
        startLauncherClipOnArrangement(beat, 0);
        mLauncherClipStart = beat;
    }
    if (mayStartArrangementClip()) {
        startClipRecording(beat);
    }
    // Ranges are cleared from here on, so material from before the recording is left alone.
    mLastClearedPosition = beat;
}

void TrackRecorderNode::handleRecordStop(std::int64_t beat) noexcept
{
    if (isClipRecorded()) {
        stopClipRecording(beat);
    }
    if (!has(ARRANGEMENT_RECORDING)) {
        return;
    }
    if (hasLauncherClip()) {
        stopLauncherClipOnArrangement(beat, 0);
    }
    tell(STOP_RECORDING, [&](engine::Arguments& values) { values.addBeatTime(beatTime(beat)); });
    mState &= ~ARRANGEMENT_RECORDING;
}

// Cuts what is being recorded at the loop's end and begins it again at the loop's start, so that
// each pass becomes a clip of its own.
void TrackRecorderNode::handleLoopJump(const Block& block, std::int64_t beat) noexcept
{
    const std::int64_t before = block.context->mJumpFromBeatTime;
    if (!isClipRecorded()) {
        // With no clip being recorded, a launcher clip on the arrangement is split in the same
        // way, as one entry cannot run backwards.
        if (hasLauncherClip() && has(ARRANGEMENT_RECORDING)) {
            stopLauncherClipOnArrangement(before, 0);
            startLauncherClipOnArrangement(beat, 0);
        }
        return;
    }
    extendClipTo(before);
    // The flag true in both messages tells a cut at the loop from a normal start or stop, which
    // send false. Held notes are not ended here: they keep their running lengths across the jump.
    if (mClipState == INSTRUMENT_CLIP) {
        tell(STOP_INSTRUMENT_CLIP, [&](engine::Arguments& values) {
            values.addBeatTime(beatTime(before));
            values.addBool(true);
        });
        tell(START_INSTRUMENT_CLIP, [&](engine::Arguments& values) {
            values.addBeatTime(beatTime(beat));
            values.addBool(true);
        });
        mRecordingStartBeat = mLastExtensionEnd = beat;
    } else {
        // The file stays open, so the next clip refers to the same file further on. After a first
        // pass of 4 beats from the file's start, the second clip begins 4 beats into it.
        stopAudioClip(before, true);
        startAudioClip(beat);
    }
    mLastClearedPosition = beat;
}

// Unlike a loop, a jump to another position ends the clip and begins no new one.
void TrackRecorderNode::handlePositionJump(const Block& block, std::int64_t beat) noexcept
{
    if (!isClipRecorded()) {
        return;
    }
    const std::int64_t before = block.context->mJumpFromBeatTime;
    extendClipTo(before);
    stopClipRecording(before);
    // Set again after stopClipRecording, which left the position from before the jump; clearing
    // has to go on from where the transport is now.
    mLastClearedPosition = beat;
}

void TrackRecorderNode::handleSequencerEvent(const engine::ClipEvent& event, std::int64_t beat) noexcept
{
    switch (event.kind) {
    case engine::ClipEvent::LAUNCH_CLIP:
        mLauncherClip = event.target;
        // The target and position are stored before anything is sent, because
        // startLauncherClipOnArrangement names both in its message.
        mLauncherClipPosition = event.startPosition.getRaw() + event.fadeOffset.getRaw();
        mLauncherClipStart = event.beatTime.getRaw();
        // The launched clip takes the arrangement's place on the track, so a clip being recorded
        // there ends at this point.
        if (isClipRecorded()) {
            stopClipRecording(beat);
        }
        if (has(ARRANGEMENT_RECORDING)) {
            startLauncherClipOnArrangement(event.beatTime.getRaw(), event.fadeLength.getRaw());
        }
        break;
    case engine::ClipEvent::STOP_CLIP:
        mLastClearedPosition = beat;
        // Everything that reports the launcher clip's position has to be sent before the clip and
        // its position are reset at the end of this case.
        if (has(LAUNCHER_AUTOMATION_WRITING)) {
            tell(STOP_CLIP_AUTOMATION_WRITE,
                 [&](engine::Arguments& values) { values.addBeatTime(beatTime(mLauncherClipPosition)); });
            mState &= ~LAUNCHER_AUTOMATION_WRITING;
        }
        if (mOverdubState != 0) {
            // A slot recording keeps its notes in the same list as overdubbing, so they go on
            // being held while a slot is recorded.
            if (mSlotState == NO_CLIP) {
                endHeldNotes(LAUNCHER_MODE);
            }
            tell(STOP_OVERDUBBING, [&](engine::Arguments& values) { values.addBeatTime(beatTime(mLauncherClipPosition)); });
            mOverdubState = 0;
        }
        if (has(ARRANGEMENT_RECORDING)) {
            stopLauncherClipOnArrangement(event.beatTime.getRaw(), event.fadeLength.getRaw());
            // Still with the launcher clip: the arrangement's clip resumes here only where the arrangement plays.
            if (mayStartArrangementClip() && !isClipRecorded()) {
                startClipRecording(beat);
            }
        }
        mLauncherClip = nullptr;
        mLauncherClipPosition = 0;
        break;
    case engine::ClipEvent::START_ARRANGEMENT:
        mState |= PLAYS_ARRANGEMENT;
        if (mayStartArrangementClip() && !isClipRecorded()) {
            startClipRecording(beat);
        }
        break;
    case engine::ClipEvent::STOP_ARRANGEMENT:
        mState &= ~PLAYS_ARRANGEMENT;
        mLastClearedPosition = beat;
        break;
    case engine::ClipEvent::START_SLOT_RECORDING: {
        EngineObjectNode* slot = nodeOfTarget(event.target);
        // Where an input offers both, audio wins over notes, as it does in startClipRecording.
        if (mAudioInput != nullptr) {
            mSlotState = AUDIO_CLIP;
            mAudioSlotNoteId = mNextNoteId++;
            // Taken before the message is built: a new file has to be announced first, and it sets
            // the beats in the file, sent below, back to 0. A file opened for an arrangement clip
            // is shared, and the slot then begins partway into it.
            const AudioTake take = useOrStartAudioFile();
            tell(START_AUDIO_SLOT, [&](engine::Arguments& values) {
                values.addInt32(mAudioSlotNoteId);
                values.addBeatTime(beatTime(beat));
                values.addEngineObject(slot);
                values.addInt32(take.fileId);
                values.addBeatTime(beatTime(mBeatsInFile));
                values.addDouble(take.seconds);
            });
        } else if (mNoteInput != nullptr) {
            mSlotState = INSTRUMENT_CLIP;
            tell(START_INSTRUMENT_SLOT, [&](engine::Arguments& values) {
                values.addBeatTime(beatTime(beat));
                values.addEngineObject(slot);
            });
        } else {
            // Nothing to record into the slot.
            break;
        }
        setRecording(true);
        mSlotPosition = 0;
        break;
    }
    case engine::ClipEvent::STOP_SLOT_RECORDING:
        if (mSlotState != NO_CLIP) {
            stopSlotRecording();
        }
        break;
    case engine::ClipEvent::CLIP_TIMING_CHANGED:
        // Ends the launcher clip's entry and begins another at the same beat without fades, so the
        // part after the change carries the clip's current position.
        if (has(ARRANGEMENT_RECORDING)) {
            stopLauncherClipOnArrangement(beat, 0);
            startLauncherClipOnArrangement(beat, 0);
        }
        break;
    default:
        break;
    }
}

// Applies the state left by setPendingArmed. Disarming also ends a slot recording, while arming
// never starts one here: that takes a sequencer event.
void TrackRecorderNode::handleArmChange(std::int64_t beat) noexcept
{
    const bool armed = has(PENDING_ARMED);
    // One assignment applies the new state and clears the pending bit; with the bit left set, the
    // block's loop would find this event again without end.
    mState = static_cast<std::uint16_t>((mState & ~(ARMED | ARM_CHANGE_PENDING)) | (armed ? ARMED : 0));
    if (arrangementTakesTheClip()) {
        if (armed && !isClipRecorded()) {
            startClipRecording(beat);
        } else if (!armed && isClipRecorded()) {
            stopClipRecording(beat);
        }
    } else if (isClipRecorded()) {
        stopClipRecording(beat);
    }
    if (!armed && mSlotState != NO_CLIP) {
        stopSlotRecording();
    }
}

// Recordings are stopped first because a file's width and delay are fixed from the input when it
// starts. An arrangement clip may begin again with the new input, but a slot recording does not.
void TrackRecorderNode::handleInputChange(std::int64_t beat) noexcept
{
    if (isClipRecorded()) {
        stopClipRecording(beat);
    }
    if (mSlotState != NO_CLIP) {
        stopSlotRecording();
    }
    mAudioInput = mPendingSource != nullptr ? mPendingSource->asAudioSource() : nullptr;
    mNoteInput = mPendingSource != nullptr ? mPendingSource->asNoteSource() : nullptr;
    mPendingSource = nullptr;
    mState &= ~INPUT_CHANGE_PENDING;
    if ((mAudioInput != nullptr || mNoteInput != nullptr) && mayStartArrangementClip()) {
        startClipRecording(beat);
    }
}

// Sends what is reported once per block or per display tick. Positions here are those of the
// block's start, from before any jump within it.
void TrackRecorderNode::endBlock(const Block& block) noexcept
{
    const engine::Context& context = *block.context;
    const std::int64_t blockStart = context.beatPositions[0].getRaw();
    const bool loopJump = context.playing && context.mJumpSample >= 0 && context.mHasLooped;
    if (has(TRACK_AUTOMATION_WRITING)) {
        tell(HOLD_TRACK_AUTOMATION, [&](engine::Arguments& values) { values.addBeatTime(beatTime(blockStart)); });
    }
    if (context.displayTick) {
        // In a block with a loop jump, the first frame lies before the jump. With a loop from beat
        // 0 to 4 and a block starting at 3.9, the clip just begun at 0 would be stretched to 3.9.
        if (isClipRecorded() && !loopJump) {
            std::int64_t compensated = beatAt(context, 0);
            if (context.mBeatTimeHistory != nullptr) {
                // Going back frames - 1 reaches the block's first frame, and the latency goes
                // further: 512 frames and a latency of 256 give 767. The shown end thus stays
                // behind the input still on its way.
                const std::int32_t back = clampToInt32(std::int64_t{context.mInputLatency} + block.frames - 1);
                compensated = std::min(compensated, context.mBeatTimeHistory->getAgo(back));
            }
            extendClipTo(compensated);
        } else if (!isClipRecorded() && has(ARRANGEMENT_RECORDING)) {
            // While recording with the arrangement silent and neither a launcher clip nor a slot
            // running, the stretch passed since the last report is cleared on the arrangement.
            if (!hasLauncherClip()) {
                if (!has(PLAYS_ARRANGEMENT) && mSlotState == NO_CLIP) {
                    // An empty or backward range is not sent, but the mark below moves all the
                    // same. With the mark at beat 8 and a block at beat 9, beats 8 to 9 are
                    // cleared and the next range begins at 9.
                    if (mLastClearedPosition < blockStart) {
                        tell(CLEAR_RANGE, [&](engine::Arguments& values) {
                            values.addBeatTime(beatTime(mLastClearedPosition));
                            values.addBeatTime(beatTime(blockStart));
                        });
                    }
                    mLastClearedPosition = blockStart;
                }
            } else if (blockStart > 0) {
                tell(LAUNCHER_CLIP_END_TIME, [&](engine::Arguments& values) { values.addBeatTime(beatTime(blockStart)); });
            }
        }
        if (mSlotState != NO_CLIP) {
            tell(LAUNCHER_CLIP_DURATION, [&](engine::Arguments& values) { values.addBeatTime(beatTime(mSlotPosition)); });
        }
        if (has(LAUNCHER_AUTOMATION_WRITING)) {
            tell(HOLD_CLIP_AUTOMATION,
                 [&](engine::Arguments& values) { values.addBeatTime(beatTime(mLauncherClipPosition)); });
        }
    }
    // Comes after the hold message above, so the written value is held up to the old position
    // before writing goes on from the loop's start.
    if (loopJump && has(TRACK_AUTOMATION_WRITING)) {
        tell(RESTART_TRACK_AUTOMATION, [&](engine::Arguments& values) { values.addBeatTime(beatTime(context.mLoopStart)); });
    }
    endCapture(block);
}

// Begins an arrangement clip from whichever input the track has. Without one, no state changes, so
// a later input change can still start the clip.
void TrackRecorderNode::startClipRecording(std::int64_t beat) noexcept
{
    if (mAudioInput != nullptr) {
        startAudioClip(beat);
    } else if (mNoteInput != nullptr) {
        mClipState = INSTRUMENT_CLIP;
        tell(START_INSTRUMENT_CLIP, [&](engine::Arguments& values) {
            values.addBeatTime(beatTime(beat));
            values.addBool(false);
        });
    } else {
        // Without an input there is nothing to record, and the outport keeps saying so.
        return;
    }
    mRecordingStartBeat = mLastExtensionEnd = beat;
    mClipLength = 0;
    setRecording(true);
}

// The length of the current writer's file so far: 72000 frames at a rate of 48000 are 1.5 seconds.
// A rate of 0 gives 0 instead of a division by zero.
double TrackRecorderNode::secondsInFile() const noexcept
{
    const TrackRecorderSampleBackgroundWriter& writer = *mWriters[mCurrentWriter];
    return writer.getSampleRate() > 0 ? static_cast<double>(writer.getFramesReceived()) / writer.getSampleRate()
                                      : 0.0;
}

// Lets an arrangement clip and a slot record into one file. A clip that joins an open file gets
// the seconds already in it as its offset; a new file begins at 0.
TrackRecorderNode::AudioTake TrackRecorderNode::useOrStartAudioFile() noexcept
{
    if (has(FILE_OPEN)) {
        return {mWriters[mCurrentWriter]->getOwnerFileId(), secondsInFile()};
    }
    const std::int32_t fileId = takeAudioFileId();
    startAudioFile(fileId);
    return {fileId, 0.0};
}

void TrackRecorderNode::startAudioClip(std::int64_t beat) noexcept
{
    // Clips and slots draw their ids from one counter, so a stop message names exactly the
    // recording it ends.
    const std::int32_t noteId = mNextNoteId++;
    // Has to come before the clip's message: START_AUDIO_FILE must reach the record first, and
    // mBeatsInFile must be back at 0 for a new file.
    const AudioTake take = useOrStartAudioFile();
    tell(START_AUDIO_CLIP, [&](engine::Arguments& values) {
        values.addInt32(noteId);
        values.addBeatTime(beatTime(beat));
        values.addInt32(take.fileId);
        values.addBeatTime(beatTime(mBeatsInFile));
        values.addDouble(take.seconds);
    });
    mAudioClipNoteId = noteId;
    mClipState = AUDIO_CLIP;
    mRecordingStartBeat = mLastExtensionEnd = beat;
}

// Needs an audio input, which the callers have checked. Sets up the other writer for the file,
// posts the open and tells the record.
void TrackRecorderNode::startAudioFile(std::int32_t fileId) noexcept
{
    const std::int32_t number = mProviderNode != nullptr ? mProviderNode->takeRecordingNumber() : 0;
    // Changing writers leaves the previous one free to finish its tail while this one takes the
    // new file.
    mCurrentWriter = mCurrentWriter == 0 ? 1 : 0;
    TrackRecorderSampleBackgroundWriter& writer = *mWriters[mCurrentWriter];
    if (writer.getTailFrames() > 0) {
        // A third file within one tail: the file before last ends here, its tail cut short.
        closeWriter(writer);
    }
    const std::uint32_t channels = mAudioInput->getChannelCount();
    const auto rate = static_cast<std::uint32_t>(mSampleRate);
    // How many frames the input arrives late, from the latency and the user's correction, with
    // negative values of either counted as 0. With a delay of 300, the first 300 frames are
    // skipped and 300 more are written after the stop, so the length stays right.
    const std::int32_t delay = clampToInt32(mAudioInput->getRecordingDelay(
        static_cast<std::uint32_t>(std::max(mInputLatency, 0)),
        static_cast<std::uint32_t>(std::max(ProcessSettings::recordingCorrectionOffset.load(std::memory_order_relaxed), 0))));
    writer.setOwnerFileId(fileId);
    writer.setFormat(channels, engine::WaveSampleFile::SAMPLE_FORMAT_INT24, rate);
    writer.setFramesToSkip(delay);
    writer.setTailFrames(delay);
    // The writer refuses the open, with its reason, of a file it could not write: it gets no frames.
    mWritable[mCurrentWriter] = mProviderNode != nullptr && SampleBackgroundWriter::isSupportedChannelCount(channels);
    // From the task pool only: an open the writer cannot take now gives a file without frames, and is counted.
    const bool refused = !writer.tryPostOpenRecording(
        mProviderNode != nullptr ? mProviderNode->getBaseName() : base::core::String(), number, fileId);
    if (refused) {
        mWritable[mCurrentWriter] = false;
        ++mRefusedOpens;
    }
    // Ties the start of the file to beat 0; writeWarpMarkers relies on this and leaves out ticks
    // at beat 0.
    writer.postWarpMarker(0.0, 0.0);
    tell(START_AUDIO_FILE, [&](engine::Arguments& values) {
        values.addInt32(fileId);
        values.addEngineObject(mProviderNode);
        values.addInt32(number);
        values.addInt32(static_cast<std::int32_t>(rate));
        values.addInt32(static_cast<std::int32_t>(channels));
    });
    // The refusal follows the start message, so the record already knows the file by its id when
    // it hears of it.
    if (refused) {
        tell(REFUSED_AUDIO_FILE, [&](engine::Arguments& values) {
            values.addInt32(fileId);
            values.addInt32(number);
        });
    }
    // Set even for a refused file: clips go on referring to it and its beats are counted, while
    // mWritable keeps frames away from it.
    mState |= FILE_OPEN;
    mBeatsInFile = 0;
}

void TrackRecorderNode::stopClipRecording(std::int64_t beat) noexcept
{
    if (mClipState == INSTRUMENT_CLIP) {
        // Held notes end before their clip does, so their end messages still reach a clip that is
        // open.
        endHeldNotes(ARRANGEMENT_MODE);
        tell(STOP_INSTRUMENT_CLIP, [&](engine::Arguments& values) {
            values.addBeatTime(beatTime(beat));
            values.addBool(false);
        });
    } else if (mClipState == AUDIO_CLIP) {
        stopAudioClip(beat, false);
    }
    mClipState = NO_CLIP;
    mClipLength = 0;
    mRecordingStartBeat = mLastExtensionEnd = 0;
    // From here the arrangement has no recorded clip, so a later clearing must begin at the clip's
    // end and not within it.
    mLastClearedPosition = beat;
    setRecording(false);
}

void TrackRecorderNode::stopAudioClip(std::int64_t beat, bool keepFile) noexcept
{
    if (!keepFile) {
        // processSegment has counted the beats up to the segment's end; this moves the count to
        // the stop itself and adds 0 where the two are the same.
        mBeatsInFile += beat - mSegmentEndBeat;
    }
    tellAudioStop(STOP_AUDIO_CLIP, mAudioClipNoteId, beat);
    mClipState = NO_CLIP;
    // A slot may still be recording into the file, and then the file stays open until
    // stopSlotRecording ends it.
    if (!keepFile && mSlotState != AUDIO_CLIP) {
        stopAudioFile();
    }
}

// Reports where a clip or slot ends, both on its own timeline and within the file. It has to run
// before stopAudioFile, which may close the writer and so reset the frame count behind the
// seconds.
void TrackRecorderNode::tellAudioStop(std::int32_t messageId, std::int32_t noteId, std::int64_t position) noexcept
{
    const double seconds = secondsInFile();
    tell(messageId, [&](engine::Arguments& values) {
        values.addInt32(noteId);
        values.addBeatTime(beatTime(position));
        values.addBeatTime(beatTime(mBeatsInFile));
        values.addDouble(seconds);
    });
}

void TrackRecorderNode::stopAudioFile() noexcept
{
    TrackRecorderSampleBackgroundWriter& writer = *mWriters[mCurrentWriter];
    // The file ends at these beats, its tail included: the tail makes up for the frames skipped at its start.
    writer.setFinalWarpMarkerBeats(static_cast<double>(mBeatsInFile) / ONE_BEAT);
    // With no tail to come, the file is closed now, because writeTails passes over writers without
    // one. Otherwise writeTails closes it after the last tail frame.
    if (writer.getTailFrames() == 0) {
        closeWriter(writer);
    }
    tell(STOP_AUDIO_FILE);
    // Clearing the flag is also what lets writeTails begin with this writer's tail.
    mState &= ~FILE_OPEN;
}

// Buffered frames are handed over before the close is posted, or they would miss the file. The
// rest makes the writer ready for its next file.
void TrackRecorderNode::closeWriter(TrackRecorderSampleBackgroundWriter& writer) noexcept
{
    writer.flushBuffer();
    writer.postClose();
    writer.resetFramesReceived();
    writer.setOwnerFileId(-1);
    writer.setTailFrames(0);
    writer.setFramesToSkip(0);
}

void TrackRecorderNode::stopSlotRecording() noexcept
{
    if (mSlotState == INSTRUMENT_CLIP) {
        endHeldNotes(LAUNCHER_MODE);
        tell(STOP_INSTRUMENT_SLOT, [&](engine::Arguments& values) { values.addBeatTime(beatTime(mSlotPosition)); });
    } else if (mSlotState == AUDIO_CLIP) {
        tellAudioStop(STOP_AUDIO_SLOT, mAudioSlotNoteId, mSlotPosition);
        // The mirror of the check in stopAudioClip: the file is stopped by whichever of clip and
        // slot ends last.
        if (mClipState != AUDIO_CLIP) {
            stopAudioFile();
        }
    }
    mSlotState = NO_CLIP;
    setRecording(false);
}

// Track automation writing is left on here; beginAutomationWriting ends it at the start of a later
// block if arranger automation is not wanted either.
void TrackRecorderNode::stopLauncherClipOnArrangement(std::int64_t beat, std::int64_t fadeOut) noexcept
{
    tell(STOP_LAUNCHER_CLIP_ON_ARRANGEMENT, [&](engine::Arguments& values) {
        values.addBeatTime(beatTime(beat));
        values.addBeatTime(beatTime(fadeOut));
    });
    mState &= ~LAUNCHER_CLIP_ON_ARRANGEMENT;
}

void TrackRecorderNode::extendClipTo(std::int64_t beat) noexcept
{
    // The clip's end never moves back: a jump or a latency-compensated tick may report an earlier beat.
    mLastExtensionEnd = std::max(mLastExtensionEnd, beat);
    tell(EXTEND_CLIP, [&](engine::Arguments& values) { values.addBeatTime(beatTime(mLastExtensionEnd)); });
}

void TrackRecorderNode::startLauncherClipOnArrangement(std::int64_t start, std::int64_t fadeIn) noexcept
{
    tell(START_LAUNCHER_CLIP_ON_ARRANGEMENT, [&](engine::Arguments& values) {
        values.addBeatTime(beatTime(start));
        values.addBeatTime(beatTime(fadeIn));
        values.addEngineObject(nodeOfTarget(mLauncherClip));
        values.addBeatTime(beatTime(mLauncherClipPosition));
    });
    mState |= LAUNCHER_CLIP_ON_ARRANGEMENT;
    // A launcher clip on the arrangement needs automation writing even when arranger automation is
    // off, so it is begun here unless it already runs.
    if (!has(TRACK_AUTOMATION_WRITING)) {
        tell(BEGIN_TRACK_AUTOMATION_WRITE, [&](engine::Arguments& values) { values.addBeatTime(beatTime(start)); });
        mState |= TRACK_AUTOMATION_WRITING;
    }
}

void TrackRecorderNode::setRecording(bool recording) noexcept
{
    auto& events = *mRecordingOutport->getEvents<engine::BoolEvent>();
    const engine::BoolEvent state{0, static_cast<std::uint8_t>(recording ? 1 : 0)};
    // All at time 0, so only the last counts: a full block keeps it in its last record.
    if (!events.add(state) && events.getCount() > 0) {
        events[events.getCount() - 1] = state;
    }
}

// The node is kept by address until endCapture clears the list, so it has to live until the
// block's end. Checking the capacity first means that adding never allocates.
void TrackRecorderNode::addAutomationEvent(ValueAtomNode& node, std::int32_t index, std::int32_t kind,
                                           double newValue, double previousValue) noexcept
{
    if (mAutomationEvents.size() >= mAutomationEvents.capacity()) {
        ++mDroppedAutomationEvents;
        return;
    }
    mAutomationEvents.push_back({newValue, previousValue, &node, index, kind});
}

void TrackRecorderNode::beginAutomationWriting(const engine::Context& context) noexcept
{
    const std::int64_t blockStart = context.beatPositions[0].getRaw();
    if (context.mWriteArrangerAutomation) {
        if (!has(TRACK_AUTOMATION_WRITING)) {
            tell(BEGIN_TRACK_AUTOMATION_WRITE, [&](engine::Arguments& values) { values.addBeatTime(beatTime(blockStart)); });
            mState |= TRACK_AUTOMATION_WRITING;
        }
    } else if (has(TRACK_AUTOMATION_WRITING) && !has(LAUNCHER_CLIP_ON_ARRANGEMENT)) {
        // A launcher clip on the arrangement keeps the writing going, even with arranger
        // automation switched off.
        tell(END_TRACK_AUTOMATION_WRITE, [&](engine::Arguments& values) { values.addBeatTime(beatTime(blockStart)); });
        mState &= ~TRACK_AUTOMATION_WRITING;
    }
}

void TrackRecorderNode::takeNoteInput(const engine::Context& context) noexcept
{
    if (mInputSelector == nullptr || mInputSelector->getSelectedNoteSource() == nullptr || !mNoteRing) {
        return;
    }
    mInputSelector->filterTrackInputOnce(context.blockCounter);
    const NoteStream* input =
        noteStreamOf(mNoteInput != nullptr ? mLiveInput : &mInputSelector->getFilteredOutport());
    if (input == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < input->getCount(); ++index) {
        // Never over unread entries: a dense stream would garble the notes still to be recorded.
        if (mNoteWriteIndex - mNoteReadIndex >= NOTE_RING_SIZE) {
            // The indexes count on and are reduced just for the slot, so their difference is the
            // number of unread entries: 130 written and 100 read leave 30. When the ring is full,
            // the rest of this stream is given up and counted.
            mDroppedNoteEvents += input->getCount() - index;
            return;
        }
        mNoteRing[mNoteWriteIndex % NOTE_RING_SIZE] = (*input)[index];
        ++mNoteWriteIndex;
    }
}

void TrackRecorderNode::handleAutomationEvents(const engine::Context& context) noexcept
{
    if (!context.playing) {
        return;
    }
    // Only the block's own: what handling them adds (a cleared override reports itself) is dropped at the end.
    const std::size_t count = mAutomationEvents.size();
    // Handling an event can add others to this list. Going by index up to the old count leaves
    // those out, and the reserved capacity keeps the list from moving while an event in it is
    // being read.
    for (std::size_t index = 0; index < count; ++index) {
        handleAutomationEvent(context, mAutomationEvents[index]);
    }
}

// Writes one change into the launcher clip, the arrangement or both, or turns it into a manual
// override when neither takes it. After that it ends the parameter's writing if the event calls
// for it.
void TrackRecorderNode::handleAutomationEvent(const engine::Context& context,
                                              const RecordedAutomationEvent& event) noexcept
{
    ValueAtomNode& node = *event.target;
    const orrery::core::ModelObject* atom = atomOf(node);
    if (atom == nullptr) {
        return;
    }
    const bool timeSignature = dynamic_cast<const TimeSignatureValueAtom*>(atom) != nullptr;
    const std::int64_t blockStart = context.beatPositions[0].getRaw();
    const bool launcherClipOnArrangement = has(LAUNCHER_CLIP_ON_ARRANGEMENT);
    const auto point = [&](std::uint32_t messageId, std::int64_t position, double value) {
        tell(messageId, [&](engine::Arguments& values) {
            values.addDocumentObject(atom);
            values.addBeatTime(beatTime(position));
            values.addDouble(value);
        });
    };
    const auto startParameter = [&](std::uint32_t messageId) {
        tell(messageId, [&](engine::Arguments& values) {
            values.addDocumentObject(atom);
            values.addDouble(event.previousValue);
        });
    };
    // A jump of more than half the range keeps its edge: the old value and the new one at one position.
    const auto points = [&](std::uint32_t messageId, std::int64_t position) {
        // From 0.2 to 0.9 two points are sent, so the line steps; from 0.2 to 0.6 just the new one
        // is sent, so it slopes.
        if (std::abs(event.newValue - event.previousValue) > 0.5) {
            point(messageId, position, event.previousValue);
        }
        point(messageId, position, event.newValue);
    };
    // Only value changes give points; the ends of an adjustment and of an override carry no values.
    const bool change = event.kind == VALUE_CHANGED || event.kind == VALUE_CHANGED_UNDER_LANE;
    bool taken = false;
    if (change && !timeSignature && context.mWriteClipLauncherAutomation &&
        (mSlotState != NO_CLIP || launcherClipOnArrangement)) {
        std::int64_t position = mSlotPosition;
        if (mSlotState == NO_CLIP) {
            position = mLauncherClipPosition;
            // Sent once, before the clip's first point; the flag stays until the launcher clip
            // stops. A slot being recorded needs no such start.
            if (!has(LAUNCHER_AUTOMATION_WRITING)) {
                tell(START_CLIP_AUTOMATION_WRITE, [&](engine::Arguments& values) {
                    values.addBeatTime(beatTime(mLauncherClipPosition));
                    values.addEngineObject(nodeOfTarget(mLauncherClip));
                });
                mState |= LAUNCHER_AUTOMATION_WRITING;
            }
        }
        // The first change of a parameter also gives its earlier value, from which the automation
        // begins. The mark is not set here but further down, so that a change going to both places
        // announces itself to both.
        if (!node.isAutomationBeingRecorded()) {
            startParameter(START_CLIP_AUTOMATION_FOR_PARAM);
        }
        points(CLIP_AUTOMATION_POINT, position);
        taken = true;
    }
    if (change && !timeSignature &&
        (context.mWriteArrangerAutomation || (launcherClipOnArrangement && event.kind == VALUE_CHANGED_UNDER_LANE))) {
        if (!node.isAutomationBeingRecorded()) {
            startParameter(START_TRACK_AUTOMATION_FOR_PARAM);
        }
        points(TRACK_AUTOMATION_POINT, blockStart);
        node.setAutomationBeingRecorded(true);
    } else if (taken) {
        node.setAutomationBeingRecorded(true);
    } else if (event.kind == VALUE_CHANGED_UNDER_LANE && node.canTakeManualOverride()) {
        node.setManualOverride(true);
    }
    // With nothing being written there is nothing to end, so the events that close an adjustment
    // or override stop here.
    const bool writing = (context.mWriteClipLauncherAutomation && !timeSignature) ||
                         context.mWriteArrangerAutomation || launcherClipOnArrangement;
    if (!writing) {
        return;
    }
    if (event.kind == OVERRIDE_CLEARED) {
        finishAutomation(node, blockStart, context.mWriteClipLauncherAutomation);
        node.setAutomationBeingRecorded(false);
    } else if (event.kind == FINISHED_ADJUSTING && context.mAutomationWriteMode == 1) {
        // In the other write modes, letting go of a control does not end the writing, which then
        // goes on until the override is cleared or the writing as a whole ends.
        finishAutomation(node, blockStart, context.mWriteClipLauncherAutomation);
        node.setManualOverride(false);
        node.setAutomationBeingRecorded(false);
    }
}

// Ends the parameter on the track at the given beat, and in the launcher clip at the clip's own
// position, the latter just where clip automation was begun.
void TrackRecorderNode::finishAutomation(ValueAtomNode& atom, std::int64_t beat, bool writeClipLauncher) noexcept
{
    const orrery::core::ModelObject* object = atomOf(atom);
    tell(END_TRACK_AUTOMATION_FOR_PARAM, [&](engine::Arguments& values) {
        values.addDocumentObject(object);
        values.addBeatTime(beatTime(beat));
    });
    if (writeClipLauncher && has(LAUNCHER_AUTOMATION_WRITING) && has(LAUNCHER_CLIP_ON_ARRANGEMENT)) {
        tell(END_CLIP_AUTOMATION_FOR_PARAM, [&](engine::Arguments& values) {
            values.addDocumentObject(object);
            values.addBeatTime(beatTime(mLauncherClipPosition));
        });
    }
}

bool TrackRecorderNode::isOverdubPossible(const engine::Context& context) const noexcept
{
    // The clip plays on a track with a note input: the launcher clip is a note clip.
    return context.mOverdubPlayingLauncherClips && has(ARMED) && hasLauncherClip() && mNoteInput != nullptr;
}

// Reads the notes due before the segment's end and records them to the clip, or else to the slot
// or the overdubbed launcher clip. Then it makes the held notes longer by the segment's beats.
void TrackRecorderNode::captureSegmentNotes(const Block& block, std::uint32_t start, std::uint32_t end,
                                            std::int64_t beats) noexcept
{
    const engine::Context& context = *block.context;
    const bool clip = mClipState == INSTRUMENT_CLIP;
    const bool slot = mSlotState == INSTRUMENT_CLIP;
    const bool overdub = isOverdubPossible(context);
    // With nothing to record, the notes stay unread in the ring, so that a recording starting a
    // moment later can still have them.
    if (clip || slot || overdub || (mNoteInput != nullptr && context.mWriteArrangerAutomation)) {
        const std::int32_t delay = mNoteInput != nullptr ? clampToInt32(mNoteInput->getRecordingDelay(
                                                               static_cast<std::uint32_t>(std::max(mInputLatency, 0))))
                                                         : 0;
        // The delay in raw beat units at the current tempo: 480 frames at an increment of 1000 are
        // 480000.
        const std::int64_t delayBeats = std::int64_t{delay} * context.mBeatIncrementAtTempo;
        const std::int64_t startBeat = beatAt(context, start);
        const auto endTime = static_cast<std::int32_t>(end * 256);
        for (; mNoteReadIndex != mNoteWriteIndex; ++mNoteReadIndex) {
            const engine::NoteEvent& entry = mNoteRing[mNoteReadIndex % NOTE_RING_SIZE];
            // Entries are taken in order of time, so the first one past the segment ends the
            // reading and waits for the next segment.
            if (entry.time >= endTime) {
                break;
            }
            // An entry from before the segment, even from before the block, counts as at its start.
            const std::int32_t frame = entry.time >> 8;
            const std::uint32_t at = std::max(static_cast<std::int64_t>(frame), std::int64_t{start});
            const std::int64_t offset = beatAt(context, at) - startBeat;
            if (clip) {
                // A note arrives late by the delay, so it is placed where the transport was when
                // it was played. The history, where there is one, also holds earlier tempos and
                // jumps: in a block of 512, frame 100 with a delay of 256 looks back 511 - 100 +
                // 256 = 667 frames.
                std::int64_t played = beatAt(context, static_cast<std::uint32_t>(std::max(frame, 0))) - delayBeats;
                if (context.mBeatTimeHistory != nullptr) {
                    played = context.mBeatTimeHistory->getAgo(
                        clampToInt32(std::int64_t{block.frames} - 1 - frame + delay));
                }
                // Positions count from the clip's start, and a note played just before it is moved
                // onto it rather than lost.
                recordNoteEvent(ARRANGEMENT_MODE, std::max<std::int64_t>(played - mRecordingStartBeat, 0), offset, entry);
                if (entry.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT) {
                    tell(TRACK_AUTOMATION_FROM_MIDI, [&](engine::Arguments& values) {
                        values.addBeatTime(beatTime(played));
                        values.addInt32(entry.midiMessage);
                    });
                }
            } else if (slot || overdub) {
                // A slot being recorded wins over the launcher clip. The position counts within
                // whichever is taken, moved back by the delay but not below 0.
                const std::int64_t base = slot ? mSlotPosition : mLauncherClipPosition;
                const std::int64_t position = std::max<std::int64_t>(offset + base - delayBeats, 0);
                // Overdubbing is announced with the first event that is recorded, so a launcher
                // clip that gets no notes is not touched.
                if (!slot && mOverdubState != 2) {
                    tell(START_OVERDUBBING, [&](engine::Arguments& values) {
                        values.addBeatTime(beatTime(position));
                        values.addEngineObject(nodeOfTarget(mLauncherClip));
                    });
                    mOverdubState = 2;
                }
                recordNoteEvent(LAUNCHER_MODE, position, offset, entry);
            }
        }
    }
    for (const std::int32_t mode : {ARRANGEMENT_MODE, LAUNCHER_MODE}) {
        for (HeldNote& note : mHeldNotes[mode]) {
            // Runs after the entries above, so a note begun in this segment already holds its
            // negative offset and comes out at the right length.
            note.runningLength += beats;
            tell(NOTE_LENGTH, [&](engine::Arguments& values) {
                values.addPointer(modeArgument(mode));
                values.addInt32(note.noteId);
                values.addBeatTime(beatTime(note.runningLength));
            });
        }
    }
}

std::vector<TrackRecorderNode::HeldNote>* TrackRecorderNode::heldNotes(std::int32_t mode) noexcept
{
    if (mode != ARRANGEMENT_MODE && mode != LAUNCHER_MODE) {
        BASE_ASSERT(false, "Unknown recording mode");
        return nullptr;
    }
    return &mHeldNotes[mode];
}

// Ends the notes for which no note-off has come, at the length reached so far and with a fixed
// release velocity. A note-off arriving later finds no held note and is ignored.
void TrackRecorderNode::endHeldNotes(std::int32_t mode) noexcept
{
    std::vector<HeldNote>* held = heldNotes(mode);
    if (held == nullptr) {
        return;
    }
    for (const HeldNote& note : *held) {
        tell(END_NOTE, [&](engine::Arguments& values) {
            values.addPointer(modeArgument(mode));
            values.addBeatTime(beatTime(note.runningLength));
            values.addInt32(note.noteId);
            values.addFloat(RELEASE_VELOCITY);
        });
    }
    held->clear();
}

// Turns one input event into a message for the given mode. The position is where a new note begins
// in its clip; the offset is the event's distance from the segment's start and serves to measure
// lengths.
void TrackRecorderNode::recordNoteEvent(std::int32_t mode, std::int64_t position, std::int64_t offset,
                                        const engine::NoteEvent& entry) noexcept
{
    std::vector<HeldNote>* held = heldNotes(mode);
    if (held == nullptr) {
        return;
    }
    const std::int32_t type = entry.eventType;
    if (type == engine::NoteEvent::WRAPPED_MIDI_EVENT) {
        // For the arrangement, captureSegmentNotes sends these messages itself, with the absolute
        // position instead of the one in the clip.
        if (mode == LAUNCHER_MODE) {
            tell(CLIP_AUTOMATION_FROM_MIDI, [&](engine::Arguments& values) {
                values.addBeatTime(beatTime(position));
                values.addInt32(entry.midiMessage);
            });
        }
        return;
    }
    // The input comes from outside the engine: a note it cannot name is not recorded.
    if (type < engine::NoteEvent::NOTE_ON || type > engine::NoteEvent::PRESSURE_EXPRESSION ||
        entry.channel < 0 || entry.channel >= 16 || !isNoteKey(entry.key)) {
        return;
    }
    // Puts channel and key into one number: channel 2 and key 60 give 572. A key struck again
    // while held gets the same id, and its next note-off ends the older entry.
    const std::int32_t noteId = entry.channel * 256 + entry.key;
    if (type == engine::NoteEvent::NOTE_ON) {
        // Checked before anything is sent, so the record gets no start of a note whose end could
        // not be followed.
        if (held->size() >= held->capacity()) {
            ++mDroppedNoteEvents;
            return;
        }
        tell(START_NOTE, [&](engine::Arguments& values) {
            values.addPointer(modeArgument(mode));
            values.addBeatTime(beatTime(position));
            values.addInt32(noteId);
            values.addInt32(entry.channel);
            values.addInt32(entry.key);
            values.addFloat(entry.value);
        });
        // The negative offset makes up for captureSegmentNotes adding the whole segment
        // afterwards: a note at offset 30 in a segment of 100 starts at -30 and stands at 70 when
        // the segment is over.
        held->push_back({-offset, position, noteId});
        return;
    }
    const auto note = std::find_if(held->begin(), held->end(), [&](const HeldNote& each) { return each.noteId == noteId; });
    // A note-off or expression for a note that began before the recording, or was dropped, has
    // nothing to refer to.
    if (note == held->end()) {
        return;
    }
    const std::uint32_t messageId =
        type == engine::NoteEvent::NOTE_OFF ? END_NOTE : FIRST_NOTE_EXPRESSION + static_cast<std::uint32_t>(type - 2);
    // The length up to the event is what earlier segments gave plus the way into this one: 70 and
    // an offset of 20 make 90. Among the expressions, type 2 becomes message 20 and type 4 message
    // 22.
    tell(messageId, [&](engine::Arguments& values) {
        values.addPointer(modeArgument(mode));
        values.addBeatTime(beatTime(offset + note->runningLength));
        values.addInt32(noteId);
        values.addFloat(entry.value);
    });
    // Removed just after the message was built, since that reads the note's length from the entry.
    if (type == engine::NoteEvent::NOTE_OFF) {
        held->erase(note);
    }
}

void TrackRecorderNode::endCapture(const Block& block) noexcept
{
    mAutomationEvents.clear();
    // Unread notes wait for a recording that starts soon: a tenth of a second back, they still count at its start.
    const auto shift = static_cast<std::int64_t>(block.frames) * 256;
    // A frame number in this block, mostly below 0: with 512 frames at a rate of 48000 it is 512 -
    // 4800 = -4288, and notes from before it are passed over.
    const auto oldest = static_cast<std::int64_t>(block.frames) - static_cast<std::int64_t>(mSampleRate / 10.0);
    while (mNoteReadIndex != mNoteWriteIndex &&
           (mNoteRing[mNoteReadIndex % NOTE_RING_SIZE].time >> 8) < oldest) {
        ++mNoteReadIndex;
    }
    for (std::uint32_t index = mNoteReadIndex; index != mNoteWriteIndex; ++index) {
        engine::NoteEvent& entry = mNoteRing[index % NOTE_RING_SIZE];
        // Times are made relative to the next block: frame 100 of a block of 512 becomes -412.
        // captureSegmentNotes reads such an entry as one from before the segment. The lower bound
        // keeps the value within an int32.
        entry.time = static_cast<std::int32_t>(std::max<std::int64_t>(entry.time - shift, INT32_MIN));
    }
}

namespace {

EngineObjectNode* newTrackRecorderNode(EngineObject& object)
{
    // Installed for this class alone; a record other than the track recorder's makes no node.
    auto* recorder = dynamic_cast<TrackRecorder*>(&object);
    // The new node is handed out as a plain pointer and nothing here keeps it, so it belongs to
    // whoever called the factory.
    return recorder != nullptr ? new TrackRecorderNode(*recorder) : nullptr;
}

} // namespace

void installTrackRecorderNodeFactory()
{
    installNodeFactories({
        {"kestrel_core.track_recorder", newTrackRecorderNode},
    });
}

} // namespace kst::core
