// tools/frontend/tests/RequiredRelationships.h — objects as the front end sends them: the client reads every
// member, so a single relationship that refuses null must hold an object.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/Object.h"

#include <cstdint>

namespace frontend::testing {

/// The class itself when it is concrete, otherwise its first concrete subclass, depth first; null when there is
/// none.
inline orrery::core::ClassDefinition* concreteClassOf(orrery::core::ClassDefinition* classDefinition)
{
    if (classDefinition == nullptr || !classDefinition->isAbstract()) {
        return classDefinition;
    }
    for (orrery::core::ClassDefinition* subclass : classDefinition->getSubclasses()) {
        if (orrery::core::ClassDefinition* found = concreteClassOf(subclass)) {
            return found;
        }
    }
    return nullptr;
}

/// Gives every single relationship of object that refuses null, and those of the objects given, a new object of
/// its target class (its first concrete subclass when the target is abstract), numbered from nextId on; one that
/// may be absent (a transient one) is filled too, as a front end that sends it must send a target.
inline void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object,
                                      std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        if (single == nullptr || single->isNullable()) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(
            concreteClassOf(model.getClass(single->getTargetClassName()))->newInstance());
        target->initializeProperties();
        target->setObjectId(nextId++);
        single->replaceValue(object, target.get());
        fillRequiredRelationships(model, *target, nextId);
    }
}

} // namespace frontend::testing
