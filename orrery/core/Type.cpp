#include "orrery/core/Type.h"

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/Expression.h"

#include "base/core/Assert.h"

#include <typeinfo>

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/Type";

const base::core::String STRING_MEMBER_NAME("string");

} // namespace

/// "string": the text of a value, as its owning type converts it.
class Type::StringAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// owner is not counted: the member is made for, and used with, a type that outlives it.
    explicit StringAttributeDefinition(const Type& owner)
        : BuiltinTypeAttributeDefinition(STRING_MEMBER_NAME), mOwnerType(&owner)
    {
    }

    base::core::SmartPtr<Type> getType() const override { return StringType::INSTANCE; }
    base::core::SmartPtr<Expression> createExpression(Expression& target) override
    {
        return mOwnerType->createConvertToStringExpression(target, this);
    }

private:
    const Type* const mOwnerType;
};

bool Type::isAssignableTo(const Type& target) const
{
    return this == &target;
}

void Type::collectMembers(Members& members) const
{
    members.emplace_back(new StringAttributeDefinition(*this));
}

base::core::SmartPtr<TypeMemberDefinition> Type::findMember(const base::core::String& name) const
{
    Members members;
    collectMembers(members);
    for (auto& member : members) {
        if (member->getName() == name) {
            return std::move(member);
        }
    }
    return nullptr;
}

base::core::SmartPtr<Expression> Type::createConvertToStringExpression(Expression&, TypeMemberDefinition*) const
{
    base::core::StringBuilder message;
    message.append("Illegal state: ");
    message.append(typeid(*this).name());
    message.append(" should override createConvertToStringExpression");
    base::core::reportAbort(message.toString(), SOURCE, 41);
}

base::core::SmartPtr<Expression> Type::createTypeConversion(Expression&, const Type& target) const
{
    base::core::StringBuilder message;
    message.append("Illegal state: ");
    message.append(typeid(*this).name());
    message.append(" needs to override createTypeConversion to convert to ");
    message.append(target.toString());
    base::core::reportAbort(message.toString(), SOURCE, 71);
}

} // namespace orrery::core
