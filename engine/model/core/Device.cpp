#include "engine/model/core/Device.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/PropertyException.h"

#include "base/core/String.h"

#include <string>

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
    // Refused before the store: the node's lines could not follow, and the stored value would part from them.
    if (value < 0 || value > MAX_CONTENTS_DELAY) {
        auto& member = DeviceClass::DeviceContentsDelayAttributeDefinition::in(*getClassDefinition());
        throw orrery::core::PropertyException(base::core::String("Invalid value ") +
                                                  base::core::String(std::to_string(value).c_str()) +
                                                  " for attribute " + member.getName() + " in class " +
                                                  member.getQualifiedClassName() + ":\nExpected a value in the range 0..." +
                                                  base::core::String(std::to_string(MAX_CONTENTS_DELAY).c_str()) + ".",
                                              member);
    }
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
