#include "engine/track/Track.h"

#include "engine/track/TrackNode.h"

#include "engine/recording/TrackRecorder.h"

#include "engine/model/core/ClipEvent.h"
#include "engine/model/core/LaunchClipFromBeatTimeQueuedMatrixAction.h"
#include "engine/model/core/LaunchClipQuantizedQueuedMatrixAction.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/RecordIntoSlotQueuedMatrixAction.h"
#include "engine/model/core/StopTrackQueuedMatrixAction.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/TrackSequencerOwner.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"

#include "base/core/Exception.h"

#include <algorithm>
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kst::core {

namespace {

/// The node of object, an engine object; null for null, for another object, and while it has none.
EngineObjectNode* existingNodeOf(orrery::core::ModelObject* object)
{
    auto* engineObject = dynamic_cast<EngineObject*>(object);
    return engineObject != nullptr ? engineObject->getNode() : nullptr;
}

void sendInt32(const EngineObject& object, std::uint32_t messageId, std::int32_t value)
{
    sendToNodeIfAny(object, messageId, [value](engine::Arguments& arguments) { arguments.addInt32(value); });
}

void sendNodePointer(const EngineObject& object, std::uint32_t messageId, EngineObjectNode* node)
{
    sendToNodeIfAny(object, messageId, [node](engine::Arguments& arguments) { arguments.addEngineObject(node); });
}

/// A delay message: the record the track's node builds with its lines here, so that the audio thread only swaps
/// them in; a bare record for a node of another kind. A delay no line takes is logged and not sent.
void sendDelay(const EngineObject& object, std::uint32_t messageId, std::int32_t first, std::int32_t second = 0)
{
    auto* node = dynamic_cast<TrackNode*>(object.getNode());
    if (node == nullptr) {
        sendToNodeIfAny(object, messageId, [&](engine::Arguments& arguments) {
            arguments.addInt32(first);
            if (messageId == TrackNode::INPUT_DELAYS_MESSAGE) {
                arguments.addInt32(second);
            }
        });
        return;
    }
    std::unique_ptr<engine::Arguments> message;
    try {
        message = node->makeDelayMessage(messageId, first, second);
    } catch (const base::core::RuntimeException& exception) {
        base::core::System::getErrorStream()->println(base::core::String("Track delay not sent: ") +
                                                      exception.getMessage());
        return;
    }
    EngineObject::sendMessageToNode(node, messageId, message.release());
}

void sendWithoutValues(const EngineObject& object, std::uint32_t messageId)
{
    if (object.getNode() != nullptr) {
        EngineObject::sendMessageToNode(object.getNode(), messageId, nullptr);
    }
}

/// Whether arguments hold a first value with tag; a report without it is dropped with a log line.
bool hasReportValue(std::uint32_t messageId, const engine::Arguments* arguments, engine::Arguments::Tag tag)
{
    if (arguments != nullptr && arguments->getCount() > 0 && arguments->getTag(0) == tag) {
        return true;
    }
    base::core::System::getErrorStream()->println(base::core::String("Track report ") +
                                                  base::core::String::valueOf(static_cast<int>(messageId)) +
                                                  " dropped: it lacks its value");
    return false;
}

/// The clip event an engine object stands for; null for none or another kind of object.
ClipEvent* clipEventOf(EngineObjectInterface* object)
{
    return object != nullptr ? dynamic_cast<ClipEvent*>(&object->getModelObject()) : nullptr;
}

} // namespace

void Track::setActive(bool value)
{
    TrackBase::setActive(value);
    sendToNodeIfAny(*this, ACTIVE_MESSAGE, [this](engine::Arguments& arguments) { arguments.addBool(getActive()); });
}

void Track::setCompensationLatencyInSamples(std::int32_t value)
{
    TrackBase::setCompensationLatencyInSamples(value);
    sendDelay(*this, COMPENSATION_LATENCY_MESSAGE, getCompensationLatencyInSamples());
}

void Track::setFilterNoteChannel(std::int32_t value)
{
    TrackBase::setFilterNoteChannel(value);
    sendInt32(*this, FILTER_NOTE_CHANNEL_MESSAGE, getFilterNoteChannel());
}

void Track::setOverrideNoteChannel(std::int32_t value)
{
    TrackBase::setOverrideNoteChannel(value);
    sendInt32(*this, OVERRIDE_NOTE_CHANNEL_MESSAGE, getOverrideNoteChannel());
}

void Track::setDelayAtInputRelativeToSequencer(std::int32_t value)
{
    TrackBase::setDelayAtInputRelativeToSequencer(value);
    sendDelays();
}

void Track::setTrackSequencerDelay(std::int32_t value)
{
    TrackBase::setTrackSequencerDelay(value);
    sendDelays();
}

void Track::sendDelays()
{
    sendDelay(*this, DELAYS_MESSAGE, getDelayAtInputRelativeToSequencer(), getTrackSequencerDelay());
}

void Track::setNoteOutputCompensationDelay(std::int32_t value)
{
    TrackBase::setNoteOutputCompensationDelay(value);
    sendDelay(*this, NOTE_OUTPUT_DELAY_MESSAGE, getNoteOutputCompensationDelay());
}

void Track::setIsArrangementActive(bool value)
{
    TrackBase::setIsArrangementActive(value);
    if (value) {
        mNodeHoldsQueuedAction = false;
        sendWithoutValues(*this, LAUNCH_ARRANGEMENT_MESSAGE);
    }
}

void Track::setQueuedMatrixAction(orrery::core::ModelObject* value)
{
    TrackBase::setQueuedMatrixAction(value);
    mNodeHoldsQueuedAction = value != nullptr;
    if (value == nullptr) {
        sendWithoutValues(*this, CLEAR_QUEUED_ACTION_MESSAGE);
    } else if (auto* fromBeat = dynamic_cast<LaunchClipFromBeatTimeQueuedMatrixAction*>(value)) {
        sendToNodeIfAny(*this, LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE, [fromBeat](engine::Arguments& arguments) {
            arguments.addEngineObject(existingNodeOf(fromBeat->getClip()));
            arguments.addDouble(fromBeat->getBeatTime());
            arguments.addBool(fromBeat->getShouldQuantize());
        });
    } else if (auto* quantized = dynamic_cast<LaunchClipQuantizedQueuedMatrixAction*>(value)) {
        sendNodePointer(*this, LAUNCH_CLIP_MESSAGE, existingNodeOf(quantized->getClip()));
    } else if (auto* recording = dynamic_cast<RecordIntoSlotQueuedMatrixAction*>(value)) {
        sendNodePointer(*this, RECORD_INTO_SLOT_MESSAGE, existingNodeOf(recording->getSlot()));
    } else if (dynamic_cast<StopTrackQueuedMatrixAction*>(value) != nullptr) {
        sendWithoutValues(*this, STOP_TRACK_MESSAGE);
    }
}

void Track::queuedActionTargetWent(const orrery::core::ModelObject& action)
{
    if (getQueuedMatrixAction() == &action && mNodeHoldsQueuedAction) {
        mNodeHoldsQueuedAction = false;
        sendWithoutValues(*this, CLEAR_QUEUED_ACTION_MESSAGE);
    }
}

void Track::insertIntoAutomationLanes(orrery::core::ModelObject* item, std::size_t index)
{
    TrackBase::insertIntoAutomationLanes(item, index);
    auto* lane = dynamic_cast<EngineObject*>(item);
    if (getNode() != nullptr && lane != nullptr && NodeManager::current() != nullptr) {
        // A lane always has a node: one its class cannot make is a programming error, reported here.
        lane->createNode<EngineObjectNode>();
        addChildNode(AUTOMATION_LANES, item, index);
    }
}

void Track::removeFromAutomationLanes(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildNode(AUTOMATION_LANES, index < getAutomationLanesCount() ? getAutomationLanesItem(index) : nullptr,
                    index);
    TrackBase::removeFromAutomationLanes(item, index, deleted);
}

void Track::removeAllAutomationLanes()
{
    // Also for an empty list: the record costs little, and the node's list is empty whatever came before.
    clearChildNodes(AUTOMATION_LANES);
    TrackBase::removeAllAutomationLanes();
}

namespace {

/// Whether from waits for target, itself or through the tracks it waits for.
bool waitsFor(Track& from, const Track& target)
{
    std::vector<Track*> pending{&from};
    std::unordered_set<const Track*> seen;
    while (!pending.empty()) {
        Track* track = pending.back();
        pending.pop_back();
        if (track == &target) {
            return true;
        }
        if (!seen.insert(track).second) {
            continue;
        }
        for (std::size_t index = 0; index < track->getPrerequisiteTracksCount(); ++index) {
            if (auto* next = dynamic_cast<Track*>(track->getPrerequisiteTracksItem(index))) {
                pending.push_back(next);
            }
        }
    }
    return false;
}

} // namespace

void Track::insertIntoPrerequisiteTracks(orrery::core::ModelObject* item, std::size_t index)
{
    // Kept as the front end's document holds it, so that later edits by index still meet the same list; tracks in a
    // cycle never run (no pass can finish their prerequisites first), which the front end's user must hear of.
    if (auto* other = dynamic_cast<Track*>(item); other != nullptr && waitsFor(*other, *this)) {
        base::core::System::getErrorStream()->println(
            base::core::String("Track ") + base::core::String::valueOf(getObjectId()) + " waits for track " +
            base::core::String::valueOf(other->getObjectId()) +
            ", which waits for it: their prerequisite tracks form a cycle, and tracks in a cycle do not run");
    }
    TrackBase::insertIntoPrerequisiteTracks(item, index);
    if (item != this) {
        // A track's node must be initialised before any graph holds it, as its group's insertion does.
        addChildNode(PREREQUISITE_TRACKS, item, prerequisiteNodeIndex(index), ChildNodeSetUp::INITIALIZE_NEW);
    }
}

void Track::removeFromPrerequisiteTracks(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    orrery::core::ModelObject* removed = index < getPrerequisiteTracksCount() ? getPrerequisiteTracksItem(index) : nullptr;
    if (removed != this) {
        removeChildNode(PREREQUISITE_TRACKS, removed, prerequisiteNodeIndex(index));
    }
    TrackBase::removeFromPrerequisiteTracks(item, index, deleted);
}

std::size_t Track::prerequisiteNodeIndex(std::size_t index) const
{
    std::size_t nodeIndex = 0;
    for (std::size_t entry = 0; entry < index && entry < getPrerequisiteTracksCount(); ++entry) {
        nodeIndex += getPrerequisiteTracksItem(entry) != this ? 1 : 0;
    }
    return nodeIndex;
}

void Track::removeAllPrerequisiteTracks()
{
    clearChildNodes(PREREQUISITE_TRACKS);
    TrackBase::removeAllPrerequisiteTracks();
}

void Track::aboutToRemoveLauncherClip(NoteClipEvent* clip)
{
    // A clip without a node is in no list of the node's sequencer: there is nothing to forget.
    EngineObjectNode* clipNode = clip != nullptr ? clip->getNode() : nullptr;
    if (clipNode != nullptr) {
        sendNodePointer(*this, ABOUT_TO_REMOVE_LAUNCHER_CLIP_MESSAGE, clipNode);
    }
}

void Track::onDocumentNodeReady()
{
    sendWithoutValues(*this, DOCUMENT_NODE_READY_MESSAGE);
}

EngineObjectNode* Track::holdMemberNode(orrery::core::ModelObject* object, bool initialized)
{
    HeldNodeObject held;
    EngineObjectNode* node = initialized ? held.takeInitialized(object) : held.take(object);
    if (node != nullptr) {
        mHeldNodes.push_back(std::move(held));
    }
    return node;
}

bool Track::holdsNodeOf(const orrery::core::ModelObject& child) const
{
    return std::any_of(mHeldNodes.begin(), mHeldNodes.end(),
                       [&](const HeldNodeObject& held) { return held.holds(child); });
}

void Track::onNodeCreated(EngineObjectNode* node)
{
    TrackBase::onNodeCreated(node);
    handTrackNodeToWaiting(node);
}

void Track::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case TrackSequencerOwner::LAUNCHED_REPORT:
        // The report ring's entry: the clip event as its engine object, null when the track stopped.
        if (hasReportValue(messageId, arguments, engine::Arguments::POINTER)) {
            auto* object = static_cast<EngineObjectInterface*>(arguments->getPointer(0));
            if (ClipEvent* clip = clipEventOf(object)) {
                launchedOnEngine(clip);
            } else if (object == nullptr) {
                stoppedOnEngine();
            }
        }
        break;
    case TrackSequencerOwner::SLOT_RECORDING_REPORT: slotRecordOnEngine(); break;
    case TrackSequencerOwner::RETURNED_TO_ARRANGEMENT_REPORT: returnToArrangementOnEngine(); break;
    case MONITOR_NODE_MESSAGE:
        if (hasReportValue(messageId, arguments, engine::Arguments::BOOL)) {
            setMonitorAndReport(arguments->getBool(0));
        }
        break;
    case TrackSequencerOwner::QUEUED_CLIP_MESSAGE:
        if (hasReportValue(messageId, arguments, engine::Arguments::ENGINE_OBJECT)) {
            const auto* node = static_cast<const EngineObjectNode*>(arguments->getEngineObject(0));
            if (node == nullptr) {
                queuedOnEngine(nullptr);
            } else if (ClipEvent* clip = clipEventOf(node->getObject())) {
                queuedOnEngine(clip);
            }
        }
        break;
    case TrackSequencerOwner::QUEUED_STOP_MESSAGE:
        if (hasReportValue(messageId, arguments, engine::Arguments::BOOL)) {
            queuedStopOnEngine(arguments->getBool(0));
        }
        break;
    case TrackSequencerOwner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE:
        if (hasReportValue(messageId, arguments, engine::Arguments::BOOL)) {
            queuedReturnToArrangementOnEngine(arguments->getBool(0));
        }
        break;
    case TrackSequencerOwner::PENDING_ACTION_LAUNCHED_MESSAGE: queuedMatrixActionLaunchedOnEngine(); break;
    default: TrackBase::handleNodeMessage(messageId, arguments); break;
    }
}

