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

/// targetClass when it makes objects, else the first of its subclasses that does, depth first; null when none does.
inline orrery::core::ClassDefinition* concreteClassAt(orrery::core::ClassDefinition& targetClass)
{
    if (!targetClass.isAbstract()) {
        return &targetClass;
    }
    for (orrery::core::ClassDefinition* subclass : targetClass.getSubclasses()) {
        if (orrery::core::ClassDefinition* concrete = concreteClassAt(*subclass)) {
            return concrete;
        }
    }
    return nullptr;
}

/// Gives every single relationship of object that refuses null, and those of the objects given, a new object of
/// its target class (of the first concrete class below an abstract one), numbered from nextId on; one that may be
/// absent (a transient one) is filled too, as a front end that sends it must send a target.
inline void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object,
                                      std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        if (single == nullptr || single->isNullable()) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(
            concreteClassAt(*model.getClass(single->getTargetClassName()))->newInstance());
        target->initializeProperties();
        target->setObjectId(nextId++);
        single->replaceValue(object, target.get());
        fillRequiredRelationships(model, *target, nextId);
    }
}

} // namespace frontend::testing
