// engine/sequencer/TimelineNodes.h — the nodes of event timelines, which hold no processing of their own: they
// are data that the sequencers and the transport read. An event timeline's node keeps the nodes of the
// timeline's events in child list 0, in the model's order, and the node of its shared-memory helper. A cue-marker
// timeline's node is also a loop source: the loop region's node (start and length) and the loop switch.
//
// Built on the document thread; from then on changed only by the records and messages the audio thread applies
// between chunks. Deleted on the document thread with the nodes it owns.
#pragma once

#include "engine/node/NodeWithChildList.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EventNode;

/// The node of an "event_timeline".
class EventTimelineNode : public NodeWithChildList<EngineObjectNode, EngineObjectNode> {
public:
    /// The child list of the timeline's events.
    static constexpr std::uint32_t EVENTS = 0;
    /// Message 0: the node of the timeline's shared-memory helper, or null (engine object).
    static constexpr std::uint32_t SHARED_MEMORY_HELPER_MESSAGE = 0;

    /// helperNode: the node of the timeline's "engine_shared_memory_helper", or null; the node deletes it unless
    /// its object queued its deletion.
    EventTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode);
    ~EventTimelineNode() override;

    /// Message 0 replaces the helper node; the one it held goes with its own object.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    void printTree(int level) const override;

    /// The nodes of the timeline's events, in the model's order.
    const NodeChildContainer<EngineObjectNode>& getEvents() const noexcept { return getChildren(); }
    EngineObjectNode* getSharedMemoryHelperNode() const noexcept { return mHelperNode; }

private:
    EngineObjectNode* mHelperNode;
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

/// Installs the domain's records (installSequencerRecords) and the node factories of the timeline and event
/// classes whose nodes live here; once at start-up.
void installSequencerNodeFactories();

} // namespace kst::core
