/*
 * Turns launch, stop and arrangement events into the clip records that players follow, and reports
 * audio activity and completed loops on two further outports. Two lanes let an old clip sound on
 * while a new one starts; a pending stop counts down in beats and ends the older lane. For each
 * block processf settles timeline changes and timing edits, then alternates input events with the
 * spans between them. In the arrangement playSpan cuts a span at clip starts and ends before the
 * lanes advance. Times count 1/256 samples, beats are raw beat times, and mContext is set just
 * while processf runs.
 */
#include "engine/sequencer/ClipSequencerProcessor.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/SequencerProcessor.h"
#include "engine/sequencer/TimelineNodes.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <memory>

namespace kst::core {

namespace {

using ClipRecord = engine::ClipEvent;

/// a − b and a + b without undefined overflow: beat times from the document stay far inside the range, and a
/// value that does not is wrong rather than undefined.
std::int64_t wrappingSub(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

/// The non-negative rest of value over a positive length.
std::int64_t floorMod(std::int64_t value, std::int64_t length) noexcept
{
    // The rest takes the sign of the value: for -3 over 8 it is -3, which becomes 5. The length
    // must be above 0.
    const std::int64_t rest = value % length;
    return rest < 0 ? rest + length : rest;
}

ClipSequencerProcessor::ClipTiming timingOf(const ClipEventNode& node) noexcept
{
    const kst::core::ClipTiming read = node.readTiming();
    ClipSequencerProcessor::ClipTiming timing;
    timing.loopStart = read.loopStart.getRaw();
    // A sum that wraps lands below the loop start, and the comparison after it then makes the clip
    // play unlooped.
    timing.loopEnd = wrappingAdd(timing.loopStart, read.loopLength.getRaw());
    // A loop of no length would fold every position by zero: such a clip plays unlooped.
    timing.looped = read.looped && read.loopLength.getRaw() > 0 && timing.loopEnd > timing.loopStart;
    timing.playStart = read.playStart.getRaw();
    timing.eventTime = node.getTime().getRaw();
    return timing;
}

/// A position inside a looped clip folded into the loop, or just in front of its start when it lies within an
/// eighth of a beat before the end, so that no loop end follows right after a start. A play start before the loop
/// start keeps its lead-in unfolded.
std::int64_t foldIntoClipLoop(std::int64_t position, const ClipSequencerProcessor::ClipTiming& timing) noexcept
{
    // The lead-in test needs both conditions. With a loop from 4 to 8, position 3 stays 3 for a
    // play start of 2, but folds to 7 for a play start of 4.
    if (!timing.looped || (position < timing.loopStart && timing.playStart < timing.loopStart)) {
        return position;
    }
    const std::int64_t length = timing.loopEnd - timing.loopStart;
    const std::int64_t rest = floorMod(wrappingSub(position, timing.loopStart), length);
    const std::int64_t folded = timing.loopStart + rest;
    // For a loop from 4 to 8, position 9 has a rest of 1 and gives 5. Position 7.9 has a rest of
    // 3.9, less than an eighth short of the end, and gives 3.9, just in front of the start.
    return length - rest < ClipSequencerProcessor::EIGHTH_BEAT ? folded - length : folded;
}

/// Where a clip's timing puts its content at its event's time: the play start's distance, taken into the loop
/// once past the loop's end.
std::int64_t phaseOf(const ClipSequencerProcessor::ClipTiming& timing) noexcept
{
    // An event at 16 with play start 2 gives 14. For a loop from 4 to 8 that is past the end, so
    // the result is (14 - 4) mod 4 = 2, now counted from the loop start.
    std::int64_t phase = wrappingSub(timing.eventTime, timing.playStart);
    if (timing.looped && phase >= timing.loopEnd) {
        phase = floorMod(wrappingSub(phase, timing.loopStart), timing.loopEnd - timing.loopStart);
    }
    return phase;
}

// Comparing phases lets a move by whole loops pass as no edit: with a loop from 4 to 8 and play
// start 2, an event moved from 16 to 20 keeps phase 2. The play end is not part of the timing
// compared here.
bool sameTiming(const ClipSequencerProcessor::ClipTiming& a, const ClipSequencerProcessor::ClipTiming& b) noexcept
{
    return a.looped == b.looped && phaseOf(a) == phaseOf(b) && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd;
}

std::int64_t loopFadeTimeOf(const ClipEventNode& node) noexcept
{
    const ClipContentTimelineNode* content = node.getContentNode();
    return content != nullptr ? content->getLoopFadeTime().getRaw() : 0;
}

const engine::TimeSignature& timeSignatureOf(const ClipEventNode& node) noexcept
{
    const ClipContentTimelineNode* content = node.getContentNode();
    return content != nullptr ? content->getTimeSignature() : ClipRecord::getDefaultAuxiliary();
}

bool isAudioClip(const ClipEventNode& node) noexcept
{
    return dynamic_cast<const AudioNoteClipEventNode*>(&node) != nullptr;
}

/// The players name the clip through the record's target, which the record type holds as a mutable processable.
engine::Processable* targetOf(const ClipEventNode* node) noexcept
{
    return const_cast<ClipEventNode*>(node);
}

} // namespace

void ClipSequencerProcessor::SpanRecords::add(const engine::ClipEvent& record) noexcept
{
    BASE_ASSERT(count < SPAN_RECORDS, "a span adds at most ten records");
    // Checked besides the assertion, so that a record too many is dropped rather than written past
    // the array.
    if (count < SPAN_RECORDS) {
        records[count++] = record;
    }
}

ClipSequencerProcessor::ClipSequencerProcessor(const engine::ProcessorPortLayout&)
    : mAudioPlayingOutport(std::make_unique<engine::EventBuffer<engine::BoolEvent>>(PORT_CAPACITY)),
      mLoopOutport(std::make_unique<engine::EventBuffer<engine::ClipEvent>>(PORT_CAPACITY))
{
    // Nothing plays before the first block: the value carried into it.
    mAudioPlayingOutport.getEvents<engine::BoolEvent>()->add({engine::CARRIED_VALUE_TIME, 0});
}

engine::Outport* ClipSequencerProcessor::getOutport(std::uint32_t index)
{
    switch (index) {
    case 0: return BeatTimeEventSequencerProcessor::getOutport(0);
    case 1: return &mAudioPlayingOutport;
    case 2: return &mLoopOutport;
    default: return nullptr;
    }
}

engine::ProcessableAndProcessFunc ClipSequencerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &ClipSequencerProcessor::processf);
}

