// orrery/client/ObjectChangeRequest.h — a request addressed to one object of the replica by its object id: a
// property change, a list edit or an operation invocation.
#pragma once

#include "orrery/client/ObjectChangeRequestBase.h"

#include <cstdint>

namespace orrery::core {
class MemberDefinition;
class ModelObject;
} // namespace orrery::core

namespace orrery::protocol {

class ObjectChangeRequest : public ObjectChangeRequestBase {
public:
    using Class = ObjectChangeRequestClass;
    using ObjectChangeRequestBase::ObjectChangeRequestBase;

    /// The id of the addressed object ("object_id").
    std::int32_t getTargetObjectId() const noexcept { return mObjectId; }

    /// Finds the addressed object in client's replica and applies the request to it.
    void applyToClient(orrery::client::Client* client) override;

protected:
    virtual void applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object) = 0;
    /// The member memberId of object's class; the request is rejected when the class has none.
    orrery::core::MemberDefinition& memberOf(orrery::core::ModelObject& object, std::int32_t memberId) const;
};

} // namespace orrery::protocol
