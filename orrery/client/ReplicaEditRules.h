// orrery/client/ReplicaEditRules.h — what the front end may change in a replica, checked before a request
// changes anything: the model's own setters stop the process on an edit that the schema does not allow, and every
// request comes from outside the process.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::core {
class MemberDefinition;
class ModelObject;
class RelationshipDefinition;
} // namespace orrery::core

namespace orrery::protocol {

class ClientOrServer;

/// The front end may set the attribute or to-one relationship.
bool isClientSettable(const orrery::core::MemberDefinition& member);

/// The front end may insert and remove items of the list.
bool isEditableList(const orrery::core::MemberDefinition& member);

/// Why relationship of owner may not take item, or the empty text when it may. item must be of the relationship's
/// target class. A strong relationship takes only an object without owner that does not hold owner, so no object
/// gets two owners or comes to own itself; a weak one only an object of the replica (found by its id through
/// client), since nothing else would keep it alive.
base::core::String whyCannotHold(ClientOrServer& client, orrery::core::RelationshipDefinition& relationship,
                                 orrery::core::ModelObject& owner, orrery::core::ModelObject& item);

} // namespace orrery::protocol