// Reads mContext, so it may be called just while processf runs; between blocks the pointer is
// null.
std::int64_t ClipSequencerProcessor::beatAt(std::int32_t sample) const noexcept
{
    return ClipEventSequencerProcessor::beatAt(*mContext, sample);
}

std::int64_t ClipSequencerProcessor::referenceBeatAt(std::int32_t sample) const noexcept
{
    return ClipEventSequencerProcessor::referenceBeatAt(*mContext, sample);
}

// Fields a caller does not set stay zero. The lane number travels in value, and the default
// auxiliary stands for arrangement records; launches and loop passes of launcher clips replace it
// with the content's time signature.
engine::ClipEvent ClipSequencerProcessor::record(std::uint32_t kind, std::int32_t time, std::int64_t beat,
                                                 std::uint32_t lane) const noexcept
{
    engine::ClipEvent event{};
    event.time = time;
    event.beatTime = engine::BeatTime::fromRaw(beat);
    event.auxiliary = ClipRecord::getDefaultAuxiliary();
    event.kind = kind;
    event.value = static_cast<std::int32_t>(lane);
    event.isArrangement = mIsArrangementMode;
    return event;
}

// Records are gathered lane by lane and so come out of time order until they are sorted here. The
// list is emptied at the end, so a caller can fill and flush it again.
void ClipSequencerProcessor::flush(SpanRecords& list) noexcept
{
    // Insertion by time keeps records of equal time in the order they were added, and needs no heap.
    for (std::size_t index = 1; index < list.count; ++index) {
        const engine::ClipEvent moved = list.records[index];
        std::size_t place = index;
        for (; place > 0 && list.records[place - 1].time > moved.time; --place) {
            list.records[place] = list.records[place - 1];
        }
        list.records[place] = moved;
    }
    for (std::size_t index = 0; index < list.count; ++index) {
        output().add(list.records[index]);
    }
    list.count = 0;
}

void ClipSequencerProcessor::setAudioPlaying(std::int32_t time, bool playing) noexcept
{
    mAudioPlayingOutport.getEvents<engine::BoolEvent>()->add({time, static_cast<std::uint8_t>(playing ? 1 : 0)});
}

std::int64_t ClipSequencerProcessor::adjustForWrap(std::int64_t beat, std::int32_t time, bool withJump) const noexcept
{
    // Beats are counted straight on from the start of the block, so past the transport's loop end
    // they must be taken back by the loop's length: with a loop from 4 to 8, beat 8.5 becomes 4.5.
    if (mContext->mHasLooped && beat >= mContext->mLoopEnd) {
        return beat + mContext->mLoopStart - mContext->mLoopEnd;
    }
    // A jump counts from its own sample on, and just when the transport has not looped as well.
    // After a jump from 10 to 2, beat 10.5 becomes 2.5.
    if (withJump && mContext->mHasJumped && !mContext->mHasLooped && mContext->mJumpSample >= 0 &&
        mContext->mJumpSample <= (time >> 8)) {
        return beat + mContext->mJumpToBeatTime - mContext->mJumpFromBeatTime;
    }
    return beat;
}

// Null for an event that is not a clip, which callers must check. The index itself has to be a
// valid one.
const ClipEventNode* ClipSequencerProcessor::clipAt(std::int32_t index) const noexcept
{
    return dynamic_cast<const ClipEventNode*>(&eventAt(index));
}

void ClipSequencerProcessor::eventRemoved(std::uint32_t index, EngineObjectNode* event)
{
    BeatTimeEventSequencerProcessor::eventRemoved(index, event);
    for (ClipLane& lane : mLanes) {
        if (lane.eventNode != nullptr && static_cast<const EngineObjectNode*>(lane.eventNode) == event) {
            // Just the pointer goes. The lane stays busy and keeps its voice count, so that a stop
            // can still close its voices; work between events skips a lane without a node.
            lane.eventNode = nullptr;
        }
    }
}

// ---- lanes ----

