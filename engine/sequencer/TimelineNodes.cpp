/*
 * Builds the engine's nodes for timeline objects and carries later edits into them. A factory,
 * chosen by the object's class name, first gets the nodes of the objects a timeline refers to,
 * then constructs the timeline's node with them and last hands over its events. Later edits come
 * in as child insertions and removals or as messages. An event timeline answers a change to its
 * events by raising its revision and calling the observers in its slots; readers that found no
 * slot are told only when the timeline lets go of them.
 */
#include "engine/sequencer/TimelineNodes.h"

#include "engine/sequencer/AutomationLaneSequencerChains.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/SequencerRecords.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/ClipCueMarkerTimeline.h"
#include "engine/model/core/CueMarkerTimeline.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/OnsetEventTimeline.h"
#include "engine/model/core/SharedOnsetTimelines.h"
#include "engine/model/core/TrackTimeline.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

// The timeline's object queues its edits and its helper by these numbers; both sides must read them alike.
static_assert(EventTimelineNode::EVENTS == EventTimeline::EVENTS_CHILD_LIST);
static_assert(EventTimelineNode::SHARED_MEMORY_HELPER_MESSAGE == EventTimeline::SHARED_MEMORY_HELPER_MESSAGE);

namespace {

/// The node's events, each one's node made on first use, in the model's order.
void adoptEvents(EventTimelineNode& node, EventTimeline& timeline)
{
    // An event without a node is passed over, so the node's list can be shorter than the model's,
    // though in the same order.
    for (std::size_t index = 0; index < timeline.getEventsCount(); ++index) {
        if (EngineObjectNode* event = EngineObject::nodeOf(timeline.getEventsItem(index))) {
            node.adoptEvent(event);
        }
    }
}

/// An event timeline's Node of object, made with the helper's node and extra, then given its events.
template <typename Node, typename Timeline, typename... Extra>
EngineObjectNode* eventTimelineNode(Timeline& timeline, Extra... extra)
{
    // The extra arguments follow the object and the helper's node, so a Node's constructor must
    // take its parameters in that order.
    auto* node = new Node(&timeline, EngineObject::nodeOf(timeline.getEngineSharedMemoryHelper()), extra...);
    adoptEvents(*node, timeline);
    return node;
}

template <typename Node>
EngineObjectNode* plainEventTimelineNode(EngineObject& object)
{
    return eventTimelineNode<Node>(static_cast<EventTimeline&>(object));
}

EngineObjectNode* cueMarkerTimelineNode(EngineObject& object)
{
    auto& timeline = static_cast<CueMarkerTimeline&>(object);
    return eventTimelineNode<CueMarkerTimelineNode>(timeline, EngineObject::nodeOf(timeline.getLoopRegion()),
                                                    timeline.getIsLoopEnabled());
}

EngineObjectNode* clipCueMarkerTimelineNode(EngineObject& object)
{
    auto& timeline = static_cast<ClipCueMarkerTimeline&>(object);
    return eventTimelineNode<ClipCueMarkerTimelineNode>(
        timeline, EngineObject::nodeOf(timeline.getLoopRegion()), timeline.getIsLoopEnabled(),
        EngineObject::nodeOf(timeline.getStartMarker()), EngineObject::nodeOf(timeline.getStopMarker()));
}

EngineObjectNode* onsetEventTimelineNode(EngineObject& object)
{
    auto& timeline = static_cast<OnsetEventTimeline&>(object);
    // The lookup id is read once, when the node is made.
    return eventTimelineNode<OnsetEventTimelineNode>(timeline, timeline.getEngineLookupId());
}

EngineObjectNode* trackTimelineNode(EngineObject& object)
{
    auto& timeline = static_cast<TrackTimeline&>(object);
    return new TrackTimelineNode(&timeline, EngineObject::nodeOf(timeline.getClipTimeline()));
}

EngineObjectNode* sharedOnsetTimelinesNode(EngineObject& object)
{
    auto& timelines = static_cast<SharedOnsetTimelines&>(object);
    auto* node = new SharedOnsetTimelinesNode(&timelines);
    for (std::size_t index = 0; index < timelines.getTimelinesCount(); ++index) {
        if (EngineObjectNode* timeline = EngineObject::nodeOf(timelines.getTimelinesItem(index))) {
            // The position is the node list's current size and not the model's index, because
            // timelines without a node are skipped: if the second of three has none, the third
            // goes in at 1, where index 2 would lie past the end.
            node->addChildNode(SharedOnsetTimelinesNode::TIMELINES, timeline, node->getTimelines().size());
        }
    }
    return node;
}

} // namespace

