#include "engine/track/Track.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NoteClipEvent.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"

#include <cstddef>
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
