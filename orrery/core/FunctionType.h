// orrery/core/FunctionType.h — the type of an operation: its parameter types and its return type, made on
// demand.
#pragma once

#include "orrery/core/Type.h"

#include <cstddef>
#include <vector>

namespace orrery::core {

class FunctionType final : public Type {
public:
    FunctionType(std::vector<base::core::SmartPtr<Type>> parameterTypes, const base::core::SmartPtr<Type>& returnType);
    ~FunctionType() override;

    const std::vector<base::core::SmartPtr<Type>>& getParameterTypes() const noexcept { return mParameterTypes; }
    std::size_t getParameterCount() const noexcept { return mParameterTypes.size(); }
    const base::core::SmartPtr<Type>& getReturnType() const noexcept { return mReturnType; }

    /// "(" + the parameter type names separated by ", " + ") => " + the return type's name.
    base::core::String toString() const override;
    /// target is a function of as many parameters, each of which may be passed to the parameter of this
    /// function in its place, and a return type that this return type is assignable to.
    bool isAssignableTo(const Type& target) const override;
    /// other has the very same parameter type objects and an equal return type.
    bool equals(const Type& other) const override;

private:
    const std::vector<base::core::SmartPtr<Type>> mParameterTypes;
    const base::core::SmartPtr<Type> mReturnType;
};

} // namespace orrery::core