// The number of lists is fixed here for the node's life, and child list numbers run from 0 to
// childListCount - 1. Room is reserved in each list now, so that the first children need not make
// it grow.
TimelineNode::TimelineNode(EngineObjectInterface* object, std::uint32_t childListCount)
    : EngineObjectNode(object), mChildListCount(childListCount),
      mChildLists(new NodeChildContainer<EngineObjectNode>[childListCount])
{
    for (std::uint32_t list = 0; list < mChildListCount; ++list) {
        mChildLists[list].reserve(RESERVED_CHILDREN);
    }
}

TimelineNode::~TimelineNode() = default;

bool TimelineNode::hasList(std::uint32_t childList) const
{
    BASE_ASSERT(childList < mChildListCount, "The timeline node has no such child list");
    // Tested again after the assertion, so that callers still back out where execution goes on
    // past a failed one.
    return childList < mChildListCount;
}

void TimelineNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // The owner is set and the hook called only once the insertion has succeeded; a refused child
    // keeps the owner it had. The hook therefore finds the child already in the list.
    if (hasList(childList) && mChildLists[childList].insert(child, index)) {
        child->setOwner(this);
        onChildNodeAdded(childList, child, index);
    }
}

void TimelineNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (!hasList(childList)) {
        return;
    }
    NodeChildContainer<EngineObjectNode>& list = mChildLists[childList];
    // Both the index and the child must agree. Asked to remove B at 2 from A, B, C, the node
    // changes nothing, since taking out whatever stands at 2 would lose C.
    const bool found = index < list.size() && list.at(index) == child;
    BASE_ASSERT(found, "The child to remove is not at its index");
    if (!found) {
        return;
    }
    child->setOwner(nullptr);
    // The hook runs before the removal, so the child still stands at index during the call, but
    // already without an owner.
    onChildNodeRemoved(childList, child, index);
    list.removeAt(index);
}

void TimelineNode::clearChildNodes(std::uint32_t childList)
{
    if (!hasList(childList)) {
        return;
    }
    NodeChildContainer<EngineObjectNode>& list = mChildLists[childList];
    // Goes from the back so that the reported indices fit one removal after another: for three
    // children the hook hears 2, 1, 0, and an observer that erases from its own copy at each index
    // stays in step. The list itself keeps all its children until the loop is done.
    for (std::size_t index = list.size(); index-- > 0;) {
        EngineObjectNode* child = list.at(index);
        child->setOwner(nullptr);
        onChildNodeRemoved(childList, child, index);
    }
    list.clear();
}

NodeChildContainerBase* TimelineNode::getEditedChildList(std::uint32_t childList) noexcept
{
    // An unknown list answers null without an assertion, unlike the editing methods above, so the
    // caller has to test the result.
    return childList < mChildListCount ? &mChildLists[childList] : nullptr;
}

void TimelineNode::forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept
{
    // Covers the children in the lists only; a node kept in a member, such as an event timeline's
    // helper, is not visited by this loop.
    for (std::uint32_t list = 0; list < mChildListCount; ++list) {
        visitEach(mChildLists[list], visit);
    }
}

void TimelineNode::onChildNodeAdded(std::uint32_t, EngineObjectNode*, std::size_t) {}

