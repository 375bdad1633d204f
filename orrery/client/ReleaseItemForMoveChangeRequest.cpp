/*
 * Detaches the item of a to-one relationship after two checks, first that the member is of the
 * movable kind and then that the schema lets the front end set it.
 */
#include "orrery/client/ReleaseItemForMoveChangeRequest.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/MovableOneToOneRelationshipDefinition.h"

namespace orrery::protocol {

void ReleaseItemForMoveChangeRequest::applyToProperty(orrery::client::Client&, orrery::core::ModelObject& object,
                                                      orrery::core::MemberDefinition& member)
{
    auto* relationship = dynamic_cast<orrery::core::MovableOneToOneRelationshipDefinition*>(&member);
    // Since reject does not return, relationship is non-null from here on.
    if (relationship == nullptr) {
        reject(base::core::String("The member ") + member.getName() +
               base::core::String(" is not a movable to-one relationship"));
    }
    if (!isClientSettable(*relationship)) {
        throw RequestRejectedException(relationship->getName() + base::core::String(" is not settable"));
    }
    relationship->releaseValueForMove(object);
}

} // namespace orrery::protocol
