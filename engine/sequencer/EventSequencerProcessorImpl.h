// engine/sequencer/EventSequencerProcessorImpl.h — the body of the event sequencers: playing a timeline from a
// start position, sending each event the position crosses at the sample it is reached, wrapping at the loop's end,
// re-sending the value when the timeline was edited, stopping and sampling once. D, the concrete processor, sends
// the records (emitValue) and ends the events that play for a while (stopAllPlayingEvents); the template calls it
// directly. In are the input records (clip events), Out the records sent, PlayingEvent the entries of events
// that play for a while, of which room for N is kept. A processor that sends more than a point's value (a ramp
// towards the next point, a stop value, a marker for no points) hides the hooks below, whose defaults send the
// point's value as it stands.
//
// Each processor instantiates it once, in its own source; its header declares that instantiation extern. Audio
// thread only, as its base.
#pragma once

#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventSequencerProcessor.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {

template <typename D, typename In, typename Out, typename Playing, int N>
class EventSequencerProcessorImpl : public EventSequencerProcessor {
public:
    /// Records the output holds; one that finds it full is dropped and counted by the buffer.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 32;

    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutport : nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &EventSequencerProcessorImpl::processf);
    }

    void eventAdded(std::uint32_t, EngineObjectNode* event) override
    {
        mTimelineChanged = true;
        for (Playing& playing : mPlayingEvents) {
            if (playing.event == event) {
                playing.isEnded = false;
            }
        }
    }
    void eventRemoved(std::uint32_t, EngineObjectNode* event) override
    {
        mTimelineChanged = true;
        for (Playing& playing : mPlayingEvents) {
            if (playing.event == event) {
                playing.isEnded = true;
            }
        }
    }
    void allEventsChanged() override
    {
        mTimelineChanged = true;
        for (Playing& playing : mPlayingEvents) {
            playing.isEnded = true;
        }
    }
    void eventChanged(EventNode& event, bool valueChanged) override
    {
        mTimelineChanged = true;
        for (Playing& playing : mPlayingEvents) {
            if (playing.event == &event) {
                playing.endTime = engine::BeatTime::fromRaw(endOf(event));
                playing.isChanged = playing.isChanged || valueChanged;
            }
        }
    }

    /// The block's records; they stay until the next block begins.
    const engine::EventBuffer<Out>& getOutput() const noexcept { return *mOutport.template getEvents<Out>(); }

    void processf(const engine::Context* context);

    // Hooks that D may hide.
    /// The position stands on the point at index, or playback has just crossed it.
    void emitAtPoint(std::int32_t time, std::int32_t index) { derived().emitValue(time, eventAt(index), true); }
    /// The position lies inside the segment from the point at index to the next one; atStop: playback stops
    /// there.
    void emitInsideSegment(std::int32_t time, std::int32_t index, bool /*atStop*/)
    {
        derived().emitValue(time, eventAt(index), true);
    }
    /// Playback starts on, or an edit leaves, a timeline without events.
    void emitNoEvents(std::int32_t /*time*/) {}
    /// Playback stops: whether D sent a value of its own in place of the one the position holds.
    bool emitStopValue(std::int32_t /*time*/) { return false; }
    /// Whether locate events are ignored.
    bool ignoresLocate() const { return false; }
    /// Plays the stretch between two input events (or a block's end).
    void playStretch(std::int32_t from, std::int32_t to) { processBetweenInputEvents(from, to); }

protected:
    /// Room for N playing events and for OUTPUT_CAPACITY records, zero-filled. Throws std::bad_alloc.
    EventSequencerProcessorImpl() : mOutport(std::make_unique<engine::EventBuffer<Out>>(OUTPUT_CAPACITY))
    {
        mPlayingEvents.reserve(N);
    }

    engine::EventBuffer<Out>& output() noexcept { return *mOutport.template getEvents<Out>(); }

    void startPlayback(std::int32_t time, std::int64_t position);
    void playSpan(std::int32_t from, std::int32_t to)
    {
        playSpan(from, to, beatsBetween(from >> 8, (to - 256) >> 8));
    }
    /// toLast: the beats from the span's first sample to its last, when the caller has them already.
    void playSpan(std::int32_t from, std::int32_t to, std::int64_t toLast);
    void processBetweenInputEvents(std::int32_t from, std::int32_t to);
    /// mEarliestEndIndex and mEarliestEnd: the playing event that ends first (the first of a tie), or -1 and the
    /// largest beat time.
    void findEarliestEnd() noexcept;
    bool isPlayingEntry(const EventNode& event) const noexcept
    {
        return std::any_of(mPlayingEvents.begin(), mPlayingEvents.end(),
                           [&event](const Playing& playing) { return playing.event == &event; });
    }

    std::vector<Playing> mPlayingEvents;

