// engine/process/tests/ProjectDocument.h — a project document as the front end serves it, in a model of the core
// modules of its own (they exist once per process: each test makes its model and releases it).
#pragma once

#include "engine/process/ProjectNodes.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "tools/frontend/tests/RequiredRelationships.h"

#include <cstdint>

namespace kst::process_test {

inline base::core::SmartPtr<orrery::core::Model> newProjectModel()
{
    core::installProjectNodes();
    base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    core::registerKestrelCoreModule(*model);
    return model;
}

/// A "kestrel_document" numbered id, its required single relationships filled with objects numbered from 1000.
inline base::core::SmartPtr<orrery::core::ModelObject> newProjectDocument(orrery::core::Model& model, std::int32_t id)
{
    base::core::SmartPtr<orrery::core::ModelObject> document(
        model.getClass(base::core::String("kestrel_core.kestrel_document"))->newInstance());
    document->initializeProperties();
    document->setObjectId(id);
    std::int32_t nextId = 1000;
    frontend::testing::fillRequiredRelationships(model, *document, nextId);
    return document;
}

} // namespace kst::process_test
