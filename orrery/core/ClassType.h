// orrery/core/ClassType.h — the type of references to objects of one class; each ClassDefinition makes and owns
// exactly one.
#pragma once

#include "orrery/core/Type.h"

namespace orrery::core {

class ClassDefinition;

class ClassType final : public Type {
public:
    /// Only for the ClassDefinition constructor: the class owns this type, so the link cannot dangle.
    explicit ClassType(ClassDefinition& classDefinition) : mClassDefinition(&classDefinition) {}

    ClassDefinition* getClassDefinition() const noexcept { return mClassDefinition; }
    /// The qualified name of the class.
    base::core::String toString() const override;
    /// target is the class type of this class or of one of its super classes.
    bool isAssignableTo(const Type& target) const override;
    /// The class is not abstract.
    bool isInstantiable() const override;
    bool hasValueSemantics() const override { return false; }
    /// Every member of the class, in the class's order; no "string" member.
    void collectMembers(Members& members) const override;
    /// The operand itself: a reference needs no conversion.
    base::core::SmartPtr<Expression> createTypeConversion(Expression& operand, const Type& target) const override;

private:
    ClassDefinition* const mClassDefinition;
};

} // namespace orrery::core
