// engine/model/tests/DocumentRoot.h — a project document root as the front end sends one: every single
// relationship that refuses null, down the tree, holds a new object of its target class, since the client reads
// every member and none of them may be null. Object ids run up from the root's.
#pragma once

#include "tools/frontend/tests/RequiredRelationships.h"

#include "engine/model/core/KestrelDocument.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <cstdint>

namespace kst::model_test {

using frontend::testing::fillRequiredRelationships;
using frontend::testing::newCompleteObject;

/// A new object of the core class className with its defaults and id, its relationships left empty.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> newBareCoreObject(orrery::core::Model& model, const char* className, std::int32_t id)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        model.getClass(base::core::String("kestrel_core.") + className)->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

/// A new object of the core class className with id, its single relationships that refuse null filled with ids from
/// firstFilledId on.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> newCoreObject(orrery::core::Model& model, const char* className, std::int32_t id,
                                      std::int32_t firstFilledId)
{
    base::core::SmartPtr<orrery::core::ModelObject> object = newBareCoreObject(model, className, id);
    std::int32_t nextId = firstFilledId;
    fillRequiredRelationships(model, *object, nextId);
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

/// A new object of the core class className with id, its single relationships that refuse null filled with ids from
/// id * 100 on.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> newCoreObject(orrery::core::Model& model, const char* className, std::int32_t id)
{
    return newCoreObject<T>(model, className, id, id * 100);
}

/// A document root of the class className, "kestrel_document" or "synth_document".
inline base::core::SmartPtr<core::KestrelDocument> newDocumentRoot(orrery::core::Model& model,
                                                                  std::int32_t rootId = 1,
                                                                  const char* className = "kestrel_document")
{
    return newCoreObject<core::KestrelDocument>(model, className, rootId, rootId + 1);
}

} // namespace kst::model_test
