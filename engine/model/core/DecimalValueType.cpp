/*
 * Stores each edit in the base, then sends the value to the node of the engine object that owns
 * the type. The setters reach that node through ownerNode, which relies on the owner cached by
 * setOwnerReference. Without such a node the edit is only stored.
 */
#include "engine/model/core/DecimalValueType.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

void DecimalValueType::setMin(double value)
{
    DecimalValueTypeBase::setMin(value);
    sendDouble(MIN_MESSAGE, value);
}

void DecimalValueType::setMax(double value)
{
    DecimalValueTypeBase::setMax(value);
    sendDouble(MAX_MESSAGE, value);
}

void DecimalValueType::setDefaultValue(double value)
{
    DecimalValueTypeBase::setDefaultValue(value);
    sendDouble(DEFAULT_VALUE_MESSAGE, value);
}

void DecimalValueType::setDomain(const orrery::core::EnumValue* value)
{
    DecimalValueTypeBase::setDomain(value);
    sendEnumId(DOMAIN_MESSAGE, value);
}

void DecimalValueType::setEngineDomain(const orrery::core::EnumValue* value)
{
    DecimalValueTypeBase::setEngineDomain(value);
    sendEnumId(ENGINE_DOMAIN_MESSAGE, value);
}

void DecimalValueType::setValueOrigin(const orrery::core::EnumValue* value)
{
    DecimalValueTypeBase::setValueOrigin(value);
    sendEnumId(VALUE_ORIGIN_MESSAGE, value);
}

void DecimalValueType::setParameterSmoothing(bool value)
{
    DecimalValueTypeBase::setParameterSmoothing(value);
    // The arguments are allocated only once a node is found, so nothing is left to free when there
    // is no receiver.
    if (EngineObjectNode* node = ownerNode()) {
        auto* arguments = new engine::Arguments;
        arguments->addBool(value);
        EngineObject::sendMessageToNode(node, PARAMETER_SMOOTHING_MESSAGE, arguments);
    }
}

void DecimalValueType::setOwnerReference(orrery::core::Relationship* ownerReference)
{
    // The base takes the new reference first, so that getOwner() below answers for the new owner
    // and not the former one.
    DecimalValueTypeBase::setOwnerReference(ownerReference);
    // A null reference clears the cache, so later edits do not go to the former owner.
    mEngineOwner = ownerReference != nullptr ? dynamic_cast<EngineObject*>(getOwner()) : nullptr;
}

EngineObjectNode* DecimalValueType::ownerNode() const
{
    // Only the owner is cached. Its node is asked for at each send, so a node made after attaching
    // is found too.
    return mEngineOwner != nullptr ? mEngineOwner->getNode() : nullptr;
}

void DecimalValueType::sendDouble(std::uint32_t messageId, double value) const
{
    if (EngineObjectNode* node = ownerNode()) {
        auto* arguments = new engine::Arguments;
        arguments->addDouble(value);
        EngineObject::sendMessageToNode(node, messageId, arguments);
    }
}

void DecimalValueType::sendEnumId(std::uint32_t messageId, const orrery::core::EnumValue* value) const
{
    // The definition checked the value against the enumeration before it came here.
    if (EngineObjectNode* node = ownerNode()) {
        auto* arguments = new engine::Arguments;
        // value is dereferenced only when there is a node to send to, and must not be null then.
        arguments->addInt32(value->getValue());
        EngineObject::sendMessageToNode(node, messageId, arguments);
    }
}

} // namespace kst::core
