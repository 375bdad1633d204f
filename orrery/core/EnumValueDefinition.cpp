/*
 * Answers for one constant by forwarding: the ordinal comes from the static EnumValue, module and
 * type from the enumeration. value is dereferenced during construction, so it must not be null.
 */
#include "orrery/core/EnumValueDefinition.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/Type.h"

namespace orrery::core {

EnumValueDefinition::EnumValueDefinition(EnumDefinition* enumeration, const EnumValue* value)
    : DefinitionWithType(value->getName()), mEnum(enumeration), mEnumValue(value)
{
}

ModuleDefinition* EnumValueDefinition::getModule() const
{
    // Asked anew on each call, so a module set after the constant was added still shows.
    return mEnum->getModule();
}

base::core::SmartPtr<Type> EnumValueDefinition::getType() const
{
    return mEnum->getType();
}

std::int32_t EnumValueDefinition::getValue() const noexcept
{
    return mEnumValue->getValue();
}

} // namespace orrery::core
