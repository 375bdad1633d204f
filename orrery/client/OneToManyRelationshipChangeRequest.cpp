/*
 * Resolves the addressed member, checks that it is an editable list, and only then passes it to
 * the subclass's applyToRelationship. Subclasses can thus rely on both checks.
 */
#include "orrery/client/OneToManyRelationshipChangeRequest.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

namespace orrery::protocol {

void OneToManyRelationshipChangeRequest::applyToClientObject(orrery::client::Client& client,
                                                             orrery::core::ModelObject& object)
{
    orrery::core::MemberDefinition& member = memberOf(object, mRelationshipId);
    // The cast gives null for a member of another kind, which must be rejected before list is
    // dereferenced below.
    auto* list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(&member);
    if (list == nullptr) {
        reject(base::core::String("The member ") + member.getName() + base::core::String(" is not a list"));
    }
    if (!isEditableList(*list)) {
        throw RequestRejectedException(base::core::String("Cannot edit items"));
    }
    applyToRelationship(client, object, *list);
}

} // namespace orrery::protocol
