// orrery/core/MemberDefinition.h — the member layers shared by attributes, relationships and operations: a
// member has a wire name and a member id, and belongs to the class that holds it. Every class holds its own
// definition of each member it inherits (same name, same id), so a lookup never visits a super class.
#pragma once

#include "orrery/core/Definition.h"

#include <cstdint>

namespace orrery::core {

class ClassDefinition;

class MemberDefinition : public TypeMemberDefinition {
public:
    /// 0 means that the member has no id and is found by name only.
    std::int32_t getId() const noexcept { return mId; }
    /// The class that holds this definition; null until the class adds it. The class owns the definition, so
    /// the link never outlives its target.
    ClassDefinition* getClassDefinition() const noexcept { return mDeclaringClass; }
    void setDeclaringClass(ClassDefinition* declaringClass) noexcept { mDeclaringClass = declaringClass; }
    /// The holding class's module.
    ModuleDefinition* getModule() const override;

protected:
    MemberDefinition(const base::core::String& name, std::int32_t id) : TypeMemberDefinition(name), mId(id) {}

private:
    ClassDefinition* mDeclaringClass = nullptr;
    const std::int32_t mId;
};

/// A member that holds a value of each object: an attribute or a relationship.
class PropertyDefinition : public MemberDefinition {
public:
    /// A transient property is neither copied nor read or written under the default options.
    bool isTransient() const noexcept { return mTransient; }

protected:
    PropertyDefinition(const base::core::String& name, std::int32_t id, bool transient)
        : MemberDefinition(name, id), mTransient(transient)
    {
    }

private:
    const bool mTransient;
};

class AttributeDefinition : public PropertyDefinition {
protected:
    using PropertyDefinition::PropertyDefinition;
};

} // namespace orrery::core
