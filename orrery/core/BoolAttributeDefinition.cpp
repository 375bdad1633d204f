/*
 * Compares with and restores the optional default of a bool attribute, where having no default
 * counts differently in each.
 */
#include "orrery/core/BoolAttributeDefinition.h"

namespace orrery::core {

BoolAttributeDefinition::BoolAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient,
                                                 base::core::BoolObject* defaultValue)
    : ValueAttributeDefinition(name, id, transient), mDefaultValue(defaultValue)
{
}

BoolAttributeDefinition::~BoolAttributeDefinition() = default;

bool BoolAttributeDefinition::isDefaultValue(ModelObject& object)
{
    // Without a default this is false even for a stored false, so it stays false after
    // setToDefaultValue has run.
    return mDefaultValue && getValue(object) == mDefaultValue->boolValue();
}

void BoolAttributeDefinition::setToDefaultValue(ModelObject& object)
{
    setValueSilently(object, mDefaultValue && mDefaultValue->boolValue());
}

} // namespace orrery::core
