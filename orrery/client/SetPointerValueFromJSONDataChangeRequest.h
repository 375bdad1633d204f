// orrery/client/SetPointerValueFromJSONDataChangeRequest.h — points a to-one relationship at a new object that the
// front end sends in the JSON object format.
#pragma once

#include "orrery/client/SetPointerValueFromJSONDataChangeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class SetPointerValueFromJSONDataChangeRequest : public SetPointerValueFromJSONDataChangeRequestBase {
public:
    using Class = SetPointerValueFromJSONDataChangeRequestClass;
    using SetPointerValueFromJSONDataChangeRequestBase::SetPointerValueFromJSONDataChangeRequestBase;

protected:
    /// Data that cannot be read, or that holds an object the replica already has, is rejected.
    base::core::SmartPtr<orrery::core::ModelObject> getTargetObject(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
