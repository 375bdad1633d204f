/*
 * Applies a request to the one object it addresses. applyToClient resolves the object id in the
 * replica, holds a reference and passes the object to the subclass's applyToClientObject. An id
 * the replica lacks is rejected before the subclass sees the request.
 */
#include "orrery/client/ObjectChangeRequest.h"

#include "orrery/client/Client.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

namespace orrery::protocol {

void ObjectChangeRequest::applyToClient(orrery::client::Client* client)
{
    orrery::core::ModelObject* object = client->getObjectById(mObjectId);
    if (object == nullptr) {
        reject(base::core::String("No object with id ") + base::core::String::valueOf(mObjectId) +
               base::core::String(" exists on the client"));
    }
    // The object stays alive while the request changes it, even if the change detaches it.
    const base::core::SmartPtr<orrery::core::ModelObject> held(object);
    applyToClientObject(*client, *object);
}

// Looks a member up by id in the object's class for use by subclasses. It returns a reference, so
// callers need no null check, but it relies on reject not returning.
orrery::core::MemberDefinition& ObjectChangeRequest::memberOf(orrery::core::ModelObject& object,
                                                              std::int32_t memberId) const
{
    orrery::core::ClassDefinition* objectClass = object.getClassDefinition();
    orrery::core::MemberDefinition* member = objectClass->getMember(memberId);
    if (member == nullptr) {
        reject(base::core::String("No member with id ") + base::core::String::valueOf(memberId) +
               base::core::String(" exists on the client for an object of type ") + objectClass->getName());
    }
    return *member;
}

} // namespace orrery::protocol
