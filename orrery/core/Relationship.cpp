/*
 * Turns calls on a relationship instance into calls on its definition, passing the owning object
 * along, since the instance itself keeps only a pointer to the storage of its items. initialize
 * must run first, because the forwarding calls dereference the owner and definition it binds. Two
 * paths leave the definition out and work on the storage directly: the destructor, through the
 * release function, and forgetWeakItem.
 */
#include "orrery/core/Relationship.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/ModelPath.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <vector>

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* ONE_TO_MANY_SOURCE = "orrery/lib/cpp/core/src/main/cpp/OneToManyRelationship";

} // namespace

RelationshipDefinition& Relationship::getRelationshipDefinition() const
{
    // The cast is unchecked and relies on initialize, which binds nothing but a
    // RelationshipDefinition.
    return static_cast<RelationshipDefinition&>(*getDefinition());
}

void Relationship::initialize(ModelObject& owner, RelationshipDefinition& definition, void* storage,
                              ReleaseHeld release)
{
    bind(owner, definition);
    incrementRefCount();
    mStorage = storage;
    mRelease = release;
}

Relationship::~Relationship()
{
    // By now the derived part of the instance is gone, so the release function must not call the
    // pure virtual methods on it; it gets the storage as an argument instead. Without a release
    // function the storage is left as it is.
    if (mRelease) {
        mRelease(*this, mStorage);
    }
}

void OneToOneRelationship::forgetWeakItem(const ModelObject& item) noexcept
{
    auto* slot = static_cast<ModelObject**>(storage());
    // Comparing first keeps a slot that already names another object from being cleared.
    if (slot != nullptr && *slot == &item) {
        *slot = nullptr;
    }
}

void OneToManyRelationship::forgetWeakItem(const ModelObject& item) noexcept
{
    if (auto* items = static_cast<std::vector<ModelObject*>*>(storage())) {
        // Only addresses are compared, so the dying item is never touched. The remaining items
        // keep their order: with x dying, [a, x, b, x] becomes [a, b].
        items->erase(std::remove(items->begin(), items->end(), &item), items->end());
    }
}

OneToOneRelationshipDefinition& OneToOneRelationship::definition() const
{
    return static_cast<OneToOneRelationshipDefinition&>(getRelationshipDefinition());
}

ModelObject* OneToOneRelationship::getValue() const
{
    // Goes through the general definition rather than definition(), whose narrower cast would be
    // wrong for another kind of one-to-one definition. An empty relationship must answer null
    // here, as getItemCount derives 0 or 1 from it.
    return getRelationshipDefinition().getItem(*getOwner(), 0);
}

bool OneToOneRelationship::isObservable() const
{
    return definition().isObservable();
}

bool OneToOneRelationship::isSettable() const
{
    return definition().isSettable();
}

void OneToOneRelationship::addValueListener(base::core::Object* listener)
{
    definition().addValueListener(*getOwner(), listener);
}

void OneToOneRelationship::removeValueListener(base::core::Object* listener)
{
    definition().removeValueListener(*getOwner(), listener);
}

void OneToOneRelationship::setValue(ModelObject* value)
{
    definition().setValue(*getOwner(), value);
}

base::core::SmartPtr<ModelPath> OneToOneRelationship::getPath() const
{
    return new OneToOneRelationshipPath(getOwner()->getPath(), getRelationshipDefinition());
}

OneToManyRelationshipDefinition& OneToManyRelationship::definition() const
{
    return static_cast<OneToManyRelationshipDefinition&>(getRelationshipDefinition());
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

base::core::SmartPtr<const base::core::Object> OneToManyRelationship::getValue() const
{
    return getRelationshipDefinition().getValueAsObject(*getOwner());
}

bool OneToManyRelationship::isObservable() const
{
    return definition().isObservable();
}

void OneToManyRelationship::addItemListener(base::core::Object* listener)
{
    definition().addItemListener(*getOwner(), listener);
}

void OneToManyRelationship::removeItemListener(base::core::Object* listener)
{
    definition().removeItemListener(*getOwner(), listener);
}

void OneToManyRelationship::addValueListener(base::core::Object*)
{
    // Reached through a Relationship reference too, so code handling both kinds must tell them
    // apart before calling; one-to-many listeners go through addItemListener.
    base::core::reportAbort("Illegal state: Cannot add value listener to 1-many relationship", ONE_TO_MANY_SOURCE, 61);
}

void OneToManyRelationship::removeValueListener(base::core::Object*)
{
    base::core::reportAbort("Illegal state: Cannot add or remove value lister from 1-many relationship",
                            ONE_TO_MANY_SOURCE, 71);
}

void OneToManyRelationship::setValue(ModelObject*)
{
    base::core::reportAbort("Illegal state: Cannot set value of a 1-many relationship", ONE_TO_MANY_SOURCE, 76);
}

} // namespace orrery::core
