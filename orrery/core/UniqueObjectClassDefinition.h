// orrery/core/UniqueObjectClassDefinition.h — the class definition of managed objects that also carry a UUID,
// which stays the same across documents and copies, unlike the object id. Their objects derive from
// UniqueObject.
#pragma once

#include "orrery/core/ObjectClassDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"

namespace orrery::core {

class UniqueObjectClassDefinition : public ObjectClassDefinition {
public:
    class UUIDAttributeDefinition;

    UniqueObjectClassDefinition(const base::core::String& name, std::int32_t id);
    ~UniqueObjectClassDefinition() override;

    /// The core module's "object" class becomes the super class. Only for a class of the core module;
    /// generated classes override this.
    void initializeSuperClass() override;
    /// "managed_object_ID", then "UUID".
    void createMembers() override;
    /// Null until createMembers has run.
    UUIDAttributeDefinition* getUuidAttribute() const noexcept { return mUuidAttribute.get(); }

private:
    base::core::SmartPtr<UUIDAttributeDefinition> mUuidAttribute;
};

/// "UUID" (member id 15), stored by the UniqueObject base of the class's objects; not transient, so a copy
/// keeps it. Neither side may change it through the attribute.
class UniqueObjectClassDefinition::UUIDAttributeDefinition final : public orrery::core::UUIDAttributeDefinition {
public:
    static constexpr std::int32_t ID = 15;

    UUIDAttributeDefinition();

    base::core::UUID getValue(ModelObject& object) override;
    void setValueSilently(ModelObject& object, const base::core::UUID& value) override;
};

} // namespace orrery::core
