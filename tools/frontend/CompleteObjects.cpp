/*
 * Builds an object that can be sent as it is, by creating it with its defaults and then repairing
 * what the defaults leave incomplete. Required relationships are filled first, recursively, each
 * with an instance of a concrete class found for its target. Only then are empty ranges widened,
 * in one pass over the finished tree, so that the objects just made are covered too. A counter
 * passed by reference numbers the new objects across the recursion and across calls.
 */
#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <utility>
#include <vector>

namespace frontend {

namespace {

// Null when the member is not a double attribute, so callers can probe objects of any class.
orrery::core::DoubleAttributeDefinition* doubleMember(orrery::core::ModelObject& object, const char* name)
{
    return dynamic_cast<orrery::core::DoubleAttributeDefinition*>(
        object.getClassDefinition()->getMember(base::core::String(name)));
}

/// A value type's range as a front end gives it: never empty.
void spanRanges(orrery::core::ModelObject& object)
{
    // The object itself goes in first, so that its own range is checked along with those below it.
    std::vector<orrery::core::ModelObject*> objects{&object};
    object.collectDescendants(objects);
    for (orrery::core::ModelObject* held : objects) {
        auto* minimum = doubleMember(*held, "min");
        auto* maximum = doubleMember(*held, "max");
        // Only exact equality counts as empty: 0 to 0 or 5 to 5 becomes 0 to 1, while 20 to 999
        // stays.
        if (minimum != nullptr && maximum != nullptr && minimum->getValue(*held) == maximum->getValue(*held)) {
            minimum->setValueSilently(*held, 0.0);
            maximum->setValueSilently(*held, 1.0);
        }
    }
}

} // namespace

// Searches level by level: if abstract A has the subclasses B (abstract) and C (concrete), C is
// returned even when B has a concrete subclass of its own.
const orrery::core::ClassDefinition* concreteClassFor(const orrery::core::ClassDefinition& targetClass)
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

void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object, std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        // A weak relationship holds no reference: an object made here would be gone on return and leave it
        // dangling, so its target is left to the caller, who holds one elsewhere in the document.
        if (single == nullptr || single->isNullable() || single->isWeak()) {
            continue;
        }
        // The target class must exist in the model, since the lookup is dereferenced unchecked.
        const orrery::core::ClassDefinition* targetClass =
            concreteClassFor(*model.getClass(single->getTargetClassName()));
        if (targetClass == nullptr) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(targetClass->newInstance());
        target->initializeProperties();
        // Numbered before its own targets: from 10 on, the target gets 10, the first object below
        // it 11, and the next sibling follows after that whole subtree.
        target->setObjectId(nextId++);
        single->replaceValue(object, target.get());
        // Ends only at classes without such a relationship, so required relationships must not
        // form a cycle.
        fillRequiredRelationships(model, *target, nextId);
    }
}

base::core::SmartPtr<orrery::core::ModelObject> newCompleteObject(orrery::core::Model& model,
                                                                  const base::core::String& qualifiedName,
                                                                  std::int32_t id, std::int32_t& nextId)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(model.getClass(qualifiedName)->newInstance());
    object->initializeProperties();
    // This id does not come from the counter; the caller keeps it apart from the numbers given
    // from nextId on.
    object->setObjectId(id);
    fillRequiredRelationships(model, *object, nextId);
    spanRanges(*object);
    return object;
}

} // namespace frontend
