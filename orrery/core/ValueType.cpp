/*
 * Describes a holder of one value as a type with two members, both built by the constructor and
 * owned by the type. Expressions reach the held value through them: the attribute creates the
 * expression that gets it, the operation the one that sets it.
 */
#include "orrery/core/ValueType.h"

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/MemberAccess.h"

namespace orrery::core {

namespace {

// Names the attribute, the operation and the operation's parameter alike.
const base::core::String VALUE_NAME("value");

} // namespace

/// "value": the held value. owner is not counted: it holds this member.
class ValueType::ValueAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    explicit ValueAttributeDefinition(const ValueType& owner)
        : BuiltinTypeAttributeDefinition(VALUE_NAME), mOwnerType(&owner)
    {
    }

    // Asked of the owner on each call, so this member must not be used after its type is gone.
    base::core::SmartPtr<Type> getType() const override { return mOwnerType->getValueType(); }
    base::core::SmartPtr<Expression> createExpression(Expression& target) override
    {
        return new GetValueExpression(target, this);
    }

private:
    const ValueType* const mOwnerType;
};

/// "value" (value): sets the held value; returns nothing.
class ValueType::SetValueOperationDefinition final : public BuiltinTypeOperationDefinition {
public:
    explicit SetValueOperationDefinition(const base::core::SmartPtr<Type>& valueType)
        : BuiltinTypeOperationDefinition(VALUE_NAME, VoidType::INSTANCE)
    {
        addParameter(VALUE_NAME, valueType);
    }

    base::core::SmartPtr<Expression> createExpression(Expression& target) override
    {
        return new SetValueExpression(target, this);
    }
};

// The attribute receives this type while it is still being built; that works because its
// constructor only keeps the address.
ValueType::ValueType(const base::core::SmartPtr<Type>& valueType)
    : mValueType(valueType),
      mValueAttribute(new ValueAttributeDefinition(*this)),
      mSetValueOperation(new SetValueOperationDefinition(valueType))
{
}

ValueType::~ValueType() = default;

base::core::String ValueType::toString() const
{
    base::core::StringBuilder name;
    name.append("value<");
    name.append(mValueType->toString());
    name.append(U'>');
    return name.toString();
}

// Compares the held types with equals, not isAssignableTo, which is what makes value types
// invariant. A target that is no value type gives a null cast and false.
bool ValueType::isAssignableTo(const Type& target) const
{
    const auto* valueType = dynamic_cast<const ValueType*>(&target);
    return valueType && mValueType->equals(*valueType->mValueType);
}

void ValueType::collectMembers(Members& members) const
{
    Type::collectMembers(members);
    members.emplace_back(mValueAttribute.get());
    members.emplace_back(mSetValueOperation.get());
}

} // namespace orrery::core
