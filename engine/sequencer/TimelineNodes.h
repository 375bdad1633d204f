// engine/sequencer/TimelineNodes.h — the nodes of timelines, which hold no processing of their own: they are data
// that the sequencers and the transport read. A timeline node keeps a fixed number of child lists, the class's own
// (0, 1 or 4), and owns the nodes in them. An event timeline's node keeps the nodes of the timeline's events in
// list 0, in the model's order, the node of its shared-memory helper, and up to four sequencers that hear of each
// event added, removed or changed. A cue-marker timeline's node is also a loop source: the loop region's node
// (start and length) and the loop switch.
//
// Built on the document thread; from then on changed only by the records and messages the audio thread applies
// between chunks. Deleted on the document thread with the nodes it owns.
#pragma once

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class EngineSharedMemoryHelperNode;
class EventNode;
class EventTimelineObserver;

/// The base of every timeline node: owned child lists, whose edits call the hooks below.
class TimelineNode : public EngineObjectNode {
public:
    /// Reserved in each list when the node is built; the node manager grows a list beyond it from the document
    /// thread.
    static constexpr std::size_t RESERVED_CHILDREN = 32;

    /// The lists delete the nodes they still hold.
    ~TimelineNode() override;

    /// Inserts child at index of the list, makes this node its owner (which chooses its process function again),
    /// then calls onChildNodeAdded.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Calls onChildNodeRemoved while child is still at index, then takes it out of the list without deleting it.
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// From the last entry to the first: takes the entry out of the owner's place and calls onChildNodeRemoved;
    /// then empties the list, deleting nothing.
    void clearChildNodes(std::uint32_t childList) override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override;

    void printTree(int level) const override;

    /// The class's number of child lists.
    std::uint32_t getChildListCount() const noexcept { return mChildListCount; }
    /// A list the node has (below getChildListCount).
    const NodeChildContainer<EngineObjectNode>& getChildList(std::uint32_t childList) const noexcept
    {
        return mChildLists[childList];
    }

    /// Every event may have changed at once; nothing here. Audio thread.
    virtual void onEventsChanged() {}

protected:
    TimelineNode(EngineObjectInterface* object, std::uint32_t childListCount);

    /// While the node is built: child joins the end of the list.
    void adopt(std::uint32_t childList, EngineObjectNode* child)
    {
        addChildNode(childList, child, mChildLists[childList].size());
    }
    /// The nodes of every list, which go with the node.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override;

    /// After child joined the list at index, and before it leaves index; nothing here.
    virtual void onChildNodeAdded(std::uint32_t childList, EngineObjectNode* child, std::size_t index);
    virtual void onChildNodeRemoved(std::uint32_t childList, EngineObjectNode* child, std::size_t index);

private:
    /// Whether the node has the list; a list it lacks is a programming error of the sender (an assertion).
    bool hasList(std::uint32_t childList) const;

    const std::uint32_t mChildListCount;
    const std::unique_ptr<NodeChildContainer<EngineObjectNode>[]> mChildLists;
};

/// The node of an "event_timeline": the events in list 0, and the sequencers that read them.
class EventTimelineNode : public TimelineNode {
public:
    static constexpr std::uint32_t CHILD_LISTS = 1;
    /// The child list of the timeline's events.
    static constexpr std::uint32_t EVENTS = 0;
    /// Message 0: the node of the timeline's shared-memory helper, or null (engine object).
    static constexpr std::uint32_t SHARED_MEMORY_HELPER_MESSAGE = 0;
    static constexpr std::size_t OBSERVER_SLOTS = 4;

