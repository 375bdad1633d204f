// engine/sequencer/AutomationTimelineNodes.h — the nodes of automation: an automation timeline's node owns the node
// of the event timeline that holds the points, which the automation sequencers read point by point; a clip's
// automation also keeps two loop sources, its own cue markers and the clip content's, and gives the sequencers
// reading its points the one it follows whenever its free-run switch changes.
//
// Built on the document thread; from then on changed only by the messages the audio thread applies.
#pragma once

#include "engine/sequencer/TimelineNodes.h"

#include <cstdint>

namespace kst::core {

/// The nodes of the automation event timelines, one class per kind of value; the tempo's is the float one. Each
/// takes the event timeline node's constructor, public as it is there.
class BoolAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};

class EnumAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};

class FloatAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};

class IntegerAutomationEventTimelineNode final : public AutomationEventTimelineNode {
public:
    using AutomationEventTimelineNode::AutomationEventTimelineNode;
};

/// The base of the automation timelines' nodes: no child lists; the event timeline's node, owned.
class AutomationTimelineNode : public TimelineNode {
public:
    /// Deletes the event timeline's node unless its object queued its deletion.
    ~AutomationTimelineNode() override;

    void printTree(int level) const override;

    /// Null when the timeline had no event timeline when the node was made.
    AutomationEventTimelineNode* getAutomationEventTimelineNode() const noexcept { return mEventTimeline; }

protected:
    /// eventTimelineNode: the node of "automation_event_timeline" when the node is made; a later one is not
    /// passed on, the node keeping the one it took.
    AutomationTimelineNode(EngineObjectInterface* object, EngineObjectNode* eventTimelineNode);

private:
    EngineObjectNode* const mEventTimelineNode;
    /// The same node as an automation event timeline's; null when its class made another kind.
    AutomationEventTimelineNode* const mEventTimeline;
};

/// The node of an "arrangement_automation_timeline", which a track's automation lane reads; no messages.
class ArrangementAutomationTimelineNode final : public AutomationTimelineNode {
public:
    ArrangementAutomationTimelineNode(EngineObjectInterface* object, EngineObjectNode* eventTimelineNode)
        : AutomationTimelineNode(object, eventTimelineNode)
    {
    }
};

/// The node of a "clip_automation_timeline" (absolute, additive or multiplicative).
class ClipAutomationTimelineNode final : public AutomationTimelineNode {
public:
    /// Message 0: whether the automation runs free (bool); message 1: the value atom's node (engine object).
    static constexpr std::uint32_t FREE_RUN_MESSAGE = 0;
    static constexpr std::uint32_t VALUE_ATOM_MESSAGE = 1;

    /// cueMarkerNode: the node of the timeline's own "cue_marker_timeline", owned; contentCueMarkerNode: the node
    /// of the cue markers of the clip content that holds the timeline, or null, not owned; valueAtomNode: the
    /// value atom's node or null, not owned.
    ClipAutomationTimelineNode(EngineObjectInterface* object, EngineObjectNode* eventTimelineNode,
                               EngineObjectNode* cueMarkerNode, const CueMarkerTimelineNode* contentCueMarkerNode,
                               EngineObjectNode* valueAtomNode, bool freeRun);
    ~ClipAutomationTimelineNode() override;

    /// Message 0 stores the switch, then gives each sequencer in the event timeline node's slots, in slot order,
    /// the loop source it now follows: the own cue markers when free, else the content's. Message 1 replaces the
    /// value atom's node. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void printTree(int level) const override;

    bool isFreeRunning() const noexcept { return mFreeRun; }
    /// The loop source the automation follows: the own cue markers when free running, else the content's.
    const CueMarkerTimelineNode* getLoopSource() const noexcept
    {
        return mFreeRun ? mCueMarkers : mContentCueMarkers;
    }
    const CueMarkerTimelineNode* getCueMarkerTimelineNode() const noexcept { return mCueMarkers; }
    const CueMarkerTimelineNode* getContentCueMarkerTimelineNode() const noexcept { return mContentCueMarkers; }
    EngineObjectNode* getValueAtomNode() const noexcept { return mValueAtomNode; }

private:
    EngineObjectNode* const mCueMarkerNode;
    const CueMarkerTimelineNode* const mCueMarkers;
    const CueMarkerTimelineNode* const mContentCueMarkers;
    EngineObjectNode* mValueAtomNode;
    bool mFreeRun;
};

/// Installs the node factories of the automation timelines, automation event timelines and permanent automation
/// lanes; once at start-up.
void installAutomationNodeFactories();

} // namespace kst::core
