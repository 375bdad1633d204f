#include "orrery/client/OneToManyRelationshipChangeRequest.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

namespace orrery::protocol {

void OneToManyRelationshipChangeRequest::applyToClientObject(orrery::client::Client& client,
                                                             orrery::core::ModelObject& object)
{
    orrery::core::ClassDefinition* objectClass = object.getClassDefinition();
    orrery::core::MemberDefinition* member = objectClass->getMember(mRelationshipId);
    if (member == nullptr) {
        reject(base::core::String("No member with id ") + base::core::String::valueOf(mRelationshipId) +
               base::core::String(" exists on the client for an object of type ") + objectClass->getName());
    }
    auto* list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(member);
    if (list == nullptr) {
        reject(base::core::String("The member ") + member->getName() + base::core::String(" is not a list"));
    }
    if (!isEditableList(*list)) {
        throw RequestRejectedException(base::core::String("Cannot edit items"));
    }
    applyToRelationship(client, object, *list);
}

} // namespace orrery::protocol
