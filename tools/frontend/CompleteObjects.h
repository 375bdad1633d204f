// tools/frontend/CompleteObjects.h — objects as the front end sends them: the engine reads every member, so a
// single relationship that refuses null must hold an object, down the tree, and a value type must span a range.
// The scripted front end's documents (the demo project's tracks among them) and the tests that send tracks are
// built this way.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace frontend {

namespace internal {

inline orrery::core::DoubleAttributeDefinition* doubleMember(orrery::core::ModelObject& object, const char* name)
{
    return dynamic_cast<orrery::core::DoubleAttributeDefinition*>(
        object.getClassDefinition()->getMember(base::core::String(name)));
}

/// A value type's range as a front end gives it: never empty.
inline void spanRanges(orrery::core::ModelObject& object)
{
    std::vector<orrery::core::ModelObject*> objects{&object};
    object.collectDescendants(objects);
    for (orrery::core::ModelObject* held : objects) {
        auto* minimum = doubleMember(*held, "min");
        auto* maximum = doubleMember(*held, "max");
        if (minimum != nullptr && maximum != nullptr && minimum->getValue(*held) == maximum->getValue(*held)) {
            minimum->setValueSilently(*held, 0.0);
            maximum->setValueSilently(*held, 1.0);
        }
    }
}

} // namespace internal

/// The class whose objects stand for targetClass: itself when concrete, else the concrete class nearest below it
/// (breadth first, subclasses in registration order), as a front end sends an object of some concrete class;
/// null when there is none.
inline const orrery::core::ClassDefinition* concreteClassFor(const orrery::core::ClassDefinition& targetClass)
{
    std::vector<const orrery::core::ClassDefinition*> level{&targetClass};
    while (!level.empty()) {
        std::vector<const orrery::core::ClassDefinition*> below;
        for (const orrery::core::ClassDefinition* candidate : level) {
            if (!candidate->isAbstract()) {
                return candidate;
            }
            below.insert(below.end(), candidate->getSubclasses().begin(), candidate->getSubclasses().end());
        }
        level = std::move(below);
    }
    return nullptr;
}

/// Gives every strong or shared single relationship of object that refuses null, and those of the objects given, a
/// new object of its target class, numbered from nextId on; one that may be absent (a transient one) is filled too,
/// as a front end that sends it must send a target. A weak one is left to the caller.
inline void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object,
                                      std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        // A weak relationship holds no reference: an object made here would be gone on return and leave it
        // dangling, so its target is left to the caller, who holds one elsewhere in the document.
        if (single == nullptr || single->isNullable() || single->isWeak()) {
            continue;
        }
        const orrery::core::ClassDefinition* targetClass =
            concreteClassFor(*model.getClass(single->getTargetClassName()));
        if (targetClass == nullptr) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(targetClass->newInstance());
        target->initializeProperties();
        target->setObjectId(nextId++);
        single->replaceValue(object, target.get());
        fillRequiredRelationships(model, *target, nextId);
    }
}

/// A new object of the class qualifiedName (a concrete one) with its defaults and id, its required relationships
/// filled down the tree from nextId on, and each value type in it that declares an empty range ("min" equal to
/// "max", as the defaults leave it) spanning 0 to 1, as the front end sends a complete track.
inline base::core::SmartPtr<orrery::core::ModelObject> newCompleteObject(orrery::core::Model& model,
                                                                         const base::core::String& qualifiedName,
                                                                         std::int32_t id, std::int32_t& nextId)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(model.getClass(qualifiedName)->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    fillRequiredRelationships(model, *object, nextId);
    internal::spanRanges(*object);
    return object;
}

} // namespace frontend