void Track::watchRemoved(orrery::core::ModelObject* object)
{
    if (auto* recorder = dynamic_cast<TrackRecorder*>(getTrackRecorder()); recorder != nullptr && object != nullptr) {
        recorder->watchRemovedObject(object);
    }
}

// Only strong relationships hold what lies below the track; the targets of the others live elsewhere. An object
// that is moved (not deleted) keeps its node, which the recorder would wait for in vain, dropping the reports of
// its parameters for as long as it lives.
void Track::notifyRelationshipValueReplaced(orrery::core::Relationship& relationship,
                                            orrery::core::ModelObject* newValue, bool deleted)
{
    if (deleted && relationship.getRelationshipDefinition().isStrong() && relationship.getItemCount() > 0) {
        watchRemoved(relationship.getItem(0));
    }
    TrackBase::notifyRelationshipValueReplaced(relationship, newValue, deleted);
}

void Track::notifyItemRemoved(orrery::core::Relationship& relationship, orrery::core::ModelObject* item,
                              std::size_t index, bool deleted)
{
    if (deleted && relationship.getRelationshipDefinition().isStrong()) {
        watchRemoved(item);
    }
    TrackBase::notifyItemRemoved(relationship, item, index, deleted);
}

void Track::notifyAllItemsRemoved(orrery::core::Relationship& relationship)
{
    if (relationship.getRelationshipDefinition().isStrong()) {
        for (std::size_t index = 0; index < relationship.getItemCount(); ++index) {
            watchRemoved(relationship.getItem(index));
        }
    }
    TrackBase::notifyAllItemsRemoved(relationship);
}

} // namespace kst::core