void TimelineNode::onChildNodeRemoved(std::uint32_t, EngineObjectNode*, std::size_t) {}

void TimelineNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    for (std::uint32_t list = 0; list < mChildListCount; ++list) {
        mChildLists[list].printTree(level + 1);
    }
}

EventTimelineNode::EventTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode)
    : TimelineNode(object, CHILD_LISTS)
{
    setHelperNode(helperNode);
}

EventTimelineNode::~EventTimelineNode()
{
    // Observers go first, while the node's events and helper still exist for them to look at.
    // After prepareForDelete this finds nothing left to do, unless an observer joined in between.
    detachObservers();
    deleteHeldNode(mHelperNode);
}

void EventTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A message whose first argument is not an engine object is ignored and the present helper
    // stays.
    if (messageId == SHARED_MEMORY_HELPER_MESSAGE && hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        setHelperNode(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
    }
}

void EventTimelineNode::setHelperNode(EngineObjectNode* helperNode)
{
    // The helper replaced goes with its own object.
    letGoOfHeldNode(mHelperNode);
    mHelperNode = helperNode;
    // Any node may be held as the helper, but only one of this type has a display slot; another
    // type, or null, leaves mDisplayHelper null. It is set together with mHelperNode so that it
    // cannot go on pointing at the helper just replaced.
    mDisplayHelper = dynamic_cast<EngineSharedMemoryHelperNode*>(helperNode);
    hold(mHelperNode);
}

float* EventTimelineNode::getPlayPositionDisplay() const noexcept
{
    // The slot's address is asked for on each call and not kept, and the slot is read as a float.
    // Callers must be ready for null.
    return mDisplayHelper != nullptr ? static_cast<float*>(mDisplayHelper->getSlotAddress()) : nullptr;
}

void EventTimelineNode::prepareForDelete()
{
    detachObservers();
}

void EventTimelineNode::printTree(int level) const
{
    // Calls past TimelineNode's version, which would print the child lists itself, ahead of the
    // helper.
    EngineObjectNode::printTree(level);
    if (mHelperNode != nullptr) {
        mHelperNode->printTree(level + 1);
    }
    getEvents().printTree(level + 1);
}

bool EventTimelineNode::addObserver(EventTimelineObserver& observer) noexcept
{
    // The first empty slot is only remembered until all slots have been seen, because the observer
    // may sit further on: with the slots empty, A, adding A has to answer false and not fill the
    // first one too. False thus means either already present or no room.
    EventTimelineObserver** empty = nullptr;
    for (EventTimelineObserver*& slot : mObservers) {
        if (slot == &observer) {
            return false;
        }
        if (slot == nullptr && empty == nullptr) {
            empty = &slot;
        }
    }
    if (empty == nullptr) {
        return false;
    }
    *empty = &observer;
    return true;
}

void EventTimelineNode::addReader(EventTimelineObserver& observer) noexcept
{
    // A false answer from addObserver does not say which case it was, so the slots are searched
    // again; only an observer that truly found no room goes on to the list below.
    if (addObserver(observer) || std::find(mObservers.begin(), mObservers.end(), &observer) != mObservers.end()) {
        return;
    }
    // An observer linked twice would point back into its own chain, and a walk along the list
    // would never end.
    for (const EventTimelineObserver* listed = mUnslotted; listed != nullptr; listed = listed->mNextUnslotted) {
        if (listed == &observer) {
            return;
        }
    }
    // The link lives in the observer itself, so joining needs no allocation, but an observer can
    // be in only one timeline's unslotted list at a time. It must leave that list before it is
    // destroyed.
    observer.mNextUnslotted = mUnslotted;
    mUnslotted = &observer;
}

