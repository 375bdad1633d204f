#include "orrery/core/AttributeDefinition.h"

#include "base/core/Assert.h"

#include <string>

namespace orrery::core {

bool AttributeDefinition::isDefaultValue(ModelObject&)
{
    return false;
}

void AttributeDefinition::setToDefaultValue(ModelObject&) {}

void AttributeDefinition::setValueFromObject(ModelObject&, const base::core::Object*)
{
    reportCannotBeChanged("AttributeDefinition", 50);
}

void AttributeDefinition::reportCannotBeChanged(const char* className, int line) const
{
    // Reports name the site as they always have, so that reports stay comparable across versions.
    const std::string source = std::string("orrery/lib/cpp/core/src/main/cpp/") + className;
    base::core::reportAbort(base::core::String("Illegal state: The value of the ") + getName() +
                                " attribute cannot be changed",
                            source.c_str(), line);
}

} // namespace orrery::core
