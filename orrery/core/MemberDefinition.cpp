#include "orrery/core/MemberDefinition.h"

#include "orrery/core/ClassDefinition.h"

namespace orrery::core {

ModuleDefinition* MemberDefinition::getModule() const
{
    return mDeclaringClass ? mDeclaringClass->getModule() : nullptr;
}

} // namespace orrery::core
