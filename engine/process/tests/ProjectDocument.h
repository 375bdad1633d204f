// engine/process/tests/ProjectDocument.h — a project document as the front end serves it, in a model of the core
// modules of its own (they exist once per process: each test makes its model and releases it).
#pragma once

#include "engine/process/ProjectNodes.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "tools/frontend/tests/RequiredRelationships.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst::process_test {

inline base::core::SmartPtr<orrery::core::Model> newProjectModel()
{
    core::installProjectNodes();
    base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    core::registerKestrelCoreModule(*model);
    return model;
}

inline orrery::core::OneToOneRelationshipDefinition& singleRelationship(orrery::core::ModelObject& object,
                                                                       const char* name)
{
    auto* relationship = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(
        object.getClassDefinition()->getMember(base::core::String(name)));
    if (relationship == nullptr) {
        throw std::logic_error(std::string("No single relationship ") + name);
    }
    return *relationship;
}

/// Gives the document's transport to the root track group's master track: the document refers to the transport
/// without owning it, and the engine finds by id only objects that an owner holds.
inline void giveTransportToMasterTrack(orrery::core::ModelObject& document)
{
    orrery::core::ModelObject* transport = singleRelationship(document, "transport").getValue(document);
    orrery::core::ModelObject* group = singleRelationship(document, "track_group").getValue(document);
    orrery::core::ModelObject* master =
        group == nullptr ? nullptr : singleRelationship(*group, "master_track").getValue(*group);
    if (transport == nullptr || master == nullptr) {
        throw std::logic_error("A project document without transport or master track");
    }
    singleRelationship(*master, "transport").replaceValue(*master, transport);
}

/// A "kestrel_document" numbered id, its required single relationships filled with objects numbered from 1000,
/// its transport owned by the master track as the front end sends it.
inline base::core::SmartPtr<orrery::core::ModelObject> newProjectDocument(orrery::core::Model& model, std::int32_t id)
{
    base::core::SmartPtr<orrery::core::ModelObject> document(
        model.getClass(base::core::String("kestrel_core.kestrel_document"))->newInstance());
    document->initializeProperties();
    document->setObjectId(id);
    std::int32_t nextId = 1000;
    frontend::testing::fillRequiredRelationships(model, *document, nextId);
    giveTransportToMasterTrack(*document);
    return document;
}

} // namespace kst::process_test