void ClipSequencerProcessor::startLane(std::int32_t time, std::int64_t beat, const ClipEventNode& node,
                                       std::int64_t position, std::int64_t fadeOffset, std::int64_t fadeLength)
{
    const bool audio = isAudioClip(node);
    std::uint32_t index = 0;
    // With a deferred stop the clip must take the lane that is not current, as the old clip sounds
    // on there. Otherwise a note clip takes lane 0, and an audio clip takes lane 1 when lane 0 is
    // busy.
    if (mStopDeferred) {
        index = mCurrentLane ^ 1u;
    } else if (audio && mLanes[0].isBusy) {
        index = 1;
    }
    ClipLane& lane = mLanes[index];
    if (lane.isBusy) {
        if (mDelayedStopRemaining != INT64_MIN && index == laneToStop()) {
            // The stop pending for this lane happens now; left pending, it would stop the clip that takes it.
            mDelayedStopRemaining = INT64_MIN;
            mDelayedFadeRemaining = INT64_MIN;
        }
        // Its passes are closed before the lane takes another clip, so that its voices stay counted.
        SpanRecords stops;
        stopLaneAt(index, time, beat, stops);
        flush(stops);
    }
    // Read after the lane was emptied. If that ended the last audio, outport 1 has just been given
    // false and gets true again at the same time.
    const bool audioBefore = mLanes[0].isAudio || mLanes[1].isAudio;
    mCurrentLane = index;
    lane.isBusy = true;
    lane.fadeOffset = fadeOffset;
    lane.fadeLength = fadeLength;
    mLoopCount = 0;
    lane.eventNode = &node;
    lane.timing = timingOf(node);
    lane.loopFadeTime = loopFadeTimeOf(node);
    lane.hasTimingOverride = false;
    lane.crossfadeStarted = false;
    // Just the start is folded into the loop; the unfolded position is still needed for the
    // reference offset.
    const std::int64_t start = foldIntoClipLoop(position, lane.timing);
    // Spans advance from whole samples, while the launch beat may lie between two. For a launch at
    // beat 8 in a sample that begins at 7.999, the lane is set to the start minus 0.001.
    lane.position = start + beatAt(time >> 8) - beat;
    // The reference beat at which the clip's play start falls. Play start 0, position 2 and
    // reference beat 10 give 8, so at reference beat 13 the clip is 5 beats in. applyTimingEdits
    // counts from it.
    lane.referenceOffset = lane.timing.playStart + referenceBeatAt(time >> 8) - position;
    // Keeps the event time that the reference offset belongs to, while timing is overwritten by
    // each edit taken over later.
    lane.launchTiming = lane.timing;
    lane.isAudio = audio;
    if (audio && !audioBefore) {
        setAudioPlaying(time, true);
    }
    // One voice for each pass still open: 1 while a clip plays plainly, 2 while a loop crossfade
    // runs.
    lane.voiceCount += 1;
    engine::ClipEvent launch = record(engine::ClipEvent::LAUNCH_CLIP, time, beat, index);
    launch.startPosition = engine::BeatTime::fromRaw(start);
    launch.fadeOffset = engine::BeatTime::fromRaw(fadeOffset);
    launch.fadeLength = engine::BeatTime::fromRaw(fadeLength);
    launch.target = targetOf(&node);
    if (!mIsArrangementMode) {
        launch.auxiliary = timeSignatureOf(node);
    }
    output().add(launch);
}

// While both lanes are busy the older one, which is the one not current, has to stop. With a
// single busy lane, that one is it.
std::uint32_t ClipSequencerProcessor::laneToStop() const noexcept
{
    const std::uint32_t other = mCurrentLane ^ 1u;
    return mLanes[other].isBusy ? other : mCurrentLane;
}

void ClipSequencerProcessor::stopLane(std::int32_t time, std::int64_t beat, SpanRecords& sink)
{
    const std::uint32_t index = laneToStop();
    // A stop with nothing playing leaves the lane as it is: its voices would go below none.
    if (mLanes[index].isBusy) {
        stopLaneAt(index, time, beat, sink);
    }
}

void ClipSequencerProcessor::stopLaneAt(std::uint32_t index, std::int32_t time, std::int64_t beat, SpanRecords& sink)
{
    ClipLane& lane = mLanes[index];
    lane.isBusy = false;
    // Two voices mean that a loop crossfade is running. Its extra pass is closed first and the
    // clip's last voice by the stop record, so the count goes 2, 1, 0.
    if (lane.voiceCount >= 2) {
        lane.voiceCount -= 1;
        sink.add(record(engine::ClipEvent::END_LOOP_PASS, time, beat, index));
    }
    mLoopCount = 0;
    lane.eventNode = nullptr;
    lane.voiceCount -= 1;
    sink.add(record(engine::ClipEvent::STOP_CLIP, time, beat, index));
    lane.fadeLength = 0;
    if (lane.isAudio) {
        lane.isAudio = false;
        // While the other lane still plays audio, outport 1 must stay true.
        if (!mLanes[0].isAudio && !mLanes[1].isAudio) {
            setAudioPlaying(time, false);
        }
    }
    lane.crossfadeStarted = false;
    lane.hasTimingOverride = false;
}

// Both counters hold beats from this event on, and the spans count them down. A fadeOffset of
// INT64_MIN asks for a stop without a fade; in the counters the same value means that nothing is
// pending.
void ClipSequencerProcessor::scheduleDelayedFadeAndStop(std::int32_t time, std::int64_t beat,
                                                        std::int64_t fadeOffset, std::int64_t fadeLength)
{
    if (mDelayedStopRemaining != INT64_MIN) {
        // The earlier fade is cut short: its lane stops now, at the event that cuts it.
        mDelayedStopRemaining = INT64_MIN;
        SpanRecords stops;
        stopLane(time, beat, stops);
        flush(stops);
    }
    mDelayedFadeRemaining = fadeOffset;
    // The stop comes when the fade is over: offset 1 and length 2 fade after 1 beat and stop after
    // 3. INT64_MIN must not enter the sum, so a stop without a fade comes after fadeLength alone.
    mDelayedStopRemaining = fadeLength + (fadeOffset == INT64_MIN ? 0 : fadeOffset);
    mStopDeferred = false;
}

// ---- the arrangement's playing clip events ----

void ClipSequencerProcessor::stopPlayingEvent(std::int32_t time, std::int64_t beat, std::size_t entry, bool deferred)
{
    if (deferred) {
        // The lane plays on until the next start schedules its stop.
        mStopDeferred = true;
        // Kept because the entry is erased below, and a note clip that follows still needs to know
        // where the old one ends.
        mDeferredEnd = entry < mPlayingEvents.size() ? mPlayingEvents[entry].endTime.getRaw() : 0;
    } else {
        // The lane that plays the entry's clip event, where one does; else the older lane, as for every stop.
        SpanRecords stops;
        const EventNode* event = entry < mPlayingEvents.size() ? mPlayingEvents[entry].event : nullptr;
        const auto playing = std::find_if(mLanes.begin(), mLanes.end(), [event](const ClipLane& lane) {
            return lane.isBusy && event != nullptr && lane.eventNode == event;
        });
        if (playing != mLanes.end()) {
            stopLaneAt(static_cast<std::uint32_t>(playing - mLanes.begin()), time, beat, stops);
        } else {
            stopLane(time, beat, stops);
        }
        flush(stops);
    }
    // The entry goes in both cases, also when its lane sounds on. Erasing shifts the entries
    // behind it, so the index of the earliest end has to be found anew.
    if (entry < mPlayingEvents.size()) {
        mPlayingEvents.erase(mPlayingEvents.begin() + static_cast<std::ptrdiff_t>(entry));
    }
    findEarliestEnd();
}

