/*
 * Points a to-one relationship at another object or clears it. The member's kind and its schema
 * flag are checked before the target is looked up, and the value is set only after the remaining
 * checks pass.
 */
#include "orrery/client/SetPointerValueChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/ReplicaEditRules.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

namespace orrery::protocol {

void SetPointerValueChangeRequest::applyToProperty(orrery::client::Client& client, orrery::core::ModelObject& object,
                                                   orrery::core::MemberDefinition& member)
{
    auto* relationship = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(&member);
    if (relationship == nullptr) {
        reject(base::core::String("The member ") + member.getName() +
               base::core::String(" is not a to-one relationship"));
    }
    if (!isClientSettable(*relationship)) {
        throw RequestRejectedException(relationship->getName() + base::core::String(" is not settable"));
    }
    const base::core::SmartPtr<orrery::core::ModelObject> target = getTargetObject(client);
    if (target == nullptr) {
        // A null target clears the relationship, which only a nullable one allows.
        if (!relationship->isNullable()) {
            reject(relationship->getName() + base::core::String(" must hold an object"));
        }
    } else if (target.get() != relationship->getValue(object)) {
        // Checked only for a new target: an object that a strong relationship already holds has an
        // owner, and would be refused here.
        const base::core::String problem = whyCannotHold(client, *relationship, object, *target);
        if (problem.length() != 0) {
            reject(problem);
        }
    }
    // Also reached when the target is unchanged.
    relationship->setValueFromClient(object, target.get());
}

} // namespace orrery::protocol
