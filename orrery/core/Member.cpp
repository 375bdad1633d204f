/*
 * Decides whether two member handles stand for one member, and builds a member's path from its
 * owner's. Handles are made per request and a subclass holds its own definitions of inherited
 * members, so neither the handle's address nor the definition's can settle the question alone.
 */
#include "orrery/core/Member.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ModelPath.h"

namespace orrery::core {

namespace {

// A definition that no class holds yet has a null class and is related to nothing. Two sibling
// classes are not related either, even when both inherit the member.
bool areRelated(const ClassDefinition* first, const ClassDefinition* second)
{
    return first && second && (first->isSameOrSubclassOf(*second) || second->isSameOrSubclassOf(*first));
}

bool denoteSameMember(const MemberDefinition& first, const MemberDefinition& second)
{
    // Needed before the class test, which would deny that a definition without a class equals
    // itself.
    if (&first == &second) {
        return true;
    }
    if (!areRelated(first.getClassDefinition(), second.getClassDefinition())) {
        return false;
    }
    // The id decides when there is one: 7 and 7 match whatever the names are, 7 and 8 differ even
    // under one name.
    return first.getId() != 0 ? first.getId() == second.getId() : first.getName() == second.getName();
}

} // namespace

const base::core::String& Member::getName() const
{
    return mDefinition->getName();
}

bool Member::isSameObject(const ModelElement* other) const
{
    if (other == this) {
        return true;
    }
    // A null other, or an element that is no member handle, casts to null and gives false.
    const auto* member = dynamic_cast<const Member*>(other);
    return member && member->mOwner == mOwner && denoteSameMember(*mDefinition, *member->mDefinition);
}

base::core::SmartPtr<ModelPath> Member::getPath() const
{
    return new MemberPath(mOwner->getPath(), *mDefinition);
}

} // namespace orrery::core
