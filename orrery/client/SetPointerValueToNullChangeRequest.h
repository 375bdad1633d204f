// orrery/client/SetPointerValueToNullChangeRequest.h — clears a to-one relationship.
#pragma once

#include "orrery/client/SetPointerValueToNullChangeRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::protocol {

class SetPointerValueToNullChangeRequest : public SetPointerValueToNullChangeRequestBase {
public:
    using Class = SetPointerValueToNullChangeRequestClass;
    using SetPointerValueToNullChangeRequestBase::SetPointerValueToNullChangeRequestBase;

    /// A new record that clears the relationship propertyId of the object objectId.
    static base::core::SmartPtr<SetPointerValueToNullChangeRequest> create(std::int32_t objectId,
                                                                           std::int32_t propertyId);

protected:
    base::core::SmartPtr<orrery::core::ModelObject> getTargetObject(orrery::client::Client&) override
    {
        return nullptr;
    }
};

} // namespace orrery::protocol
