/*
 * Gives each managed class its id attribute, which stores nothing itself but reads and writes the
 * id kept in the object.
 */
#include "orrery/core/ObjectClassDefinition.h"

#include "orrery/core/ModelObject.h"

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

// Transient, with no default, minimum or maximum, so a reset stores 0 through setValueSilently and
// the range check accepts every id.
ObjectClassDefinition::IDAttributeDefinition::IDAttributeDefinition()
    : Int32AttributeDefinition("managed_object_ID", ID, true, nullptr, nullptr, nullptr)
{
}

std::int32_t ObjectClassDefinition::IDAttributeDefinition::getValue(ModelObject& object)
{
    return object.getObjectId();
}

void ObjectClassDefinition::IDAttributeDefinition::setValueSilently(ModelObject& object, std::int32_t value)
{
    object.setObjectId(value);
}

} // namespace orrery::core