// The offset is the distance from the clip event's time to the point where it starts: -0.5 for
// half a beat of fade-in lead, 3 when playback begins three beats inside the clip.
void ClipSequencerProcessor::startPlayingEvent(std::int32_t time, std::int64_t beat, const ClipEventNode& node,
                                               std::int64_t offset)
{
    PlayingEvent entry;
    entry.event = const_cast<ClipEventNode*>(&node);
    entry.endTime = engine::BeatTime::fromRaw(wrappingAdd(node.getTime().getRaw(), node.getDuration().getRaw()));
    // Within the reserve of four in practice; beyond it the list grows rather than lose the clip.
    mPlayingEvents.push_back(entry);
    findEarliestEnd();
    startEventOnLane(time, beat, node, offset);
}

void ClipSequencerProcessor::startEventOnLane(std::int32_t time, std::int64_t beat, const ClipEventNode& node,
                                              std::int64_t offset)
{
    startLane(time, beat, node, offset + timingOf(node).playStart, 0, 0);
    // startLane has just used the flag to choose the other lane, so the old lane's stop can be
    // scheduled here, which also clears the flag.
    if (!mStopDeferred) {
        return;
    }
    if (isAudioClip(node)) {
        // The old lane stops when the new clip reaches its own time: after its fade-in lead, or after what is
        // left of it when the arrangement starts inside the lead.
        scheduleDelayedFadeAndStop(time, beat, INT64_MIN, std::max<std::int64_t>(0, -offset));
    } else {
        // Notes of two clip events may overlap: the old one sounds on to its own end, never past it.
        const std::int64_t position = wrappingAdd(node.getTime().getRaw(), offset);
        // If the old clip ends at 12 and the new one starts at 10 with offset 0, the old lane
        // stops 2 beats later. An end already passed gives 0, a stop at the start of the next
        // span.
        scheduleDelayedFadeAndStop(time, beat, INT64_MIN, std::max<std::int64_t>(0, mDeferredEnd - position));
    }
}

void ClipSequencerProcessor::stopAllPlayingEvents(std::int32_t time, std::int64_t beat)
{
    // Every round erases the entry it stops and searches the earliest end again, so entries stop
    // in the order of their ends until no index is left.
    while (mEarliestEndIndex >= 0) {
        stopPlayingEvent(time, beat, static_cast<std::size_t>(mEarliestEndIndex), false);
    }
}

void ClipSequencerProcessor::stopAllPlayingEvents() noexcept
{
    stopAllPlayingEvents(mCurrentTime, beatAt(mCurrentTime >> 8));
}

void ClipSequencerProcessor::endChangedPlayingEvents() noexcept
{
    resynchronise(beatAt(0));
}

void ClipSequencerProcessor::startPlayback(std::int32_t time, std::int64_t beat, std::int64_t position)
{
    mPosition = foldIntoLoop(position);
    findEventIndex();
    stopAllPlayingEvents(time, beat);
    mIsPlaying = true;
    const std::int32_t index = mEventIndex;
    const std::int32_t count = eventCount();
    // Starts nothing now, but mIsPlaying is already set, so playSpan goes on from the event after
    // mEventIndex.
    if (index < 0 || index >= count) {
        return;
    }
    // The clip event before still sounds, as in a crossfade: it plays on without an entry, and the start of the
    // one at the position moves to the other lane and schedules its stop.
    if (index > 0) {
        const ClipEventNode* previous = clipAt(index - 1);
        if (previous != nullptr &&
            wrappingAdd(previous->getTime().getRaw(), previous->getDuration().getRaw()) > mPosition) {
            startPlayingEvent(time, beat, *previous, mPosition - previous->getTime().getRaw());
            if (!mPlayingEvents.empty()) {
                // Makes the start below take the other lane. With note clips from 0 to 10 and from
                // 8 on, playback at 9 starts the first at offset 9 and the second at offset 1, and
                // the first stops 1 beat later. The front entry is the previous clip, as the list
                // was emptied above.
                mStopDeferred = true;
                mDeferredEnd = mPlayingEvents.front().endTime.getRaw();
                mPlayingEvents.erase(mPlayingEvents.begin());
                findEarliestEnd();
            }
        }
    }
    const ClipEventNode* current = clipAt(index);
    if (current != nullptr && wrappingAdd(current->getTime().getRaw(), current->getDuration().getRaw()) >= mPosition) {
        startPlayingEvent(time, beat, *current, mPosition - current->getTime().getRaw());
    }
}

