/*
 * Carries a chain's channel settings to its node in two ways. While a node exists, each setter
 * stores through the base class and then sends what the getter returns. For a node about to be
 * made, takeNodeParts gathers the same settings in one struct, together with the nodes of the
 * mixer and the summation point.
 */
#include "engine/model/core/NestedDeviceChain.h"

#include "engine/model/core/DelayMessageMaker.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

namespace kst::core {

void NestedDeviceChain::setActive(bool value)
{
    NestedDeviceChainBase::setActive(value);
    // The getter runs inside the fill, after the store, so the message carries the stored value;
    // without a node the fill never runs.
    sendToNodeIfAny(*this, ACTIVE_MESSAGE, [this](engine::Arguments& arguments) { arguments.addBool(getActive()); });
}

void NestedDeviceChain::setCompensationLatencyInSamples(std::int32_t value)
{
    // Refused before the store: the node's lines could not follow, and the stored value would part from them.
    if (value < 0 || value > MAX_COMPENSATION_LATENCY) {
        // Both ends of the range are allowed: 0 and 1048576 pass, while -1 and 1048577 throw.
        throw orrery::core::ValueOutOfRangeException(
            ChannelClass::CompensationLatencyInSamplesAttributeDefinition::in(*getClassDefinition()),
            new base::core::Int32(value));
    }
    NestedDeviceChainBase::setCompensationLatencyInSamples(value);
    sendDelayMessage(getNode(), COMPENSATION_LATENCY_MESSAGE, getCompensationLatencyInSamples());
}

void NestedDeviceChain::setFilterNoteChannel(std::int32_t value)
{
    NestedDeviceChainBase::setFilterNoteChannel(value);
    sendToNodeIfAny(*this, FILTER_NOTE_CHANNEL_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addInt32(getFilterNoteChannel()); });
}

void NestedDeviceChain::setOverrideNoteChannel(std::int32_t value)
{
    NestedDeviceChainBase::setOverrideNoteChannel(value);
    sendToNodeIfAny(*this, OVERRIDE_NOTE_CHANNEL_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addInt32(getOverrideNoteChannel()); });
}

NestedDeviceChainNodeParts NestedDeviceChain::takeNodeParts()
{
    NestedDeviceChainNodeParts parts;
    // The two held members filled here are also the ones holdsNodeOf asks, so a child node taken
    // by another route would be missing from its answer.
    parts.mixer = mNodeMixer.takeInitialized(getMixer());
    parts.inputSummationPoint = mNodeInputSummationPoint.takeInitialized(getInputSummationPoint());
    // Each setting has to be copied here: one left out would start the node from the struct's
    // default, such as -1 for filterNoteChannel, until the next store sends its message.
    parts.isForDrums = getIsForDrums();
    parts.isForEffect = getIsForEffect();
    parts.hasDedicatedNoteInput = getHasDedicatedNoteInput();
    parts.playNote = getPlayNote();
    parts.active = getActive();
    parts.compensationLatencyInSamples = getCompensationLatencyInSamples();
    parts.filterNoteChannel = getFilterNoteChannel();
    parts.overrideNoteChannel = getOverrideNoteChannel();
    parts.hasDependencies = getHasDependencies();
    return parts;
}

} // namespace kst::core