void EventTimelineNode::removeObserver(const EventTimelineObserver& observer) noexcept
{
    for (EventTimelineObserver*& slot : mObservers) {
        if (slot == &observer) {
            slot = nullptr;
        }
    }
    // link is the address of the pointer that leads to the entry, so the head and a middle entry
    // are unlinked alike: with A, B in the list, removing A makes mUnslotted point to B. A slot
    // freed above is not passed on to a waiting reader.
    for (EventTimelineObserver** link = &mUnslotted; *link != nullptr; link = &(*link)->mNextUnslotted) {
        if (*link == &observer) {
            *link = observer.mNextUnslotted;
            return;
        }
    }
}

void EventTimelineNode::detachObservers() noexcept
{
    for (EventTimelineObserver*& slot : mObservers) {
        // Emptied first: an observer that leaves its slot from inside the call finds it gone.
        if (EventTimelineObserver* observer = slot) {
            slot = nullptr;
            observer->detachTimeline();
        }
    }
    // The head is read afresh on each turn and unlinked before the call, so an observer may remove
    // itself, or others, from inside detachTimeline without upsetting the walk.
    while (EventTimelineObserver* observer = mUnslotted) {
        mUnslotted = observer->mNextUnslotted;
        observer->detachTimeline();
    }
}

void EventTimelineNode::eventChanged(EventNode& event, bool valueChanged)
{
    // Raised before the calls, so that the revision is already the new one while observers react.
    // Readers in the unslotted list get no call from this or the following notifications.
    ++mRevision;
    for (EventTimelineObserver* observer : mObservers) {
        if (observer != nullptr) {
            observer->eventChanged(event, valueChanged);
        }
    }
}

// Neither an event nor an index is passed on, so observers have to treat every event as changed.
void EventTimelineNode::onEventsChanged()
{
    ++mRevision;
    for (EventTimelineObserver* observer : mObservers) {
        if (observer != nullptr) {
            observer->allEventsChanged();
        }
    }
}

// Reached from addChildNode after the insertion; index is the position that was asked for there,
// narrowed to 32 bits for the observers.
void EventTimelineNode::onChildNodeAdded(std::uint32_t, EngineObjectNode* child, std::size_t index)
{
    ++mRevision;
    for (EventTimelineObserver* observer : mObservers) {
        if (observer != nullptr) {
            observer->eventAdded(static_cast<std::uint32_t>(index), child);
        }
    }
}

void EventTimelineNode::onChildNodeRemoved(std::uint32_t, EngineObjectNode* child, std::size_t index)
{
    // Clearing the list comes through here once per event, so emptying a timeline of three events
    // raises the revision by three.
    ++mRevision;
    for (EventTimelineObserver* observer : mObservers) {
        if (observer != nullptr) {
            observer->eventRemoved(static_cast<std::uint32_t>(index), child);
        }
    }
}

CueMarkerTimelineNode::CueMarkerTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode,
                                             EngineObjectNode* loopRegionNode, bool loopEnabled)
    : EventTimelineNode(object, helperNode), mLoopRegionNode(loopRegionNode),
      mLoopRegion(dynamic_cast<const EventNode*>(loopRegionNode)), mLoopEnabled(loopEnabled)
{
    hold(mLoopRegionNode);
}

CueMarkerTimelineNode::~CueMarkerTimelineNode()
{
    deleteHeldNode(mLoopRegionNode);
}

void CueMarkerTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Other messages, the helper's among them, go on to the base class. A loop message without a
    // leading bool is dropped and the flag keeps its value.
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

ClipCueMarkerTimelineNode::ClipCueMarkerTimelineNode(EngineObjectInterface* object, EngineObjectNode* helperNode,
                                                     EngineObjectNode* loopRegionNode, bool loopEnabled,
                                                     EngineObjectNode* startMarkerNode,
                                                     EngineObjectNode* stopMarkerNode)
    : CueMarkerTimelineNode(object, helperNode, loopRegionNode, loopEnabled), mStartMarkerNode(startMarkerNode),
      mStopMarkerNode(stopMarkerNode)
{
    // Each hold here is matched by a deleteHeldNode in the destructor; a further marker node would
    // need both.
    hold(mStartMarkerNode);
    hold(mStopMarkerNode);
}

