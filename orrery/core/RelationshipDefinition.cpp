#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

RelationshipDefinition::RelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                                               const base::core::String& strength,
                                               const base::core::String& targetClassName)
    : PropertyDefinition(name, id, transient), mStrength(&strength), mTargetClassName(targetClassName)
{
}

} // namespace orrery::core
