#include "engine/model/core/Device.h"

#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void Device::setDeviceContents(orrery::core::ModelObject* contents)
{
    DeviceBase::setDeviceContents(contents);
    EngineObjectNode* contentsNode = EngineObject::initializedNodeOf(contents);
    sendToNodeIfAny(*this, CONTENTS_MESSAGE,
                    [contentsNode](engine::Arguments& arguments) { arguments.addEngineObject(contentsNode); });
}

DeviceNodeParts Device::takeNodeParts()
{
    DeviceNodeParts parts;
    parts.enabled = mNodeEnabled.takeInitialized(getEnabled());
    parts.outputMeter = mNodeOutputMeter.takeInitialized(getOutputMeter());
    parts.outputSource = mNodeOutputSource.takeInitialized(getDeviceOutputSource());
    parts.noteOutputSource = mNodeNoteOutputSource.takeInitialized(getDeviceNoteOutputSource());
    parts.modulatorGrid = mNodeModulatorGrid.takeInitialized(getModulatorGrid());
    parts.sharedMemoryHelper = mNodeSharedMemoryHelper.takeInitialized(getEngineSharedMemoryHelper());
    parts.contents = EngineObject::initializedNodeOf(getDeviceContents());
    parts.contentsDelay = getDeviceContentsDelay();
    parts.effectiveActive = getEffectiveActive();
    parts.engineReady = getIsEngineReady();
    parts.hasAudioOutput = getHasAudioOutput();
    parts.hasNoteOutput = getHasNoteOutput();
    return parts;
}

bool Device::prepareForDeletion()
{
    deleteNodeNoneHolds(getNode());
    return DeviceBase::prepareForDeletion();
}

} // namespace kst::core
