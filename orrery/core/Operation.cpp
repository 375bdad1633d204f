/*
 * Forwards each request to the schema definition and supplies the owning object, which the
 * definition does not know.
 */
#include "orrery/core/Operation.h"

#include "orrery/core/Type.h"

namespace orrery::core {

OperationDefinition& Operation::getOperationDefinition() const
{
    // The constructor accepts only an OperationDefinition, so this downcast from the general
    // definition holds.
    return static_cast<OperationDefinition&>(*getDefinition());
}

base::core::SmartPtr<Type> Operation::getType() const
{
    return getOperationDefinition().getType();
}

void Operation::invoke(const OperationDefinition::Arguments& arguments) const
{
    getOperationDefinition().invoke(*getOwner(), arguments);
}

} // namespace orrery::core
