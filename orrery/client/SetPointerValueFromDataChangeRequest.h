// orrery/client/SetPointerValueFromDataChangeRequest.h — points a to-one relationship at a new object that the
// front end sends in the compact binary object format.
#pragma once

#include "orrery/client/SetPointerValueFromDataChangeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class SetPointerValueFromDataChangeRequest : public SetPointerValueFromDataChangeRequestBase {
public:
    using Class = SetPointerValueFromDataChangeRequestClass;
    using SetPointerValueFromDataChangeRequestBase::SetPointerValueFromDataChangeRequestBase;

protected:
    /// Data that cannot be read, or that holds an object the replica already has, is rejected.
    base::core::SmartPtr<orrery::core::ModelObject> getTargetObject(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
