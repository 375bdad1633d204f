/*
 * Finds a definition's model through its module, or null without a module.
 */
#include "orrery/core/Definition.h"

#include "orrery/core/ModuleDefinition.h"

namespace orrery::core {

Model* Definition::getModel() const
{
    const ModuleDefinition* module = getModule();
    return module ? module->getModel() : nullptr;
}

} // namespace orrery::core
