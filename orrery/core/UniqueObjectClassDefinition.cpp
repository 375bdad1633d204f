#include "orrery/core/UniqueObjectClassDefinition.h"

#include "orrery/core/CoreModuleDefinition.h"

namespace orrery::core {

UniqueObjectClassDefinition::UniqueObjectClassDefinition(const base::core::String& name, std::int32_t id)
    : ObjectClassDefinition(name, id)
{
}

UniqueObjectClassDefinition::~UniqueObjectClassDefinition() = default;

void UniqueObjectClassDefinition::initializeSuperClass()
{
    setSuperClass(static_cast<CoreModuleDefinition*>(getModule())->getObjectClass());
}

void UniqueObjectClassDefinition::createMembers()
{
    ObjectClassDefinition::createMembers();
    mUuidAttribute = new UUIDAttributeDefinition();
    addMember(mUuidAttribute.get());
}

UniqueObjectClassDefinition::UUIDAttributeDefinition::UUIDAttributeDefinition()
    : orrery::core::UUIDAttributeDefinition("UUID", ID, false)
{
}

} // namespace orrery::core
