/*
 * Resolves the module through the holding operation on each call instead of storing it, so the
 * answer follows the last setOperation.
 */
#include "orrery/core/ParameterDefinition.h"

#include "orrery/core/OperationDefinition.h"

namespace orrery::core {

ModuleDefinition* ParameterDefinition::getModule() const
{
    return mOperation ? mOperation->getModule() : nullptr;
}

} // namespace orrery::core
