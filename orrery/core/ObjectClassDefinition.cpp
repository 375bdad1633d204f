#include "orrery/core/ObjectClassDefinition.h"

namespace orrery::core {

ObjectClassDefinition::ObjectClassDefinition(const base::core::String& name, std::int32_t id)
    : ClassDefinition(name, id)
{
}

ObjectClassDefinition::~ObjectClassDefinition() = default;

void ObjectClassDefinition::createMembers()
{
    mIdAttribute = new IDAttributeDefinition();
    addMember(mIdAttribute.get());
}

ObjectClassDefinition::IDAttributeDefinition::IDAttributeDefinition()
    : Int32AttributeDefinition("managed_object_ID", ID, true)
{
}

} // namespace orrery::core