void ClipSequencerProcessor::playSpan(std::int32_t from, std::int32_t to)
{
    if (!mIsPlaying) {
        processBetweenInputEventsImpl(from, to);
        return;
    }
    mCurrentTime = from;
    const std::int32_t spanFrom = from;
    const std::int64_t start = mPosition;
    const std::int64_t advance = beatsBetween(from >> 8, to >> 8);
    // The position at the span's last sample, 256 units before its end. A start at or after it is
    // left to the next span, which places it at its own beginning.
    const std::int64_t last = start + beatsBetween(from >> 8, (to - 256) >> 8);
    const std::int32_t count = eventCount();
    // Turns timeline positions into transport beats: a position x in this span lies at beat base +
    // x - start.
    const std::int64_t base = beatAt(spanFrom >> 8);
    // The lanes are played up to every start and stop of the span before it, so that outport 0 stays in order.
    std::int32_t played = from;
    const auto playTo = [&](std::int32_t time) {
        if (played < time) {
            processBetweenInputEventsImpl(played, time);
            played = time;
        }
    };
    // Capped at last, so that the loop below ends once no further start lies in the span.
    const auto nextSortTime = [&]() {
        return mEventIndex + 1 < count ? std::min(eventAt(mEventIndex + 1).getSortTime().getRaw(), last) : last;
    };
    const auto endEntriesOverBy = [&](std::int64_t limit) {
        while (mEarliestEndIndex >= 0 && mEarliestEnd <= limit) {
            // An end that lies before what was already played is moved up to it, since records
            // must not go back in time.
            const std::int32_t time = std::max(sampleReached(mEarliestEnd - start, spanFrom, to), played);
            playTo(time);
            stopPlayingEvent(time, base + mEarliestEnd - start, static_cast<std::size_t>(mEarliestEndIndex), false);
        }
    };
    std::int64_t reached = nextSortTime();
    // A start already due at the beginning of the span is handled before any end; the ends then
    // follow inside the loop.
    if (start < reached) {
        endEntriesOverBy(reached);
    }
    while (reached < last) {
        mEventIndex += 1;
        const std::int64_t following = nextSortTime();
        const std::int32_t time = std::max(sampleReached(std::max(reached, start) - start, spanFrom, to), played);
        playTo(time);
        const std::int64_t beat = base + reached - start;
        mCurrentTime = time;
        const ClipEventNode* clip = clipAt(mEventIndex);
        // A clip may already have an entry, for instance because playback began inside it or a
        // resynchronisation started it. It must not take a second lane.
        if (clip != nullptr && !isPlayingEntry(*clip)) {
            // The fade-in lead of an audio clip event starts it that far before its play start.
            const std::int64_t offset = clip->getSortTime().getRaw() - clip->getTime().getRaw();
            // The old clip is deferred when it is the next to end and its end lies after this
            // start; otherwise it stops now. An audio clip at 8 with a lead of 0.5 starts at 7.5
            // over a clip that ends at 8, whose lane then stops half a beat later.
            if (!mPlayingEvents.empty()) {
                stopPlayingEvent(time, beat, 0, mEarliestEndIndex == 0 && beat < mEarliestEnd);
            }
            startPlayingEvent(time, beat, *clip, offset);
        }
        endEntriesOverBy(following);
        reached = following;
    }
    playTo(to);
    // Moved just here, as the samples of all starts and ends in the span are measured from the old
    // position.
    mPosition = start + advance;
}

void ClipSequencerProcessor::processBetweenInputEvents(std::int32_t from, std::int32_t to)
{
    mCurrentTime = from;
    refreshLoop();
    playSpan(from, to);
}

// Brings the playing entries in line with an edited timeline at the start of a block: entries that
// no longer cover the position end, changed ones restart, and a clip that now lies under the
// position starts.
void ClipSequencerProcessor::resynchronise(std::int64_t beat0)
{
    std::size_t ended = 0;
    for (std::size_t entry = 0; entry < mPlayingEvents.size(); ++entry) {
        PlayingEvent& playing = mPlayingEvents[entry];
        if (playing.isEnded || playing.event->getSortTime().getRaw() > mPosition ||
            playing.endTime.getRaw() <= mPosition) {
            // Ended entries are moved to the front and stopped below, oldest first.
            std::rotate(mPlayingEvents.begin() + static_cast<std::ptrdiff_t>(ended),
                        mPlayingEvents.begin() + static_cast<std::ptrdiff_t>(entry),
                        mPlayingEvents.begin() + static_cast<std::ptrdiff_t>(entry) + 1);
            // The rotation keeps the order on both sides and moves just entries already visited,
            // so the loop index stays good. For A, B, C, D with B and D ended the list becomes B,
            // A, C, D and then B, D, A, C.
            ++ended;
        } else if (playing.isChanged) {
            // Edited while it sounds: restarted in place.
            SpanRecords stops;
            stopLane(0, beat0, stops);
            flush(stops);
            playing.id = 0;
            playing.isChanged = false;
            if (const auto* clip = dynamic_cast<const ClipEventNode*>(playing.event)) {
                // Goes to the lane directly because the entry is still in the list;
                // startPlayingEvent would add a second one.
                startEventOnLane(0, beat0, *clip, mPosition - clip->getTime().getRaw());
            }
        }
    }
    // Each stop erases the front entry, so index 0 is the next ended one every time.
    for (; ended > 0; --ended) {
        stopPlayingEvent(0, beat0, 0, false);
    }
    if (mRegisteredTimeline != nullptr) {
        // Events may have been added, moved or removed, so the old index may point to another clip
        // or past the end.
        findEventIndex();
        const std::int32_t index = mEventIndex;
        const std::int32_t count = eventCount();
        const ClipEventNode* clip = index >= 0 && index < count ? clipAt(index) : nullptr;
        if (clip != nullptr && wrappingAdd(clip->getTime().getRaw(), clip->getDuration().getRaw()) > mPosition) {
            mCurrentTime = 0;
            if (!isPlayingEntry(*clip)) {
                // The next condition reads the earliest end and its index, which have to match the
                // list before they decide whether the old clip is deferred.
                findEarliestEnd();
                if (!mPlayingEvents.empty()) {
                    stopPlayingEvent(0, beat0, 0, mEarliestEndIndex == 0 && mEarliestEnd > beat0);
                }
                startPlayingEvent(0, beat0, *clip, mPosition - clip->getTime().getRaw());
            }
        }
    }
    findEarliestEnd();
}

// ---- timing edits of arrangement clips ----

