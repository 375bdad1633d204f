// orrery/core/ListType.h — the type of an ordered list of values of one element type, made on demand.
#pragma once

#include "orrery/core/Type.h"

namespace orrery::core {

class ListType final : public Type {
public:
    explicit ListType(const base::core::SmartPtr<Type>& elementType) : mElementType(elementType) {}

    const base::core::SmartPtr<Type>& getElementType() const noexcept { return mElementType; }
    /// "list<" + the element type's name + ">".
    base::core::String toString() const override;
    /// target is a list whose element type this element type is assignable to.
    bool isAssignableTo(const Type& target) const override;
    /// other is a list of an equal element type.
    bool equals(const Type& other) const override;

private:
    const base::core::SmartPtr<Type> mElementType;
};

} // namespace orrery::core
