/*
 * Defines the class whose objects carry a UUID: it links the super class, adds the UUID attribute
 * after the inherited members, and routes that attribute's reads and writes to the UniqueObject
 * base.
 */
#include "orrery/core/UniqueObjectClassDefinition.h"

#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/UniqueObject.h"

#include "base/core/Assert.h"

namespace orrery::core {

UniqueObjectClassDefinition::UniqueObjectClassDefinition(const base::core::String& name, std::int32_t id)
    : ObjectClassDefinition(name, id)
{
}

UniqueObjectClassDefinition::~UniqueObjectClassDefinition() = default;

void UniqueObjectClassDefinition::initializeSuperClass()
{
    // The static_cast checks nothing, so the module must already be set and be a
    // CoreModuleDefinition.
    setSuperClass(static_cast<CoreModuleDefinition*>(getModule())->getObjectClass());
}

void UniqueObjectClassDefinition::createMembers()
{
    ObjectClassDefinition::createMembers();
    // The SmartPtr takes the new definition before addMember sees the raw pointer, so it has an
    // owner throughout the call.
    mUuidAttribute = new UUIDAttributeDefinition();
    addMember(mUuidAttribute.get());
}

UniqueObjectClassDefinition::UUIDAttributeDefinition::UUIDAttributeDefinition()
    : orrery::core::UUIDAttributeDefinition("UUID", ID, false)
{
}

namespace {

UniqueObject& asUniqueObject(ModelObject& object)
{
    // Tests the dynamic type that the static_cast below takes for granted.
    BASE_ASSERT(dynamic_cast<UniqueObject*>(&object), "An object of a unique-object class is no UniqueObject");
    return static_cast<UniqueObject&>(object);
}

} // namespace

base::core::UUID UniqueObjectClassDefinition::UUIDAttributeDefinition::getValue(ModelObject& object)
{
    return asUniqueObject(object).getUuid();
}

void UniqueObjectClassDefinition::UUIDAttributeDefinition::setValueSilently(ModelObject& object,
                                                                            const base::core::UUID& value)
{
    asUniqueObject(object).setUuid(value);
}

} // namespace orrery::core
