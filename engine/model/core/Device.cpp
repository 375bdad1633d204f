#include "engine/model/core/Device.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void Device::setDeviceContents(orrery::core::ModelObject* contents)
{
    DeviceBase::setDeviceContents(contents);
    EngineObjectNode* contentsNode = EngineObject::initializedNodeOf(contents);
    sendToNodeIfAny(*this, CONTENTS_MESSAGE,
                    [contentsNode](engine::Arguments& arguments) { arguments.addEngineObject(contentsNode); });
}

void Device::setDeviceContentsDelay(std::int32_t value)
{
    DeviceBase::setDeviceContentsDelay(value);
    if (const auto* node = dynamic_cast<const ContentsDelayMessageMaker*>(getNode())) {
        EngineObject::sendMessageToNode(getNode(), CONTENTS_DELAY_MESSAGE,
                                        node->makeContentsDelayMessage(getDeviceContentsDelay()).release());
    }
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
