/*
 * Keeps an enumeration's constants in declaration order and finds them by position, ordinal or
 * name. addValue wraps each static constant in an entry that this definition owns and that points
 * back to it; the lookups walk the entries from the front and hand out plain pointers, which stay
 * owned here.
 */
#include "orrery/core/EnumDefinition.h"

#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/internal/Lookup.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace orrery::core {

EnumDefinition::EnumDefinition(const base::core::String& name, std::int32_t id) : DefinitionWithType(name), mId(id)
{
}

EnumDefinition::~EnumDefinition() = default;

base::core::String EnumDefinition::getQualifiedName() const
{
    // mModule is null until setModule has run, and it is dereferenced here without a check.
    return internal::qualify(mModule->getName(), getName());
}

base::core::SmartPtr<Type> EnumDefinition::getType() const
{
    return nullptr;
}

void EnumDefinition::addValue(const EnumValue* value)
{
    mValues.emplace_back(new EnumValueDefinition(this, value));
}

EnumValueDefinition* EnumDefinition::getValue(std::size_t index) const
{
    // index is a position, not an ordinal: a first constant with ordinal 5 is getValue(0).
    BASE_ASSERT(index < mValues.size(), "Enumeration value index out of range");
    return mValues[index].get();
}

EnumValueDefinition* EnumDefinition::findValueById(std::int32_t value) const
{
    // With ordinals 0, 5, 5 a search for 5 stops at the second entry, and a search for 1 gives
    // null.
    const auto found = std::find_if(mValues.begin(), mValues.end(),
                                    [value](const auto& definition) { return definition->getValue() == value; });
    return found == mValues.end() ? nullptr : found->get();
}

EnumValueDefinition* EnumDefinition::findValueByName(const base::core::String& name) const
{
    const auto found = std::find_if(mValues.begin(), mValues.end(),
                                    [&name](const auto& definition) { return definition->getName() == name; });
    return found == mValues.end() ? nullptr : found->get();
}

} // namespace orrery::core