private:
    D& derived() noexcept { return static_cast<D&>(*this); }

    /// Where the event stops mattering: its time plus its duration, held at the largest beat time.
    static std::int64_t endOf(const EventNode& event) noexcept
    {
        std::int64_t end = 0;
        return __builtin_add_overflow(event.getTime().getRaw(), event.getDuration().getRaw(), &end) ? INT64_MAX
                                                                                                     : end;
    }
    /// An input time as a time inside the block.
    std::int32_t clampTime(std::int32_t time) const noexcept
    {
        return std::clamp(time, 0, static_cast<std::int32_t>(mContext->blockFrames << 8));
    }

    void resynchronise();
    void handleInput(const In& event);
    void launchClip(const In& event);
    void stopClip(const In& event);
    void locateArrangement(const In& event);

    engine::EventOutport mOutport;
};

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::startPlayback(std::int32_t time, std::int64_t position)
{
    mPosition = foldIntoLoop(position);
    findEventIndex();
    derived().stopAllPlayingEvents();
    mIsPlaying = true;
    const std::int32_t index = mEventIndex;
    const std::int32_t count = eventCount();
    if (count == 0) {
        derived().emitNoEvents(time);
        return;
    }
    if (index >= 0 && index < count) {
        const EventNode& event = eventAt(index);
        // Exactly on the point: its own value.
        if (endOf(event) >= mPosition) {
            derived().emitAtPoint(time, index);
        }
        // Between two points: the one before holds.
        if (event.getTime().getRaw() < mPosition && index + 1 < count) {
            derived().emitInsideSegment(time, index, false);
        }
    }
    if (index < 0) {
        derived().emitValue(time, eventAt(0), true);
    } else if (index >= count - 1) {
        derived().emitValue(time, eventAt(index), true);
    }
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::playSpan(std::int32_t from, std::int32_t to,
                                                                   std::int64_t toLast)
{
    if (!mIsPlaying) {
        return;
    }
    mCurrentTime = from;
    const std::int64_t advance = beatsBetween(from >> 8, to >> 8);
    const std::int64_t start = mPosition;
    // The position at the span's last sample: a point there belongs to the next span.
    const std::int64_t last = start + toLast;
    const std::int32_t count = eventCount();
    while (mEventIndex + 1 < count && eventAt(mEventIndex + 1).getSortTime().getRaw() < last) {
        ++mEventIndex;
        const EventNode& event = eventAt(mEventIndex);
        const std::int64_t offset = std::max(event.getSortTime().getRaw(), start) - start;
        mCurrentTime = timeReached(offset, from, to);
        if (!isPlayingEntry(event)) {
            derived().emitAtPoint(mCurrentTime, mEventIndex);
        }
    }
    mPosition = start + advance;
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::processBetweenInputEvents(std::int32_t from, std::int32_t to)
{
    if (!mIsPlaying) {
        return;
    }
    mCurrentTime = from;
    refreshLoop();
    if (!hasLoop()) {
        playSpan(from, to);
        return;
    }
    const std::int64_t toLast = beatsBetween(from >> 8, (to - 256) >> 8);
    if (mLoopEnd >= mPosition + toLast) {
        playSpan(from, to, toLast);
        return;
    }
    // The loop ends inside the span: once per call, a second end waits for the next.
    const std::int32_t wrap = timeReached(mLoopEnd - mPosition, from, to);
    if (wrap > from) {
        playSpan(from, wrap);
    }
    if (mIsPlaying) {
        mIsPlaying = false;
        derived().stopAllPlayingEvents();
    }
    const std::int64_t overshoot = mPosition - mLoopEnd;
    startPlayback(wrap, mLoopStart);
    mPosition += overshoot;
    playSpan(wrap, to);
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::resynchronise()
{
    bool toEnd = false;
    for (const Playing& playing : mPlayingEvents) {
        if (playing.isEnded || playing.event->getSortTime().getRaw() > mPosition ||
            playing.endTime.getRaw() <= mPosition) {
            toEnd = true;
        } else if (playing.isChanged) {
            derived().endChangedPlayingEvents();
        }
    }
    if (toEnd) {
        derived().endChangedPlayingEvents();
    }
    if (mRegisteredTimeline == nullptr) {
        return;
    }
    findEventIndex();
    const std::int32_t index = mEventIndex;
    const std::int32_t count = eventCount();
    if (index >= 0 && index < count && endOf(eventAt(index)) > mPosition) {
        mCurrentTime = 0;
        if (!isPlayingEntry(eventAt(index))) {
            derived().emitAtPoint(0, index);
        }
    }
    if (count == 0) {
        derived().emitNoEvents(0);
    } else if (index < 0) {
        derived().emitValue(0, eventAt(0), true);
    } else if (eventAt(index).getTime().getRaw() < mPosition && index + 1 < count) {
        derived().emitInsideSegment(0, index, false);
    } else if (index == count - 1) {
        derived().emitValue(0, eventAt(index), true);
    }
    findEarliestEnd();
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::findEarliestEnd() noexcept
{
    mEarliestEndIndex = -1;
    mEarliestEnd = INT64_MAX;
    for (std::size_t entry = 0; entry < mPlayingEvents.size(); ++entry) {
        if (mPlayingEvents[entry].endTime.getRaw() < mEarliestEnd) {
            mEarliestEnd = mPlayingEvents[entry].endTime.getRaw();
            mEarliestEndIndex = static_cast<std::int32_t>(entry);
        }
    }
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::launchClip(const In& event)
{
    const CueMarkerTimelineNode* loopSource = nullptr;
    EventTimelineNode* timeline = resolveTimeline(event.target, loopSource);
    if (timeline == nullptr) {
        return;
    }
    attachTimeline(timeline, loopSource);
    mTimeline = timeline;
    mEventIndex = 0;
    mIsClipAutomation = !event.isArrangement;
    startPlayback(clampTime(event.time), event.startPosition.getRaw());
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::stopClip(const In& event)
{
    if (mIsPlaying) {
        findEventIndex();
        const std::int32_t time = clampTime(event.time);
        const std::int32_t index = mEventIndex;
        const std::int32_t count = eventCount();
        if (!derived().emitStopValue(time) && index >= 0 && index < count &&
            eventAt(index).getTime().getRaw() < mPosition) {
            if (index + 1 < count) {
                derived().emitInsideSegment(time, index, true);
            } else {
                // After the last point the value stays but no longer plays.
                derived().emitValue(time, eventAt(index), false);
            }
        }
        mIsPlaying = false;
        derived().stopAllPlayingEvents();
    }
    releaseTimeline();
    forgetTimeline();
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::locateArrangement(const In& event)
{
    if (derived().ignoresLocate()) {
        return;
    }
    const CueMarkerTimelineNode* ignored = nullptr;
    EventTimelineNode* timeline = resolveTimeline(event.target, ignored);
    if (timeline == nullptr || timeline->getEvents().size() == 0) {
        return;
    }
    mIsLocating = true;
    attachTimeline(timeline, nullptr);
    mTimeline = timeline;
    mEventIndex = 0;
    startPlayback(clampTime(event.time), event.beatTime.getRaw());
    mIsPlaying = false;
    derived().stopAllPlayingEvents();
    releaseTimeline();
    forgetTimeline();
    mIsLocating = false;
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::handleInput(const In& event)
{
    switch (event.kind) {
    case LAUNCH_CLIP:
        launchClip(event);
        break;
    case STOP_CLIP:
        stopClip(event);
        break;
    case LOCATE_ARRANGEMENT:
        locateArrangement(event);
        break;
    default:
        BASE_ILLEGAL_STATE("should only have clip playback modes here");
    }
}

template <typename D, typename In, typename Out, typename Playing, int N>
void EventSequencerProcessorImpl<D, In, Out, Playing, N>::processf(const engine::Context* context)
{
    mContext = context;
    mCurrentTime = 0;
    output().clear();
    if (context->mIsRenderStarting) {
        derived().stopAllPlayingEvents();
    }
    if (mTimelineDetached) {
        if (mIsPlaying) {
            mIsPlaying = false;
            derived().stopAllPlayingEvents();
        }
        // Whether playing or not, nothing of the node that goes may be read again.
        forgetTimeline();
        mTimelineDetached = false;
    }
    if (mTimelineChanged) {
        mTimelineChanged = false;
        resynchronise();
    }
    const engine::EventBuffer<In>* inputs = mInport.getEvents<In>();
    const std::uint32_t count = inputs != nullptr ? inputs->getCount() : 0;
    const std::int32_t blockEnd = static_cast<std::int32_t>(context->blockFrames << 8);
    const std::int32_t first = count != 0 ? clampTime((*inputs)[0].time) : blockEnd;
    if (first > 0 && mIsPlaying) {
        derived().playStretch(0, first);
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const In& event = (*inputs)[index];
        const std::int32_t next = index + 1 < count ? clampTime((*inputs)[index + 1].time) : blockEnd;
        handleInput(event);
        if (mIsPlaying) {
            mCurrentTime = clampTime(event.time);
            if (mCurrentTime < next) {
                derived().playStretch(mCurrentTime, next);
            }
        }
    }
    showPosition();
    mContext = nullptr;
}

} // namespace kst::core
