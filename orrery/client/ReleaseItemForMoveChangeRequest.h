// orrery/client/ReleaseItemForMoveChangeRequest.h — detaches the item of a movable to-one relationship without
// deleting it, so that a later request can place it elsewhere.
#pragma once

#include "orrery/client/ReleaseItemForMoveChangeRequestBase.h"

namespace orrery::protocol {

class ReleaseItemForMoveChangeRequest : public ReleaseItemForMoveChangeRequestBase {
public:
    using Class = ReleaseItemForMoveChangeRequestClass;
    using ReleaseItemForMoveChangeRequestBase::ReleaseItemForMoveChangeRequestBase;

protected:
    /// member must be a movable to-one relationship that the front end may set.
    void applyToProperty(orrery::client::Client& client, orrery::core::ModelObject& object,
                         orrery::core::MemberDefinition& member) override;
};

} // namespace orrery::protocol