    /// helperNode: the node of the timeline's "engine_shared_memory_helper", or null; the node deletes it unless
    /// its object queued its deletion.
    EventTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode);
    /// Tells each observer and each reader without a slot detachTimeline, then deletes the helper and the events'
    /// nodes.
    ~EventTimelineNode() override;

    /// Message 0 replaces the helper node; the one it held goes with its own object.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Tells each observer and each reader without a slot detachTimeline once, and forgets them.
    void prepareForDelete() override;
    void printTree(int level) const override;

    /// observer takes the first empty slot; false, with nothing changed, when all are taken or it has one already.
    bool addObserver(EventTimelineObserver& observer) noexcept;
    /// observer takes the first empty slot; when all are taken it becomes a reader without a slot, which hears none
    /// of the edits but is told detachTimeline when the node goes. Nothing when it has a slot or is listed already.
    void addReader(EventTimelineObserver& observer) noexcept;
    /// Empties observer's slot, if it has one, or takes it off the readers without a slot.
    void removeObserver(const EventTimelineObserver& observer) noexcept;
    /// Null for an empty slot.
    EventTimelineObserver* getObserver(std::size_t slot) const noexcept { return mObservers[slot]; }
    /// event, one of this node's, moved, changed length or (valueChanged) changed what it sends: each observer
    /// hears eventChanged.
    void eventChanged(EventNode& event, bool valueChanged);

    void onEventsChanged() override;

    /// Counts every edit of the events (one added, removed or changed, or all changed), so that a reader keeping
    /// what it read of them, with or without a slot, sees that it must read them again. Audio thread.
    std::uint64_t getRevision() const noexcept { return mRevision; }

    /// The nodes of the timeline's events, in the model's order.
    const NodeChildContainer<EngineObjectNode>& getEvents() const noexcept { return getChildList(EVENTS); }
    EngineObjectNode* getSharedMemoryHelperNode() const noexcept { return mHelperNode; }
    /// The float in the helper's slot where a playing sequencer shows its position in beats, -1.0 while nothing
    /// plays; null without a helper or while the front end assigned it no slot. Audio thread.
    float* getPlayPositionDisplay() const noexcept;

    /// While the node is built: event joins the end of the events.
    void adoptEvent(EngineObjectNode* event) { adopt(EVENTS, event); }

protected:
    void onChildNodeAdded(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void onChildNodeRemoved(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;

private:
    void detachObservers() noexcept;
    void setHelperNode(EngineObjectNode* helperNode);

    EngineObjectNode* mHelperNode = nullptr;
    /// The same node as the helper's; null when its class made another kind.
    EngineSharedMemoryHelperNode* mDisplayHelper = nullptr;
    std::array<EventTimelineObserver*, OBSERVER_SLOTS> mObservers{};
    /// The first of the readers without a slot, linked through their mNextUnslotted; null for none. Intrusive, so
    /// that entering it never calls the heap on the audio thread.
    EventTimelineObserver* mUnslotted = nullptr;
    std::uint64_t mRevision = 0;
};

/// The node of a "note_clip_event_timeline": the clips of a track's timeline, read by the clip sequencers.
class ClipEventTimelineNode final : public EventTimelineNode {
public:
    using EventTimelineNode::EventTimelineNode;
};

/// The base of the nodes of timelines whose events carry values.
class ValueEventTimelineNode : public EventTimelineNode {
protected:
    using EventTimelineNode::EventTimelineNode;
};

/// The base of the nodes of automation event timelines, read by the automation sequencers.
class AutomationEventTimelineNode : public ValueEventTimelineNode {
protected:
    using ValueEventTimelineNode::ValueEventTimelineNode;
};

/// The node of a "time_signature_timeline": time-signature changes, read by the time-signature sequencer.
class TimeSignatureTimelineNode final : public AutomationEventTimelineNode {
public:
    TimeSignatureTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode)
        : AutomationEventTimelineNode(object, helperNode)
    {
    }
};

/// The node of an "onset_event_timeline": the onsets of an audio file, which playback finds by the lookup id.
class OnsetEventTimelineNode final : public EventTimelineNode {
public:
    /// engineLookupId: the timeline's "engine_lookup_id" when the node is built; later changes do not reach it.
    OnsetEventTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode, std::int32_t engineLookupId)
        : EventTimelineNode(object, helperNode), mEngineLookupId(engineLookupId)
    {
    }

    std::int32_t getEngineLookupId() const noexcept { return mEngineLookupId; }

