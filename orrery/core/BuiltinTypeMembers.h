// orrery/core/BuiltinTypeMembers.h — the members that built-in types offer to expressions ("string",
// "round_int32", the "value" of a value holder, …). Each makes the expression that applies it to a target.
// They belong to no module.
#pragma once

#include "orrery/core/Definition.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/Type.h"

#include <cstddef>
#include <vector>

namespace orrery::core {

class Expression;

class BuiltinTypeMemberDefinition : public TypeMemberDefinition {
public:
    ModuleDefinition* getModule() const override { return nullptr; }
    /// The expression that applies this member to the value of target; this member must outlive it.
    virtual base::core::SmartPtr<Expression> createExpression(Expression& target) = 0;

protected:
    using TypeMemberDefinition::TypeMemberDefinition;
};

class BuiltinTypeAttributeDefinition : public BuiltinTypeMemberDefinition {
protected:
    using BuiltinTypeMemberDefinition::BuiltinTypeMemberDefinition;
};

/// A parameter of a built-in operation: a name and a type. It belongs to no operation, so to no module.
class BuiltinParameterDefinition final : public ParameterDefinition {
public:
    BuiltinParameterDefinition(const base::core::String& name, const base::core::SmartPtr<Type>& type);
    ~BuiltinParameterDefinition() override;

    base::core::SmartPtr<Type> getType() const override { return mType; }

private:
    const base::core::SmartPtr<Type> mType;
};

class BuiltinTypeOperationDefinition : public BuiltinTypeMemberDefinition {
public:
    ~BuiltinTypeOperationDefinition() override;

    /// A new function type of the current parameter types and the return type.
    base::core::SmartPtr<Type> getType() const override;
    const base::core::SmartPtr<Type>& getReturnType() const noexcept { return mReturnType; }
    void addParameter(const base::core::String& name, const base::core::SmartPtr<Type>& type);
    std::size_t getParameterCount() const noexcept { return mParameters.size(); }
    /// The signature: "void value(int32 value)"; a parameter without type shows "null" for it.
    base::core::String toString() const override;

protected:
    BuiltinTypeOperationDefinition(const base::core::String& name, const base::core::SmartPtr<Type>& returnType);

private:
    const base::core::SmartPtr<Type> mReturnType;
    std::vector<base::core::SmartPtr<BuiltinParameterDefinition>> mParameters;
};

} // namespace orrery::core
