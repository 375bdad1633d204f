/*
 * Carries edits of sampler resources and zones from the document objects to their nodes. Property
 * setters store through the base first and then send what the node needs as a message; edits of
 * the zone list add or remove child nodes at the matching index. Resources can also put off their
 * own deletion so that their node goes by a posted deletion.
 */
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/PlaybackPath.h"
#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/media/MediaManager.h"
#include "engine/media/SampleMediaItem.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

engine::SampleMediaItem& SampleItemReference::getItem() const noexcept
{
    // The cast rests on open, which wraps only holders that getSampleMediaItem answered.
    return static_cast<engine::SampleMediaItem&>(mHolder->getItem());
}

base::core::SmartPtr<SampleItemReference> SampleItemReference::open(const base::core::String& localPlaybackPath)
{
    const PlaybackKey key = splitPlaybackPath(localPlaybackPath);
    std::unique_ptr<engine::MediaItemHolder> holder =
        engine::MediaManager::getInstance().getSampleMediaItem(key.path, key.number);
    // Null when the media manager answers no holder; the path message then carries null in place
    // of a reference.
    return holder != nullptr ? base::core::SmartPtr<SampleItemReference>(new SampleItemReference(std::move(holder)))
                             : nullptr;
}

void SingleSampleResource::setLocalPlaybackPath(const base::core::String& value)
{
    SingleSampleResourceBase::setLocalPlaybackPath(value);
    sendToNodeIfAny(*this, MEDIA_ITEM_MESSAGE, [&](engine::Arguments& arguments) {
        // The smart pointer lasts only to the end of this statement, so the reference lives on
        // only through a count that the arguments hold.
        arguments.addCountedObject(SampleItemReference::open(getLocalPlaybackPath()).get());
    });
}

namespace {

/// Whether the node of resource, whose count reached zero, goes by a deletion posted here: while released nodes are
/// deleted and an engine runs, where the object would go at once and leave its node, which no node holds (a sampler
/// component only names it), behind.
bool postsNodeDeletion(EngineObject& resource)
{
    EngineObjectNode* node = resource.getNode();
    // Once a deletion is queued the answer is false, so a later prepareForDeletion goes on to the
    // base instead of posting again.
    if (node == nullptr || node->isDeletionQueued() || !NodeManager::isDeletingReleasedNodes()) {
        return false;
    }
    NodeManager* running = NodeManager::areNodeEditsEnabled() ? NodeManager::running() : nullptr;
    if (running == nullptr) {
        return false;
    }
    resource.postNodeDeletion(*running);
    return true;
}

} // namespace

bool SingleSampleResource::prepareForDeletion()
{
    // A posted deletion answers false at once and the base is not asked; otherwise the base
    // decides.
    return !postsNodeDeletion(*this) && SingleSampleResourceBase::prepareForDeletion();
}

bool MultisampleResource::prepareForDeletion()
{
    return !postsNodeDeletion(*this) && MultisampleResourceBase::prepareForDeletion();
}

void SingleSampleResource::setLoopMode(const orrery::core::EnumValue* value)
{
    SingleSampleResourceBase::setLoopMode(value);
    // Null is stored but not sent, so the node keeps the mode it had.
    if (value != nullptr) {
        sendToNodeIfAny(*this, LOOP_MODE_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addInt32(value->getValue()); });
    }
}

void MultisampleZone::setZoneLogic(const orrery::core::EnumValue* value)
{
    MultisampleZoneBase::setZoneLogic(value);
    // As with the loop mode, null is stored without a message.
    if (value != nullptr) {
        sendToNodeIfAny(*this, ZONE_LOGIC_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addInt32(value->getValue()); });
    }
}

void MultisampleZone::setResource(orrery::core::ModelObject* value)
{
    MultisampleZoneBase::setResource(value);
    // Without a node nothing would take the arguments, so none are allocated.
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(nodeOf(getResource()));
    sendMessageToNode(getNode(), RESOURCE_MESSAGE, arguments);
}

void MultisampleResource::insertIntoZones(orrery::core::ModelObject* item, std::size_t index)
{
    MultisampleResourceBase::insertIntoZones(item, index);
    addChildNode(ZONES_CHILD_LIST, item, index);
}

void MultisampleResource::removeFromZones(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Done before the base removes the item, while the index still names it; afterwards it would
    // name the following zone. An index past the end passes null.
    removeChildNode(ZONES_CHILD_LIST, index < getZonesCount() ? getZonesItem(index) : nullptr, index);
    MultisampleResourceBase::removeFromZones(item, index, deleted);
}

void MultisampleResource::removeAllZones()
{
    // Last to first, so the indexes still to come stay valid: three zones go as 2, 1, 0. Testing
    // before the decrement ends the unsigned count at zero and skips an empty list.
    for (std::size_t index = getZonesCount(); index-- > 0;) {
        removeChildNode(ZONES_CHILD_LIST, getZonesItem(index), index);
    }
    MultisampleResourceBase::removeAllZones();
}

} // namespace kst::core
