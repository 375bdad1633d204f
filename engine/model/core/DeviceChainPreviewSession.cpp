#include "engine/model/core/DeviceChainPreviewSession.h"

#include "engine/model/core/HeldNodeObject.h"

namespace kst::core {

void DeviceChainPreviewSession::setPreviewPlaybackDevice(orrery::core::ModelObject* device)
{
    DeviceChainPreviewSessionBase::setPreviewPlaybackDevice(device);
    nodeInitializedWhenMade(device);
}

} // namespace kst::core
