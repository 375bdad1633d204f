// orrery/client/SetPointerValueToObjectChangeRequest.h — points a to-one relationship at an object of the replica,
// named by its id.
#pragma once

#include "orrery/client/SetPointerValueToObjectChangeRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::protocol {

class SetPointerValueToObjectChangeRequest : public SetPointerValueToObjectChangeRequestBase {
public:
    using Class = SetPointerValueToObjectChangeRequestClass;
    using SetPointerValueToObjectChangeRequestBase::SetPointerValueToObjectChangeRequestBase;

    /// A new record that points the relationship propertyId of the object objectId at the object toObjectId.
    static base::core::SmartPtr<SetPointerValueToObjectChangeRequest>
    create(std::int32_t objectId, std::int32_t propertyId, std::int32_t toObjectId);

    /// The id of the new target ("to_object_id").
    std::int32_t getValue() const noexcept { return mToObjectId; }

protected:
    /// An id that the replica lacks is rejected: "Object with id <id> not found".
    base::core::SmartPtr<orrery::core::ModelObject> getTargetObject(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
