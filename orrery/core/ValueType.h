// orrery/core/ValueType.h — the type of a holder of one value (what an attribute or a relationship stands for
// in an expression). It offers the held value as the member "value" and sets it with the operation "value".
// Value types are invariant: a holder of int32 is not a holder of double.
#pragma once

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/Type.h"

namespace orrery::core {

class ValueType final : public Type {
public:
    class ValueAttributeDefinition;
    class SetValueOperationDefinition;

    explicit ValueType(const base::core::SmartPtr<Type>& valueType);
    ~ValueType() override;

    const base::core::SmartPtr<Type>& getValueType() const noexcept { return mValueType; }
    /// "value": the held value.
    BuiltinTypeAttributeDefinition* getValueAttribute() const noexcept { return mValueAttribute.get(); }
    /// "value" (value): sets the held value.
    BuiltinTypeOperationDefinition* getSetValueOperation() const noexcept { return mSetValueOperation.get(); }

    /// "value<" + the value type's name + ">".
    base::core::String toString() const override;
    /// target is a value type over an equal value type.
    bool isAssignableTo(const Type& target) const override;
    bool equals(const Type& other) const override { return isAssignableTo(other); }
    /// "string", then the "value" attribute and the "value" operation, which this type holds.
    void collectMembers(Members& members) const override;

private:
    const base::core::SmartPtr<Type> mValueType;
    const base::core::SmartPtr<BuiltinTypeAttributeDefinition> mValueAttribute;
    const base::core::SmartPtr<BuiltinTypeOperationDefinition> mSetValueOperation;
};

} // namespace orrery::core
