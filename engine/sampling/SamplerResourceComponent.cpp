/*
 * Stores a sampler component's playback resource and tells the component's node which resource
 * node to publish.
 */
#include "engine/sampling/SamplerResourceComponent.h"

#include "engine/sampling/SamplerResourceNode.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

namespace kst::common_atoms {

void SamplerResourceComponent::setPlaybackResource(orrery::core::ModelObject* value)
{
    SamplerResourceComponentBase::setPlaybackResource(value);
    // Sent after the store, because the callback reads the resource back; a null node is sent too
    // and makes the component publish null.
    sendToNodeIfAny(*this, RESOURCE_NODE_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addEngineObject(getPlaybackResourceNode()); });
}

core::SamplerResourceNode* SamplerResourceComponent::getPlaybackResourceNode() const
{
    return dynamic_cast<core::SamplerResourceNode*>(core::EngineObject::nodeOf(getPlaybackResource()));
}

} // namespace kst::common_atoms
