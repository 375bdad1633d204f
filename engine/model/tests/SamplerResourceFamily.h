// engine/model/tests/SamplerResourceFamily.h — the sampler resources' tests' document: a family holder with a
// single-sample resource, a zone that owns a single-sample resource of its own, and a multisample resource.
#pragma once

#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/model/core/MultisampleZoneBase.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <string>

namespace kst::model_test::sampler {

constexpr std::int32_t HOLDER_ID = 1;
enum : std::int32_t { SAMPLE = 10, ZONE = 20, ZONE_SAMPLE = 21, MULTISAMPLE = 30 };

/// A zone of keys 36 to 48, as read.
inline base::core::SmartPtr<orrery::core::ModelObject> newZone(std::int32_t id)
{
    const base::core::SmartPtr<orrery::core::ModelObject> zone = newCoreObject(schemaModel(), "multisample_zone", id);
    setAsRead<core::MultisampleZoneClass::LowKeyAttributeDefinition>(*zone, 36);
    setAsRead<core::MultisampleZoneClass::HighKeyAttributeDefinition>(*zone, 48);
    return zone;
}

/// An empty holder with id holderId.
inline base::core::SmartPtr<FamilyHolder> newHolder(orrery::core::Model& model, std::int32_t holderId)
{
    base::core::SmartPtr<FamilyHolder> holder =
        FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(holderId);
    return holder;
}

inline void append(FamilyHolder& holder, const base::core::SmartPtr<orrery::core::ModelObject>& object)
{
    holder.insertIntoObjects(object.get(), holder.getObjectsCount());
}

inline base::core::SmartPtr<FamilyHolder> newDocument(orrery::core::Model& model)
{
    base::core::SmartPtr<FamilyHolder> holder = newHolder(model, HOLDER_ID);
    const auto add = [&holder](const base::core::SmartPtr<orrery::core::ModelObject>& object) {
        append(*holder, object);
    };
    add(newCoreObject(model, "single_sample_resource", SAMPLE));
    const base::core::SmartPtr<orrery::core::ModelObject> zone = newZone(ZONE);
    orrery::core::replaceValue<core::MultisampleZoneClass::ResourceRelationshipDefinition>(
        *zone, newCoreObject(model, "single_sample_resource", ZONE_SAMPLE).get());
    add(zone);
    add(newCoreObject(model, "multisample_resource", MULTISAMPLE));
    return holder;
}

/// The front end's request of kind request that sets the member memberId of objectId to value; an enumeration's
/// value is its number.
template <typename Value>
base::core::SmartPtr<orrery::core::ModelObject> change(const char* request, std::int32_t objectId,
                                                       std::int32_t memberId, Value value)
{
    const char* field = std::string(request) == "enum_value_change_request" ? "enum_value_id" : "value";
    return model_test::change(request, objectId, memberId, field, value);
}

} // namespace kst::model_test::sampler
