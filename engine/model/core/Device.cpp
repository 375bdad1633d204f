/*
 * Setters store through the base class, then pass the result to the device's node if there is one.
 * A node built later catches up through takeNodeParts, which reads the stored members and gathers
 * the nodes it will hold. Owner changes and deletion also go through here, because the device's
 * node belongs to one playing list at a time.
 */
#include "engine/model/core/Device.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

namespace kst::core {

void Device::setDeviceContents(orrery::core::ModelObject* contents)
{
    DeviceBase::setDeviceContents(contents);
    // Runs whether or not the device has a node, so new contents get theirs at once. Null contents
    // give a null node, which the message still carries.
    EngineObjectNode* contentsNode = EngineObject::initializedNodeOf(contents);
    sendToNodeIfAny(*this, CONTENTS_MESSAGE,
                    [contentsNode](engine::Arguments& arguments) { arguments.addEngineObject(contentsNode); });
}

void Device::setDeviceContentsDelay(std::int32_t value)
{
    // Refused before the store: the node's lines could not follow, and the stored value would part from them.
    auto& member = DeviceClass::DeviceContentsDelayAttributeDefinition::in(*getClassDefinition());
    // A null limit leaves that side open. Both limits are themselves allowed: with 0 to 1048576,
    // the value 1048576 passes and 1048577 throws.
    const base::core::Number* minimum = member.getMinimum();
    const base::core::Number* maximum = member.getMaximum();
    if ((minimum != nullptr && value < minimum->doubleValue()) ||
        (maximum != nullptr && value > maximum->doubleValue())) {
        throw orrery::core::ValueOutOfRangeException(member, new base::core::Int32(value));
    }
    DeviceBase::setDeviceContentsDelay(value);
    // A node that makes no such record is sent nothing, and the delay is only stored.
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
    // Not kept in a HeldNodeObject like the companions above, since message 0 can replace the
    // contents' node later.
    parts.contents = EngineObject::initializedNodeOf(getDeviceContents());
    parts.contentsDelay = getDeviceContentsDelay();
    parts.effectiveActive = getEffectiveActive();
    parts.engineReady = getIsEngineReady();
    parts.hasAudioOutput = getHasAudioOutput();
    parts.hasNoteOutput = getHasNoteOutput();
    return parts;
}

void Device::setOwnerReference(orrery::core::Relationship* ownerReference)
{
    DeviceBase::setOwnerReference(ownerReference);
    // Must follow the base store, so that getOwner() gives the new owner.
    ownerChanged(getOwner());
}

bool Device::prepareForDeletion()
{
    // The node is dealt with first; when that returns false, the base class's preparation does not
    // run and this call returns false too.
    return deleteNodeNoneHolds(*this) && DeviceBase::prepareForDeletion();
}

} // namespace kst::core
