// engine/model/tests/DocumentRoot.h — a project document root as the front end sends one: every single
// relationship, the root's and its objects' own, holds a new object of its target class, since the client reads
// every member and none of them may be null. Object ids run up from the root's.
#pragma once

#include "engine/model/core/KestrelDocument.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <cstdint>

namespace kst::model_test {

/// Gives every single relationship of object that refuses null, and those of the objects this makes, a new object
/// of its target class, with ids from nextId; one that may be absent is filled too, as a front end that sends it
/// must send a target.
inline void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object,
                                      std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        if (single == nullptr || single->isNullable()) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(
            model.getClass(single->getTargetClassName())->newInstance());
        target->initializeProperties();
        target->setObjectId(nextId++);
        fillRequiredRelationships(model, *target, nextId);
        single->replaceValue(object, target.get());
    }
}

/// A new object of the core class className with id, its single relationships that refuse null filled with ids
/// from id * 100 on.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> newCoreObject(orrery::core::Model& model, const char* className, std::int32_t id)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        model.getClass(base::core::String("kestrel_core.") + className)->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    std::int32_t nextId = id * 100;
    fillRequiredRelationships(model, *object, nextId);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

inline base::core::SmartPtr<core::KestrelDocument> newDocumentRoot(orrery::core::Model& model,
                                                                  std::int32_t rootId = 1)
{
    base::core::SmartPtr<orrery::core::ModelObject> root(
        model.getClass(base::core::String("kestrel_core.kestrel_document"))->newInstance());
    root->initializeProperties();
    root->setObjectId(rootId);
    std::int32_t nextId = rootId + 1;
    fillRequiredRelationships(model, *root, nextId);
    return base::core::SmartPtr<core::KestrelDocument>(dynamic_cast<core::KestrelDocument*>(root.get()));
}

} // namespace kst::model_test
