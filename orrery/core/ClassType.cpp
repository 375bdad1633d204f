/*
 * Answers the questions asked of a reference type from the class it belongs to, keeping no state
 * besides that link. Assignability therefore follows the super class links, and the member list is
 * whatever the class holds at the time of the call.
 */
#include "orrery/core/ClassType.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Expression.h"
#include "orrery/core/MemberDefinition.h"

namespace orrery::core {

base::core::String ClassType::toString() const
{
    return mClassDefinition->getQualifiedName();
}

bool ClassType::isAssignableTo(const Type& target) const
{
    // Any other kind of type casts to null here and is simply not assignable.
    const auto* targetClass = dynamic_cast<const ClassType*>(&target);
    return targetClass && mClassDefinition->isSameOrSubclassOf(*targetClass->mClassDefinition);
}

bool ClassType::isInstantiable() const
{
    return !mClassDefinition->isAbstract();
}

void ClassType::collectMembers(Members& members) const
{
    const auto& own = mClassDefinition->getMembers();
    members.insert(members.end(), own.begin(), own.end());
}

base::core::SmartPtr<Expression> ClassType::createTypeConversion(Expression& operand, const Type&) const
{
    return &operand;
}

} // namespace orrery::core
