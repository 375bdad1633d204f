// engine/sequencer/EventSequencerProcessor.h — the base of the processors that play one event timeline along the
// musical position of the block: clip events on inport 0 say when a timeline starts (kind 0), stops (1) or is to
// be sampled once (8); the processor follows the position through the transport's per-sample song position, and
// hears the timeline's edits through the node's sequencer slots (EventTimelineObserver). What it plays and sends
// is its template's (EventSequencerProcessorImpl.h); here are the state and the steps that do not depend on the
// records it sends.
//
// Audio thread only: the notifications come from edits and messages applied between chunks, never while
// processf runs, so nothing here takes a lock or uses an atomic. Built on the document thread.
#pragma once

#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/SequencerProcessor.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Processor.h"

#include <cstdint>

namespace kst::core {

/// An event the timeline plays for a while (a clip); automation points never make one.
struct PlayingEvent {
    std::int32_t id = 0;
    EventNode* event = nullptr;
    bool isEnded = false;
    /// The event's time plus its duration.
    engine::BeatTime endTime;
    bool isChanged = false;
};

class EventSequencerProcessor : public SequencerProcessor, public EventTimelineObserver {
public:
    /// Kinds of clip events read on inport 0: start playing the target from its start position, stop, send the
    /// value at a position once.
    static constexpr std::uint32_t LAUNCH_CLIP = engine::ClipEvent::LAUNCH_CLIP;
    static constexpr std::uint32_t STOP_CLIP = engine::ClipEvent::STOP_CLIP;
    static constexpr std::uint32_t LOCATE_ARRANGEMENT = engine::ClipEvent::LOCATE_ARRANGEMENT;

    /// Leaves the slot of the timeline it plays, unless that timeline told it detachTimeline.
    ~EventSequencerProcessor() override;

    engine::Inport* getInport(std::uint32_t index) override;
    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 1; }

    /// The timeline goes: it is not read or written from the next block on.
    void detachTimeline() override;
    /// The loop region and switch are read from source from now on (none: no loop).
    void setLoopSource(const CueMarkerTimelineNode* source) override;

    /// Beats the song position advances from fromSample to toSample of the context's block: the block's whole
    /// advance, else the difference of the per-sample table, else from the first sample's tempo while the
    /// transport plays, else 0.
    static std::int64_t beatsBetween(const engine::Context& context, std::int32_t fromSample,
                                     std::int32_t toSample) noexcept;
    /// The first sample s of [fromSample, toSample] whose table entry is at least target: the range halved down
    /// to 16 samples, then scanned; when none is, the lower end of the last range.
    static std::int32_t sampleForBeat(const engine::BeatTime* table, std::int64_t target, std::int32_t fromSample,
                                      std::int32_t toSample) noexcept;

    bool isPlaying() const noexcept { return mIsPlaying; }
    /// Whether it plays a launcher clip's automation (started by a clip's event), not the arrangement's.
    bool isPlayingClipAutomation() const noexcept { return mIsPlaying && mIsClipAutomation; }
    engine::BeatTime getPosition() const noexcept { return engine::BeatTime::fromRaw(mPosition); }
    /// The timeline node whose events are read; null while none plays.
    const EventTimelineNode* getTimeline() const noexcept { return mTimeline; }

protected:
    EventSequencerProcessor() noexcept = default;

    /// The events of the timeline played: its list 0, as event nodes. Inline: read at every sub-span of a block.
    std::int32_t eventCount() const noexcept { return static_cast<std::int32_t>(mTimeline->getEvents().size()); }
    const EventNode& eventAt(std::int32_t index) const noexcept
    {
        // An event timeline's list holds only the nodes of events, every one an EventNode.
        return *static_cast<const EventNode*>(mTimeline->getEvents().at(static_cast<std::size_t>(index)));
    }

    /// Leaves the slot of the timeline it plays and plays nothing, so that a sequencer deleted later on the
    /// document thread touches no timeline the audio thread uses. Audio thread, between blocks. What plays is
    /// the subclass's to end first: a subclass that may be left makes this public behind its own ending.
    void leaveTimeline() noexcept
    {
        releaseTimeline();
        forgetTimeline();
        mIsPlaying = false;
    }
    /// mEventIndex: the last event whose sort time is at or before the position; -1 when none.
    void findEventIndex() noexcept;
    /// Leaves the current timeline, then enters node's first free slot (when all four are taken, its readers
    /// without a slot, which hear only that it goes).
    void attachTimeline(EventTimelineNode* node, const CueMarkerTimelineNode* loopSource) noexcept;
    /// Leaves the slot and shows that nothing plays, unless the timeline went; forgets the loop source.
    void releaseTimeline() noexcept;
    /// Forgets both timelines without touching them, and the loop source.
    void forgetTimeline() noexcept;
    /// The loop region and switch as the loop source has them now.
    void refreshLoop() noexcept;
    /// Whether the loop is on and has a length: a region of no or negative length is no loop.
    bool hasLoop() const noexcept { return mIsLooping && mLoopEnd > mLoopStart; }
    /// A position past the loop's end folded back into (start, end], in one step whatever the distance.
    std::int64_t foldIntoLoop(std::int64_t position) const noexcept;
    /// Shows the position on the timeline's display in blocks that publish display values.
    void showPosition() const noexcept;

    /// The events' timeline that a clip event's target names, with the loop source it brings; null for a target
    /// that is no event timeline of ours.
    static EventTimelineNode* resolveTimeline(engine::Processable* target,
                                              const CueMarkerTimelineNode*& loopSource) noexcept;

    /// Beats between two samples of the current block. The per-sample table's difference, the common case, is
    /// taken here without a call: the event sequencers measure every sub-span of a block with it.
    std::int64_t beatsBetween(std::int32_t fromSample, std::int32_t toSample) const noexcept
    {
        const engine::Context& context = *mContext;
        const auto frames = static_cast<std::int32_t>(context.blockFrames);
        const engine::BeatTime* table = context.beatTables[1];
        const auto last = static_cast<std::int32_t>(context.beatTableFrames);
        if (table != nullptr && context.oversamplingShift == 0 && (fromSample != 0 || toSample != frames) &&
            fromSample >= 0 && fromSample <= toSample && toSample <= frames && toSample <= last) {
            return table[toSample].getRaw() - table[fromSample].getRaw();
        }
        return beatsBetween(context, fromSample, toSample);
    }
    /// The whole sample of [from, to) (in-block times) at which the song position has moved by beats from
    /// from's sample; from's sample without a table or for a distance of none.
    std::int32_t timeReached(std::int64_t beats, std::int32_t from, std::int32_t to) const noexcept;

    const engine::Context* mContext = nullptr;
    bool mIsPlaying = false;
    /// The latest start came from a launcher clip.
    bool mIsClipAutomation = false;
    bool mTimelineDetached = false;
    bool mTimelineChanged = false;
    /// While a locate event samples the timeline.
    bool mIsLocating = false;
    bool mIsLooping = false;
    std::int64_t mPosition = 0;
    std::int32_t mCurrentTime = 0;
    std::int32_t mEventIndex = 0;
    EventTimelineNode* mRegisteredTimeline = nullptr;
    EventTimelineNode* mTimeline = nullptr;
    const CueMarkerTimelineNode* mLoopSource = nullptr;
    std::int64_t mLoopStart = 0;
    std::int64_t mLoopEnd = 0;
    std::int32_t mEarliestEndIndex = -1;
    std::int64_t mEarliestEnd = 0;
    engine::EventInport mInport;
};

} // namespace kst::core
