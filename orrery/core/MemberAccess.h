// orrery/core/MemberAccess.h — expressions that apply a member to the value of a target expression, and the
// built-in ones that the types make for their members and conversions (one class per kind of access, so that an
// evaluator can tell them apart by class).
#pragma once

#include "orrery/core/Expression.h"
#include "orrery/core/ExpressionEvaluator.h"

namespace orrery::core {

class TypeMemberDefinition;

class MemberAccess : public Term {
public:
    /// The member's type.
    base::core::SmartPtr<Type> getType() const override;
    Expression* getTarget() const noexcept { return mTarget.get(); }
    TypeMemberDefinition* getMemberDefinition() const noexcept { return mMember.get(); }
    /// ".": the operator that stands between the target and the member's name.
    base::core::String getOperator() const;
    base::core::String getMemberName() const;
    /// The target's text (in parentheses when the target is a number literal, whose own dot would read as the
    /// operator), the operator, the member's name.
    void write(base::core::OutputStream& output) const override;

protected:
    /// Takes a reference to target and to member: the types hand out members made on demand.
    MemberAccess(Expression& target, TypeMemberDefinition* member);
    ~MemberAccess() override;

private:
    const base::core::SmartPtr<Expression> mTarget;
    const base::core::SmartPtr<TypeMemberDefinition> mMember;
};

class BuiltinMemberAccess : public MemberAccess {
public:
    BuiltinMemberAccess(Expression& target, TypeMemberDefinition* member) : MemberAccess(target, member) {}

    /// The types make built-in accesses already checked: checking one again reports an illegal state, which
    /// ends the process.
    base::core::SmartPtr<Expression> check(SemanticContext& context) override;
};

#define ORRERY_BUILTIN_MEMBER_ACCESS(Name)                                                                         \
    class Name final : public BuiltinMemberAccess {                                                                \
    public:                                                                                                        \
        using BuiltinMemberAccess::BuiltinMemberAccess;                                                            \
        base::core::SmartPtr<base::core::Object> accept(ExpressionEvaluator& evaluator,                            \
                                                        EvaluationContext& context) const override                 \
        {                                                                                                          \
            return evaluator.evaluate(*this, context);                                                             \
        }                                                                                                          \
    }

ORRERY_BUILTIN_MEMBER_ACCESS(SetValueExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(GetValueExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(Int32ToStringExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(BoolToStringExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(DoubleToStringExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(RoundDoubleToInt32Expression);
ORRERY_BUILTIN_MEMBER_ACCESS(FloatToDoubleExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(Int64ToStringExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(FloatToStringExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(Int32ToDoubleExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(Int32ToFloatExpression);
ORRERY_BUILTIN_MEMBER_ACCESS(Int32ToInt64Expression);

#undef ORRERY_BUILTIN_MEMBER_ACCESS

} // namespace orrery::core