private:
    const std::int32_t mEngineLookupId;
};

/// The node of a "cue_marker_timeline" (the arrangement's among them): a loop source.
class CueMarkerTimelineNode : public EventTimelineNode {
public:
    /// Message 1: whether the loop is on (bool).
    static constexpr std::uint32_t LOOP_ENABLED_MESSAGE = 1;

    /// loopRegionNode: the node of the timeline's "loop_region", or null; the node deletes it unless its object
    /// queued its deletion.
    CueMarkerTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode,
                          EngineObjectNode* loopRegionNode, bool loopEnabled);
    ~CueMarkerTimelineNode() override;

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void printTree(int level) const override;

    /// Null when the timeline has no loop region; its time is the loop's start, its duration the loop's length.
    const EventNode* getLoopRegionNode() const noexcept { return mLoopRegion; }
    bool isLoopEnabled() const noexcept { return mLoopEnabled; }

private:
    EngineObjectNode* const mLoopRegionNode;
    /// The same node as an event's; null when its class made another kind.
    const EventNode* const mLoopRegion;
    bool mLoopEnabled;
};

/// The node of a "clip_cue_marker_timeline": a clip's loop source with its start and stop markers.
class ClipCueMarkerTimelineNode final : public CueMarkerTimelineNode {
public:
    /// startMarkerNode, stopMarkerNode: the nodes of "start_marker" and "stop_marker", each null where the marker
    /// is absent; the node deletes them unless their objects queued their deletion.
    ClipCueMarkerTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode,
                              EngineObjectNode* loopRegionNode, bool loopEnabled, EngineObjectNode* startMarkerNode,
                              EngineObjectNode* stopMarkerNode);
    ~ClipCueMarkerTimelineNode() override;

    void printTree(int level) const override;

    EngineObjectNode* getStartMarkerNode() const noexcept { return mStartMarkerNode; }
    EngineObjectNode* getStopMarkerNode() const noexcept { return mStopMarkerNode; }

private:
    EngineObjectNode* const mStartMarkerNode;
    EngineObjectNode* const mStopMarkerNode;
};

/// The node of a "track_timeline": its one list holds the node of the track's clip timeline, at entry 0. The
/// timeline's arrangement automation reaches the engine through the track's automation lanes, not here.
class TrackTimelineNode final : public TimelineNode {
public:
    static constexpr std::uint32_t CHILD_LISTS = 1;
    static constexpr std::uint32_t CLIP_TIMELINE = 0;

    /// clipTimelineNode: the node of "clip_timeline", or null for a timeline without one.
    TrackTimelineNode(EngineObjectInterface* object, EngineObjectNode* clipTimelineNode);
};

/// The node of a "shared_onset_timelines": the onset timelines' nodes in list 0, in the model's order. Its edits
/// only move entries: the nodes keep their owners and process functions. Other lists do not exist; their edits
/// change nothing.
class SharedOnsetTimelinesNode final : public EngineObjectNode {
public:
    static constexpr std::uint32_t TIMELINES = 0;

    explicit SharedOnsetTimelinesNode(EngineObjectInterface* object);

    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void clearChildNodes(std::uint32_t childList) override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override
    {
        return childList == TIMELINES ? &mTimelines : nullptr;
    }
    void printTree(int level) const override;

    const NodeChildContainer<OnsetEventTimelineNode>& getTimelines() const noexcept { return mTimelines; }

private:
    NodeChildContainer<OnsetEventTimelineNode> mTimelines;
};

/// Installs the domain's records (installSequencerRecords) and the node factories of the timeline, event and
/// launcher classes whose nodes live here; once at start-up.
void installSequencerNodeFactories();

} // namespace kst::core
