/*
 * Makes the nodes of arrangement and clip automation timelines from their model objects, and
 * applies the messages that change a clip automation's node afterwards. The factories collect the
 * nodes a timeline refers to and pass them to the constructors, which hold the ones they own until
 * the destructors give them to deleteHeldNode. A free-run message flips the switch that chooses
 * between two loop sources and passes the chosen one on to the sequencers observing the timeline's
 * points.
 */
#include "engine/sequencer/AutomationTimelineNodes.h"

#include "engine/sequencer/AutomationLaneNode.h"

#include "engine/sequencer/EventTimelineObserver.h"

#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/ClipContentTimeline.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

// The objects send these numbers; both sides must read them alike.
static_assert(ClipAutomationTimelineNode::FREE_RUN_MESSAGE == ClipAutomationTimeline::FREE_RUN_MESSAGE);
static_assert(ClipAutomationTimelineNode::VALUE_ATOM_MESSAGE == ClipAutomationTimeline::VALUE_ATOM_MESSAGE);

namespace {

/// The current node of the cue markers of the clip content that holds object, none made; null without one.
const CueMarkerTimelineNode* contentCueMarkersOf(const orrery::core::ModelObject& object)
{
    // The walk begins at the owner, not at object itself, and ends at the nearest clip content,
    // even if that content turns out to have no cue markers.
    for (const orrery::core::ModelObject* owner = object.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (const auto* content = dynamic_cast<const ClipContentTimeline*>(owner)) {
            // A dynamic_cast of null gives null, so a content without a cue marker timeline also
            // ends in the null return.
            const auto* markers = dynamic_cast<const EngineObject*>(content->getCueMarkerTimeline());
            return markers != nullptr ? dynamic_cast<const CueMarkerTimelineNode*>(markers->getNode()) : nullptr;
        }
    }
    return nullptr;
}

EngineObjectNode* arrangementAutomationNode(EngineObject& object)
{
    // The cast is unchecked; it holds because this function is installed only under the
    // arrangement timeline's type name.
    auto& timeline = static_cast<AutomationTimeline&>(object);
    return new ArrangementAutomationTimelineNode(&timeline,
                                                 EngineObject::nodeOf(timeline.getAutomationEventTimeline()));
}

EngineObjectNode* clipAutomationNode(EngineObject& object)
{
    auto& timeline = static_cast<ClipAutomationTimeline&>(object);
    // The atom's node is taken as it stands, null included, since VALUE_ATOM_MESSAGE can bring
    // another one later. The content's cue markers have no such message and stay as they are
    // passed here.
    const auto* atom = dynamic_cast<const EngineObject*>(timeline.getValueAtom());
    return new ClipAutomationTimelineNode(&timeline, EngineObject::nodeOf(timeline.getAutomationEventTimeline()),
                                          EngineObject::nodeOf(timeline.getCueMarkerTimeline()),
                                          contentCueMarkersOf(timeline), atom != nullptr ? atom->getNode() : nullptr,
                                          timeline.getFreeRun());
}

} // namespace

AutomationTimelineNode::AutomationTimelineNode(EngineObjectInterface* object, EngineObjectNode* eventTimelineNode)
    : TimelineNode(object, 0), mEventTimelineNode(eventTimelineNode),
      mEventTimeline(dynamic_cast<AutomationEventTimelineNode*>(eventTimelineNode))
{
    // The untyped pointer is the one held, so a node of an unexpected kind, for which
    // mEventTimeline is null, is still released by the destructor.
    hold(mEventTimelineNode);
}

AutomationTimelineNode::~AutomationTimelineNode()
{
    deleteHeldNode(mEventTimelineNode);
}

void AutomationTimelineNode::printTree(int level) const
{
    TimelineNode::printTree(level);
    if (mEventTimelineNode != nullptr) {
        mEventTimelineNode->printTree(level + 1);
    }
}

ClipAutomationTimelineNode::ClipAutomationTimelineNode(EngineObjectInterface* object,
                                                       EngineObjectNode* eventTimelineNode,
                                                       EngineObjectNode* cueMarkerNode,
                                                       const CueMarkerTimelineNode* contentCueMarkerNode,
                                                       EngineObjectNode* valueAtomNode, bool freeRun)
    : AutomationTimelineNode(object, eventTimelineNode), mCueMarkerNode(cueMarkerNode),
      mCueMarkers(dynamic_cast<const CueMarkerTimelineNode*>(cueMarkerNode)),
      mContentCueMarkers(contentCueMarkerNode), mValueAtomNode(valueAtomNode), mFreeRun(freeRun)
{
    // Of the nodes added here only the timeline's own cue markers are held; the content's markers
    // and the value atom belong elsewhere, so the destructor must leave them alone.
    hold(mCueMarkerNode);
}

ClipAutomationTimelineNode::~ClipAutomationTimelineNode()
{
    deleteHeldNode(mCueMarkerNode);
}

void ClipAutomationTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == FREE_RUN_MESSAGE && hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        // The switch must be stored before the loop below, because getLoopSource() reads it: going
        // from false to true, sequencers told first would be given the content's markers again.
        mFreeRun = arguments->getBool(0);
        if (AutomationEventTimelineNode* points = getAutomationEventTimelineNode()) {
            for (std::size_t slot = 0; slot < EventTimelineNode::OBSERVER_SLOTS; ++slot) {
                // A slot can be empty, and empty slots may lie between used ones, so the loop
                // skips them and does not stop at the first.
                if (EventTimelineObserver* sequencer = points->getObserver(slot)) {
                    sequencer->setLoopSource(getLoopSource());
                }
            }
        }
    } else if (messageId == VALUE_ATOM_MESSAGE && hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        // No sequencer is told of the new atom here; it is seen at the next call of
        // getValueAtomNode().
        mValueAtomNode = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
    }
}

void ClipAutomationTimelineNode::printTree(int level) const
{
    AutomationTimelineNode::printTree(level);
    if (mCueMarkerNode != nullptr) {
        mCueMarkerNode->printTree(level + 1);
    }
}

void installAutomationNodeFactories()
{
    // Each name must be paired with the function for its own class, since the factories above
    // downcast without a check.
    installNodeFactories({
        {"kestrel_core.arrangement_automation_timeline", arrangementAutomationNode},
        {"kestrel_core.clip_automation_timeline", clipAutomationNode},
        {"kestrel_core.permanent_automation_lane", newNodeOf<AutomationLaneNode>},
    });
}

} // namespace kst::core
