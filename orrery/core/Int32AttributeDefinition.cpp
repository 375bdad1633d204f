/*
 * Supplies the type that int32 attributes answer.
 */
#include "orrery/core/Int32AttributeDefinition.h"

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ValueType.h"

namespace orrery::core {

base::core::SmartPtr<Type> Int32AttributeDefinition::getType() const
{
    // Built on the first call, once even if threads race.
    static const base::core::SmartPtr<Type> TYPE(new ValueType(Int32Type::INSTANCE));
    return TYPE;
}

} // namespace orrery::core
