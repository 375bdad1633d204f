#include "orrery/core/MemberAccess.h"

#include "orrery/core/Definition.h"
#include "orrery/core/Type.h"

namespace orrery::core {

MemberAccess::MemberAccess(Expression& target, TypeMemberDefinition* member) : mTarget(&target), mMember(member) {}

MemberAccess::~MemberAccess() = default;

base::core::SmartPtr<Type> MemberAccess::getType() const
{
    return mMember->getType();
}

} // namespace orrery::core
