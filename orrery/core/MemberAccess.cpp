/*
 * Answers for a member access from its two parts: type and name come from the member definition,
 * the text from the target followed by the operator and the name. A built-in access is born
 * checked, so its check() is a dead end rather than a step.
 */
#include "orrery/core/MemberAccess.h"

#include "orrery/core/Definition.h"
#include "orrery/core/Type.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"

namespace orrery::core {

namespace {

const base::core::String MEMBER_OPERATOR(".");

} // namespace

MemberAccess::MemberAccess(Expression& target, TypeMemberDefinition* member) : mTarget(&target), mMember(member) {}

MemberAccess::~MemberAccess() = default;

base::core::SmartPtr<Type> MemberAccess::getType() const
{
    // The member is used unchecked here and in getMemberName(), so the constructor must be given a
    // non-null one.
    return mMember->getType();
}

base::core::String MemberAccess::getOperator() const
{
    return MEMBER_OPERATOR;
}

base::core::String MemberAccess::getMemberName() const
{
    return mMember->getName();
}

void MemberAccess::write(base::core::OutputStream& output) const
{
    // With a member named size, a target whose text is 5 gives (5).size, while a target x gives
    // x.size. The test looks at the target's class, not at its text.
    if (dynamic_cast<const NumericLiteral*>(mTarget.get())) {
        output.printChar(U'(');
        output.print(mTarget->toString());
        output.printChar(U')');
    } else {
        output.print(mTarget->toString());
    }
    output.print(getOperator());
    output.print(getMemberName());
}

// There is no return value to give, because reportAbort does not come back.
base::core::SmartPtr<Expression> BuiltinMemberAccess::check(SemanticContext&)
{
    // Reports name the site as they always have, so that reports stay comparable across versions.
    base::core::reportAbort("Illegal state: This path has already been checked or does not need to be checked",
                            "orrery/lib/cpp/core/src/main/cpp/BuiltinMemberAccess", 44);
}

} // namespace orrery::core