void ClipSequencerProcessor::applyTimingEdits()
{
    // An edit is taken over at the first tick of a block. In a block without ticks it waits, as
    // the lane keeps its old timing and still differs next time.
    if (!mIsArrangementMode || mContext->tickCount <= 0 || mContext->ticks == nullptr) {
        return;
    }
    for (ClipLane& lane : mLanes) {
        // A lane that is still on its way to an earlier edit's switch point is left alone; a newer
        // edit is found by the comparison once that point is passed.
        if (lane.eventNode == nullptr || lane.hasTimingOverride) {
            continue;
        }
        const ClipTiming now = timingOf(*lane.eventNode);
        if (sameTiming(now, lane.timing)) {
            continue;
        }
        lane.hasTimingOverride = true;
        const std::int32_t tick = ClipEventSequencerProcessor::sampleOf(*mContext, mContext->ticks[0]);
        const std::int64_t toTick = beatsBetween(0, tick);
        // An audio crossfade that would not fit before the tick takes a quarter beat more.
        const std::int64_t lead = lane.isAudio && toTick < lane.loopFadeTime ? QUARTER_BEAT : 0;
        // The edit is played as a loop: the old content runs to this point and then jumps to the
        // override start, so the loop code does the crossfade and the voice count. A lane at 5
        // with the tick 0.25 beats ahead gets the end 5.25.
        lane.overrideLoopEnd = lane.position + toTick + lead;
        // Where the clip would be at that point had it started with the new timing.
        std::int64_t target = now.playStart + referenceBeatAt(tick) - lane.referenceOffset +
                              (lane.launchTiming.eventTime - now.eventTime) + lead;
        // Folded as at a launch: for a loop from 4 to 8 a target of 10 becomes 6, while a target
        // in the lead-in before the loop stays.
        if (now.looped && (target >= now.loopStart || now.playStart >= now.loopStart)) {
            const std::int64_t length = now.loopEnd - now.loopStart;
            const std::int64_t rest = floorMod(wrappingSub(target, now.loopStart), length);
            target = now.loopStart + rest - (length - rest < EIGHTH_BEAT ? length : 0);
        }
        // With play start 0, reference offset 8 and reference beat 13 at the tick, a clip moved
        // from 8 to 9 goes on at 0 + 13 - 8 - 1 = 4, one beat earlier in its content than without
        // the move.
        lane.overrideLoopStart = target;
        // Set at once, so that the same edit is not found again. The override bounds still rule
        // until the lane reaches them.
        lane.timing = now;
    }
}

// ---- the lanes' work between input events ----

void ClipSequencerProcessor::processBetweenInputEventsImpl(std::int32_t from, std::int32_t to)
{
    if (from >= to) {
        return;
    }
    SpanRecords list;
    const std::int64_t advance = beatsBetween(from >> 8, to >> 8);
    // Reaches to the span's last sample, not to its end: a loop end after that sample belongs to
    // the next span.
    const std::int64_t toLast = beatsBetween(from >> 8, (to - 256) >> 8);
    const std::int64_t base = beatAt(from >> 8);
    // The time for whatever is already due, rounded down to a whole sample: 700 becomes 512.
    const std::int32_t wholeFrom = (from >> 8) << 8;
    for (std::uint32_t index = 0; index < 2; ++index) {
        ClipLane& lane = mLanes[index];
        if (lane.eventNode == nullptr) {
            continue;
        }
        if (!lane.timing.looped && !lane.hasTimingOverride) {
            // Kept current, so that a timing edit finds where an unlooped clip is at the tick.
            lane.position += advance;
            continue;
        }
        const std::int64_t p = lane.position;
        const std::int64_t loopStart = lane.hasTimingOverride ? lane.overrideLoopStart : lane.timing.loopStart;
        const std::int64_t loopEnd = lane.hasTimingOverride ? lane.overrideLoopEnd : lane.timing.loopEnd;
        // Shortened to what is left before the loop end: a fade of 0.5 with the end at 8 and the
        // lane at 7.8 gives 0.2. Note clips have no crossfade.
        const std::int64_t crossfade = lane.isAudio ? std::max<std::int64_t>(0, std::min(loopEnd - p, lane.loopFadeTime)) : 0;
        // In the arrangement the clip event may end before its loop comes round.
        const bool endsFirst = mIsArrangementMode && !mPlayingEvents.empty() &&
                               mPlayingEvents.front().endTime.getRaw() < base + toLast + crossfade;
        const engine::TimeSignature& signature = timeSignatureOf(*lane.eventNode);
        // The new pass starts ahead of the loop end and of the loop start by the same distance.
        // For a loop from 4 to 8 with a fade of 0.5 it begins at 7.5 from position 3.5, and
        // reaches 4 as the old pass reaches 8.
        if (lane.isAudio && loopEnd - crossfade <= p + toLast && !lane.crossfadeStarted && !endsFirst) {
            const std::int64_t distance = loopEnd - crossfade - p;
            const std::int32_t time = distance > 0 ? sampleReached(distance, from, to) : wholeFrom;
            lane.voiceCount += 1;
            engine::ClipEvent pass =
                record(engine::ClipEvent::START_LOOP_PASS, time, adjustForWrap(base + distance, time, false), index);
            pass.startPosition = engine::BeatTime::fromRaw(loopStart - crossfade);
            pass.crossfadeLength = engine::BeatTime::fromRaw(crossfade);
            pass.fadeOffset = engine::BeatTime::fromRaw(lane.fadeOffset);
            pass.fadeLength = engine::BeatTime::fromRaw(lane.fadeLength);
            pass.target = targetOf(lane.eventNode);
            pass.isCrossfade = true;
            if (!mIsArrangementMode) {
                pass.auxiliary = signature;
            }
            list.add(pass);
            // Remembered across spans, as the loop end may fall into a later one and the pass must
            // not start twice.
            lane.crossfadeStarted = true;
        }
        if (loopEnd <= p + toLast && !endsFirst) {
            const std::int64_t distance = loopEnd - p;
            const std::int32_t time = distance > 0 ? sampleReached(distance, from, to) : wholeFrom;
            // The position at the sample found, which can lie a little past the loop end. The
            // difference is added after the jump, so that the loop does not drift.
            const std::int64_t reachedPosition = p + beatsBetween(from >> 8, time >> 8);
            const std::int64_t beat = adjustForWrap(base + distance, time, true);
            // Closes the old pass. With a crossfade the count goes from 2 to 1; without one it
            // drops to 0 and the pass started below brings it back to 1.
            lane.voiceCount -= 1;
            engine::ClipEvent end = record(engine::ClipEvent::END_LOOP_PASS, time, beat, index);
            end.isCrossfade = lane.crossfadeStarted;
            list.add(end);
            // Read again here, so that an edited loop fade time applies from the coming pass on
            // and not in the middle of a crossfade.
            lane.loopFadeTime = loopFadeTimeOf(*lane.eventNode);
            lane.position = loopStart;
            // The jump to the edited timing is done; from the next span on the lane's own loop
            // bounds rule.
            lane.hasTimingOverride = false;
            if (!lane.crossfadeStarted) {
                lane.voiceCount += 1;
                engine::ClipEvent pass = record(engine::ClipEvent::START_LOOP_PASS, time, beat, index);
                pass.startPosition = engine::BeatTime::fromRaw(loopStart);
                pass.crossfadeLength = engine::BeatTime::fromRaw(crossfade);
                pass.fadeOffset = engine::BeatTime::fromRaw(lane.fadeOffset);
                pass.fadeLength = engine::BeatTime::fromRaw(lane.fadeLength);
                pass.target = targetOf(lane.eventNode);
                if (!mIsArrangementMode) {
                    pass.auxiliary = signature;
                }
                list.add(pass);
            }
            // Loops are reported for lane 0 of launcher clips; neither lane 1 nor the arrangement
            // writes to outport 2.
            if (index == 0 && !mIsArrangementMode) {
                engine::ClipEvent looped = record(engine::ClipEvent::CLIP_LOOPED, time, beat, 0);
                looped.auxiliary = signature;
                mLoopOutport.getEvents<engine::ClipEvent>()->add(looped);
            }
            // Past the loop start by the overshoot plus what is left of the span: a sample at 8.01
            // for a loop end of 8 puts the lane 0.01 past the loop start, and the rest of the span
            // comes on top.
            lane.position += (reachedPosition - loopEnd) + beatsBetween(time >> 8, to >> 8);
            lane.crossfadeStarted = false;
            mLoopCount += 1;
        } else {
            lane.position += advance;
        }
    }
    // Must run before the stop below: the fade's length is the difference of the two counters, and
    // the stop changes its counter.
    if (mDelayedStopRemaining != INT64_MIN && mDelayedFadeRemaining != INT64_MIN) {
        if (mDelayedFadeRemaining < advance) {
            const std::int32_t time =
                mDelayedFadeRemaining > 0 ? sampleReached(mDelayedFadeRemaining, from, to) : from;
            engine::ClipEvent fade = record(engine::ClipEvent::FADE_OUT_CLIP, time, base + mDelayedFadeRemaining,
                                            laneToStop());
            fade.fadeLength = engine::BeatTime::fromRaw(mDelayedStopRemaining - mDelayedFadeRemaining);
            list.add(fade);
            mDelayedFadeRemaining = INT64_MIN;
        } else {
            mDelayedFadeRemaining -= advance;
        }
    }
    // A result equal to the span's end means not in this span. If the sample found is the end
    // itself, the counter falls to 0 or below and the stop comes at the beginning of the next
    // span.
    if (mDelayedStopRemaining != INT64_MIN) {
        const std::int32_t time = mDelayedStopRemaining >= advance ? to
                                  : mDelayedStopRemaining >= 1 ? sampleReached(mDelayedStopRemaining, from, to)
                                                               : from;
        if (time < to) {
            const std::int64_t beat = base + mDelayedStopRemaining;
            mDelayedStopRemaining = INT64_MIN;
            stopLane(time, beat, list);
        } else {
            mDelayedStopRemaining -= advance;
        }
    }
    // Reports that a launched clip is past its fade-in lead, once, with the position computed at
    // the launch. The timing rule is that of the delayed stop.
    if (mStartCountdown != INT64_MIN) {
        const std::int32_t time = mStartCountdown >= advance ? to
                                  : mStartCountdown > 0   ? sampleReached(mStartCountdown, from, to)
                                                          : from;
        if (time < to) {
            engine::ClipEvent reached = record(engine::ClipEvent::CLIP_START_REACHED, time, base + mStartCountdown,
                                               mCurrentLane);
            reached.startPosition = engine::BeatTime::fromRaw(mStartCountdownPosition);
            reached.target = targetOf(mStartCountdownTarget);
            list.add(reached);
            mStartCountdown = INT64_MIN;
            mStartCountdownTarget = nullptr;
            mStartCountdownPosition = 0;
        } else {
            mStartCountdown -= advance;
        }
    }
    flush(list);
}

