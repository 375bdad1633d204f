#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NoteClipEvent.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kst::core {

void Track::aboutToRemoveLauncherClip(NoteClipEvent* clip)
{
    EngineObjectNode* clipNode = clip != nullptr ? clip->getNode() : nullptr;
    if (clipNode == nullptr) {
        return;
    }
    sendToNodeIfAny(*this, ABOUT_TO_REMOVE_LAUNCHER_CLIP_MESSAGE,
                    [clipNode](engine::Arguments& arguments) { arguments.addEngineObject(clipNode); });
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

void Track::setActive(bool value)
{
    TrackBase::setActive(value);
    sendToNodeIfAny(*this, TrackNode::ACTIVE_MESSAGE, [value](engine::Arguments& arguments) { arguments.addBool(value); });
}

void Track::setCompensationLatencyInSamples(std::int32_t value)
{
    std::unique_ptr<engine::Arguments> record = makeDelayRecord(TrackNode::COMPENSATION_LATENCY_MESSAGE, value);
    TrackBase::setCompensationLatencyInSamples(value);
    if (record != nullptr) {
        EngineObject::sendMessageToNode(getNode(), TrackNode::COMPENSATION_LATENCY_MESSAGE, record.release());
    }
}

void Track::setFilterNoteChannel(std::int32_t value)
{
    TrackBase::setFilterNoteChannel(value);
    sendToNodeIfAny(*this, TrackNode::FILTER_NOTE_CHANNEL_MESSAGE,
                    [value](engine::Arguments& arguments) { arguments.addInt32(value); });
}

void Track::setOverrideNoteChannel(std::int32_t value)
{
    TrackBase::setOverrideNoteChannel(value);
    sendToNodeIfAny(*this, TrackNode::OVERRIDE_NOTE_CHANNEL_MESSAGE,
                    [value](engine::Arguments& arguments) { arguments.addInt32(value); });
}

void Track::setDelayAtInputRelativeToSequencer(std::int32_t value)
{
    std::unique_ptr<engine::Arguments> record =
        makeDelayRecord(TrackNode::INPUT_DELAYS_MESSAGE, value, getTrackSequencerDelay());
    TrackBase::setDelayAtInputRelativeToSequencer(value);
    if (record != nullptr) {
        EngineObject::sendMessageToNode(getNode(), TrackNode::INPUT_DELAYS_MESSAGE, record.release());
    }
}

void Track::setTrackSequencerDelay(std::int32_t value)
{
    std::unique_ptr<engine::Arguments> record =
        makeDelayRecord(TrackNode::INPUT_DELAYS_MESSAGE, getDelayAtInputRelativeToSequencer(), value);
    TrackBase::setTrackSequencerDelay(value);
    if (record != nullptr) {
        EngineObject::sendMessageToNode(getNode(), TrackNode::INPUT_DELAYS_MESSAGE, record.release());
    }
}

void Track::setNoteOutputCompensationDelay(std::int32_t value)
{
    std::unique_ptr<engine::Arguments> record = makeDelayRecord(TrackNode::NOTE_OUTPUT_DELAY_MESSAGE, value);
    TrackBase::setNoteOutputCompensationDelay(value);
    if (record != nullptr) {
        EngineObject::sendMessageToNode(getNode(), TrackNode::NOTE_OUTPUT_DELAY_MESSAGE, record.release());
    }
}

std::unique_ptr<engine::Arguments> Track::makeDelayRecord(std::uint32_t messageId, std::int32_t first,
                                                          std::int32_t second) const
{
    if (getNode() == nullptr) {
        return nullptr;
    }
    if (const auto* node = dynamic_cast<const TrackNode*>(getNode())) {
        return node->makeDelayMessage(messageId, first, second);
    }
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addInt32(first);
    if (messageId == TrackNode::INPUT_DELAYS_MESSAGE) {
        arguments->addInt32(second);
    }
    return arguments;
}

void Track::onNodeCreated(EngineObjectNode* node)
{
    TrackBase::onNodeCreated(node);
    handTrackNodeToWaiting(node);
}

void Track::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != MONITOR_NODE_MESSAGE) {
        TrackBase::handleNodeMessage(messageId, arguments);
        return;
    }
    if (arguments != nullptr && arguments->getCount() > 0) {
        setMonitorAndReport(arguments->getBool(0));
    }
}

namespace {

/// The tracks below object, object included; a track's own objects hold no tracks, so the walk stays out of them
/// and costs the document's tracks and groups, not its devices.
void collectTracks(orrery::core::ModelObject& object, std::vector<Track*>& tracks)
{
    if (auto* track = dynamic_cast<Track*>(&object)) {
        tracks.push_back(track);
        return;
    }
    std::vector<orrery::core::ModelObject*> children;
    object.collectChildren(children);
    for (orrery::core::ModelObject* child : children) {
        collectTracks(*child, tracks);
    }
}

} // namespace

void Track::detachedFromObserver(orrery::core::ModelObject* observer, bool deleted)
{
    TrackBase::detachedFromObserver(observer, deleted);
    if (!deleted || observer == nullptr) {
        return;
    }
    std::vector<Track*> tracks;
    collectTracks(*observer, tracks);
    for (Track* other : tracks) {
        // The list's own remove, so that whatever keeps the other track's node in step with it runs too.
        for (std::size_t index = other->indexOfPrerequisiteTracks(this); index < other->getPrerequisiteTracksCount();
             index = other->indexOfPrerequisiteTracks(this)) {
            other->removeFromPrerequisiteTracks(this, index, false);
        }
    }
}

} // namespace kst::core
