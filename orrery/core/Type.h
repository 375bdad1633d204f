// orrery/core/Type.h — the type of every schema value, as the expression language sees it: which type may
// stand where another is expected, which built-in members a value offers, and how a value converts to another
// type or to text. Types are immutable and may be used from any thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <vector>

namespace orrery::core {

class Expression;
class TypeMemberDefinition;

class Type : public base::core::Object {
public:
    class StringAttributeDefinition;
    using Members = std::vector<base::core::SmartPtr<TypeMemberDefinition>>;

    /// Whether a value of this type may stand where target is expected. Here: target is this very type.
    virtual bool isAssignableTo(const Type& target) const;
    /// source.isAssignableTo(*this), for every pair of types.
    bool isAssignableFrom(const Type& source) const { return source.isAssignableTo(*this); }
    virtual bool isInstantiable() const { return true; }
    /// Here: identity; composed types compare their parts.
    virtual bool equals(const Type& other) const { return this == &other; }
    virtual bool hasValueSemantics() const { return true; }

    /// Appends the built-in members; here a new "string" member, which converts a value to text.
    virtual void collectMembers(Members& members) const;
    /// The first member of exactly that name, or null. Members made per call belong to the caller.
    base::core::SmartPtr<TypeMemberDefinition> findMember(const base::core::String& name) const;

    /// The expression that turns a value of this type into text; member (the "string" member) must outlive it.
    /// Here it reports an illegal state, which ends the process.
    virtual base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                             TypeMemberDefinition* member) const;
    /// The expression that converts a value of this type to target. Here it reports an illegal state, which
    /// ends the process.
    virtual base::core::SmartPtr<Expression> createTypeConversion(Expression& operand, const Type& target) const;

protected:
    Type() = default;
    ~Type() override = default;
};

} // namespace orrery::core
