#include "engine/sequencer/TimelineNodes.h"

#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/SequencerRecords.h"

#include "engine/model/core/CueMarkerTimeline.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

// The timeline's object queues its edits and its helper by these numbers; both sides must read them alike.
static_assert(EventTimelineNode::EVENTS == EventTimeline::EVENTS_CHILD_LIST);
static_assert(EventTimelineNode::SHARED_MEMORY_HELPER_MESSAGE == EventTimeline::SHARED_MEMORY_HELPER_MESSAGE);

namespace {

EngineObjectNode* cueMarkerTimelineNode(EngineObject& object)
{
    auto& timeline = static_cast<CueMarkerTimeline&>(object);
    auto* node = new CueMarkerTimelineNode(&timeline, EngineObject::nodeOf(timeline.getEngineSharedMemoryHelper()),
                                           EngineObject::nodeOf(timeline.getLoopRegion()), timeline.getIsLoopEnabled());
    for (std::size_t index = 0; index < timeline.getEventsCount(); ++index) {
        if (EngineObjectNode* event = EngineObject::nodeOf(timeline.getEventsItem(index))) {
            node->adopt(event);
        }
    }
    return node;
}

} // namespace

EventTimelineNode::EventTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode)
    : NodeWithChildList(object), mHelperNode(helperNode)
{
    if (mHelperNode != nullptr) {
        mHelperNode->setOwner(this);
    }
}

EventTimelineNode::~EventTimelineNode()
{
    deleteHeldNode(mHelperNode);
}

void EventTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == SHARED_MEMORY_HELPER_MESSAGE && hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        mHelperNode = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
        if (mHelperNode != nullptr) {
            mHelperNode->setOwner(this);
        }
    }
}

void EventTimelineNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    if (mHelperNode != nullptr) {
        mHelperNode->printTree(level + 1);
    }
    getEvents().printTree(level + 1);
}

CueMarkerTimelineNode::CueMarkerTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode,
                                             EngineObjectNode* loopRegionNode, bool loopEnabled)
    : EventTimelineNode(object, helperNode), mLoopRegionNode(loopRegionNode),
      mLoopRegion(dynamic_cast<const EventNode*>(loopRegionNode)), mLoopEnabled(loopEnabled)
{
    if (mLoopRegionNode != nullptr) {
        mLoopRegionNode->setOwner(this);
    }
}

CueMarkerTimelineNode::~CueMarkerTimelineNode()
{
    deleteHeldNode(mLoopRegionNode);
}

void CueMarkerTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != LOOP_ENABLED_MESSAGE) {
        EventTimelineNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mLoopEnabled = arguments->getBool(0);
    }
}

void CueMarkerTimelineNode::printTree(int level) const
{
    EventTimelineNode::printTree(level);
    if (mLoopRegionNode != nullptr) {
        mLoopRegionNode->printTree(level + 1);
    }
}

void installSequencerNodeFactories()
{
    installSequencerRecords();
    installEventNodeFactories();
    installNodeFactories({
        {"kestrel_core.cue_marker_timeline", cueMarkerTimelineNode},
    });
}

} // namespace kst::core
