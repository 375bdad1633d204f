// engine/sequencer/ClipSequencerProcessor.h — plays a track's clips sample-accurately on two playback lanes: it
// turns the lane sequencer's launches and stops, and the arrangement's start and stop, into the records the
// track's players read (which clip plays on which lane from which position, where each loop pass of a looped clip
// begins and ends, where an audio clip starts to fade out and where it stops), and it walks the track's
// arrangement clip timeline along the transport, starting and ending the clip events it crosses so that
// overlapping audio clip events crossfade.
//
// Outport 0: clip events (every record's value is its lane); outport 1: whether an audio clip plays (a discrete
// parameter carried from block to block); outport 2: ClipLooped records for the track recorder, one per loop end
// of lane 0 outside arrangement mode. A lane holds at most two passes of its clip at once, while an audio clip
// crossfades from its loop end into its loop start; a new audio clip goes to lane 1 while lane 0 still plays, so
// that the old one can fade out while the new one starts on its launch point.
//
// Audio thread only, inside the track's processing; the arrangement timeline's notifications come from edits
// applied between chunks. Built on the document thread through its processor creator, where the track node sets
// the arrangement clip timeline.
#pragma once

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/EventSequencerProcessorImpl.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <array>
#include <cstdint>

namespace kst::core {

class ClipEventNode;
class ClipEventTimelineNode;

class alignas(64) ClipSequencerProcessor final
    : public BeatTimeEventSequencerProcessor<ClipSequencerProcessor, engine::ClipEvent, engine::ClipEvent,
                                             PlayingEvent, 4> {
public:
    /// Records each of the three outports holds; one that finds its buffer full is dropped and counted there.
    static constexpr std::uint16_t PORT_CAPACITY = 32;
    /// The lanes' records of one span are gathered on the stack; one span adds at most ten.
    static constexpr std::size_t SPAN_RECORDS = 16;
    /// A start less than an eighth of a beat before the loop end is moved in front of the loop start.
    static constexpr std::int64_t EIGHTH_BEAT = std::int64_t{1} << 29;
    /// The lead a timing edit of an audio clip takes when its crossfade would not fit before the tick.
    static constexpr std::int64_t QUARTER_BEAT = std::int64_t{1} << 30;

    /// Where a clip's content plays, as last seen by a lane (32.32 beat times). A loop of no length is no loop.
    struct ClipTiming {
        bool looped = false;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
        std::int64_t playStart = 0;
        /// The clip event's time on its timeline.
        std::int64_t eventTime = 0;
    };

    /// One playback lane; all beat values 32.32.
    struct ClipLane {
        /// The clip the lane plays; null while free.
        const ClipEventNode* eventNode = nullptr;
        /// The timing as last seen, to notice edits, and as at the lane's start.
        ClipTiming timing;
        ClipTiming launchTiming;
        std::int64_t loopFadeTime = 0;
        /// Passes of the clip that sound: +1 for LaunchClip and StartLoopPass, −1 for EndLoopPass and StopClip.
        std::int32_t voiceCount = 0;
        /// The position inside the content at the sequencer's current time.
        std::int64_t position = 0;
        /// Play start + continuous beat at the start sample − start position: where the clip would be now.
        std::int64_t referenceOffset = 0;
        /// The StartLoopPass of the coming loop end went out ahead of it, for a crossfade.
        bool crossfadeStarted = false;
        bool isBusy = false;
        /// A timing edit waits: the lane jumps at overrideLoopEnd to overrideLoopStart.
        bool hasTimingOverride = false;
        bool isAudio = false;
        std::int64_t overrideLoopStart = 0;
        std::int64_t overrideLoopEnd = 0;
        std::int64_t fadeOffset = 0;
        std::int64_t fadeLength = 0;
    };

    /// Throws std::bad_alloc.
    explicit ClipSequencerProcessor(const engine::ProcessorPortLayout& layout);

    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 3; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processf(const engine::Context* context);

    /// The clip event leaves the arrangement and may be deleted before the next block: a lane playing it lets go of
    /// it now and sounds on, no longer looping, until the next block's re-synchronisation or a later stop ends it.
    void eventRemoved(std::uint32_t index, EngineObjectNode* event) override;

    /// The track's arrangement clip timeline, which arrangement starts play; not owned, null for none. Document
    /// thread, while the track node builds the chain.
    void setArrangementClipTimeline(ClipEventTimelineNode* timeline) noexcept { mArrangementClipTimeline = timeline; }

    const ClipLane& getLane(std::uint32_t index) const noexcept { return mLanes[index & 1]; }
    std::int32_t getCurrentLane() const noexcept { return mCurrentLane; }
    /// Loop ends passed by any lane since the last lane start or stop; the track node publishes it.
    std::int32_t getLoopCount() const noexcept { return mLoopCount; }
    bool isArrangementMode() const noexcept { return mIsArrangementMode; }
    const engine::EventBuffer<engine::BoolEvent>& getAudioPlaying() const noexcept
    {
        return *mAudioPlayingOutport.getEvents<engine::BoolEvent>();
    }
    const engine::EventBuffer<engine::ClipEvent>& getLoops() const noexcept
    {
        return *mLoopOutport.getEvents<engine::ClipEvent>();
    }

private:
    friend class EventSequencerProcessorImpl<ClipSequencerProcessor, engine::ClipEvent, engine::ClipEvent,
                                             PlayingEvent, 4>;

    /// The records of one span, written out in time order (ties in the order added).
    struct SpanRecords {
        std::array<engine::ClipEvent, SPAN_RECORDS> records;
        std::size_t count = 0;

        void add(const engine::ClipEvent& record) noexcept;
    };

    // The template's value steps, which only its own process function reaches: that function is never chosen
    // here, as clips are played by the lanes rather than sent as values.
    void emitValue(std::int32_t, const EventNode&, bool) noexcept {}
    void stopAllPlayingEvents() noexcept;
    void endChangedPlayingEvents() noexcept;

    void processInputEventImpl(const engine::ClipEvent& event);
    void processBetweenInputEvents(std::int32_t from, std::int32_t to);
    void processBetweenInputEventsImpl(std::int32_t from, std::int32_t to);
    void playSpan(std::int32_t from, std::int32_t to);
    void startPlayback(std::int32_t time, std::int64_t beat, std::int64_t position);
    void resynchronise(std::int64_t beat0);
    void applyTimingEdits();
    void startArrangement(const engine::ClipEvent& event);
    void stopArrangement(const engine::ClipEvent& event);

    void startLane(std::int32_t time, std::int64_t beat, const ClipEventNode& node, std::int64_t position,
                   std::int64_t fadeOffset, std::int64_t fadeLength);
    /// Stops the older lane while two play, else the current one; nothing when that lane is free.
    void stopLane(std::int32_t time, std::int64_t beat, SpanRecords& sink);
    void stopLaneAt(std::uint32_t index, std::int32_t time, std::int64_t beat, SpanRecords& sink);
    std::uint32_t laneToStop() const noexcept;
    void stopPlayingEvent(std::int32_t time, std::int64_t beat, std::size_t entry, bool deferred);
    void startPlayingEvent(std::int32_t time, std::int64_t beat, const ClipEventNode& node, std::int64_t offset);
    void startEventOnLane(std::int32_t time, std::int64_t beat, const ClipEventNode& node, std::int64_t offset);
    void stopAllPlayingEvents(std::int32_t time, std::int64_t beat);
    void scheduleDelayedFadeAndStop(std::int32_t time, std::int64_t beat, std::int64_t fadeOffset,
                                    std::int64_t fadeLength);
    /// The clip event at index of the timeline as a clip's node; null for an event of another kind.
    const ClipEventNode* clipAt(std::int32_t index) const noexcept;

    /// A record of this sequencer: the lane, arrangement mode and the default time signature set.
    engine::ClipEvent record(std::uint32_t kind, std::int32_t time, std::int64_t beat, std::uint32_t lane) const noexcept;
    /// Writes the records to outport 0 in time order and empties the list.
    void flush(SpanRecords& records) noexcept;
    void setAudioPlaying(std::int32_t time, bool playing) noexcept;

    std::int64_t beatAt(std::int32_t sample) const noexcept;
    std::int64_t referenceBeatAt(std::int32_t sample) const noexcept;
    /// The whole sample at which the song position has moved beats past from's sample, within [from, to).
    std::int32_t sampleReached(std::int64_t beats, std::int32_t from, std::int32_t to) const noexcept
    {
        return timeReached(beats, from, to);
    }
    /// The transport's loop wrap or jump of the block moved the beat of a pass that falls after it.
    std::int64_t adjustForWrap(std::int64_t beat, std::int32_t time, bool withJump) const noexcept;

    ClipEventTimelineNode* mArrangementClipTimeline = nullptr;
    engine::DiscreteParameterOutport mAudioPlayingOutport;
    engine::EventOutport mLoopOutport;
    std::array<ClipLane, 2> mLanes{};
    std::uint32_t mCurrentLane = 0;
    bool mStopDeferred = false;
    /// Where the clip event whose stop was deferred ends (arrangement position).
    std::int64_t mDeferredEnd = 0;
    bool mIsArrangementMode = false;
    std::int64_t mDelayedStopRemaining = INT64_MIN;
    std::int64_t mDelayedFadeRemaining = INT64_MIN;
    std::int64_t mStartCountdown = INT64_MIN;
    const ClipEventNode* mStartCountdownTarget = nullptr;
    std::int64_t mStartCountdownPosition = 0;
    std::int32_t mLoopCount = 0;
};

extern template class EventSequencerProcessorImpl<ClipSequencerProcessor, engine::ClipEvent, engine::ClipEvent,
                                                  PlayingEvent, 4>;

} // namespace kst::core
