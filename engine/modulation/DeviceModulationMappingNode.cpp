#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include <algorithm>

namespace kst::core {

namespace {

std::int32_t delayInRange(std::int32_t frames) noexcept
{
    return std::clamp(frames, 0, DeviceModulationMappingNode::MAX_RELATIVE_DELAY);
}

void forget(std::atomic<ModulationSourceAtomNode*>& link, const ModulationSourceAtomNode* source) noexcept
{
    auto* expected = const_cast<ModulationSourceAtomNode*>(source);
    // Release: pairs with the acquire of the getters, as a store of the setters does.
    link.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

} // namespace

DeviceModulationMappingNode::DeviceModulationMappingNode(EngineObjectInterface* object,
                                                         const Settings& settings) noexcept
    : EngineObjectNode(object), mSettings(settings)
{
    mSettings.relativeDelay = delayInRange(settings.relativeDelay);
}

void DeviceModulationMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case AMOUNT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            mSettings.amount = static_cast<float>(arguments->getDouble(0));
        }
        break;
    case TRANSFER_FUNCTION_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mSettings.transferFunction = arguments->getInt32(0);
        }
        break;
    case ENABLED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSettings.enabled = arguments->getBool(0);
        }
        break;
    case RELATIVE_DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mSettings.relativeDelay = delayInRange(arguments->getInt32(0));
        }
        break;
    case POLYPHONIC_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSettings.polyphonic = arguments->getBool(0);
            // The value node this mapping modulates holds it as its child; it runs its mappings per voice or not.
            if (auto* value = dynamic_cast<ValueAtomNode*>(getOwner())) {
                value->updateModulationState();
            }
        }
        break;
    default:
        break;
    }
}

void DeviceModulationMappingNode::forgetSourceNode(const ModulationSourceAtomNode* source) noexcept
{
    forget(mSourceNode, source);
}

void DeviceModulationMappingNode::forgetAuxiliarySourceNode(const ModulationSourceAtomNode* source) noexcept
{
    forget(mAuxiliarySourceNode, source);
}

} // namespace kst::core
