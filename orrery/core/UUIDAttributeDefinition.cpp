/*
 * Answers UUID attributes with one shared Type, a ValueType over UUIDType::INSTANCE, built on the
 * first getType call.
 */
#include "orrery/core/UUIDAttributeDefinition.h"

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ValueType.h"

namespace orrery::core {

base::core::SmartPtr<Type> UUIDAttributeDefinition::getType() const
{
    static const base::core::SmartPtr<Type> TYPE(new ValueType(UUIDType::INSTANCE));
    return TYPE;
}

} // namespace orrery::core
