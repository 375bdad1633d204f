/*
 * Works out a node's starting flags from the model by following owner links upwards. The
 * constructor reads the object's own activity, climbs from one enclosing track group to the next,
 * and then looks for the project root to see whether the object is its master track. Both lookups
 * begin at the owner, so an object does not count as its own group.
 */
#include "engine/track/TrackOrTrackGroupNode.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TrackGroup.h"

namespace kst::core {

namespace {

/// The nearest owner of object that is a track group; null without one.
const TrackGroup* enclosingGroup(const orrery::core::ModelObject& object)
{
    for (const orrery::core::ModelObject* owner = object.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (const auto* group = dynamic_cast<const TrackGroup*>(owner)) {
            return group;
        }
    }
    return nullptr;
}

/// The project root that owns object at any depth; null outside a project.
const KestrelDocument* projectRoot(const orrery::core::ModelObject& object)
{
    for (const orrery::core::ModelObject* owner = object.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (const auto* root = dynamic_cast<const KestrelDocument*>(owner)) {
            return root;
        }
    }
    return nullptr;
}

} // namespace

TrackOrTrackGroupNode::TrackOrTrackGroupNode(EngineObject& object) : ComponentNodeWithChildren(&object)
{
    // An object that is not a Channel keeps the default, inactive.
    if (const auto* channel = dynamic_cast<const Channel*>(&object)) {
        mActive = channel->getActive();
    }
    const TrackGroup* nearest = enclosingGroup(object);
    if (nearest == nullptr) {
        return;
    }
    const TrackGroup* outermost = nearest;
    for (const TrackGroup* group = nearest; group != nullptr; group = enclosingGroup(*group)) {
        if (!group->getActive()) {
            mParentActive = false;
            return;
        }
        outermost = group;
    }
    // Equal only when nearest has no enclosing group itself, so the master track of a nested group
    // is not taken for the project's.
    if (outermost == nearest) {
        const KestrelDocument* root = projectRoot(*nearest);
        mProjectMaster = root != nullptr && root->getTrackGroup() == nearest && nearest->getMasterTrack() == &object;
    }
}

} // namespace kst::core