// ---- input ----

void ClipSequencerProcessor::startArrangement(const engine::ClipEvent& event)
{
    mIsArrangementMode = true;
    if (mArrangementClipTimeline == nullptr) {
        // No timeline to play: arrangement mode alone.
        return;
    }
    attachTimeline(mArrangementClipTimeline, nullptr);
    mTimeline = mArrangementClipTimeline;
    mEventIndex = 0;
    const std::int64_t beat = event.beatTime.getRaw();
    startPlayback(event.time, beat, beat);
    // startPlayback has placed mPosition at the event's exact beat; spans count from whole
    // samples, so it is moved by the same difference as a lane's position.
    mPosition += beatAt(event.time >> 8) - beat;
}

void ClipSequencerProcessor::stopArrangement(const engine::ClipEvent& event)
{
    const std::int64_t beat = event.beatTime.getRaw();
    SpanRecords stops;
    // The lane with a pending stop has no entry any more, so stopping the playing events below
    // would miss it. It must go first, while it is still the older lane.
    if (mDelayedStopRemaining != INT64_MIN) {
        mDelayedStopRemaining = INT64_MIN;
        mDelayedFadeRemaining = INT64_MIN;
        stopLane(event.time, beat, stops);
        flush(stops);
    }
    if (mIsPlaying) {
        mIsPlaying = false;
        stopAllPlayingEvents(event.time, beat);
    }
    if (mStopDeferred) {
        // A deferred stop that no start took up: its lane plays without an entry and would sound on.
        mStopDeferred = false;
        stopLane(event.time, beat, stops);
        flush(stops);
    }
    releaseTimeline();
    forgetTimeline();
    // Cleared last, because record() copies the flag and the stop records above have to be marked
    // as the arrangement's.
    mIsArrangementMode = false;
}

