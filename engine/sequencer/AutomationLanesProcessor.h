// engine/sequencer/AutomationLanesProcessor.h — drives the automation lanes of one owner (a track, or the
// transport) once per block: it merges the clip sequencer's events (inport 0) with the arrangement's (inport 1) in
// time order, keeps count of the launcher clips that play on each of the two playback lanes, which clip is current
// and where it is, and whether the arrangement plays, and tells every lane at the block's start, at each event and
// at the block's end, so that each lane's chain starts and stops its sequencers (AutomationLaneControl.h).
//
// Equal times: a clip stop goes before an arrangement event, so that the clip lets go of the absolute lane before
// the arrangement takes it, and every other clip event after it, so that a clip starting as the arrangement stops
// finds the absolute lane free.
//
// Audio thread only, inside the owner's processing; lanes change only while the owner applies its edit batch,
// between blocks. Built on the document thread through the processor creators.
#pragma once

#include "engine/sequencer/AutomationLaneControl.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/SequencerProcessor.h"

#include "engine/node/NodeChildContainer.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/Inport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class ClipContentTimelineNode;

/// The current clip's node is read (ClipReader) while it is current, so that the clip's or its content's deletion
/// drops them here before their nodes are freed; the lanes' sequencers let go of the content's automation as its
/// timelines go, and the clip sequencer's stop comes later without a target.
class alignas(64) AutomationLanesProcessor : public SequencerProcessor, private ClipReader {
public:
    static constexpr std::uint32_t CLIP_INPORT = 0;
    static constexpr std::uint32_t ARRANGEMENT_INPORT = 1;

    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    engine::Inport* getInport(std::uint32_t index) override;
    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// Nothing reaches it from the document.
    void refresh() override {}
    void handleMessage(std::uint32_t, engine::Arguments*) override {}
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processBlock(const engine::Context* context);

    /// Launches minus stops of clips on playback lane (0 or 1); 0 for any other lane.
    std::int32_t getPlayingClipCount(std::uint32_t lane) const noexcept
    {
        return lane < 2 ? mPlayingClipCounts[lane] : 0;
    }
    /// The clip of the latest launch, while a clip plays; null otherwise.
    const engine::Processable* getCurrentClip() const noexcept { return mCurrentClip; }
    /// The current clip's content node; null without a current clip or content.
    const ClipContentTimelineNode* getCurrentContent() const noexcept { return mCurrentContent; }
    bool isArrangementPlaying() const noexcept { return mArrangementPlaying; }
    /// Where the current clip is at the start of the block; 0 while none plays.
    engine::BeatTime getClipPosition() const noexcept { return engine::BeatTime::fromRaw(mClipPosition); }

    /// Lets go of the clip it reads and of its content, as when the clip goes: after the last playing clip stops,
    /// and when the node that runs the processor goes, so that its destructor, on the document thread, edits no
    /// reader list of a clip that lives on. Audio thread; no heap call.
    void leaveCurrentClip() noexcept;

    /// The content node of a clip event's target; null for a target that is no clip or has no content.
    static const ClipContentTimelineNode* contentOf(const engine::Processable* clip) noexcept;
    /// The target as a clip's node; null for any other target.
    static const ClipEventNode* clipOf(const engine::Processable* target) noexcept;

protected:
    AutomationLanesProcessor() noexcept = default;

    virtual void beginBlock(const engine::Context& context) noexcept = 0;
    /// Only for the events a lane acts on (isLaneClipEvent, isLaneArrangementEvent). time: 1/256 frame within the
    /// block.
    virtual void handleClipEvent(std::int32_t time, engine::BeatTime beatTime,
                                 const ClipContentTimelineNode* content, engine::BeatTime startPosition,
                                 std::uint32_t kind, bool isArrangement) noexcept = 0;
    virtual void handleArrangementEvent(std::int32_t time, engine::BeatTime beatTime, engine::BeatTime startPosition,
                                        std::uint32_t kind) noexcept = 0;
    virtual void endBlock(const engine::Context& context) noexcept = 0;

    /// Whether a lane acts on the event at all: a clip's start or stop; the arrangement's start, stop or locate.
    static bool isLaneClipEvent(std::uint32_t kind, bool isArrangement) noexcept
    {
        return kind == engine::ClipEvent::STOP_CLIP || (kind == engine::ClipEvent::LAUNCH_CLIP && isArrangement) ||
               (kind == engine::ClipEvent::CLIP_START_REACHED && !isArrangement);
    }
    static bool isLaneArrangementEvent(std::uint32_t kind) noexcept
    {
        return kind == engine::ClipEvent::START_ARRANGEMENT || kind == engine::ClipEvent::STOP_ARRANGEMENT ||
               kind == engine::ClipEvent::LOCATE_ARRANGEMENT;
    }

