/*
 * Keeps the slot's node told of its clip along two paths, the setter and the release for a move,
 * which share one sender.
 */
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void MatrixSlot::setClip(orrery::core::ModelObject* value)
{
    MatrixSlotBase::setClip(value);
    sendClipToNode(getClip());
}

void MatrixSlot::notifyRelationshipValueReplaced(orrery::core::Relationship& relationship,
                                                 orrery::core::ModelObject* newValue, bool deleted)
{
    MatrixSlotBase::notifyRelationshipValueReplaced(relationship, newValue, deleted);
    // A deleted clip, or one replaced by another clip, sends nothing from here; only a release
    // that leaves no successor does.
    if (&relationship == &mClipRelationship && newValue == nullptr && !deleted) {
        sendClipToNode(nullptr);
    }
}

void MatrixSlot::sendClipToNode(orrery::core::ModelObject* clip) const
{
    sendToNodeIfAny(*this, CLIP_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addEngineObject(nodeOf(clip)); });
}

} // namespace kst::core
