/*
 * Gives a previewed device its node right after the store; a null device is stored and makes none.
 */
#include "engine/model/core/DeviceChainPreviewSession.h"

#include "engine/model/core/HeldNodeObject.h"

namespace kst::core {

void DeviceChainPreviewSession::setPreviewPlaybackDevice(orrery::core::ModelObject* device)
{
    DeviceChainPreviewSessionBase::setPreviewPlaybackDevice(device);
    EngineObject::initializedNodeOf(device);
}

} // namespace kst::core
