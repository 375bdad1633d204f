// orrery/core/ObjectClassDefinition.h — the class definition of objects that live under an object manager.
// Such classes are completed in two passes after their module is registered, first every super class, then
// every member, so that a class can copy the members of a super class defined anywhere in its module.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::core {

class ObjectClassDefinition : public ClassDefinition {
public:
    class IDAttributeDefinition;

    ObjectClassDefinition(const base::core::String& name, std::int32_t id);
    ~ObjectClassDefinition() override;

    /// Only generated concrete classes have objects.
    bool isAbstract() const override { return true; }
    /// Sets the super class; the "object" class stays a root.
    virtual void initializeSuperClass() {}
    /// Creates and adds every member of the class; here "managed_object_ID", which every managed class has.
    virtual void createMembers();
    /// Null until createMembers has run.
    IDAttributeDefinition* getIdAttribute() const noexcept { return mIdAttribute.get(); }

private:
    base::core::SmartPtr<IDAttributeDefinition> mIdAttribute;
};

/// "managed_object_ID" (member id 14): the object's id in its object manager. Transient, so that a copy starts
/// without an id (its default is 0); neither side may change it through the attribute.
class ObjectClassDefinition::IDAttributeDefinition final : public Int32AttributeDefinition {
public:
    static constexpr std::int32_t ID = 14;

    IDAttributeDefinition();

    std::int32_t getValue(ModelObject& object) override;
    void setValueSilently(ModelObject& object, std::int32_t value) override;
};

} // namespace orrery::core