void ClipSequencerProcessor::processInputEventImpl(const engine::ClipEvent& event)
{
    switch (event.kind) {
    case engine::ClipEvent::LAUNCH_CLIP: {
        // A launch whose target is null or not a clip's node is ignored, and whatever plays goes
        // on.
        const auto* node = dynamic_cast<const ClipEventNode*>(event.target);
        if (node == nullptr) {
            return;
        }
        const std::int64_t lead = event.fadeOffset.getRaw() + event.fadeLength.getRaw();
        startLane(event.time, event.beatTime.getRaw(), *node, event.startPosition.getRaw(),
                  event.fadeOffset.getRaw(), event.fadeLength.getRaw());
        if (lead > 0) {
            mStartCountdown = lead;
            mStartCountdownTarget = node;
            // The position the clip will have when the lead is over: a start at 4 with offset 0.5
            // and length 0.5 is reported one beat later, at 5.
            mStartCountdownPosition = event.startPosition.getRaw() + lead;
        } else {
            engine::ClipEvent reached =
                record(engine::ClipEvent::CLIP_START_REACHED, event.time, event.beatTime.getRaw(), mCurrentLane);
            reached.startPosition = event.startPosition;
            reached.target = targetOf(node);
            output().add(reached);
        }
        return;
    }
    case engine::ClipEvent::STOP_CLIP:
        // A clip stopped inside its lead must not be reported as started afterwards.
        mStartCountdown = INT64_MIN;
        mStartCountdownTarget = nullptr;
        mStartCountdownPosition = 0;
        if (!mLanes[0].isBusy && !mLanes[1].isBusy) {
            // Nothing to stop or fade: a lane's voices would go below none.
            return;
        }
        // Without a fade the older busy lane stops at the event. With one, the spans after this
        // event count down to the fade and the stop.
        if (event.fadeLength.getRaw() <= 0) {
            SpanRecords stops;
            stopLane(event.time, event.beatTime.getRaw(), stops);
            flush(stops);
        } else {
            scheduleDelayedFadeAndStop(event.time, event.beatTime.getRaw(), event.fadeOffset.getRaw(),
                                       event.fadeLength.getRaw());
        }
        return;
    case engine::ClipEvent::START_ARRANGEMENT:
        startArrangement(event);
        return;
    case engine::ClipEvent::STOP_ARRANGEMENT:
        stopArrangement(event);
        return;
    case engine::ClipEvent::LOCATE_ARRANGEMENT:
        // The span after it is processed as after every event.
        return;
    default:
        BASE_ILLEGAL_STATE("should only have arrangement playback modes here");
    }
}

void ClipSequencerProcessor::processf(const engine::Context* context)
{
    mContext = context;
    mCurrentTime = 0;
    output().clear();
    mLoopOutport.getEvents<engine::ClipEvent>()->clear();
    mAudioPlayingOutport.beginBlock();
    const std::int64_t beat0 = beatAt(0);
    if (context->mIsRenderStarting) {
        stopAllPlayingEvents(0, beat0);
    }
    // Handled before the timeline change and the timing edits, both of which read event nodes that
    // are about to go.
    if (mTimelineDetached) {
        if (mIsPlaying) {
            mIsPlaying = false;
            stopAllPlayingEvents(0, beat0);
        }
        // The arrangement's node goes: neither it nor the track's pointer to it may be used again.
        if (mArrangementClipTimeline == mRegisteredTimeline) {
            mArrangementClipTimeline = nullptr;
            if (mIsArrangementMode) {
                // A lane may still play one of its clip events without an entry (a deferred or delayed stop):
                // it ends now, before anything reads the deleted event's node.
                mDelayedStopRemaining = INT64_MIN;
                mDelayedFadeRemaining = INT64_MIN;
                mStopDeferred = false;
                SpanRecords stops;
                for (std::uint32_t index = 0; index < mLanes.size(); ++index) {
                    if (mLanes[index].isBusy) {
                        stopLaneAt(index, 0, beat0, stops);
                    }
                }
                flush(stops);
                mIsArrangementMode = false;
            }
        }
        forgetTimeline();
        mTimelineDetached = false;
    }
    if (mTimelineChanged) {
        mTimelineChanged = false;
        resynchronise(beat0);
    }
    // Follows the resynchronisation, because a clip restarted there has already taken its current
    // timing and then no longer counts as edited.
    applyTimingEdits();

    const engine::EventBuffer<engine::ClipEvent>* inputs = mInport.getEvents<engine::ClipEvent>();
    const std::uint32_t count = inputs != nullptr ? inputs->getCount() : 0;
    // In units of 1/256 sample: a block of 512 frames ends at 131072.
    const std::int32_t blockEnd = static_cast<std::int32_t>(context->blockFrames << 8);
    // Event times outside the block are moved to its edges, so that no span reaches beyond the
    // block.
    const auto clamp = [blockEnd](std::int32_t time) { return std::clamp(time, 0, blockEnd); };
    const auto between = [this](std::int32_t from, std::int32_t to) {
        if (mIsPlaying) {
            processBetweenInputEvents(from, to);
        } else {
            processBetweenInputEventsImpl(from, to);
        }
    };
    const std::int32_t first = count != 0 ? clamp((*inputs)[0].time) : blockEnd;
    if (first > 0) {
        between(0, first);
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        engine::ClipEvent event = (*inputs)[index];
        event.time = clamp(event.time);
        const std::int32_t next = index + 1 < count ? clamp((*inputs)[index + 1].time) : blockEnd;
        mCurrentTime = event.time;
        processInputEventImpl(event);
        // Events at the same time are handled one straight after the other, without an empty span
        // between them.
        if (event.time < next) {
            between(event.time, next);
        }
    }
    showPosition();
    // The context belongs to this block; clearing it marks that the beat helpers have nothing to
    // read until the next one.
    mContext = nullptr;
}

template class EventSequencerProcessorImpl<ClipSequencerProcessor, engine::ClipEvent, engine::ClipEvent, PlayingEvent,
                                           4>;

} // namespace kst::core
