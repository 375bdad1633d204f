// orrery/core/internal/BuiltinAccessAttribute.h — the shared body of the built-in attributes whose result is a
// fixed built-in type and whose expression is one access class. Private to orrery/core.
#pragma once

#include "orrery/core/BuiltinTypeMembers.h"

namespace orrery::core::internal {

/// Access: the BuiltinMemberAccess class made for a target; Result: the built-in type of its value.
template <typename Access, typename Result>
class BuiltinAccessAttribute : public BuiltinTypeAttributeDefinition {
public:
    explicit BuiltinAccessAttribute(const base::core::String& name) : BuiltinTypeAttributeDefinition(name) {}

    base::core::SmartPtr<Type> getType() const override { return Result::INSTANCE; }
    base::core::SmartPtr<Expression> createExpression(Expression& target) override
    {
        return new Access(target, this);
    }
};

} // namespace orrery::core::internal
