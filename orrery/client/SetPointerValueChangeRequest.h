// orrery/client/SetPointerValueChangeRequest.h — a new target for a to-one relationship (a pointer) of an object:
// an object of the replica, none, or a new object sent as data. The kinds differ only in where the target comes
// from.
#pragma once

#include "orrery/client/SetPointerValueChangeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class SetPointerValueChangeRequest : public SetPointerValueChangeRequestBase {
public:
    using Class = SetPointerValueChangeRequestClass;
    using SetPointerValueChangeRequestBase::SetPointerValueChangeRequestBase;

protected:
    /// member must be a to-one relationship that the front end may set, and the target one that it may hold.
    void applyToProperty(orrery::client::Client& client, orrery::core::ModelObject& object,
                         orrery::core::MemberDefinition& member) final;
    /// The new target, or null for none.
    virtual base::core::SmartPtr<orrery::core::ModelObject> getTargetObject(orrery::client::Client& client) = 0;
};

} // namespace orrery::protocol