ClipCueMarkerTimelineNode::~ClipCueMarkerTimelineNode()
{
    deleteHeldNode(mStartMarkerNode);
    deleteHeldNode(mStopMarkerNode);
}

void ClipCueMarkerTimelineNode::printTree(int level) const
{
    CueMarkerTimelineNode::printTree(level);
    for (const EngineObjectNode* marker : {mStartMarkerNode, mStopMarkerNode}) {
        if (marker != nullptr) {
            marker->printTree(level + 1);
        }
    }
}

TrackTimelineNode::TrackTimelineNode(EngineObjectInterface* object, EngineObjectNode* clipTimelineNode)
    : TimelineNode(object, CHILD_LISTS)
{
    // Without a clip timeline's node the list stays empty, so code that reads it cannot count on a
    // first child.
    if (clipTimelineNode != nullptr) {
        adopt(CLIP_TIMELINE, clipTimelineNode);
    }
}

SharedOnsetTimelinesNode::SharedOnsetTimelinesNode(EngineObjectInterface* object) : EngineObjectNode(object)
{
    mTimelines.reserve(TimelineNode::RESERVED_CHILDREN);
}

// Unlike TimelineNode's version, this neither sets the child's owner nor calls a hook, and
// removing or clearing leaves the owner alone as well.
void SharedOnsetTimelinesNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != TIMELINES) {
        return;
    }
    // The list's static type holds only onset timelines' nodes.
    const bool isTimeline = dynamic_cast<OnsetEventTimelineNode*>(child) != nullptr;
    BASE_ASSERT(isTimeline, "Only onset timelines' nodes join the shared onset timelines");
    if (isTimeline) {
        mTimelines.insert(child, index);
    }
}

void SharedOnsetTimelinesNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == TIMELINES) {
        mTimelines.remove(child, index);
    }
}

void SharedOnsetTimelinesNode::clearChildNodes(std::uint32_t childList)
{
    if (childList == TIMELINES) {
        mTimelines.clear();
    }
}

void SharedOnsetTimelinesNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    mTimelines.printTree(level + 1);
}

void installSequencerNodeFactories()
{
    // The records go in before the node factories, since they have to be in place before a
    // document is read.
    installSequencerRecords();
    installEventNodeFactories();
    installValueEventNodeFactories();
    installClipEventNodeFactories();
    installLauncherNodeFactories();
    installAutomationNodeFactories();
    installClipContentNodeFactories();
    installAutomationLaneChainFactories();
    // Each name must be paired with a factory for that very class: the factories downcast the
    // object without a check, so a wrong pairing would read it as a type it is not.
    installNodeFactories({
        {"kestrel_core.bool_automation_event_timeline", plainEventTimelineNode<BoolAutomationEventTimelineNode>},
        {"kestrel_core.enum_automation_event_timeline", plainEventTimelineNode<EnumAutomationEventTimelineNode>},
        {"kestrel_core.float_automation_event_timeline", plainEventTimelineNode<FloatAutomationEventTimelineNode>},
        {"kestrel_core.integer_automation_event_timeline",
         plainEventTimelineNode<IntegerAutomationEventTimelineNode>},
        {"kestrel_core.cue_marker_timeline", cueMarkerTimelineNode},
        {"kestrel_core.clip_cue_marker_timeline", clipCueMarkerTimelineNode},
        {"kestrel_core.note_clip_event_timeline", plainEventTimelineNode<ClipEventTimelineNode>},
        {"kestrel_core.onset_event_timeline", onsetEventTimelineNode},
        {"kestrel_core.time_signature_timeline", plainEventTimelineNode<TimeSignatureTimelineNode>},
        {"kestrel_core.track_timeline", trackTimelineNode},
        {"kestrel_core.shared_onset_timelines", sharedOnsetTimelinesNode},
    });
}

} // namespace kst::core