    /// The four steps for one lane; a lane whose chain its value node does not play is skipped.
    void beginLane(const engine::Context& context, AutomationLaneNode& lane) const noexcept;
    /// Inline: a block of starts and stops runs these once per lane and event.
    static void clipEventToLane(AutomationLaneNode& lane, std::int32_t time, engine::BeatTime beatTime,
                                const ClipContentTimelineNode* content, engine::BeatTime startPosition,
                                std::uint32_t kind, bool isArrangement) noexcept
    {
        if (AutomationLaneSequencerChainBase* chain = lane.getPlayedChain()) {
            handleLaneClipEvent(lane, *chain, time, beatTime, content, startPosition, kind, isArrangement);
        }
    }
    static void arrangementEventToLane(AutomationLaneNode& lane, std::int32_t time, engine::BeatTime beatTime,
                                       engine::BeatTime startPosition, std::uint32_t kind) noexcept
    {
        if (AutomationLaneSequencerChainBase* chain = lane.getPlayedChain()) {
            handleLaneArrangementEvent(*chain, time, beatTime, startPosition, kind);
        }
    }
    static void endLane(const engine::Context& context, AutomationLaneNode& lane) noexcept;

private:
    void clipContentGone(bool clipGoes) noexcept override;
    void takeClipEvent(const engine::Context& context, const engine::ClipEvent& event) noexcept;
    void takeArrangementEvent(const engine::ClipEvent& event) noexcept;

    engine::EventInport mClipInport;
    engine::EventInport mArrangementInport;
    std::int32_t mPlayingClipCounts[2] = {};
    const engine::Processable* mCurrentClip = nullptr;
    const ClipContentTimelineNode* mCurrentContent = nullptr;
    bool mArrangementPlaying = false;
    std::int64_t mClipPosition = 0;
};

/// The four steps over the lanes that Derived walks, in its order (forEachLane).
template <typename Derived>
class alignas(64) LaneWalkingProcessor : public AutomationLanesProcessor {
protected:
    void beginBlock(const engine::Context& context) noexcept final
    {
        static_cast<Derived*>(this)->forEachLane([&](AutomationLaneNode& lane) { beginLane(context, lane); });
    }
    void handleClipEvent(std::int32_t time, engine::BeatTime beatTime, const ClipContentTimelineNode* content,
                         engine::BeatTime startPosition, std::uint32_t kind, bool isArrangement) noexcept final
    {
        static_cast<Derived*>(this)->forEachLane([&](AutomationLaneNode& lane) {
            clipEventToLane(lane, time, beatTime, content, startPosition, kind, isArrangement);
        });
    }
    void handleArrangementEvent(std::int32_t time, engine::BeatTime beatTime, engine::BeatTime startPosition,
                                std::uint32_t kind) noexcept final
    {
        static_cast<Derived*>(this)->forEachLane(
            [&](AutomationLaneNode& lane) { arrangementEventToLane(lane, time, beatTime, startPosition, kind); });
    }
    void endBlock(const engine::Context& context) noexcept final
    {
        static_cast<Derived*>(this)->forEachLane([&](AutomationLaneNode& lane) { endLane(context, lane); });
    }
};

/// A track's lanes, in the track's order, owned: deleted with the processor.
class alignas(64) TrackAutomationLanesProcessor final : public LaneWalkingProcessor<TrackAutomationLanesProcessor> {
public:
    /// Throws std::bad_alloc.
    explicit TrackAutomationLanesProcessor(const engine::ProcessorPortLayout& layout);

    /// Inserts lane before index (0 to the lane count), chooses the lane's process function again and hands its
    /// chain to its value node with the arrangement's points; false, with nothing changed, for a null lane, an
    /// index beyond the list, or a list whose room is full (counted: growing would call the heap on the audio
    /// thread; the node manager grows the list on the document thread as it queues each insert, so only a plan
    /// that went wrong meets a full list). Audio thread, while the track applies its edit batch.
    bool addLane(AutomationLaneNode* lane, std::size_t index);
    /// Room for count lanes, for the lanes the track adds itself before it is in the graph. Document thread,
    /// before the graph runs the processor.
    void reserveLanes(std::size_t count) { mLanes.reserve(count); }
    /// Lanes refused because the room was full, since the processor was made.
    std::uint64_t getRefusedLaneCount() const noexcept { return mRefusedLanes; }
    /// The track removes lanes from the list itself.
    NodeChildContainer<AutomationLaneNode>& getLanes() noexcept { return mLanes; }

    /// By index, in list order.
    template <typename F>
    void forEachLane(F&& f) const
    {
        for (std::size_t index = 0; index < mLanes.size(); ++index) {
            f(*mLanes.at(index));
        }
    }

private:
    NodeChildContainer<AutomationLaneNode> mLanes;
    std::uint64_t mRefusedLanes = 0;
};

/// The transport's one lane, not owned. The transport makes and keeps one, which no block step runs and which has
/// no lane: the document holds lanes only in its tracks' lists, a lane of the tempo, the crossfade or the time
/// signature among them, and the tracks' processors play those; given one of them too, it would play it twice a
/// block. Without a lane it does nothing.
class alignas(64) TransportAutomationLanesProcessor final
    : public LaneWalkingProcessor<TransportAutomationLanesProcessor> {
public:
    explicit TransportAutomationLanesProcessor(const engine::ProcessorPortLayout&) noexcept {}

    /// Null for none. Between blocks.
    void setLane(AutomationLaneNode* lane) noexcept { mLane = lane; }
    AutomationLaneNode* getLane() const noexcept { return mLane; }

    template <typename F>
    void forEachLane(F&& f) const
    {
        if (mLane != nullptr) {
            f(*mLane);
        }
    }

private:
    AutomationLaneNode* mLane = nullptr;
};

} // namespace kst::core
