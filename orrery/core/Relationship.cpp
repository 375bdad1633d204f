#include "orrery/core/Relationship.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/ModelPath.h"
#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

RelationshipDefinition& Relationship::getRelationshipDefinition() const
{
    return static_cast<RelationshipDefinition&>(*getDefinition());
}

void Relationship::initialize(ModelObject& owner, RelationshipDefinition& definition)
{
    bind(owner, definition);
    incrementRefCount();
}

ModelObject* OneToOneRelationship::getValue() const
{
    return getRelationshipDefinition().getItem(*getOwner(), 0);
}

base::core::SmartPtr<ModelPath> OneToOneRelationship::getPath() const
{
    return new OneToOneRelationshipPath(getOwner()->getPath(), getRelationshipDefinition());
}

std::size_t OneToManyRelationship::getItemCount() const
{
    return getRelationshipDefinition().getItemCount(*getOwner());
}

ModelObject* OneToManyRelationship::getItem(std::size_t index) const
{
    return getRelationshipDefinition().getItem(*getOwner(), index);
}

std::size_t OneToManyRelationship::indexOf(const ModelObject* item) const
{
    return getRelationshipDefinition().indexOf(*getOwner(), item);
}

} // namespace orrery::core
